// The tab views over the state: the table of the eight tabs (filter, sort
// key, order; their on-screen labels are the screen's), the search rule, and
// the rows and figures of the current view, kept beside the state until
// their inputs change. A part of the market module (market.hpp).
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
// Tabs.

inline constexpr std::size_t AH_TAB = 8;

enum class TabFilter { All, Gainers, Losers, HodBreaks };
enum class SortKey { Volume, Change, Gap, Activity, HodCount, VolumePerMinute, Symbol };

struct TabSpec {
    TabFilter filter;
    SortKey sort_key;
    bool ascending;
    bool absolute;
};

// In the order of the tab bar: Volume, Gainers, Losers, Gaps, Active, HOD,
// Vol/Min, All.
inline constexpr std::array<TabSpec, 8> TABS = {{
    {TabFilter::All, SortKey::Volume, false, false},
    {TabFilter::Gainers, SortKey::Change, false, false},
    {TabFilter::Losers, SortKey::Change, true, false},
    {TabFilter::All, SortKey::Gap, false, true},
    {TabFilter::All, SortKey::Activity, false, false},
    {TabFilter::HodBreaks, SortKey::HodCount, false, false},
    {TabFilter::All, SortKey::VolumePerMinute, false, false},
    {TabFilter::All, SortKey::Symbol, true, false},
}};

// The scans' tabs follow the after-hours view: scan i of the state's setup
// is tab FIRST_SCAN_TAB + i.
inline constexpr std::size_t FIRST_SCAN_TAB = AH_TAB + 1;

// How many tabs there are: the eight, the after-hours view and the scans.
std::size_t tab_count(const ViewState& view);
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

// The rows of the current tab (a tab of TABS or a scan), filtered, sorted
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

// The header's figures over `state.symbols`.
const MarketFigures& current_market_figures(const AppState& state);

}  // namespace qw
