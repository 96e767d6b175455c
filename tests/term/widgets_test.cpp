// Cell buffer, layout and widgets, checked against grids of characters and styles.
#include "term.hpp"

#include <gtest/gtest.h>

using namespace term;

namespace {

// Draws text, styles and widgets into small cell buffers and compares each result as a whole grid,
// so a cell written in the wrong place fails as surely as a missing one. to_chars gives the
// characters row by row; to_text adds a grid with one letter for each distinct style, a dot for
// the default style, and a legend. Trailing spaces in the expected strings count. The layout tests
// need no buffer and compare rectangles instead. Coordinates are those of the screen, not offsets
// into the buffer's area.
Buffer blank(std::uint16_t w, std::uint16_t h) { return Buffer(Rect{0, 0, w, h}); }

Style fg(Color c) { return Style{}.foreground(c); }

}  // namespace

TEST(Buffer, TextFormShowsCharactersStylesAndLegend) {
    Buffer buf = blank(4, 2);
    buf.set_string(0, 0, "ok", fg(colors::Green).bold());
    buf.set_string(1, 1, "x", Style{}.background(Color::rgb(20, 20, 28)).underline());
    buf.set_string(3, 1, "y", fg(colors::Green).bold());
    EXPECT_EQ(buf.to_text(),
              "ok  \n"
              " x y\n"
              "\n"
              "aa..\n"
              ".b.a\n"
              "a: fg=green bold\n"
              "b: bg=#14141c underline\n");
    EXPECT_EQ(buf.to_chars(), "ok  \n x y");
}

TEST(Buffer, StylesPatchAndAccumulate) {
    Buffer buf = blank(3, 1);
    // The background and underline go in first, because later calls patch only what their style
    // sets: "ab" adds a black foreground and bold and keeps both.
    buf.set_style(Rect{0, 0, 3, 1}, Style{}.background(colors::White).underline());
    buf.set_string(0, 0, "ab", fg(colors::Black).bold());
    // Just cell 2 of the row lies in this rectangle; it changes its foreground and keeps the white
    // background and underline.
    buf.set_style(Rect{2, 0, 5, 5}, fg(colors::DarkGray));  // clipped to the buffer
    EXPECT_EQ(buf.to_text(),
              "ab \n"
              "\n"
              "aab\n"
              "a: fg=black bg=white bold underline\n"
              "b: fg=darkgray bg=white underline\n");
}

// An access outside the area stops the process instead of reaching another
// cell or memory past the cells; the positions at the edges are inside.
TEST(BufferDeathTest, AtOutsideTheAreaAborts) {
    // The area covers columns 2 to 5 and rows 3 to 4, so (2,3) and (5,4) are its opposite corners.
    Buffer buf(Rect{2, 3, 4, 2});
    buf.at(2, 3).text = "a";
    buf.at(5, 4).text = "b";
    EXPECT_EQ(buf.to_chars(), "a   \n   b");
    // The first four pairs miss the area by one cell: left, right, above and below. (0,0) would be
    // valid only if positions were counted from the area's corner.
    for (const auto& [x, y] : {std::pair{1, 3}, {6, 3}, {2, 2}, {2, 5}, {0, 0}, {65535, 65535}}) {
        // EXPECT_DEATH runs the call in a child process and matches its error output, so the abort
        // does not end the test run itself.
        EXPECT_DEATH(buf.at(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y)), "outside the buffer")
            << x << "," << y;
    }
    const Buffer empty;
    EXPECT_DEATH(empty.at(0, 0), "outside the buffer");
}

TEST(Buffer, SetStringWidthsAndCutting) {
    struct Case {
        const char* name;
        std::uint16_t x;
        const char* text;
        std::uint16_t max_width;
        const char* chars;  // the 6-cell row afterwards
        std::uint16_t end;  // returned column
    };
    // 0xFFFF leaves the buffer's edge as the only limit. With "a日本" at column 2, a takes cell 2
    // and 日 cells 3 and 4; 本 would need cells 5 and 6, so cell 5 stays blank and 5 is returned. A
    // wide character appears once in to_chars for its two cells. The literal with \xff is split
    // because a following b would be read as part of the hex escape.
    const Case cases[] = {
        {"ascii", 1, "abc", 0xFFFF, " abc  ", 4},
        {"cut at buffer edge", 3, "abcdef", 0xFFFF, "   abc", 6},
        {"cut at max width", 0, "abcdef", 2, "ab    ", 2},
        {"wide characters take two cells", 0, "日本", 0xFFFF, "日本  ", 4},
        {"wide character that does not fit is left out", 2, "a日本", 0xFFFF, "  a日 ", 5},
        {"wide character cut by max width", 0, "a日", 2, "a     ", 1},
        {"box drawing and symbols are narrow", 0, "┌─●▲", 0xFFFF, "┌─●▲  ", 4},
        {"combining mark joins its character", 0, "e\u0301x", 0xFFFF, "e\u0301x    ", 2},
        {"control characters are dropped", 0, "a\tb\nc\x1b", 0xFFFF, "abc   ", 3},
        {"invalid UTF-8 becomes a replacement character", 0,
         "a\xff"
         "b",
         0xFFFF, "a\uFFFDb   ", 3},
        {"start outside the buffer writes nothing", 7, "abc", 0xFFFF, "      ", 7},
    };
    for (const Case& c : cases) {
        Buffer buf = blank(6, 1);
        EXPECT_EQ(buf.set_string(c.x, 0, c.text, Style{}, c.max_width), c.end) << c.name;
        EXPECT_EQ(buf.to_chars(), c.chars) << c.name;
    }
}

TEST(Buffer, WideCharacterContinuationAndOverwrite) {
    Buffer buf = blank(5, 1);
    buf.set_string(0, 0, "日本", fg(colors::Red));
    EXPECT_EQ(buf.at(0, 0).text, "日");
    EXPECT_TRUE(buf.at(1, 0).is_continuation());
    EXPECT_EQ(buf.at(1, 0).fg, colors::Red);  // the continuation carries the style too

    // Overwriting the second half of 日 and the first half of 本 blanks both other halves.
    buf.set_string(1, 0, "xy", Style{});
    EXPECT_EQ(buf.to_chars(), " xy  ");
    EXPECT_FALSE(buf.at(3, 0).is_continuation());

    // A wide character written over a narrow pair and half of another wide one.
    buf.reset();
    buf.set_string(2, 0, "本", Style{});
    // 日 takes cells 1 and 2. Cell 2 was the first half of 本, so its second half in cell 3 must
    // turn blank.
    buf.set_string(1, 0, "日", Style{});
    EXPECT_EQ(buf.to_chars(), " 日  ");
    EXPECT_EQ(char_width(U'日'), 2);
    // The widths are 1 for a, 2 for 日, 1 for e and 0 for the combining accent.
    EXPECT_EQ(text_width("a日e\u0301"), 4u);
}

TEST(Buffer, OffsetAreaUsesScreenCoordinates) {
    Buffer buf(Rect{2, 3, 3, 1});
    // "no" would fill columns 0 and 1, and the area starts at 2. In the next call c falls on
    // column 5, past the last column, 4.
    buf.set_string(0, 3, "no", Style{});  // left of the area
    buf.set_string(3, 3, "abc", Style{});
    EXPECT_EQ(buf.to_chars(), " ab");
    EXPECT_EQ(buf.at(4, 3).text, "b");
}

TEST(Layout, SplitVertical) {
    using C = Constraint;
    struct Case {
        std::uint16_t height;
        std::vector<Constraint> constraints;
        std::vector<std::uint16_t> heights;
    };
    // Parts are served in order and each takes what is left, a min part at first just its minimum.
    // What then remains is shared among the min parts: for height 9 the minimums and the fixed
    // part use 4, and the other 5 rows go 3 to the first min part and 2 to the second, giving 4,
    // 2, 3.
    const Case cases[] = {
        {30, {C::length(6), C::min(0)}, {6, 24}},
        {6, {C::length(6), C::min(0)}, {6, 0}},
        {4, {C::length(6), C::min(0)}, {4, 0}},  // earlier fixed rows win
        {0, {C::length(6), C::min(0)}, {0, 0}},
        {10, {C::length(1), C::length(1), C::min(0), C::length(1)}, {1, 1, 7, 1}},
        {3, {C::length(1), C::length(1), C::min(0), C::length(1)}, {1, 1, 0, 1}},
        {2, {C::length(1), C::length(1), C::min(0), C::length(1)}, {1, 1, 0, 0}},
        {5, {C::min(3), C::length(4)}, {3, 2}},
        {9, {C::min(1), C::length(2), C::min(1)}, {4, 2, 3}},
        {5, {C::length(2)}, {2}},  // no Min: the rest stays unused
    };
    for (const Case& c : cases) {
        // An origin other than (0,0) shows whether the parts keep x and width and start at the
        // area's own y.
        auto rects = split_vertical(Rect{3, 2, 10, c.height}, c.constraints);
        ASSERT_EQ(rects.size(), c.heights.size());
        std::uint16_t y = 2;
        for (std::size_t i = 0; i < rects.size(); ++i) {
            EXPECT_EQ(rects[i], (Rect{3, y, 10, c.heights[i]})) << "height " << c.height << " part " << i;
            y = static_cast<std::uint16_t>(y + c.heights[i]);
        }
    }
}

TEST(Layout, RectInner) {
    EXPECT_EQ((Rect{1, 1, 10, 5}.inner(1)), (Rect{2, 2, 8, 3}));
    // A side too short for both margins ends at zero instead of wrapping round: at width 1 x stays
    // where it was, at height 2 y still moves by one.
    EXPECT_EQ((Rect{1, 1, 1, 2}.inner(1)), (Rect{1, 2, 0, 0}));
    EXPECT_EQ((Rect{0, 0, 0, 0}.inner(3)), (Rect{0, 0, 0, 0}));
}

TEST(Widgets, ParagraphCutsAtRightEdgeAndBottom) {
    Buffer buf = blank(8, 3);
    std::vector<Line> lines = {
        Line{{Span{"●", fg(colors::Red)}, Span{" Disconnected", Style{}}}},
        Line{{Span{"ab", Style{}}, Span{"cd", fg(colors::Yellow)}}},
        Line{{Span{"hidden", Style{}}}},
    };
    // The area is 6 columns by 2 rows, so the first line is cut across its spans to "● Disc" and
    // the third line has no row left.
    render_paragraph(buf, Rect{1, 0, 6, 2}, lines);
    EXPECT_EQ(buf.to_text(),
              " ● Disc \n"
              " abcd   \n"
              "        \n"
              "\n"
              ".a......\n"
              "...bb...\n"
              "........\n"
              "a: fg=red\n"
              "b: fg=yellow\n");
}

TEST(Widgets, BlockWithTitles) {
    Buffer buf = blank(16, 4);
    Block block;
    block.title_top_left = Line{{Span{" Title ", Style{}}}};
    block.title_bottom_right = Line{{Span{" v1.0 ", fg(colors::DarkGray)}}};
    // The returned rectangle is what the border leaves for content. The bottom title ends right
    // before the corner: its six cells are columns 9 to 14.
    Rect inner = render_block(buf, Rect{0, 0, 16, 4}, block);
    EXPECT_EQ(inner, (Rect{1, 1, 14, 2}));
    EXPECT_EQ(buf.to_text(),
              "┌ Title ───────┐\n"
              "│              │\n"
              "│              │\n"
              "└──────── v1.0 ┘\n"
              "\n"
              "................\n"
              "................\n"
              "................\n"
              ".........aaaaaa.\n"
              "a: fg=darkgray\n");
}

TEST(Widgets, BlockTitlesCutBetweenCornersAndBorderStyle) {
    Buffer buf = blank(6, 2);
    Block block;
    block.border_style = fg(colors::Cyan);
    block.title_top_left = Line{{Span{"abcdefgh", Style{}.bold()}}};
    block.title_bottom_right = Line{{Span{"12345678", Style{}}}};
    // Four columns lie between the corners, and the right-aligned title also keeps its start, not
    // its end. Titles patch the border's style, so the bold one becomes cyan bold and the plain
    // one plain cyan.
    EXPECT_EQ(render_block(buf, Rect{0, 0, 6, 2}, block), (Rect{1, 1, 4, 0}));
    EXPECT_EQ(buf.to_text(),
              "┌abcd┐\n"
              "└1234┘\n"
              "\n"
              "abbbba\n"
              "aaaaaa\n"
              "a: fg=cyan\n"
              "b: fg=cyan bold\n");

    Buffer tiny = blank(1, 1);
    // All four corners fall on the one cell, and the bottom right one is what remains.
    EXPECT_EQ(render_block(tiny, Rect{0, 0, 1, 1}, block), (Rect{0, 0, 0, 0}));
    EXPECT_EQ(tiny.to_chars(), "┘");
}

TEST(Widgets, TableRowStylesCoverGapsAndRest) {
    Buffer buf = blank(14, 4);
    Table table;
    table.widths = {3, 4};
    table.header = TableRow{{{"Sym", {}}, {"Last", {}}}, fg(colors::White).bold().underline()};
    table.rows = {
        TableRow{{{"ABCD", fg(colors::White).bold()}, {"1.5", {}}}, {}},
        TableRow{{{"X", {}}, {"-2.25", fg(colors::Red)}}, Style{}.background(Color::rgb(20, 20, 28))},
        TableRow{{{"cut", {}}, {"off", {}}}, {}},  // below the area
    };
    // The columns start at 1 and 5 with one blank cell between them. A row's style fills the full
    // 12 columns, gaps included, and a cell's style is patched over it, so the red cell keeps the
    // row's background.
    render_table(buf, Rect{1, 0, 12, 3}, table);
    EXPECT_EQ(buf.to_text(),
              " Sym Last     \n"
              " ABC 1.5      \n"
              " X   -2.2     \n"
              "              \n"
              "\n"
              ".aaaaaaaaaaaa.\n"
              ".bbb..........\n"
              ".ccccddddcccc.\n"
              "..............\n"
              "a: fg=white bold underline\n"
              "b: fg=white bold\n"
              "c: bg=#14141c\n"
              "d: fg=red bg=#14141c\n");
}

TEST(Widgets, TableNarrowerThanItsColumns) {
    Buffer buf = blank(6, 2);
    Table table;
    table.widths = {3, 4, 2};
    table.header = TableRow{{{"aaa", {}}, {"bbbb", {}}, {"cc", {}}}, {}};
    table.rows = {TableRow{{{"1", {}}}, {}}};  // fewer cells than columns
    // The columns and gaps need 3+1+4+1+2 = 11 cells. With 6, the second column is cut to 2 and
    // the third gets none; a row with fewer cells leaves the rest blank.
    render_table(buf, Rect{0, 0, 6, 2}, table);
    EXPECT_EQ(buf.to_chars(), "aaa bb\n1     ");
    Buffer none = blank(3, 1);
    // With no height not even the header is drawn.
    render_table(none, Rect{0, 0, 3, 0}, table);
    EXPECT_EQ(none.to_chars(), "   ");
}
