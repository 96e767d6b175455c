// One whole frame composed under the state lock (counts, summary, the current
// view and its table) on a 200x60 screen, over the demo simulator's seeded
// markets.
#include "testkit/seeded_market.hpp"
#include "ui.hpp"

#include <benchmark/benchmark.h>

namespace {

void compose(benchmark::State& bench, std::size_t tab, const char* search) {
    const qw::SharedState shared = qw::testkit::seeded_state(42, static_cast<std::size_t>(bench.range(0)));
    {
        auto guard = qw::lock_state(shared);
        (*guard)->tab = tab;
        (*guard)->search = search;
    }
    term::Buffer buf(term::Rect{0, 0, 200, 60});
    for (auto _ : bench) {
        bench.PauseTiming();
        buf.reset();  // the terminal blanks the frame before the lock is taken
        bench.ResumeTiming();
        auto guard = qw::lock_state(shared);
        qw::ui::compose_frame(buf, **guard, "0.9.175 (00000000)");
        benchmark::DoNotOptimize(buf.cells().data());
    }
    bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()) * bench.range(0));
}

void BM_FrameVolumeTab(benchmark::State& bench) { compose(bench, 0, ""); }
void BM_FrameAllTabWithSearch(benchmark::State& bench) { compose(bench, 7, "ab"); }

// The two passes over all symbols inside a frame, apart: the header's
// figures, and the current view's rows (the market module's tab view).
void BM_HeaderFigures(benchmark::State& bench) {
    const qw::SharedState shared = qw::testkit::seeded_state(42, static_cast<std::size_t>(bench.range(0)));
    auto guard = qw::lock_state(shared);
    for (auto _ : bench) benchmark::DoNotOptimize(qw::ui::market_summary(**guard));
}

void BM_VolumeTabView(benchmark::State& bench) {
    const qw::SharedState shared = qw::testkit::seeded_state(42, static_cast<std::size_t>(bench.range(0)));
    auto guard = qw::lock_state(shared);
    for (auto _ : bench) benchmark::DoNotOptimize(qw::tab_row_refs(**guard));
}

BENCHMARK(BM_FrameVolumeTab)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameAllTabWithSearch)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeaderFigures)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VolumeTabView)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
