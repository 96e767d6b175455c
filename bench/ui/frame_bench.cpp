// One whole frame composed under the state lock (counts, summary, the current
// view and its table) on a 200x60 screen, over the demo simulator's seeded
// markets.
//
// The state keeps what it computes from the symbols until they change, so a
// frame's cost depends on what changed since the one before:
// - BM_FrameVolumeTab, BM_FrameAllTabWithSearch: one row of the market was
//   updated before each frame (the live feed's case: everything that depends
//   on the symbols is worked out again);
// - BM_FrameScrolled: only the scroll position moved (the view and the
//   figures are kept);
// - BM_FrameSearchChanged: the search text changed (the search runs over
//   every symbol again).
// - BM_FrameScanTab: as BM_FrameVolumeTab, on a scan tab whose filter has
//   three clauses, each on a field of another kind (a column, an optional
//   field of the row, a column with its absent values).
// BM_HeaderFigures and BM_VolumeTabView are the two passes over all symbols
// inside a frame, apart; BM_ScanFilterRate is the scan's filter alone over
// every symbol, in rows per second.
#include "testkit/seeded_market.hpp"
#include "ui.hpp"

#include <benchmark/benchmark.h>

#include <map>

namespace {

constexpr std::string_view VERSION = "0.9.175 (00000000)";

// One seeded state per size, made once: a million symbols take a while.
const qw::SharedState& state_of(std::size_t count) {
    static std::map<std::size_t, qw::SharedState> states;
    auto [it, added] = states.try_emplace(count);
    if (added) it->second = qw::testkit::seeded_state(42, count);
    return it->second;
}

// Writes a new version of one stored row, as an update does.
void touch_one_row(qw::AppState& state, std::size_t n) {
    const auto rows = state.symbols.rows();
    qw::SymbolRow row = rows[(n * 7919) % rows.size()];
    row.vol += 1;
    state.symbols.put(std::move(row));
}

void compose(benchmark::State& bench, std::size_t tab, const char* search) {
    const qw::SharedState& shared = state_of(static_cast<std::size_t>(bench.range(0)));
    {
        auto guard = qw::lock_state(shared);
        (*guard)->tab = tab;
        (*guard)->search = search;
        (*guard)->scroll = 0;
    }
    term::Buffer buf(term::Rect{0, 0, 200, 60});
    std::size_t n = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        buf.reset();  // the terminal blanks the frame before the lock is taken
        {
            auto guard = qw::lock_state(shared);
            touch_one_row(**guard, n++);
        }
        bench.ResumeTiming();
        auto guard = qw::lock_state(shared);
        qw::ui::compose_frame(buf, **guard, VERSION);
        benchmark::DoNotOptimize(buf.cells().data());
    }
    bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()) * bench.range(0));
}

// The scan of the frame benchmarks: low-float runners.
std::shared_ptr<const qw::TabSetup> runners() {
    qw::TabSetup setup;
    setup.scans.push_back({"Runners",
                           *qw::parse_filter("float < 20M and rvol >= 5 and chg >= 10"),
                           {qw::FieldId::Chg, true},
                           {qw::FieldId::Sym, qw::FieldId::Name, qw::FieldId::Last, qw::FieldId::Chg, qw::FieldId::Rvol,
                            qw::FieldId::Float, qw::FieldId::Vol, qw::FieldId::Sector}});
    return std::make_shared<const qw::TabSetup>(std::move(setup));
}

void BM_FrameVolumeTab(benchmark::State& bench) { compose(bench, 0, ""); }

void BM_FrameScanTab(benchmark::State& bench) {
    const qw::SharedState& shared = state_of(static_cast<std::size_t>(bench.range(0)));
    qw::lock_state(shared).value()->setup = runners();
    compose(bench, qw::FIRST_SCAN_TAB, "");
    auto guard = qw::lock_state(shared);
    (*guard)->setup.reset();
    (*guard)->tab = 0;
}

void BM_ScanFilterRate(benchmark::State& bench) {
    const qw::SharedState& shared = state_of(static_cast<std::size_t>(bench.range(0)));
    auto guard = qw::lock_state(shared);
    const qw::Filter filter = runners()->scans[0].filter;
    const qw::SymbolTable& table = (*guard)->symbols;
    std::vector<std::uint32_t> slots(table.size());
    for (auto _ : bench) {
        for (std::uint32_t i = 0; i < slots.size(); ++i) slots[i] = i;
        benchmark::DoNotOptimize(qw::keep_passing(filter, table, slots.data(), slots.size()));
    }
    bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()) * bench.range(0));
}
void BM_FrameAllTabWithSearch(benchmark::State& bench) { compose(bench, 7, "ab"); }

void BM_FrameScrolled(benchmark::State& bench) {
    const qw::SharedState& shared = state_of(static_cast<std::size_t>(bench.range(0)));
    auto guard = qw::lock_state(shared);
    (*guard)->tab = 0;
    (*guard)->search.clear();
    term::Buffer buf(term::Rect{0, 0, 200, 60});
    std::uint64_t n = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        buf.reset();
        (*guard)->scroll = n++ % 2;
        bench.ResumeTiming();
        qw::ui::compose_frame(buf, **guard, VERSION);
        benchmark::DoNotOptimize(buf.cells().data());
    }
    (*guard)->scroll = 0;
}

void BM_FrameSearchChanged(benchmark::State& bench) {
    const qw::SharedState& shared = state_of(static_cast<std::size_t>(bench.range(0)));
    auto guard = qw::lock_state(shared);
    (*guard)->tab = 7;
    term::Buffer buf(term::Rect{0, 0, 200, 60});
    std::uint64_t n = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        buf.reset();
        (*guard)->search = n++ % 2 ? "ab" : "dyn";  // neither one grows out of the other
        bench.ResumeTiming();
        qw::ui::compose_frame(buf, **guard, VERSION);
        benchmark::DoNotOptimize(buf.cells().data());
    }
    (*guard)->search.clear();
}

void BM_HeaderFigures(benchmark::State& bench) {
    const qw::SharedState& shared = state_of(static_cast<std::size_t>(bench.range(0)));
    auto guard = qw::lock_state(shared);
    for (auto _ : bench) benchmark::DoNotOptimize(qw::market_figures((*guard)->symbols));
}

void BM_VolumeTabView(benchmark::State& bench) {
    const qw::SharedState& shared = state_of(static_cast<std::size_t>(bench.range(0)));
    auto guard = qw::lock_state(shared);
    (*guard)->tab = 0;
    (*guard)->search.clear();
    std::size_t n = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        touch_one_row(**guard, n++);
        bench.ResumeTiming();
        benchmark::DoNotOptimize(qw::tab_row_refs(**guard).data());
    }
}

// The detail view of one symbol drawn into the table's place of a 200x60
// screen, a row of the market changed before each: its places in every tab
// are worked out again each time.
void BM_DetailView(benchmark::State& bench) {
    const qw::SharedState& shared = state_of(static_cast<std::size_t>(bench.range(0)));
    std::string sym;
    {
        auto guard = qw::lock_state(shared);
        (*guard)->tab = 0;
        (*guard)->search.clear();
        sym = qw::tab_row_refs(**guard).front()->sym;
    }
    term::Buffer buf(term::Rect{0, 0, 200, 60});
    const term::Rect area{1, 10, 198, 48};
    std::size_t n = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        buf.reset();
        {
            auto guard = qw::lock_state(shared);
            touch_one_row(**guard, n++);
        }
        bench.ResumeTiming();
        auto guard = qw::lock_state(shared);
        qw::ui::draw_detail(buf, area, **guard, sym);
        benchmark::DoNotOptimize(buf.cells().data());
    }
}

BENCHMARK(BM_FrameVolumeTab)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameAllTabWithSearch)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameScanTab)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanFilterRate)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameScrolled)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameSearchChanged)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeaderFigures)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetailView)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VolumeTabView)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
