#include <string>

#include <gtest/gtest.h>

#include "app.hpp"

namespace {

using term::KeyEvent;
using term::KeyName;

KeyEvent key(KeyName name) { return KeyEvent{name, 0, 0, 0, term::KeyKind::Press}; }
KeyEvent ch(char32_t c, std::uint8_t modifiers = 0) {
    return KeyEvent{KeyName::Char, c, 0, modifiers, term::KeyKind::Press};
}

// A state whose Volume tab holds `rows` rows, and whose after-hours view holds `ah_rows`.
qw::AppState state_with_rows(std::size_t rows, std::size_t ah_rows = 0) {
    qw::AppState state;
    state.max_rows = 1000;
    for (std::size_t i = 0; i < rows; ++i) {
        qw::SymbolRow row;
        row.sym = "S" + std::to_string(i);
        row.last = 1.0;  // rows without a price are left out of every tab
        row.vol = static_cast<std::int64_t>(i);
        state.symbols.put(row);
    }
    for (std::size_t i = 0; i < ah_rows; ++i) {
        qw::AhRow row;
        row.sym = "A" + std::to_string(i);
        state.ah_rows.push_back(row);
    }
    return state;
}

struct KeyCase {
    const char* name;
    std::size_t rows;
    std::uint16_t page_size;
    std::uint64_t from;
    KeyEvent key;
    std::uint64_t expected;
    bool quits = false;
};

TEST(Keys, NormalModeKeysScrollWithinTheViewOrQuit) {
    // With 100 rows and a page of 20 the table shows 19 data rows under its
    // header, so the last row is in sight at scroll 81.
    const KeyCase cases[] = {
        {"Down from 0", 100, 20, 0, key(KeyName::Down), 1},
        {"j from 0", 100, 20, 0, ch('j'), 1},
        {"PageDown from 75", 100, 20, 75, key(KeyName::PageDown), 81},
        {"PageDown from 0", 100, 20, 0, key(KeyName::PageDown), 20},
        {"Down at the end", 100, 20, 81, key(KeyName::Down), 81},
        {"PageUp from 10", 100, 20, 10, key(KeyName::PageUp), 0},
        {"PageUp from 50", 100, 20, 50, key(KeyName::PageUp), 30},
        {"Up at 0", 100, 20, 0, key(KeyName::Up), 0},
        {"k from 7", 100, 20, 7, ch('k'), 6},
        {"Down when all fit", 5, 20, 0, key(KeyName::Down), 0},
        {"PageDown when all fit", 5, 20, 0, key(KeyName::PageDown), 0},
        {"PageDown with no page", 100, 0, 4, key(KeyName::PageDown), 4},
        {"PageUp with no page", 100, 0, 4, key(KeyName::PageUp), 4},
        {"Down with no page goes to the row count", 100, 0, 99, key(KeyName::Down), 100},
        {"Down with no page stops at the row count", 100, 0, 100, key(KeyName::Down), 100},
        {"Down with one row of page", 3, 1, 2, key(KeyName::Down), 3},
        {"shrunk view, Down", 10, 20, 50, key(KeyName::Down), 0},
        {"shrunk view, Up", 10, 20, 50, key(KeyName::Up), 49},
        {"shrunk view, PageUp", 10, 20, 50, key(KeyName::PageUp), 30},
        {"shrunk view, j", 30, 20, 50, ch('j'), 11},
        // Quitting changes nothing; only these exact keys quit.
        {"q quits", 3, 20, 0, ch('q'), 0, true},
        {"Control+Alt+q quits", 3, 20, 0, ch('q', term::Control | term::Alt), 0, true},
        {"Control+c quits", 3, 20, 0, ch('c', term::Control), 0, true},
        {"Control+Shift+c quits", 3, 20, 0, ch('c', term::Control | term::Shift), 0, true},
        {"c does not quit", 3, 20, 0, ch('c'), 0},
        {"Q does not quit", 3, 20, 0, ch('Q'), 0},
        {"Control+C does not quit", 3, 20, 0, ch('C', term::Control), 0},
        {"Enter does not quit", 3, 20, 0, key(KeyName::Enter), 0},
        {"F1 does not quit", 3, 20, 0, KeyEvent{KeyName::F, 0, 1, 0, term::KeyKind::Press}, 0},
    };
    for (const KeyCase& c : cases) {
        qw::AppState state = state_with_rows(c.rows);
        state.scroll = c.from;
        EXPECT_EQ(qw::handle_key(c.key, state, c.page_size), c.quits) << c.name;
        EXPECT_EQ(state.scroll, c.expected) << c.name;
        EXPECT_EQ(state.tab, 0u) << c.name;
        EXPECT_EQ(state.search, "") << c.name;
    }
}

TEST(Keys, DownInTheAfterHoursViewCountsItsMatchingRows) {
    qw::AppState state = state_with_rows(100, 30);
    state.max_rows = 5;  // limits the tabs only
    state.ah_rows[0].sym = "ZZZ";
    state.ah_rows[1].sym = "ZZY";
    EXPECT_FALSE(qw::handle_key(ch('9'), state, 20));
    EXPECT_EQ(state.tab, qw::AH_TAB);
    state.scroll = 5;
    qw::handle_key(key(KeyName::PageDown), state, 20);
    EXPECT_EQ(state.scroll, 11u);
    state.search = "zz";
    qw::handle_key(key(KeyName::Down), state, 0);
    EXPECT_EQ(state.scroll, 2u);
}

TEST(Keys, DigitsSwitchTabsAndKeepTheSearch) {
    qw::AppState state = state_with_rows(10);
    state.tab = 2;
    state.scroll = 4;
    state.search = "ab";
    for (char32_t digit = '1'; digit <= '9'; ++digit) {
        state.scroll = 4;
        EXPECT_FALSE(qw::handle_key(ch(digit), state, 20));
        EXPECT_EQ(state.tab, static_cast<std::size_t>(digit - '1'));
        EXPECT_EQ(state.scroll, 0u);
        EXPECT_EQ(state.search, "ab");
        EXPECT_FALSE(state.search_mode);
    }
    state.tab = 3;
    qw::handle_key(ch('!'), state, 20);  // shifted 1
    qw::handle_key(ch('0'), state, 20);
    EXPECT_EQ(state.tab, 3u);
}

TEST(Keys, SearchLineTakesEveryCharacter) {
    qw::AppState state = state_with_rows(100);
    state.scroll = 9;
    state.search = "old";
    EXPECT_FALSE(qw::handle_key(ch('/'), state, 20));
    EXPECT_TRUE(state.search_mode);
    EXPECT_EQ(state.search, "");
    EXPECT_EQ(state.scroll, 0u);

    // Command keys are typed, not obeyed; Control+c types "c".
    for (KeyEvent k : {ch('q'), ch('j'), ch('k'), ch('/'), ch('3'), ch('c', term::Control), ch(U'\u00e9'),
                       ch(U'\u20ac'), ch(U'\U0001F600')}) {
        state.scroll = 9;
        EXPECT_FALSE(qw::handle_key(k, state, 20));
        EXPECT_EQ(state.scroll, 0u);
    }
    EXPECT_EQ(state.search, "qjk/3c\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    EXPECT_EQ(state.tab, 0u);
    EXPECT_TRUE(state.search_mode);

    // Scroll keys do nothing while searching.
    state.scroll = 9;
    for (KeyName name : {KeyName::Down, KeyName::Up, KeyName::PageDown, KeyName::PageUp, KeyName::Tab}) {
        EXPECT_FALSE(qw::handle_key(key(name), state, 20));
    }
    EXPECT_EQ(state.scroll, 9u);

    // Backspace removes whole code points, of four, three and two bytes.
    for (const char* left : {"qjk/3c\xc3\xa9\xe2\x82\xac", "qjk/3c\xc3\xa9", "qjk/3c", "qjk/3"}) {
        state.scroll = 9;
        qw::handle_key(key(KeyName::Backspace), state, 20);
        EXPECT_EQ(state.search, left);
        EXPECT_EQ(state.scroll, 0u);
    }
}

// "i" toggles the feed line and touches nothing else; in search mode it is typed.
TEST(Keys, ITogglesTheFeedLine) {
    qw::AppState state = state_with_rows(100);
    state.scroll = 7;
    state.tab = 2;
    state.search = "ab";
    EXPECT_FALSE(qw::handle_key(ch('i'), state, 20));
    EXPECT_TRUE(state.show_feed_health);
    EXPECT_FALSE(qw::handle_key(ch('i'), state, 20));
    EXPECT_FALSE(state.show_feed_health);
    EXPECT_FALSE(qw::handle_key(ch('I'), state, 20));  // matched exactly, as the other letters
    EXPECT_FALSE(state.show_feed_health);
    EXPECT_EQ(state.scroll, 7u);
    EXPECT_EQ(state.tab, 2u);
    EXPECT_EQ(state.search, "ab");

    state.search_mode = true;
    qw::handle_key(ch('i'), state, 20);
    EXPECT_EQ(state.search, "abi");
    EXPECT_FALSE(state.show_feed_health);
}

TEST(Keys, BackspaceOnAnEmptySearchOnlyResetsTheScroll) {
    qw::AppState state = state_with_rows(10);
    state.search_mode = true;
    state.scroll = 3;
    qw::handle_key(key(KeyName::Backspace), state, 20);
    EXPECT_EQ(state.search, "");
    EXPECT_EQ(state.scroll, 0u);
    EXPECT_TRUE(state.search_mode);
}

TEST(Keys, EnterKeepsTheFilterAndEscClearsIt) {
    qw::AppState state = state_with_rows(100);
    for (KeyEvent k : {ch('/'), ch('a'), ch('b'), key(KeyName::Backspace), key(KeyName::Enter)}) {
        EXPECT_FALSE(qw::handle_key(k, state, 20));
    }
    EXPECT_EQ(state.search, "a");
    EXPECT_FALSE(state.search_mode);
    EXPECT_EQ(state.scroll, 0u);

    // Back in normal mode the keys command again, and the filter stays across tabs.
    qw::handle_key(ch('3'), state, 20);
    EXPECT_EQ(state.tab, 2u);
    EXPECT_EQ(state.search, "a");

    // Enter keeps the scroll as it is.
    state.search_mode = true;
    state.scroll = 6;
    qw::handle_key(key(KeyName::Enter), state, 20);
    EXPECT_EQ(state.scroll, 6u);

    // Esc in search mode leaves it and empties the search.
    qw::handle_key(ch('/'), state, 20);
    qw::handle_key(ch('x'), state, 20);
    qw::handle_key(key(KeyName::Esc), state, 20);
    EXPECT_FALSE(state.search_mode);
    EXPECT_EQ(state.search, "");
    EXPECT_TRUE(qw::handle_key(ch('q'), state, 20));

    // Esc in normal mode removes the filter.
    state.search = "kept";
    state.scroll = 5;
    EXPECT_FALSE(qw::handle_key(key(KeyName::Esc), state, 20));
    EXPECT_EQ(state.search, "");
    EXPECT_EQ(state.scroll, 0u);
}

}  // namespace

namespace {

// Rows A (vol 30, chg 2), B (10, 3), C (20, 1) and two scans: every row, and
// none.
qw::AppState state_with_scans() {
    qw::AppState state = state_with_rows(0);
    const struct {
        const char* sym;
        std::int64_t vol;
        double chg;
    } rows[] = {{"A", 30, 2}, {"B", 10, 3}, {"C", 20, 1}};
    for (const auto& r : rows) {
        qw::SymbolRow row;
        row.sym = r.sym, row.last = 1, row.vol = r.vol, row.chg = r.chg;
        state.symbols.put(row);
    }
    qw::TabSetup setup;
    setup.scans.push_back({"Every", {}, {qw::FieldId::Sym, false}, {qw::FieldId::Sym, qw::FieldId::Chg}});
    setup.scans.push_back({"None", *qw::parse_filter("last < 0"), {qw::FieldId::Vol, true}, {}});
    state.setup = std::make_shared<const qw::TabSetup>(std::move(setup));
    return state;
}

std::string order(const qw::AppState& state) {
    std::string out;
    for (const qw::SymbolRow* row : qw::tab_row_refs(state)) out += row->sym;
    return out;
}

TEST(Keys, ZeroAndTabStepThroughEveryTabWithTheScans) {
    qw::AppState state = state_with_scans();
    const struct {
        const char* what;
        std::size_t from;
        KeyEvent key;
        std::size_t to;
    } cases[] = {
        {"0: the first scan", 2, ch('0'), 9},
        {"Tab", 0, key(KeyName::Tab), 1},
        {"Tab to the after-hours view", 7, key(KeyName::Tab), qw::AH_TAB},
        {"Tab to the first scan", qw::AH_TAB, key(KeyName::Tab), 9},
        {"Tab round from the last scan", 10, key(KeyName::Tab), 0},
        {"Shift+Tab round to the last scan", 0, key(KeyName::BackTab), 10},
        {"Shift+Tab", 9, key(KeyName::BackTab), qw::AH_TAB},
    };
    for (const auto& c : cases) {
        state.tab = c.from;
        state.scroll = 2;
        state.search = "x";
        EXPECT_FALSE(qw::handle_key(c.key, state, 20));
        EXPECT_EQ(state.tab, c.to) << c.what;
        EXPECT_EQ(state.scroll, 0u) << c.what;
        EXPECT_EQ(state.search, "x") << c.what;
    }
    // Without scans, Tab wraps after the after-hours view and 0 does nothing.
    qw::AppState plain = state_with_rows(3);
    plain.tab = qw::AH_TAB;
    qw::handle_key(key(KeyName::Tab), plain, 20);
    EXPECT_EQ(plain.tab, 0u);
    qw::handle_key(key(KeyName::BackTab), plain, 20);
    EXPECT_EQ(plain.tab, qw::AH_TAB);
    plain.tab = 4;
    qw::handle_key(ch('0'), plain, 20);
    EXPECT_EQ(plain.tab, 4u);
}

TEST(Keys, SortKeysMoveReverseAndReturnPerTab) {
    qw::AppState state = state_with_scans();
    using F = qw::FieldId;
    // Each step from the state the one before left; the Volume tab's columns are the default ten.
    const struct {
        KeyEvent key;
        std::optional<qw::SortChoice> sort;  // the Volume tab's user sort afterwards
        const char* rows;
    } steps[] = {
        {ch('>'), qw::SortChoice{F::Rvol, true}, "ACB"},  // from vol to the next column; every rvol absent
        {ch('<'), qw::SortChoice{F::Vol, true}, "ACB"},
        {ch('<'), qw::SortChoice{F::Chg, true}, "BAC"},
        {ch('r'), qw::SortChoice{F::Chg, false}, "CAB"},
        {ch('r'), qw::SortChoice{F::Chg, true}, "BAC"},
        {ch('<'), qw::SortChoice{F::Last, true}, "ACB"},  // all equal: the tab's own order
        {ch('<'), qw::SortChoice{F::Sym, false}, "ABC"},  // a text starts ascending
        {ch('<'), qw::SortChoice{F::Vpm, true}, "ACB"},   // round to the last column
        {ch('>'), qw::SortChoice{F::Sym, false}, "ABC"},  // and back round
        {ch('='), std::nullopt, "ACB"},
        {ch('r'), qw::SortChoice{F::Vol, false}, "BCA"},  // reverses the tab's own sort
    };
    for (const auto& s : steps) {
        state.scroll = 1;
        EXPECT_FALSE(qw::handle_key(s.key, state, 20));
        EXPECT_EQ(qw::sort_override(state, 0), s.sort) << static_cast<char>(s.key.ch);
        EXPECT_EQ(order(state), s.rows) << static_cast<char>(s.key.ch);
        EXPECT_EQ(state.scroll, 0u);
    }
    // The sort stays with its tab; a scan steps through its own columns.
    state.tab = 9;
    EXPECT_EQ(order(state), "ABC");
    qw::handle_key(ch('>'), state, 20);
    EXPECT_EQ(qw::sort_override(state, 9), (qw::SortChoice{F::Chg, true}));
    EXPECT_EQ(order(state), "BAC");
    state.tab = 0;
    EXPECT_EQ(qw::sort_override(state, 0), (qw::SortChoice{F::Vol, false}));
    // The after-hours view is in feed order: nothing to sort.
    state.tab = qw::AH_TAB;
    for (char32_t c : {U'>', U'<', U'r', U'='}) qw::handle_key(ch(c), state, 20);
    EXPECT_EQ(qw::sort_override(state, qw::AH_TAB), std::nullopt);
    // In search mode they are typed.
    state.tab = 0;
    state.search_mode = true;
    for (char32_t c : {U'>', U'<', U'r', U'=', U'0'}) qw::handle_key(ch(c), state, 20);
    EXPECT_EQ(state.search, "><r=0");
    EXPECT_EQ(qw::sort_override(state, 0), (qw::SortChoice{F::Vol, false}));
    EXPECT_EQ(state.tab, 0u);
}

TEST(PageSize, FollowsTheWindowHeight) {
    EXPECT_EQ(qw::page_size_for(12), 1);
    EXPECT_EQ(qw::page_size_for(11), 0);
    EXPECT_EQ(qw::page_size_for(0), 0);
    EXPECT_EQ(qw::page_size_for(50), 39);
    EXPECT_EQ(qw::page_size_for(std::nullopt), 20);
}

}  // namespace

namespace {

using qw::SymbolSend;

// The current symbol and the detail view: Enter opens the first shown row's,
// ↑↓jk step through the view's order, Esc and Enter go back to the table
// where it was, y and o send the symbol out; the table's other keys wait.
// The Volume tab of state_with_rows(5) is S4 S3 S2 S1 S0.
TEST(Keys, DetailViewOpensStepsAndGoesBack) {
    qw::AppState state = state_with_rows(5);
    state.scroll = 1;
    EXPECT_EQ(qw::current_symbol(state), "S3");
    const struct {
        const char* what;
        KeyEvent key;
        std::optional<std::string> detail;  // afterwards
        bool quits = false;
    } steps[] = {
        {"Enter opens the first shown row's", key(KeyName::Enter), "S3"},
        {"Down", key(KeyName::Down), "S2"},
        {"j", ch('j'), "S1"},
        {"Down", key(KeyName::Down), "S0"},
        {"Down at the end", key(KeyName::Down), "S0"},
        {"k", ch('k'), "S1"},
        {"Up", key(KeyName::Up), "S2"},
        {"PageDown waits", key(KeyName::PageDown), "S2"},
        {"/ waits", ch('/'), "S2"},
        {"> waits", ch('>'), "S2"},
        {"Esc goes back", key(KeyName::Esc), std::nullopt},
        {"Enter again", key(KeyName::Enter), "S3"},
        {"Enter goes back", key(KeyName::Enter), std::nullopt},
        {"Enter", key(KeyName::Enter), "S3"},
        {"q quits from it", ch('q'), "S3", true},
        {"Control+c quits from it", ch('c', term::Control), "S3", true},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(qw::handle_key(s.key, state, 20), s.quits) << s.what;
        EXPECT_EQ(state.detail, s.detail) << s.what;
        EXPECT_EQ(state.scroll, 1u) << s.what;  // the table stays where it was
        EXPECT_FALSE(state.search_mode) << s.what;
        EXPECT_EQ(qw::sort_override(state, 0), std::nullopt) << s.what;
    }
    // A tab's digit switches the tab under it, and the steps follow that tab's order.
    qw::handle_key(ch('8'), state, 20);  // All: in symbol order
    EXPECT_EQ(state.tab, 7u);
    EXPECT_EQ(state.detail, "S3");
    qw::handle_key(key(KeyName::Down), state, 20);
    EXPECT_EQ(state.detail, "S4");
    // A symbol no longer in the view steps to the first row.
    state.detail = "GONE";
    qw::handle_key(ch('k'), state, 20);
    EXPECT_EQ(state.detail, "S0");
    // An empty view opens nothing.
    qw::AppState empty = state_with_rows(0);
    qw::handle_key(key(KeyName::Enter), empty, 20);
    EXPECT_EQ(empty.detail, std::nullopt);
}

TEST(Keys, YAndOSendTheCurrentSymbolEachTime) {
    qw::AppState state = state_with_rows(5);
    state.scroll = 2;
    qw::handle_key(ch('y'), state, 20);
    EXPECT_EQ(state.send, (SymbolSend{SymbolSend::Way::Copy, "S2", 1}));
    qw::handle_key(ch('y'), state, 20);  // the same again is another send
    EXPECT_EQ(state.send, (SymbolSend{SymbolSend::Way::Copy, "S2", 2}));
    qw::handle_key(key(KeyName::Enter), state, 20);
    qw::handle_key(key(KeyName::Down), state, 20);
    qw::handle_key(ch('o'), state, 20);
    EXPECT_EQ(state.send, (SymbolSend{SymbolSend::Way::Open, "S1", 3}));
    // Typed in the search, as every letter is.
    state.detail.reset();
    qw::handle_key(ch('/'), state, 20);
    qw::handle_key(ch('y'), state, 20);
    EXPECT_EQ(state.search, "y");
    EXPECT_EQ(state.send->number, 3u);
    // Nothing to send from an empty view.
    qw::AppState empty = state_with_rows(0);
    qw::handle_key(ch('y'), empty, 20);
    EXPECT_EQ(empty.send, std::nullopt);
}

// With the cursor on, the scrolling keys move it and the view follows; a new
// tab, search or order puts it back on top. A page of 6 shows 5 rows.
TEST(Keys, CursorMovesAndTheViewFollows) {
    qw::AppState state = state_with_rows(30);
    state.cursor = 0;
    const struct {
        const char* what;
        KeyEvent key;
        std::uint64_t cursor, scroll;  // afterwards
    } steps[] = {
        {"Down", key(KeyName::Down), 1, 0},
        {"j", ch('j'), 2, 0},
        {"PageDown", key(KeyName::PageDown), 8, 4},
        {"Up", key(KeyName::Up), 7, 4},
        {"k", ch('k'), 6, 4},
        {"k", ch('k'), 5, 4},
        {"k up to the view's top", ch('k'), 4, 4},
        {"k scrolls", ch('k'), 3, 3},
        {"PageUp", key(KeyName::PageUp), 0, 0},
        {"Up at the top", key(KeyName::Up), 0, 0},
        {"PageDown", key(KeyName::PageDown), 6, 2},
        {"PageDown", key(KeyName::PageDown), 12, 8},
        {"PageDown", key(KeyName::PageDown), 18, 14},
        {"PageDown", key(KeyName::PageDown), 24, 20},
        {"PageDown to the end", key(KeyName::PageDown), 29, 25},
        {"Down at the end", key(KeyName::Down), 29, 25},
        {"Enter opens its row", key(KeyName::Enter), 29, 25},
        {"Up in the detail view moves it", key(KeyName::Up), 28, 25},
        {"Esc", key(KeyName::Esc), 28, 25},
        {"a tab puts it on top", ch('2'), 0, 0},
    };
    for (const auto& s : steps) {
        EXPECT_FALSE(qw::handle_key(s.key, state, 6)) << s.what;
        EXPECT_EQ(state.cursor, s.cursor) << s.what;
        EXPECT_EQ(state.scroll, s.scroll) << s.what;
    }
    state.tab = 0;
    state.cursor = 7;
    qw::handle_key(key(KeyName::Enter), state, 6);
    EXPECT_EQ(state.detail, qw::view_symbol_at(state, 7));
    EXPECT_EQ(qw::current_symbol(state), state.detail);
    qw::handle_key(key(KeyName::Esc), state, 6);
    EXPECT_EQ(qw::current_symbol(state), qw::view_symbol_at(state, 7));
    qw::handle_key(ch('>'), state, 6);
    EXPECT_EQ(state.cursor, 0u);
    state.cursor = 7;
    qw::handle_key(ch('/'), state, 6);
    EXPECT_EQ(state.cursor, 0u);
    // Without the cursor the same keys scroll, as ever.
    qw::AppState plain = state_with_rows(30);
    qw::handle_key(key(KeyName::Down), plain, 6);
    EXPECT_EQ(plain.cursor, std::nullopt);
    EXPECT_EQ(plain.scroll, 1u);
}

}  // namespace
