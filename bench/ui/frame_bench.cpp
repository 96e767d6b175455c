// One whole frame composed under the state lock (counts, summary, the current
// view and its table) on a 200x60 screen, over seeded random markets.
#include "ui.hpp"

#include <benchmark/benchmark.h>

#include <random>

namespace {

constexpr const char* SECTORS[] = {"Technology",      "Healthcare",        "Financial Services",    "Energy",
                                   "Utilities",       "Consumer Cyclical", "Consumer Defensive",    "Industrials",
                                   "Basic Materials", "Real Estate",       "Communication Services"};

// Distinct tickers: the index written in base 26, shuffled by the seed.
std::string ticker(std::uint32_t n) {
    std::string s;
    do {
        s.push_back(static_cast<char>('A' + n % 26));
        n /= 26;
    } while (n);
    return s;
}

qw::SharedState random_market(std::size_t count, std::uint32_t seed) {
    qw::SharedState shared = qw::make_shared_state(50);
    auto guard = qw::lock_state(shared);
    qw::AppState& state = **guard;
    std::mt19937 rng(seed);
    std::normal_distribution<double> change(0.0, 4.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    state.symbols.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        qw::SymbolRow r;
        r.sym = ticker(i * 7919u % 456976u + 26u);  // 2 to 4 letters
        r.name = "Company " + r.sym + " Holdings";
        r.last = unit(rng) < 0.02 ? 0.0 : 0.5 + unit(rng) * 500;
        if (unit(rng) < 0.95) r.chg = change(rng);
        r.vol = static_cast<std::int64_t>(unit(rng) * 5e7);
        if (unit(rng) < 0.9) r.rvol = unit(rng) * 5;
        if (unit(rng) < 0.8) r.gap = change(rng);
        r.hod = r.last * (1 + unit(rng) * 0.05);
        r.hodc = unit(rng) < 0.1 ? static_cast<std::uint32_t>(rng() % 20 + 1) : 0;
        r.dvol = r.last * static_cast<double>(r.vol);
        if (unit(rng) < 0.9) r.sector = SECTORS[rng() % std::size(SECTORS)];
        r.tc = static_cast<std::int64_t>(rng() % 100000);
        r.vpm = static_cast<std::int64_t>(rng() % 1000000);
        std::string key = r.sym;
        state.symbols.insert_or_assign(std::move(key), std::move(r));
    }
    return shared;
}

void compose(benchmark::State& bench, std::size_t tab, const char* search) {
    const qw::SharedState shared = random_market(static_cast<std::size_t>(bench.range(0)), 42);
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
    const qw::SharedState shared = random_market(static_cast<std::size_t>(bench.range(0)), 42);
    auto guard = qw::lock_state(shared);
    for (auto _ : bench) benchmark::DoNotOptimize(qw::ui::market_summary(**guard));
}

void BM_VolumeTabView(benchmark::State& bench) {
    const qw::SharedState shared = random_market(static_cast<std::size_t>(bench.range(0)), 42);
    auto guard = qw::lock_state(shared);
    for (auto _ : bench) benchmark::DoNotOptimize(qw::tab_row_refs(**guard));
}

BENCHMARK(BM_FrameVolumeTab)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameAllTabWithSearch)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeaderFigures)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VolumeTabView)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
