// The mouse, from the bytes a terminal sends (SGR reporting) through the
// input decoder to the view state.
#include <string>

#include <gtest/gtest.h>

#include "app.hpp"

namespace {

// A 120 x 30 screen: the tab bar is its 8th row, under the header box and
// the panel's top border; "[3:Losers]" starts at its 25th column.
constexpr term::Rect SCREEN{0, 0, 120, 30};

// The one event that `bytes` decode to.
term::MouseEvent decoded(const std::string& bytes) {
    term::InputDecoder decoder;
    decoder.feed(bytes);
    std::optional<term::Event> event = decoder.next();
    EXPECT_TRUE(event && std::holds_alternative<term::MouseEvent>(*event)) << bytes;
    EXPECT_FALSE(decoder.next().has_value()) << bytes;
    return event ? std::get<term::MouseEvent>(*event) : term::MouseEvent{};
}

// SGR mouse report: button code, then 1-based column and row; M press, m release.
std::string sgr(int code, int column, int row, char final = 'M') {
    return "\x1b[<" + std::to_string(code) + ";" + std::to_string(column) + ";" + std::to_string(row) + final;
}
constexpr int LEFT = 0, RIGHT = 2, WHEEL_UP = 64, WHEEL_DOWN = 65;

qw::AppState state_with_rows(std::size_t rows) {
    qw::AppState state;
    state.max_rows = 1000;
    for (std::size_t i = 0; i < rows; ++i) {
        qw::SymbolRow row;
        row.sym = "S" + std::to_string(i);
        row.last = 1.0;
        state.symbols.put(row);
    }
    return state;
}

struct MouseCase {
    const char* name;
    std::string bytes;
    bool search_mode;
    std::uint64_t from_scroll;
    std::uint64_t scroll;  // afterwards
    std::size_t tab;       // afterwards; the state starts on tab 2 (4:Gaps)
};

// 100 rows and a page of 20: as with j and k, scrolling down stops at 81,
// where the last row is in sight.
TEST(Mouse, WheelScrollsAndClicksSelectTabsInEitherMode) {
    const MouseCase cases[] = {
        {"wheel down", sgr(WHEEL_DOWN, 50, 15), false, 0, 3, 3},
        {"wheel down stops at the last page", sgr(WHEEL_DOWN, 50, 15), false, 80, 81, 3},
        {"wheel up", sgr(WHEEL_UP, 1, 1), false, 10, 7, 3},
        {"wheel up stops at 0", sgr(WHEEL_UP, 1, 1), false, 2, 0, 3},
        {"wheel with Control", sgr(WHEEL_DOWN + 16, 50, 15), false, 0, 3, 3},
        {"wheel while searching", sgr(WHEEL_DOWN, 50, 15), true, 5, 8, 3},
        {"click on 3:Losers", sgr(LEFT, 25, 8), false, 9, 0, 2},
        {"click on its last column", sgr(LEFT, 34, 8), false, 9, 0, 2},
        {"click on 1:Volume", sgr(LEFT, 2, 8), false, 9, 0, 0},
        {"click on 9:AH", sgr(LEFT, 84, 8), false, 9, 0, qw::AH_TAB},
        {"click on 3:Losers while searching", sgr(LEFT, 25, 8), true, 9, 0, 2},
        {"click between two labels", sgr(LEFT, 24, 8), false, 9, 9, 3},
        {"click on the panel's border", sgr(LEFT, 1, 8), false, 9, 9, 3},
        {"click past the labels", sgr(LEFT, 100, 8), false, 9, 9, 3},
        {"click on the table", sgr(LEFT, 25, 12), false, 9, 9, 3},
        {"right click on a label", sgr(RIGHT, 25, 8), false, 9, 9, 3},
        {"release on a label", sgr(LEFT, 25, 8, 'm'), false, 9, 9, 3},
        {"drag over a label", sgr(LEFT + 32, 25, 8), false, 9, 9, 3},
    };
    for (const MouseCase& c : cases) {
        qw::AppState state = state_with_rows(100);
        state.tab = 3;
        state.scroll = c.from_scroll;
        state.search_mode = c.search_mode;
        state.search = "S";  // matches every row
        qw::handle_mouse(decoded(c.bytes), state, 20, SCREEN);
        EXPECT_EQ(state.scroll, c.scroll) << c.name;
        EXPECT_EQ(state.tab, c.tab) << c.name;
        // Nothing is typed, and the search stays as it was.
        EXPECT_EQ(state.search, "S") << c.name;
        EXPECT_EQ(state.search_mode, c.search_mode) << c.name;
    }
}

// The tab bar moves with the screen: on a screen too short for the panel's
// parts there is no tab bar to click, but the wheel still scrolls.
TEST(Mouse, NoTabBarNoClick) {
    qw::AppState state = state_with_rows(100);
    const term::Rect short_screen{0, 0, 120, 11};
    qw::handle_mouse(decoded(sgr(LEFT, 25, 8)), state, 20, short_screen);
    EXPECT_EQ(state.tab, 0u);
    qw::handle_mouse(decoded(sgr(WHEEL_DOWN, 25, 8)), state, 20, short_screen);
    EXPECT_EQ(state.scroll, 3u);
}

}  // namespace

namespace {

// A click on a column title sorts by it; again, the other way round. The
// titles are the table's first row, under the tab bar and a blank row.
TEST(Mouse, ClickOnAColumnTitleSortsByIt) {
    qw::AppState state = state_with_rows(3);
    const int titles = 10;  // 1-based
    // " Sym     Last     Chg%": Sym from column 2, Last from 10, Chg% from 19.
    const struct {
        const char* what;
        int column, row;
        std::optional<qw::SortChoice> sort;
    } clicks[] = {
        {"Chg%", 19, titles, qw::SortChoice{qw::FieldId::Chg, true}},
        {"Chg% again", 25, titles, qw::SortChoice{qw::FieldId::Chg, false}},
        {"the gap after Last", 18, titles, qw::SortChoice{qw::FieldId::Last, true}},
        {"Sym", 2, titles, qw::SortChoice{qw::FieldId::Sym, false}},
        {"a row under the titles", 19, titles + 1, qw::SortChoice{qw::FieldId::Sym, false}},
        {"past the last column", 110, titles, qw::SortChoice{qw::FieldId::Sym, false}},
    };
    for (const auto& c : clicks) {
        state.scroll = 1;
        qw::handle_mouse(decoded(sgr(LEFT, c.column, c.row)), state, 20, SCREEN);
        EXPECT_EQ(qw::sort_override(state, 0), c.sort) << c.what;
    }
    state.tab = qw::AH_TAB;
    qw::handle_mouse(decoded(sgr(LEFT, 2, titles)), state, 20, SCREEN);
    EXPECT_TRUE(state.sorts.size() <= qw::AH_TAB || !state.sorts[qw::AH_TAB]);
}

}  // namespace

namespace {

// A left click on a table row opens its detail view (the cursor going there
// when it is on); the wheel moves the cursor.
TEST(Mouse, ClickOnARowOpensItsDetailView) {
    const int first_row = 11;                   // 1-based: under the column titles
    qw::AppState state = state_with_rows(100);  // all at one price: the Volume tab is in symbol order
    state.scroll = 2;
    const std::optional<std::string> clicked = qw::view_symbol_at(state, 4);
    qw::handle_mouse(decoded(sgr(LEFT, 30, first_row + 2)), state, 20, SCREEN);
    EXPECT_EQ(state.detail, clicked);
    EXPECT_EQ(state.scroll, 2u);
    // In the detail view the table is not there to click.
    qw::handle_mouse(decoded(sgr(LEFT, 30, first_row)), state, 20, SCREEN);
    EXPECT_EQ(state.detail, clicked);

    qw::AppState with_cursor = state_with_rows(100);
    with_cursor.cursor = 0;
    qw::handle_mouse(decoded(sgr(WHEEL_DOWN, 30, 15)), with_cursor, 20, SCREEN);
    EXPECT_EQ(with_cursor.cursor, 3u);
    EXPECT_EQ(with_cursor.scroll, 0u);
    qw::handle_mouse(decoded(sgr(LEFT, 30, first_row + 5)), with_cursor, 20, SCREEN);
    EXPECT_EQ(with_cursor.cursor, 5u);
    EXPECT_EQ(with_cursor.detail, qw::view_symbol_at(with_cursor, 5));
    // Under the last row, nothing.
    qw::AppState few = state_with_rows(2);
    qw::handle_mouse(decoded(sgr(LEFT, 30, first_row + 4)), few, 20, SCREEN);
    EXPECT_EQ(few.detail, std::nullopt);
}

}  // namespace
