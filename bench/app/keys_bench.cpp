// How long a scroll key holds the state lock: Down and PageDown need the row
// count of the current view. Right after a frame the count is the kept
// view's; after the market moved it is counted again, without sorting.
#include "app.hpp"
#include "testkit/seeded_market.hpp"
#include "ui.hpp"

#include <benchmark/benchmark.h>

namespace {

term::KeyEvent key(term::KeyName name) { return term::KeyEvent{name, 0, 0, 0, term::KeyKind::Press}; }

// `moved`: one row is updated before each key, so no count is at hand.
void scroll_key(benchmark::State& bench, term::KeyName name, bool moved, const char* search) {
    const qw::SharedState shared = qw::testkit::seeded_state(42, static_cast<std::size_t>(bench.range(0)));
    auto guard = qw::lock_state(shared);
    qw::AppState& state = **guard;
    state.search = search;
    term::Buffer buf(term::Rect{0, 0, 200, 60});
    qw::ui::compose_frame(buf, state, "v");  // the frame before the key
    constexpr std::uint16_t page_size = 49;
    std::size_t n = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        state.scroll = 0;
        if (moved) {
            qw::SymbolRow row = state.symbols.rows()[(n++ * 7919) % state.symbols.size()];
            row.vol += 1;
            state.symbols.put(std::move(row));
        }
        bench.ResumeTiming();
        benchmark::DoNotOptimize(qw::handle_key(key(name), state, page_size));
    }
    if (state.scroll == 0) bench.SkipWithError("the key did not scroll");
}

void BM_DownAfterFrame(benchmark::State& b) { scroll_key(b, term::KeyName::Down, false, ""); }
void BM_PageDownAfterFrame(benchmark::State& b) { scroll_key(b, term::KeyName::PageDown, false, ""); }
void BM_DownAfterUpdate(benchmark::State& b) { scroll_key(b, term::KeyName::Down, true, ""); }
void BM_PageDownAfterUpdate(benchmark::State& b) { scroll_key(b, term::KeyName::PageDown, true, ""); }
void BM_DownAfterUpdateWithSearch(benchmark::State& b) { scroll_key(b, term::KeyName::Down, true, "a"); }

BENCHMARK(BM_DownAfterFrame)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageDownAfterFrame)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DownAfterUpdate)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageDownAfterUpdate)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DownAfterUpdateWithSearch)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
