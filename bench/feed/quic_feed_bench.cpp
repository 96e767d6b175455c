// Feed messages per second over QUIC on loopback: 100,000 single-row updates,
// one per unidirectional stream, from the test server on its own thread to the
// client on this one. The client's CPU time is measured apart, to show which
// side sets the pace.
#include "feed.hpp"
#include "testkit/certs.hpp"
#include "testkit/quic_test_server.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <sys/resource.h>

namespace {

namespace asio = boost::asio;

constexpr int MESSAGES = 100'000;

double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Fixed-form rows rather than the simulator's: the figure follows the bytes
// per message (several messages share a packet), and these keep it
// comparable with earlier runs.
std::string update(int i) {
    std::string sym = "S" + std::to_string(i % 5000);
    return R"({"type":"update","symbols":[{"sym":")" + sym + R"(","name":"Name )" + sym +
        R"(","last":12.34,"chg":1.5,"vol":)" + std::to_string(1000 + i) +
        R"(,"rvol":2.1,"gap":0.4,"hod":12.5,"hodc":3,"dvol":123456.7,"sector":"Technology","tc":42,"vpm":17}]})";
}

void BM_QuicFeedMessages(benchmark::State& bench) {
    const qw::testkit::TestCerts& certs = qw::testkit::test_certs();
    qw::testkit::QuicServerScript script;
    script.close_when_done = true;
    script.streams.reserve(MESSAGES);
    for (int i = 0; i < MESSAGES; ++i) script.streams.push_back(qw::testkit::framed(update(i)));

    double client_cpu = 0;
    double server_cpu = 0;
    double wall = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        qw::testkit::QuicTestServer server(certs.cert("good"), certs.key("good"), {script});
        qw::SharedState state = qw::make_shared_state(50);
        qw::FeedOptions options;
        options.trust_pem = certs.ca_pem;
        std::string url = "quic://127.0.0.1:" + std::to_string(server.port());
        bench.ResumeTiming();

        auto started = std::chrono::steady_clock::now();
        double cpu_before = cpu_seconds(RUSAGE_THREAD);
        double process_before = cpu_seconds(RUSAGE_SELF);
        asio::io_context io;
        std::string ended;
        asio::co_spawn(io, qw::run_quic_connection(url, "key", state, options),
                       [&](std::exception_ptr, qw::Error error) { ended = error.message; });
        io.run();
        double client_used = cpu_seconds(RUSAGE_THREAD) - cpu_before;
        client_cpu += client_used;
        server_cpu += cpu_seconds(RUSAGE_SELF) - process_before - client_used;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

        std::size_t applied = (*qw::lock_state(state).value()).symbols.size();
        if (applied != 5000) bench.SkipWithError(("not every message arrived: " + ended).c_str());
    }
    bench.SetItemsProcessed(bench.iterations() * MESSAGES);
    bench.counters["msgs_per_s"] = benchmark::Counter(MESSAGES * static_cast<double>(bench.iterations()) / wall);
    bench.counters["client_cpu_msgs_per_s"] =
        benchmark::Counter(MESSAGES * static_cast<double>(bench.iterations()) / client_cpu);
    bench.counters["client_cpu_share"] = benchmark::Counter(client_cpu / wall);
    bench.counters["server_cpu_share"] = benchmark::Counter(server_cpu / wall);
    bench.counters["goal_msgs_per_s"] = benchmark::Counter(20'000);
}
BENCHMARK(BM_QuicFeedMessages)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
