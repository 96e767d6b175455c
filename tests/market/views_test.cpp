/*
 * Checks which rows each tab shows, in what order and with which columns. Tests fill rows in the
 * fixture's map; tab() puts them into the state's symbol table, selects a tab and returns the
 * symbols the view gives for it. Search text, row limit and chosen sorts live in the same state,
 * so whatever a test sets stays in force for its later tab() calls until it is changed back. The
 * fixed tabs are addressed by low indices, and the scans of a TabSetup follow them from index 9.
 */
#include "market.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace qw {
namespace {

// Sets just the symbol and last price; the other fields keep SymbolRow's defaults, so a test sees
// a value as absent unless it fills it in.
SymbolRow make(std::string sym, double last) {
    SymbolRow r;
    r.sym = std::move(sym);
    r.last = last;
    return r;
}

// The same columns in the same order.
bool same_columns(std::span<const FieldId> a, std::span<const FieldId> b) {
    // The four-iterator form also compares lengths, so a list that is a prefix of the other is not
    // equal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::vector<std::string> syms(const std::vector<SymbolRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.sym);
    return out;
}

class Views : public testing::Test {
protected:
    // Google Test builds a new fixture for each test, so nothing here leaks from one test to the
    // next, though it does carry over between tab() calls.
    AppState state;
    // Rows the tests fill in place; they go into the table before each view.
    std::map<std::string, SymbolRow> added;
    // The reference stays valid while more rows are added, because std::map does not move its
    // nodes. Adding a symbol again overwrites its row in place.
    SymbolRow& add(std::string sym, double last = 10) { return added[sym] = make(sym, last); }
    // Puts all the rows again on each call, so edits made through the references from add() reach
    // the table before the view is taken.
    std::vector<std::string> tab(std::size_t index) {
        for (const auto& [sym, row] : added) state.symbols.put(row);
        state.tab = index;
        return syms(tab_rows(state));
    }
};

// Each field gets values that give its tab a distinct order. Z and N have volumes above every
// other row, so they would lead tab 0 if the last-price test let them in.
TEST_F(Views, EachTabFiltersAndSorts) {
    // clang-format off
    auto& a = add("A");  a.vol = 30; a.chg = 2.0;  a.gap = -8; a.tc = 1; a.hodc = 0; a.vpm = 5;
    auto& b = add("B");  b.vol = 10; b.chg = -3.0; b.gap = 5;  b.tc = 3; b.hodc = 2; b.vpm = 50;
    auto& c = add("C");  c.vol = 20; c.chg = 0.0;             c.tc = 2; c.hodc = 7; c.vpm = 1;
    auto& d = add("D");  d.vol = 40; d.chg = -1.0; d.gap = 1;  d.tc = 9; d.hodc = 1; d.vpm = 9;
    auto& e = add("E");  e.vol = 50;                                     // chg absent
    auto& z = add("Z", 0); z.vol = 99; z.chg = 9; z.hodc = 9;            // last 0: in no tab
    auto& n = add("N", -1); n.vol = 98;                                  // negative last: in no tab
    (void)z; (void)n; (void)e;
    // clang-format on

    EXPECT_EQ(tab(0), (std::vector<std::string>{"E", "D", "A", "C", "B"}));
    // A change must be above zero: C at 0.0 is in neither this tab nor the next, and E has no
    // change at all.
    EXPECT_EQ(tab(1), (std::vector<std::string>{"A"}));
    // Deepest loss first: -3.0, then -1.0.
    EXPECT_EQ(tab(2), (std::vector<std::string>{"B", "D"}));
    // Gaps sort by size whatever their sign: 8, 5, 1. C and E have no gap and tie at the end in no
    // set order, so just the first three are compared.
    std::vector<std::string> gaps = tab(3);
    ASSERT_EQ(gaps.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(gaps.begin(), gaps.begin() + 3), (std::vector<std::string>{"A", "B", "D"}));
    EXPECT_EQ(tab(4), (std::vector<std::string>{"D", "B", "C", "A", "E"}));
    // A has a count of 0 and E has none set, so both are left out, unlike in tabs 4 and 6, which
    // keep such rows at the end.
    EXPECT_EQ(tab(5), (std::vector<std::string>{"C", "B", "D"}));
    EXPECT_EQ(tab(6), (std::vector<std::string>{"B", "D", "A", "C", "E"}));
    EXPECT_EQ(tab(7), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
}

// Capitals come before small letters, and the lead byte 0xC3 comes after all ASCII, which holds
// only if bytes compare as unsigned.
TEST_F(Views, SymbolsSortByBytes) {
    for (const char* s : {"ab", "AB", "A", "B", "a", "\xC3\x89"}) add(s);
    EXPECT_EQ(tab(7), (std::vector<std::string>{"A", "AB", "B", "a", "ab", "\xC3\x89"}));
}

TEST_F(Views, RowLimitKeepsTheTopRows) {
    for (int i = 1; i <= 5; ++i) add("S" + std::to_string(i)).vol = i * 10;
    state.max_rows = 2;
    EXPECT_EQ(tab(0), (std::vector<std::string>{"S5", "S4"}));
    // A limit of zero means no rows, not no limit. It stays set for the after-hours checks below,
    // which must still count three.
    state.max_rows = 0;
    EXPECT_TRUE(tab(0).empty());
    state.ah_rows = {AhRow{"Q", std::nullopt, 0, 0, 1, 0, 0}, AhRow{"R", std::nullopt, 1, 0, 1, 0, 0},
                     AhRow{"P", std::nullopt, 1, 0, 1, 0, 0}};
    state.tab = AH_TAB;
    // After-hours: no limit, no last-price test, feed order.
    EXPECT_EQ(ah_view_rows(state).size(), 3u);
    EXPECT_EQ(ah_view_rows(state)[0].sym, "Q");
    EXPECT_EQ(view_row_count(state), 3u);
}

TEST_F(Views, RowLimitAgreesWithAFullSortOnLargeViews) {
    // 7919 and 1000 share no factor, so the volumes are 0 to 999 in mixed order, each once (919
    // for i = 1, 838 for i = 2). With no ties, the top 25 have one right order.
    for (int i = 0; i < 1000; ++i) add("S" + std::to_string(i)).vol = (i * 7919) % 1000;
    state.max_rows = 1000;
    std::vector<std::string> full = tab(0);
    state.max_rows = 25;
    EXPECT_EQ(tab(0), std::vector<std::string>(full.begin(), full.begin() + 25));
    EXPECT_EQ(view_row_count(state), 25u);
}

// Alert rules read other tabs' views: each as that tab would show it, search
// and row limit included, while the kept view stays the current tab's.
TEST_F(Views, AnotherTabsViewLeavesTheKeptViewAlone) {
    // Volumes are distinct because 41 is prime, while hodc and tc repeat: S1 and S18 both have tc
    // 13. Changes have mixed signs, so tabs 1 and 2 both get rows.
    for (int i = 0; i < 40; ++i) {
        SymbolRow& r = add("S" + std::to_string(i));
        r.vol = (i * 37) % 41;
        r.chg = i % 3 == 0 ? -i : i;
        r.hodc = static_cast<std::uint32_t>(i % 4);
        r.tc = (i * 13) % 17;
    }
    state.max_rows = 7;
    // Matches S1 and S10 to S19, eleven rows, so the limit of 7 still has something to cut.
    state.search = "s1";
    std::vector<std::vector<std::string>> shown;
    for (std::size_t t = 0; t < TABS.size(); ++t) shown.push_back(tab(t));
    state.tab = 1;
    const std::vector<std::string> current = syms(tab_rows(state));
    for (std::size_t t = 0; t < TABS.size(); ++t) {
        std::vector<std::string> other;
        for (const SymbolRow* row : tab_row_refs(state, t)) other.push_back(row->sym);
        // Rows with equal keys come in no set order: compare the sets of the tied tabs.
        if (t >= 3 && t <= 6) {
            std::sort(other.begin(), other.end());
            std::sort(shown[t].begin(), shown[t].end());
        }
        EXPECT_EQ(other, shown[t]) << "tab " << t;
        // Checked before it is dereferenced below; the kept key must still name tab 1 after
        // another tab's rows were read.
        ASSERT_TRUE(state.kept.view.value);
        EXPECT_EQ(state.kept.view.value->key.tab, 1u) << "after tab " << t;
    }
    EXPECT_EQ(syms(tab_rows(state)), current);
}

// Search looks for a piece of the symbol or the name, ignoring case. IBM has no name and can match
// by symbol alone. Tab 7 is used because its symbol order makes the expected lists fixed.
TEST_F(Views, SearchRules) {
    add("AAPL").name = "Apple Inc.";
    add("MSFT").name = "Microsoft";
    add("\xC3\x89TAL").name = "\xC3\x89tablissements";  // ÉTAL / Établissements
    add("IBM");

    struct {
        std::string search;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {"AAPL", "IBM", "MSFT", "\xC3\x89TAL"}},
        {"aapl", {"AAPL"}},
        {"AAPL", {"AAPL"}},
        {"soft", {"MSFT"}},
        {"c.", {"AAPL"}},
        {"\xC3\xA9tab", {"\xC3\x89TAL"}},  // lower-case é finds upper-case É
        {"\xC3\x89TAB", {"\xC3\x89TAL"}},
        {" inc", {"AAPL"}},  // not trimmed
        {"inc ", {}},
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        state.search = c.search;
        EXPECT_EQ(tab(7), c.expected) << c.search;
    }

    // X matches through its name, and Y, without one, does not: the count is taken after the
    // search.
    state.ah_rows = {AhRow{"X", std::string("Apple"), 1, 1, 1, 1, 1}, AhRow{"Y", std::nullopt, 1, 1, 1, 1, 1}};
    state.search = "APP";
    state.tab = AH_TAB;
    EXPECT_EQ(view_row_count(state), 1u);
}

TEST(Search, LowerCaseIsUnicode) {
    EXPECT_EQ(to_lower("ÀÉÎ ΔΩ Straße"), "àéî δω straße");
    EXPECT_TRUE(row_matches_search("X", std::string("ÖL"), "öl"));
    EXPECT_FALSE(row_matches_search("X", std::nullopt, "x y"));
    EXPECT_TRUE(row_matches_search("X", std::nullopt, ""));
    // The literal is split because a hex escape takes in every hex digit after it, and A is one.
    EXPECT_EQ(to_lower("\xff"
                       "A"),
              "\xff"
              "a");  // stray bytes kept
}

}  // namespace
}  // namespace qw

namespace qw {
namespace {

// Both scans leave their columns empty, which makes tab_columns fall back to the defaults.
TabSetup two_scans() {
    TabSetup setup;
    setup.scans.push_back({"Runners", *parse_filter("chg >= 10"), {FieldId::Chg, true}, {}});
    setup.scans.push_back({"Cheap", *parse_filter("last < 5 or name ~ \"bank\""), {FieldId::Name, false}, {}});
    return setup;
}

// Runners takes C at exactly 10 and leaves out E at 9.99. Cheap takes B and C by price and E by
// its name, although E costs 20.
TEST_F(Views, ScanTabsFilterSortSearchAndCut) {
    state.setup = std::make_shared<const TabSetup>(two_scans());
    // clang-format off
    auto& a = add("A", 10); a.chg = 12; a.name = "Alpha";
    auto& b = add("B", 3);  b.chg = 30; b.name = "Beta Bank";
    auto& c = add("C", 4);  c.chg = 10;                       // no name: last in the name order
    auto& d = add("D", 0);  d.chg = 50;                       // last 0: in no tab
    auto& e = add("E", 20); e.chg = 9.99; e.name = "e-bank";
    // clang-format on
    (void)a, (void)b, (void)c, (void)d, (void)e;
    EXPECT_EQ(tab_count(state), 11u);
    EXPECT_EQ(scan_of(state, 10)->name, "Cheap");
    EXPECT_EQ(scan_of(state, 11), nullptr);
    EXPECT_EQ(scan_of(state, AH_TAB), nullptr);
    EXPECT_EQ(tab(9), (std::vector<std::string>{"B", "A", "C"}));
    EXPECT_EQ(tab(10), (std::vector<std::string>{"B", "E", "C"}));
    state.search = "b";
    EXPECT_EQ(tab(9), (std::vector<std::string>{"B"}));
    EXPECT_EQ(view_row_count(state), 1u);
    state.search.clear();
    state.max_rows = 2;
    EXPECT_EQ(tab(9), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(view_row_count(state), 2u);
    // Another tab's view, as alerts take it, whatever tab is shown.
    EXPECT_EQ(syms([&] {
                  std::vector<SymbolRow> out;
                  for (const SymbolRow* r : tab_row_refs(state, 10)) out.push_back(*r);
                  return out;
              }()),
              (std::vector<std::string>{"B", "E"}));
}

// A chosen sort is laid over the tab's own order, here E, B, C, D, A by volume. Turning the
// direction round reverses neither ties nor the absent values at the end.
TEST_F(Views, TheUsersSortKeepsTheTabsOrderForTiesAndAbsentValuesLast) {
    // clang-format off
    auto& a = add("A"); a.vol = 10; a.rvol = 2;   a.chg = 1;
    auto& b = add("B"); b.vol = 40; b.rvol = 2;   b.chg = 3;
    auto& c = add("C"); c.vol = 30;               c.chg = 2;   // rvol absent
    auto& d = add("D"); d.vol = 20; d.rvol = 5;                // chg absent
    auto& e = add("E"); e.vol = 50;                            // both absent
    // clang-format on
    (void)a, (void)b, (void)c, (void)d, (void)e;
    const std::vector<std::string> by_volume = {"E", "B", "C", "D", "A"};
    EXPECT_EQ(tab(0), by_volume);
    const struct {
        SortChoice sort;
        std::vector<std::string> rows;
    } cases[] = {
        // ties (A and B at 2x) in the tab's own order, volume descending; absent last both ways
        {{FieldId::Rvol, true}, {"D", "B", "A", "E", "C"}},
        {{FieldId::Rvol, false}, {"B", "A", "D", "E", "C"}},
        {{FieldId::Chg, true}, {"B", "C", "A", "E", "D"}},
        {{FieldId::Chg, false}, {"A", "C", "B", "E", "D"}},
        {{FieldId::Sym, false}, {"A", "B", "C", "D", "E"}},
        {{FieldId::Sym, true}, {"E", "D", "C", "B", "A"}},
        {{FieldId::Name, false}, by_volume},  // every name absent: all tie
    };
    for (const auto& c : cases) {
        set_sort_override(state, 0, c.sort);
        EXPECT_EQ(tab(0), c.rows) << sort_text(c.sort);
        EXPECT_EQ(tab_sort(state, 0), c.sort);
    }
    // Per tab: the Gainers tab keeps its own order; clearing brings the Volume tab's back.
    EXPECT_EQ(tab(1), (std::vector<std::string>{"B", "C", "A"}));
    // Clearing removes the entry instead of storing an empty one, so the map ends up empty.
    set_sort_override(state, 0, std::nullopt);
    EXPECT_TRUE(state.sorts.empty());
    EXPECT_EQ(tab(0), by_volume);
    EXPECT_EQ(own_sort(state, 2), (SortChoice{FieldId::Chg, false}));
    EXPECT_EQ(own_sort(state, AH_TAB), std::nullopt);
}

TEST_F(Views, AKeptViewFollowsTheSort) {
    for (int i = 1; i <= 4; ++i) add("S" + std::to_string(i)).vol = i;
    EXPECT_EQ(tab(0), (std::vector<std::string>{"S4", "S3", "S2", "S1"}));
    set_sort_override(state, 0, SortChoice{FieldId::Vol, false});
    // The table did not change: only the sort tells the kept view it is stale.
    EXPECT_EQ(syms(tab_rows(state)), (std::vector<std::string>{"S1", "S2", "S3", "S4"}));
}

TEST(TabColumns, DefaultsChosenAndNone) {
    ViewState view;
    EXPECT_TRUE(same_columns(tab_columns(view, 0), DEFAULT_COLUMNS));
    EXPECT_TRUE(tab_columns(view, AH_TAB).empty());
    TabSetup setup = two_scans();
    setup.tab_columns[3] = {FieldId::Sym, FieldId::Gap};
    setup.scans[1].columns = {FieldId::Sym, FieldId::Name};
    // make_shared copies the setup, so the local one stays usable for the comparisons below.
    view.setup = std::make_shared<const TabSetup>(setup);
    EXPECT_TRUE(same_columns(tab_columns(view, 3), setup.tab_columns[3]));
    EXPECT_TRUE(same_columns(tab_columns(view, 9), DEFAULT_COLUMNS));
    EXPECT_TRUE(same_columns(tab_columns(view, 10), setup.scans[1].columns));
    // Scans end at index 10; an index past them gives no columns, not the defaults.
    EXPECT_TRUE(tab_columns(view, 11).empty());
}

}  // namespace
}  // namespace qw
