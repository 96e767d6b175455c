// Decode + apply throughput against parse-only throughput of the same bytes,
// view computation time, and heap bytes per stored symbol.
#include "market.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <simdjson.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

const char* SECTORS[] = {
    "Technology",       "Healthcare", "Financials",  "Energy",    "Industrials",           "Consumer Discretionary",
    "Consumer Staples", "Utilities",  "Real Estate", "Materials", "Communication Services"};
const char* WORDS[] = {"Global", "American", "Pacific", "Dynamic", "United",   "Advanced",     "Digital",
                       "Bio",    "Energy",   "Capital", "Systems", "Holdings", "Therapeutics", "Networks"};

// A seeded market of `count` symbols as JSON rows, about 280 bytes each.
std::vector<std::string> market_rows(std::size_t count, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<std::string> rows;
    rows.reserve(count);
    char buf[768];
    for (std::size_t i = 0; i < count; ++i) {
        std::string sym;
        std::size_t n = i;
        do {
            sym.push_back(static_cast<char>('A' + n % 26));
            n /= 26;
        } while (n);
        sym += static_cast<char>('A' + rng() % 26);
        std::string name = std::string(WORDS[rng() % 14]) + " " + WORDS[rng() % 14] + " Inc.";
        double last = 1 + unit(rng) * 300;
        double chg = (unit(rng) - 0.5) * 20;
        long long vol = static_cast<long long>(unit(rng) * 5e7);
        int len = std::snprintf(
            buf, sizeof buf,
            R"({"sym":"%s","name":"%s","last":%.4f,"chg":%.3f,"vol":%lld,"rvol":%.2f,"float":%lld,)"
            R"("gap":%.3f,"hod":%.4f,"hodc":%u,"dvol":%.2f,"mcap":%.1f,"sector":"%s","tc":%lld,"vpm":%lld})",
            sym.c_str(), name.c_str(), last, chg, vol, unit(rng) * 5, static_cast<long long>(unit(rng) * 1e9),
            (unit(rng) - 0.5) * 10, last * 1.02, static_cast<unsigned>(rng() % 20), last * static_cast<double>(vol),
            unit(rng) * 1e11, SECTORS[rng() % 11], static_cast<long long>(unit(rng) * 1e5),
            static_cast<long long>(unit(rng) * 1e6));
        rows.emplace_back(buf, static_cast<std::size_t>(len));
    }
    return rows;
}

std::string snapshot_text(const std::vector<std::string>& rows) {
    std::string text = R"({"type":"snapshot","symbols":[)";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i) text += ',';
        text += rows[i];
    }
    text += "]}";
    return text;
}

std::vector<std::string> update_texts(const std::vector<std::string>& rows) {
    std::vector<std::string> texts;
    for (const auto& r : rows) texts.push_back(R"({"type":"update","symbols":[)" + r + "]}");
    return texts;
}

void BM_SnapshotParseOnly(benchmark::State& st) {
    std::string text = snapshot_text(market_rows(10000, 1));
    simdjson::dom::parser parser;
    for (auto _ : st) {
        simdjson::dom::element root;
        if (parser.parse(text.data(), text.size(), true).get(root)) st.SkipWithError("parse failed");
        benchmark::DoNotOptimize(root);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
    st.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_SnapshotParseOnly)->Unit(benchmark::kMillisecond);

void BM_SnapshotDecodeApply(benchmark::State& st) {
    std::string text = snapshot_text(market_rows(10000, 1));
    auto shared = qw::make_shared_state(50);
    for (auto _ : st) {
        if (!qw::apply_feed_message(shared, text).ok()) st.SkipWithError("apply failed");
    }
    if (shared->state.symbols.size() != 10000) st.SkipWithError("snapshot not applied");
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}
BENCHMARK(BM_SnapshotDecodeApply)->Unit(benchmark::kMillisecond);

void BM_SnapshotDecodeOnly(benchmark::State& st) {
    std::string text = snapshot_text(market_rows(10000, 1));
    for (auto _ : st) benchmark::DoNotOptimize(qw::decode_message(text));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}
BENCHMARK(BM_SnapshotDecodeOnly)->Unit(benchmark::kMillisecond);

void BM_UpdatesParseOnly(benchmark::State& st) {
    auto texts = update_texts(market_rows(10000, 2));
    std::size_t bytes = 0;
    for (const auto& t : texts) bytes += t.size();
    simdjson::dom::parser parser;
    for (auto _ : st) {
        for (const auto& t : texts) {
            simdjson::dom::element root;
            if (parser.parse(t.data(), t.size(), true).get(root)) st.SkipWithError("parse failed");
            benchmark::DoNotOptimize(root);
        }
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes));
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * texts.size()));
}
BENCHMARK(BM_UpdatesParseOnly)->Unit(benchmark::kMillisecond);

void BM_UpdatesDecodeApply(benchmark::State& st) {
    auto rows = market_rows(10000, 2);
    auto texts = update_texts(rows);
    std::size_t bytes = 0;
    for (const auto& t : texts) bytes += t.size();
    auto shared = qw::make_shared_state(50);
    (void)qw::apply_feed_message(shared, snapshot_text(rows));
    for (auto _ : st) {
        for (const auto& t : texts)
            if (!qw::apply_feed_message(shared, t).ok()) st.SkipWithError("apply failed");
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes));
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * texts.size()));
}
BENCHMARK(BM_UpdatesDecodeApply)->Unit(benchmark::kMillisecond);

qw::SharedState state_with(std::size_t count) {
    auto shared = qw::make_shared_state(50);
    (void)qw::apply_feed_message(shared, snapshot_text(market_rows(count, 3)));
    std::string ah = R"({"type":"afterhours","symbols":[)";
    for (std::size_t i = 0; i < count; ++i) {
        if (i) ah += ',';
        ah += R"({"sym":"S)" + std::to_string(i) +
            R"(","name":"After Hours Co","last":5.5,"prev":5,"chg":10,"vol":1000,"dvol":5500})";
    }
    ah += "]}";
    (void)qw::apply_feed_message(shared, ah);
    return shared;
}

void BM_TabRows(benchmark::State& st) {
    static std::size_t cached_count = 0;
    static qw::SharedState shared;
    auto count = static_cast<std::size_t>(st.range(1));
    if (cached_count != count) {
        shared = state_with(count);
        cached_count = count;
    }
    qw::AppState& s = shared->state;
    s.tab = static_cast<std::size_t>(st.range(0));
    s.search.clear();
    for (auto _ : st) {
        if (s.tab == qw::AH_TAB)
            benchmark::DoNotOptimize(qw::ah_view_row_refs(s));
        else
            benchmark::DoNotOptimize(qw::tab_rows(s));
    }
    st.SetLabel(s.tab == qw::AH_TAB ? "AH" : std::string(qw::TABS[s.tab].label));
}
BENCHMARK(BM_TabRows)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8}, {10000, 100000}})->Unit(benchmark::kMicrosecond);

void BM_TabRowsWithSearch(benchmark::State& st) {
    auto shared = state_with(static_cast<std::size_t>(st.range(0)));
    qw::AppState& s = shared->state;
    s.tab = 7;
    s.search = "dyn";
    for (auto _ : st) benchmark::DoNotOptimize(qw::tab_rows(s));
}
BENCHMARK(BM_TabRowsWithSearch)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Heap bytes held per stored symbol after a 100,000-symbol snapshot.
void BM_MemoryPerSymbol(benchmark::State& st) {
    std::string text = snapshot_text(market_rows(100000, 4));
    double per_symbol = 0;
    benchmark::DoNotOptimize(qw::decode_message(text));  // the parser's own buffers are not the state's
    for (auto _ : st) {
        malloc_trim(0);
        auto before = mallinfo2().uordblks;
        auto shared = qw::make_shared_state(50);
        (void)qw::apply_feed_message(shared, text);
        auto after = mallinfo2().uordblks;
        per_symbol = static_cast<double>(after - before) / static_cast<double>(shared->state.symbols.size());
    }
    st.counters["heap_bytes_per_symbol"] = per_symbol;
}
BENCHMARK(BM_MemoryPerSymbol)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
