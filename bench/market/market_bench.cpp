// Decode + apply throughput against parse-only throughput of the same bytes,
// view computation time, and heap bytes per stored symbol, over the demo
// simulator's seeded markets.
#include "market.hpp"
#include "ui.hpp"  // the tabs' labels, for the benchmarks' names
#include "testkit/seeded_market.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <simdjson.h>

#include <string>
#include <vector>

namespace {

using qw::testkit::seeded_market;
using qw::testkit::snapshot_message;
using qw::testkit::update_per_symbol;

// Baseline for the two snapshot benchmarks below: the same seed and symbol count give the same
// text, so bytes per second compare directly.
void BM_SnapshotParseOnly(benchmark::State& st) {
    std::string text = snapshot_message(seeded_market(1, 10000));
    // Kept outside the loop so that later parses reuse its buffers. An element points into the
    // parser's document and is valid only until the next parse.
    simdjson::dom::parser parser;
    for (auto _ : st) {
        simdjson::dom::element root;
        // The true lets simdjson copy the text into a padded buffer of its own, since it may read
        // past the end of the input; that copy is part of the time.
        if (parser.parse(text.data(), text.size(), true).get(root)) st.SkipWithError("parse failed");
        benchmark::DoNotOptimize(root);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
    st.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_SnapshotParseOnly)->Unit(benchmark::kMillisecond);

// The state outlives the iterations: only the first pass inserts into an empty table, and later
// ones apply the same snapshot over rows already there.
void BM_SnapshotDecodeApply(benchmark::State& st) {
    std::string text = snapshot_message(seeded_market(1, 10000));
    auto shared = qw::make_shared_state(50);
    for (auto _ : st) {
        if (!qw::apply_feed_message(shared, text).ok()) st.SkipWithError("apply failed");
    }
    if (shared->state.symbols.size() != 10000) st.SkipWithError("snapshot not applied");
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}
BENCHMARK(BM_SnapshotDecodeApply)->Unit(benchmark::kMillisecond);

// Set against the benchmark above, this separates decoding from applying. Destroying the decoded
// message is timed too.
void BM_SnapshotDecodeOnly(benchmark::State& st) {
    std::string text = snapshot_message(seeded_market(1, 10000));
    for (auto _ : st) benchmark::DoNotOptimize(qw::decode_message(text));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}
BENCHMARK(BM_SnapshotDecodeOnly)->Unit(benchmark::kMillisecond);

// One iteration parses the whole set of texts, so the reported time is per pass, while the item
// rate counts single messages.
void BM_UpdatesParseOnly(benchmark::State& st) {
    auto texts = update_per_symbol(seeded_market(2, 10000));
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
    auto market = seeded_market(2, 10000);
    auto texts = update_per_symbol(market);
    std::size_t bytes = 0;
    for (const auto& t : texts) bytes += t.size();
    // The snapshot of the same market goes in first, so the timed updates meet symbols already
    // stored instead of growing the table.
    auto shared = qw::make_shared_state(50);
    (void)qw::apply_feed_message(shared, snapshot_message(market));
    for (auto _ : st) {
        for (const auto& t : texts)
            if (!qw::apply_feed_message(shared, t).ok()) st.SkipWithError("apply failed");
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes));
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * texts.size()));
}
BENCHMARK(BM_UpdatesDecodeApply)->Unit(benchmark::kMillisecond);

void BM_UpdatesDecodeOnly(benchmark::State& st) {
    auto texts = update_per_symbol(seeded_market(2, 10000));
    std::size_t bytes = 0;
    for (const auto& t : texts) bytes += t.size();
    for (auto _ : st) {
        for (const auto& t : texts) {
            auto message = qw::decode_message(t);
            if (!message) st.SkipWithError("decode failed");
            // The rows are handed back after each message, so the cost of reuse_rows is in the
            // figure. get_if gives null for any other kind of message, which is then simply
            // dropped.
            if (auto* update = std::get_if<qw::Update>(&*message)) qw::reuse_rows(std::move(update->symbols));
        }
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes));
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * texts.size()));
}
BENCHMARK(BM_UpdatesDecodeOnly)->Unit(benchmark::kMillisecond);

// Two messages fill the state: the snapshot, then after-hours data for the same symbols, so the AH
// view has input as well. The fixed seed makes equal counts start from equal markets.
qw::SharedState state_with(std::size_t count) {
    auto shared = qw::make_shared_state(50);
    const auto market = seeded_market(3, count);
    (void)qw::apply_feed_message(shared, snapshot_message(market));
    (void)qw::apply_feed_message(shared, qw::testkit::after_hours_of_every_symbol(market));
    return shared;
}

void BM_TabRows(benchmark::State& st) {
    // The library may call this function several times per case, and each size is used by nine
    // tabs. Keeping the last state avoids rebuilding up to 100,000 symbols each time; starting at
    // 0 forces the first build.
    static std::size_t cached_count = 0;
    static qw::SharedState shared;
    auto count = static_cast<std::size_t>(st.range(1));
    if (cached_count != count) {
        shared = state_with(count);
        cached_count = count;
    }
    qw::AppState& s = shared->state;
    // The state is shared between cases, so the tab and the search must be set anew on each call.
    s.tab = static_cast<std::size_t>(st.range(0));
    s.search.clear();
    for (auto _ : st) {
        if (s.tab == qw::AH_TAB)
            benchmark::DoNotOptimize(qw::ah_view_row_refs(s));
        else
            benchmark::DoNotOptimize(qw::tab_rows(s));
    }
    // The AH tab is named here directly, and tab_entry is asked only for the other tabs.
    st.SetLabel(s.tab == qw::AH_TAB ? "AH" : qw::tab_entry(s, s.tab)->label);
}
// Nine tabs at two sizes make 18 cases. The first argument varies fastest, so the cached state is
// replaced only when the size changes.
BENCHMARK(BM_TabRows)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8}, {10000, 100000}})->Unit(benchmark::kMicrosecond);

// Compare with BM_TabRows for tab 7 at the same size to see what the search adds or saves. The
// state is built per call, outside the timed loop.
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
    std::string text = snapshot_message(seeded_market(4, 100000));
    double per_symbol = 0;
    benchmark::DoNotOptimize(qw::decode_message(text));  // the parser's own buffers are not the state's
    for (auto _ : st) {
        malloc_trim(0);
        // The text is already allocated here, so it cancels out of the difference. The state is
        // still alive at the second reading: growth of 40,000,000 bytes over 100,000 symbols would
        // give 400 each.
        auto before = mallinfo2().uordblks;
        auto shared = qw::make_shared_state(50);
        (void)qw::apply_feed_message(shared, text);
        auto after = mallinfo2().uordblks;
        per_symbol = static_cast<double>(after - before) / static_cast<double>(shared->state.symbols.size());
    }
    st.counters["heap_bytes_per_symbol"] = per_symbol;
}
// One pass is enough, since the result is the counter and not the time; further passes would only
// overwrite it.
BENCHMARK(BM_MemoryPerSymbol)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
