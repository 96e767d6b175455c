// The tab views over the state: the one list of tabs (the eight built-in
// ones, the after-hours view and the scans, with their labels, keys, names
// and columns), the search rule, and the rows and figures of the current
// view, kept beside the state until their inputs change. A part of the market module (market.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rows.hpp"
#include "scan.hpp"
#include "state.hpp"
#include "table.hpp"

namespace qw {

// ---------------------------------------------------------------------------
// Tabs: the one list of them. In the tab bar's order: the eight built-in
// tabs (TABS), the after-hours view, then the scans of the state's setup.
// Each knows its label, the key that selects it, the names it answers to
// (everywhere a tab is named: --once, --alert, the configuration's
// [tab.NAME] and `alerts`), where its rows come from and its columns.

enum class TabFilter { All, Gainers, Losers, HodBreaks };

// A built-in tab: its label (the tab bar shows "1:Volume"), another name it
// answers to, the rows it keeps and the order it sorts them in.
struct TabSpec {
    std::string_view label;
    std::string_view alias;  // "vpm" for Vol/Min, a name without the slash that a TOML key would quote
    TabFilter filter;
    FieldId sort;
    bool descending;
    bool absolute;  // by the size of the value: the Gaps tab, whatever the gap's sign
};

// In the order of the tab bar: Volume, Gainers, Losers, Gaps, Active, HOD,
// Vol/Min, All.
inline constexpr std::array<TabSpec, 8> TABS = {{
    {"Volume", "", TabFilter::All, FieldId::Vol, true, false},
    {"Gainers", "", TabFilter::Gainers, FieldId::Chg, true, false},
    {"Losers", "", TabFilter::Losers, FieldId::Chg, false, false},
    {"Gaps", "", TabFilter::All, FieldId::Gap, true, true},
    {"Active", "", TabFilter::All, FieldId::Tc, true, false},
    {"HOD", "", TabFilter::HodBreaks, FieldId::Hodc, true, false},
    {"Vol/Min", "vpm", TabFilter::All, FieldId::Vpm, true, false},
    {"All", "", TabFilter::All, FieldId::Sym, false, false},
}};

// The after-hours view follows the built-in tabs: the ninth view, tab 8.
inline constexpr std::size_t AH_TAB = TABS.size();

// The after-hours view's label, and the names it answers to beside it.
inline constexpr std::string_view AH_LABEL = "AH";
inline constexpr std::string_view AH_ALIAS = "after-hours";

// The scans' tabs follow the after-hours view: scan i of the state's setup
// is tab FIRST_SCAN_TAB + i.
inline constexpr std::size_t FIRST_SCAN_TAB = AH_TAB + 1;

// Where a tab's rows come from.
enum class TabKind : std::uint8_t {
    Builtin,     // TABS[index]: the symbols through its filter and order
    AfterHours,  // the after-hours list, in feed order
    Scan,        // the setup's scans[index]: the symbols through its filter and order
};

struct TabEntry {
    std::size_t tab = 0;  // its place in the bar: the view state's `tab`
    TabKind kind = TabKind::Builtin;
    std::size_t index = 0;             // in TABS, or in the setup's scans
    std::string name;                  // as shown: "Vol/Min", "AH", "Runners"
    std::string label;                 // in the tab bar, inside [ ]: "7:Vol/Min", "9:AH", "0:Runners", "Cheap"
    std::optional<char> key;           // the digit that selects it, if one does
    std::vector<std::string> names;    // in lower case, every name it answers to but its digit
    std::span<const FieldId> columns;  // its table's columns; none for the after-hours view, whose table is its own
};

// The tab at `tab` of `view`'s bar, if there is one.
std::optional<TabEntry> tab_entry(const ViewState& view, std::size_t tab);
// Every tab of `view`'s bar, in order.
std::vector<TabEntry> tab_list(const ViewState& view);
// The tab a name names, in any letter case: any of its names, or its digit.
std::optional<std::size_t> find_tab(const ViewState& view, std::string_view name);
// The tab a key selects: its digit.
std::optional<std::size_t> tab_for_key(const ViewState& view, char32_t key);

// A tab's name as shown, without its digit: "HOD", "Vol/Min", "AH", a
// scan's name; empty beyond the last tab.
std::string_view tab_name(const ViewState& view, std::size_t tab);

// How many tabs there are: the eight, the after-hours view and the scans.
std::size_t tab_count(const ViewState& view);
// What kind of tab `tab` is; none beyond the last.
std::optional<TabKind> tab_kind(const ViewState& view, std::size_t tab);
// The scan tab `tab` stands for; none for the built-in tabs and beyond the scans.
const ScanSpec* scan_of(const ViewState& view, std::size_t tab);
// The columns of tab `tab`'s table as set up (DEFAULT_COLUMNS when nothing
// is); none for the after-hours view, whose table is its own.
std::span<const FieldId> tab_columns(const ViewState& view, std::size_t tab);

// The tab's own order as a sort by one field: a scan's sort, or the built-in
// tab's key and direction (the Gaps tab's size of the gap reads as `gap
// desc`). None for the after-hours view, shown in feed order.
std::optional<SortChoice> own_sort(const ViewState& view, std::size_t tab);
// The user's sort of the tab, if any.
std::optional<SortChoice> sort_override(const ViewState& view, std::size_t tab);
// Sets or (none) clears it.
void set_sort_override(ViewState& view, std::size_t tab, std::optional<SortChoice> sort);
// What the tab is sorted by now: the user's sort, else its own.
std::optional<SortChoice> tab_sort(const ViewState& view, std::size_t tab);

// ---------------------------------------------------------------------------
// Views of the state. Each is what a fresh computation from the state gives;
// the state keeps the results (KeptResults) until their inputs change. The
// `_refs` forms point into the state: valid while the lock is held and the
// rows do not change. The others are copies.

// Unicode lower-case mapping of a UTF-8 text (invalid bytes are kept as they are).
std::string to_lower(std::string_view text);

// True when `lower_needle` occurs in `text` lower-cased as to_lower does.
bool contains_lowered(std::string_view text, std::string_view lower_needle);

// True when `lower_search` is empty or occurs in the lower-cased `sym` or `name`.
bool row_matches_search(std::string_view sym, const std::optional<std::string>& name, std::string_view lower_search);

// The rows of the current tab (a built-in tab or a scan), filtered, sorted
// and cut to `max_rows`: the view the state keeps. In a tab's own order,
// rows with equal keys come in no particular order. Sorted by the user's
// choice, or in a scan, equal keys keep the tab's own order, then the
// symbols' order, and absent values go last whichever the direction.
const std::vector<const SymbolRow*>& tab_row_refs(const AppState& state);
// The same for tab `tab` (not the after-hours view) whatever the current
// one is; a tab other than the current one is worked out on each call, not
// kept.
std::vector<const SymbolRow*> tab_row_refs(const AppState& state, std::size_t tab);

// The after-hours rows matching the search, in feed order.
std::vector<const AhRow*> ah_view_row_refs(const AppState& state);

// Copies of the above, for the current view.
std::vector<SymbolRow> tab_rows(const AppState& state);
std::vector<AhRow> ah_view_rows(const AppState& state);

// Number of rows in the current view (the after-hours view when `tab` is
// AH_TAB), without sorting anything when the view is not at hand.
std::size_t view_row_count(const AppState& state);

// The symbol of the current view's row at `index` (the after-hours view's
// too); none beyond its rows.
std::optional<std::string> view_symbol_at(const AppState& state, std::size_t index);
// Where `sym` is among the current view's rows; none when it is not there.
std::optional<std::size_t> view_index_of(const AppState& state, std::string_view sym);

// The row whose row the view's first line shows: `scroll`, but at most the
// last row (none in an empty view).
std::size_t first_shown_row(std::size_t count, std::uint64_t scroll);

// The cursor's row in the current view: its index, but at most the last
// row; none without the cursor or in an empty view.
std::optional<std::size_t> cursor_row(const AppState& state);

// The symbol the keys that act on one symbol act on: the detail view's,
// else the cursor's row's, else the first shown row's; none when the view
// is empty.
std::optional<std::string> current_symbol(const AppState& state);

// A symbol's place (from 1) in one tab of symbols.
struct TabPlace {
    std::size_t tab = 0;
    std::size_t place = 0;
    bool operator==(const TabPlace&) const = default;
};
// Its place in every tab of symbols and every scan, in the tab bar's order,
// as each would show it now (the search applies); the tabs it is not in are
// left out.
std::vector<TabPlace> tab_places(const AppState& state, std::string_view sym);

// The header's figures over `state.symbols`.
const MarketFigures& current_market_figures(const AppState& state);

}  // namespace qw
