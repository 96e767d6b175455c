// What recording the feed costs. The feed task pays for the tap (a copy of
// each text into the recorder's buffer under its mutex); the writer thread
// pays for the lines, the compression and the writes, on another core.
// Measured over the simulator's single-row updates of a 10 000-symbol market,
// the same texts the market benchmark decodes and applies:
//
//   BM_ApplyUpdates/0          decode + apply, no recording (the baseline)
//   BM_ApplyUpdates/1..3       the same with the tap recording plain, gzip, zstd
//   BM_Tap/1..3                the tap alone
//
// Counters, in CPU time (wall time says more about the other programs on a
// shared machine than about this code): "ns/text", the feed task's CPU per
// text; "writer ns/text", the writer thread's (the process's CPU less the
// benchmark thread's); "% at 300/s", the feed task's share of one core at 300
// texts a second.
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "market.hpp"
#include "record.hpp"
#include "testkit/seeded_market.hpp"

namespace {

namespace fs = std::filesystem;
using qw::record::Recorder;

constexpr double FEED_RATE = 300;  // texts a second on a busy day
const char* const EXTENSIONS[] = {"", ".jsonl", ".jsonl.gz", ".jsonl.zst"};

double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Fixture {
    qw::sim::Market market = qw::testkit::seeded_market(2, 10000);
    std::vector<std::string> texts = qw::testkit::update_per_symbol(market);
    fs::path dir;

    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "qw-record-bench-XXXXXX").string();
        dir = mkdtemp(pattern.data());
    }
    ~Fixture() { fs::remove_all(dir); }

    std::unique_ptr<Recorder> recorder(benchmark::State& st, int kind) {
        const std::string path = (dir / ("bench" + std::string(EXTENSIONS[kind]))).string();
        fs::remove(path);
        auto opened = Recorder::open(path, {"quotewall bench", "ws", "feed.example", ""});
        if (!opened) {
            st.SkipWithError(opened.error().message.c_str());
            return nullptr;
        }
        return std::move(*opened);
    }
};

// Finishes the recording and puts the per-text figures in the counters.
void finish(benchmark::State& st, Recorder* recorder, std::size_t texts, double process_cpu, double thread_cpu) {
    const double feed_seconds = cpu_seconds(RUSAGE_THREAD) - thread_cpu;
    if (recorder != nullptr) {
        const auto status = recorder->finish(std::chrono::seconds(60));
        if (status.state != qw::record::RecordingStatus::State::Finished) st.SkipWithError(status.reason.c_str());
        const double writer = (cpu_seconds(RUSAGE_SELF) - process_cpu) - (cpu_seconds(RUSAGE_THREAD) - thread_cpu);
        st.counters["writer ns/text"] = writer * 1e9 / double(texts);
    }
    const double per_text = feed_seconds / double(texts);
    st.counters["ns/text"] = per_text * 1e9;
    st.counters["% at 300/s"] = per_text * FEED_RATE * 100;
    st.SetItemsProcessed(static_cast<int64_t>(texts));
}

void BM_ApplyUpdates(benchmark::State& st) {
    Fixture f;
    const int kind = static_cast<int>(st.range(0));
    auto shared = qw::make_shared_state(50);
    (void)qw::apply_feed_message(shared, qw::testkit::snapshot_message(f.market));
    std::unique_ptr<Recorder> recorder = kind == 0 ? nullptr : f.recorder(st, kind);
    const double process_cpu = cpu_seconds(RUSAGE_SELF), thread_cpu = cpu_seconds(RUSAGE_THREAD);
    std::size_t texts = 0;
    for (auto _ : st) {
        for (const auto& t : f.texts) {
            // As the feed's tap does: the text is recorded, then applied.
            if (recorder) recorder->record(t);
            if (!qw::apply_feed_message(shared, t).ok()) st.SkipWithError("apply failed");
        }
        texts += f.texts.size();
    }
    finish(st, recorder.get(), texts, process_cpu, thread_cpu);
}
BENCHMARK(BM_ApplyUpdates)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_Tap(benchmark::State& st) {
    Fixture f;
    std::unique_ptr<Recorder> recorder = f.recorder(st, static_cast<int>(st.range(0)));
    if (!recorder) return;
    const double process_cpu = cpu_seconds(RUSAGE_SELF), thread_cpu = cpu_seconds(RUSAGE_THREAD);
    std::size_t texts = 0;
    for (auto _ : st) {
        for (const auto& t : f.texts) recorder->record(t);
        texts += f.texts.size();
    }
    finish(st, recorder.get(), texts, process_cpu, thread_cpu);
}
BENCHMARK(BM_Tap)->DenseRange(1, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
