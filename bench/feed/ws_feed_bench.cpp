// Messages per second through the WebSocket feed task into the state, on
// loopback: a local server sends 100,000 single-row updates as fast as it
// can (plain and TLS), and the time runs from its first byte until the last
// update is in the state. Beside it, the same updates applied without any
// network, which is the decoding and applying share of the total.
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "feed.hpp"
#include "testkit/certs.hpp"
#include "testkit/seeded_market.hpp"

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t UPDATES = 100'000;
constexpr std::size_t SYMBOLS = 2'000;

// The demo simulator's market moving: the last update names a symbol of its own.
const qw::testkit::UpdateStream& stream() {
    static const qw::testkit::UpdateStream updates = qw::testkit::update_stream(7, SYMBOLS, UPDATES);
    return updates;
}

const std::vector<std::string>& updates() { return stream().messages; }

// All updates as unmasked server text frames, ready to be written at once.
const std::string& encoded_frames() {
    static const std::string frames = [] {
        std::string out;
        for (const auto& text : updates()) {
            out += static_cast<char>(0x81);
            if (text.size() < 126) {
                out += static_cast<char>(text.size());
            } else {
                out += static_cast<char>(126);
                out += static_cast<char>(text.size() >> 8);
                out += static_cast<char>(text.size() & 0xff);
            }
            out += text;
        }
        return out;
    }();
    return frames;
}

// Accepts one WebSocket client, then writes all frames as fast as the
// connection takes them, and keeps the connection until the client goes.
class Server {
public:
    explicit Server(bool tls) : tls_(tls), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        if (tls) {
            ssl_.use_certificate_chain_file(qw::testkit::test_certs().cert("good"));
            ssl_.use_private_key_file(qw::testkit::test_certs().key("good"), asio::ssl::context::pem);
        }
        thread_ = std::thread([this] { tls_ ? serve(tls_stream()) : serve(plain_stream()); });
    }
    ~Server() { thread_.join(); }

    int port() const { return acceptor_.local_endpoint().port(); }
    Clock::time_point started() const { return started_.load(); }

private:
    websocket::stream<tcp::socket> plain_stream() { return websocket::stream<tcp::socket>(acceptor_.accept()); }
    websocket::stream<asio::ssl::stream<tcp::socket>> tls_stream() {
        websocket::stream<asio::ssl::stream<tcp::socket>> ws(acceptor_.accept(), ssl_);
        ws.next_layer().handshake(asio::ssl::stream_base::server);
        return ws;
    }

    template <class Ws>
    void serve(Ws ws) {
        ws.accept();
        started_ = Clock::now();
        asio::write(ws.next_layer(), asio::buffer(encoded_frames()));
        boost::beast::flat_buffer buffer;
        boost::system::error_code ec;
        ws.read(buffer, ec);  // until the client is gone
    }

    bool tls_;
    asio::io_context io_;
    asio::ssl::context ssl_{asio::ssl::context::tls_server};
    tcp::acceptor acceptor_;
    std::atomic<Clock::time_point> started_{};
    std::thread thread_;
};

void wait_for_last(const qw::SharedState& state) {
    for (;;) {
        {
            auto guard = qw::lock_state(state);
            if (!guard) throw std::runtime_error("broken lock");
            if ((*guard)->symbols.count(stream().last_symbol)) return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// CPU time of the calling thread: the machine may be shared, so the CPU the
// client thread used says more than the wall clock alone.
double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Times {
    double wall = 0;
    double cpu = 0;
};

Times apply_only() {
    auto state = qw::make_shared_state(50);
    const auto start = Clock::now();
    const double cpu_start = thread_cpu_seconds();
    for (const auto& text : updates()) {
        if (!qw::apply_feed_message(state, text)) throw std::runtime_error("broken lock");
    }
    return {std::chrono::duration<double>(Clock::now() - start).count(), thread_cpu_seconds() - cpu_start};
}

void BM_ApplyOnly(benchmark::State& bench) {
    double cpu = 0;
    for (auto _ : bench) {
        const Times t = apply_only();
        bench.SetIterationTime(t.wall);
        cpu += t.cpu;
    }
    bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations() * UPDATES));
    bench.counters["msgs_per_cpu_s"] = static_cast<double>(bench.iterations() * UPDATES) / cpu;
}

void BM_FeedTask(benchmark::State& bench, bool tls) {
    encoded_frames();
    double client_cpu = 0;
    double decoding_cpu = 0;
    for (auto _ : bench) {
        Server server(tls);
        auto state = qw::make_shared_state(50);
        asio::io_context io;
        qw::FeedOptions options;
        options.trust_pem = qw::testkit::test_certs().ca_pem;
        const std::string url = std::string(tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(server.port()) + "/";
        asio::co_spawn(io, qw::feed_task({qw::TransportKind::ws, url, "", {}}, state, options), asio::detached);
        double cpu = 0;
        std::thread client([&] {
            const double start = thread_cpu_seconds();
            io.run();
            cpu = thread_cpu_seconds() - start;
        });
        wait_for_last(state);
        const double seconds = std::chrono::duration<double>(Clock::now() - server.started()).count();
        io.stop();
        client.join();
        bench.SetIterationTime(seconds);
        client_cpu += cpu;
        decoding_cpu += apply_only().cpu;
    }
    bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations() * UPDATES));
    // The client thread's CPU, and how much of it decoding and applying
    // take (the same updates applied without a network); the rest is the
    // socket, TLS and WebSocket framing.
    bench.counters["msgs_per_cpu_s"] = static_cast<double>(bench.iterations() * UPDATES) / client_cpu;
    bench.counters["decode_share"] = decoding_cpu / client_cpu;
}

BENCHMARK(BM_ApplyOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FeedTask, ws, false)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FeedTask, wss, true)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
