// Feed texts through the whole road to the screen: decode, apply to a state,
// every tab view and the after-hours view, the header and a drawn frame.
// Only the public operations of the market and ui modules are used, so the
// target does not care how decoding and the state are built inside.
//
// Input: the search text, a line feed, then feed messages separated by line
// feeds; the last four bytes are the view settings (screen columns and rows,
// row limit and scroll, search mode), taken off the end before the split.
//
// Then the detail view of the current symbol, with its chart, on the same
// screen.
//
// Checked: after each message that decodes, the state holds what it says (a
// snapshot's rows and no others, an update's rows, the after-hours list), as
// far as the views show it: the tabs leave out rows whose `last` is not above 0;
// each view holds only rows that match the search, no more than the row
// limit, in its tab's filter; the row counts agree; the summary's figures are
// finite and its counts add up. The state is read through the views only.
#include "market.hpp"
#include "ui.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "feed_view fuzz: %s\n", what);
    std::abort();
}

bool in_filter(qw::TabFilter filter, const qw::SymbolRow& row) {
    switch (filter) {
    case qw::TabFilter::All: return true;
    case qw::TabFilter::Gainers: return row.chg && *row.chg > 0;
    case qw::TabFilter::Losers: return row.chg && *row.chg < 0;
    case qw::TabFilter::HodBreaks: return row.hodc >= 1;
    }
    return false;
}

void check_views(qw::AppState& state) {
    const std::string lower_search = qw::to_lower(state.search);
    for (std::size_t tab = 0; tab <= qw::AH_TAB; ++tab) {
        state.tab = tab;
        const std::size_t count = qw::view_row_count(state);
        if (tab == qw::AH_TAB) {
            const std::vector<const qw::AhRow*> rows = qw::ah_view_row_refs(state);
            if (rows.size() != count) fail("after-hours row count disagrees");
            for (const qw::AhRow* row : rows) {
                if (!qw::row_matches_search(row->sym, row->name, lower_search)) fail("after-hours row off search");
            }
            continue;
        }
        const std::vector<const qw::SymbolRow*> rows = qw::tab_row_refs(state);
        if (rows.size() != count) fail("tab row count disagrees");
        if (rows.size() > state.max_rows) fail("more rows than the limit");
        for (const qw::SymbolRow* row : rows) {
            if (!qw::row_matches_search(row->sym, row->name, lower_search)) fail("a row off the search");
            if (!in_filter(qw::TABS[tab].filter, *row) || !(row->last > 0)) fail("a row outside its tab's filter");
        }
    }
}

// The tab that shows every symbol.
constexpr std::size_t ALL_TAB = [] {
    for (std::size_t i = 0; i < qw::TABS.size(); ++i) {
        if (qw::TABS[i].filter == qw::TabFilter::All && qw::TABS[i].sort == qw::FieldId::Sym) return i;
    }
    return qw::TABS.size();
}();
static_assert(ALL_TAB < qw::TABS.size());

// Every symbol row the tabs show (those with `last` above 0), by symbol.
std::map<std::string, qw::SymbolRow> all_rows(qw::AppState& state) {
    const auto saved = std::make_tuple(state.tab, state.search, state.max_rows);
    state.tab = ALL_TAB;
    state.search.clear();
    state.max_rows = UINT64_MAX;
    std::map<std::string, qw::SymbolRow> rows;
    for (const qw::SymbolRow* row : qw::tab_row_refs(state)) {
        if (!rows.emplace(row->sym, *row).second) fail("a symbol shown twice");
    }
    std::tie(state.tab, state.search, state.max_rows) = saved;
    return rows;
}

// The state after `message` was applied to it.
void check_applied(qw::AppState& state, const qw::WsMessage& message) {
    if (const auto* ah = std::get_if<qw::AfterHoursGainers>(&message)) {
        const auto saved = std::make_pair(state.tab, state.search);
        state.tab = qw::AH_TAB;
        state.search.clear();
        const std::vector<const qw::AhRow*> shown = qw::ah_view_row_refs(state);
        std::tie(state.tab, state.search) = saved;
        if (shown.size() != ah->symbols.size()) fail("after-hours rows lost or added");
        for (std::size_t i = 0; i < shown.size(); ++i) {
            if (!(*shown[i] == ah->symbols[i])) fail("an after-hours row changed");
        }
        return;
    }
    const std::vector<qw::SymbolRow>* rows = nullptr;
    if (const auto* snapshot = std::get_if<qw::Snapshot>(&message)) rows = &snapshot->symbols;
    if (const auto* update = std::get_if<qw::Update>(&message)) rows = &update->symbols;
    if (!rows) return;
    std::map<std::string, const qw::SymbolRow*> latest;  // a later row of the same symbol wins
    for (const qw::SymbolRow& row : *rows) latest[row.sym] = &row;
    const std::map<std::string, qw::SymbolRow> shown = all_rows(state);
    std::size_t shown_of_message = 0;
    for (const auto& [sym, row] : latest) {
        const auto it = shown.find(sym);
        if (!(row->last > 0)) {
            if (it != shown.end()) fail("a row without a price shown");
            continue;
        }
        ++shown_of_message;
        if (it == shown.end() || !(it->second == *row)) fail("a row not stored as sent");
    }
    if (std::holds_alternative<qw::Snapshot>(message) && shown.size() != shown_of_message) {
        fail("a snapshot left other rows");
    }
}

void check_summary(qw::AppState& state) {
    const std::size_t symbols = all_rows(state).size();
    const qw::ui::MarketSummary summary = qw::ui::market_summary(state);
    const qw::ui::StatusCounts& c = summary.counts;
    if (c.symbols != symbols) fail("the symbol count is not the rows with a price");
    if (c.unchanged > c.symbols) fail("more unchanged than symbols");
    if (summary.sector_count > 3 || summary.dollar_leader_count > 3 || summary.hod_leader_count > 3) {
        fail("more than three leaders");
    }
    for (std::size_t i = 0; i < summary.sector_count; ++i) {
        if (!std::isfinite(summary.sectors[i].mean)) fail("a sector mean is no finite number");
    }
    for (std::size_t i = 0; i < summary.dollar_leader_count; ++i) {
        if (!std::isfinite(summary.dollar_leaders[i].dvol)) fail("a dollar volume is no finite number");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::uint8_t* settings = data + size - 4;
    std::string_view text(reinterpret_cast<const char*>(data), size - 4);

    const qw::SharedState shared = qw::make_shared_state(1 + settings[2] % 64);
    const std::size_t search_end = std::min(text.find('\n'), text.size());
    const std::string_view search = text.substr(0, search_end);
    text.remove_prefix(std::min(search_end + 1, text.size()));
    // The messages arrive 37 s apart on a fixed clock, so that the symbols'
    // history rolls over minutes and the detail view's chart has a past.
    qw::MarketClock::time_point arrival{std::chrono::hours(24)};
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view message_text = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        arrival += std::chrono::seconds(37);
        if (!qw::apply_feed_message(shared, message_text, arrival)) fail("the state lock broke");
        if (const std::optional<qw::WsMessage> message = qw::decode_message(message_text)) {
            auto guard = qw::lock_state(shared);
            if (!guard) fail("the state lock broke");
            check_applied(**guard, *message);
        }
    }

    auto guard = qw::lock_state(shared);
    if (!guard) fail("the state lock broke");
    qw::AppState& state = **guard;
    state.search = std::string(search);
    state.search_mode = (settings[3] & 1) != 0;
    state.scroll = settings[3] >> 1;
    state.connected = (settings[3] & 2) != 0;
    check_views(state);
    check_summary(state);

    // One frame for the tab the settings pick, on a screen of up to 127 x 31:
    // the cost of a run grows with the cells, and a larger screen only shows
    // more of the same rows.
    state.tab = settings[2] / 64 == 3 ? qw::AH_TAB : (settings[0] + settings[1]) % qw::TABS.size();
    // The buffer is kept from run to run, as the program keeps its frame:
    // making its cells afresh would be most of a run's time.
    static term::Buffer buf;
    buf.resize(
        term::Rect{0, 0, static_cast<std::uint16_t>(settings[0] % 128), static_cast<std::uint16_t>(settings[1] % 32)});
    qw::ui::compose_frame(buf, state, "0.0.0 (00000000)");

    // The detail view of the current symbol on the same screen: its fields,
    // places and the chart of its history.
    state.detail = qw::current_symbol(state);
    if (state.detail) {
        if (state.symbols.find(*state.detail) == nullptr && state.tab != qw::AH_TAB)
            fail("the current symbol of a tab is not among the symbols");
        qw::ui::compose_frame(buf, state, "0.0.0 (00000000)", std::nullopt, {}, qw::ui::DARK_THEME,
                              [](qw::MarketClock::time_point) { return std::string("00:00"); });
    }
    return 0;
}
