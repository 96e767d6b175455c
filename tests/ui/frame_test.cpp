// Whole frames and panel pieces rendered into a cell buffer and compared,
// characters and styles, with golden grids under golden/ (the buffer's text
// form: the characters, then one style letter per cell, then the legend).
// QW_UPDATE_GOLDEN=1 rewrites the files from the current output.
#include "ui.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <numbers>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace qw::ui {
namespace {

// The program's build id changes with every revision; the golden grids show a fixed one.
constexpr std::string_view VERSION_TEXT = "0.9.175 (xxxxxxxx)";

void expect_golden(const std::string& name, const term::Buffer& buf) {
    const std::string path = std::string(QW_UI_GOLDEN_DIR) + "/" + name + ".txt";
    const std::string got = buf.to_text();
    if (std::getenv("QW_UPDATE_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << got;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing golden file " << path;
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(got, want.str()) << "golden " << path;
}

term::Buffer frame(const AppState& state, std::uint16_t width, std::uint16_t height) {
    term::Buffer buf(term::Rect{0, 0, width, height});
    compose_frame(buf, state, VERSION_TEXT);
    return buf;
}

SymbolRow symbol(std::string sym, double last, std::optional<double> chg, std::int64_t vol) {
    SymbolRow r;
    r.sym = std::move(sym);
    r.last = last;
    r.chg = chg;
    r.vol = vol;
    return r;
}

void put(AppState& state, SymbolRow row) { state.symbols.put(std::move(row)); }

// A connected market of eight symbols with every kind of value: absent
// optionals, zero and negative changes, ratios either side of 2.0, HOD breaks.
AppState market() {
    AppState s;
    s.connected = true;
    auto add = [&s](std::string sym, double last, std::optional<double> chg, std::int64_t vol,
                    std::optional<double> rvol, std::optional<double> gap, double hod, std::uint32_t hodc, double dvol,
                    std::optional<std::string> sector, std::int64_t vpm, std::int64_t tc) {
        SymbolRow r = symbol(std::move(sym), last, chg, vol);
        r.rvol = rvol;
        r.gap = gap;
        r.hod = hod;
        r.hodc = hodc;
        r.dvol = dvol;
        r.sector = std::move(sector);
        r.vpm = vpm;
        r.tc = tc;
        r.name = "Name of " + r.sym;
        put(s, std::move(r));
    };
    add("AAPL", 189.25, 1.34, 52'345'678, 1.2, 0.5, 190.1, 3, 9.9e8, "Technology", 120'000, 9000);
    add("TSLA", 251.5, -3.21, 98'765'432, 2.4, -1.75, 260.0, 0, 2.48e9, "Consumer Cyclical", 300'000, 15000);
    add("NVDA", 877.0, 4.56, 41'000'000, 3.0, 2.2, 880.0, 7, 3.6e9, "Technology", 95'000, 12000);
    add("XOM", 112.4, -0.85, 15'500'000, 0.8, std::nullopt, 113.0, 0, 1.74e9, "Energy", 40'000, 3000);
    add("KO", 60.12, 0.0, 8'200'000, std::nullopt, 0.0, 60.5, 1, 4.9e8, "Consumer Defensive", 17'000, 2000);
    add("PENNY", 0.4567, 12.5, 999'500, 5.25, 30.0, 0.5, 2, 456'000, std::nullopt, 2'500, 800);
    add("ODD", 3.5, std::nullopt, 999, 1.95, -8.0, 3.6, 0, 3496.5, "Energy", 5, 10);
    add("NOPX", 0.0, 9.9, 1, 1.0, 1.0, 0.0, 4, 9.9e11, "Technology", 1, 1);  // no price: in no tab
    return s;
}

std::vector<AhRow> after_hours() {
    auto ah = [](std::string sym, double last, double prev, double chg, std::int64_t vol, double dvol) {
        AhRow r;
        r.sym = std::move(sym);
        r.last = last;
        r.prev = prev;
        r.chg = chg;
        r.vol = vol;
        r.dvol = dvol;
        return r;
    };
    return {ah("ZETA", 14.2, 12.0, 18.33, 1'200'000, 1.7e7), ah("ALPHA", 0.0, 3.1, -2.5, 500, 0.0),
            ah("MIDCO", 0.95, 0.9, 5.56, 42'000, 39'900.0)};
}

TEST(Frame, EmptyDisconnected) { expect_golden("empty_disconnected_120x30", frame(AppState{}, 120, 30)); }

TEST(Frame, ConnectedWithSummary) { expect_golden("connected_volume_120x30", frame(market(), 120, 30)); }

TEST(Frame, AfterHoursView) {
    AppState s = market();
    s.tab = AH_TAB;
    s.ah_rows = after_hours();
    expect_golden("after_hours_100x16", frame(s, 100, 16));
}

TEST(Frame, FourRowTerminalShowsOnlyTheHeader) { expect_golden("four_rows_70x4", frame(market(), 70, 4)); }

TEST(Frame, PanelWithThreeInnerRowsShowsOnlyItsBorder) {
    // 6 header rows + a 5-row panel: the panel's inside is 3 rows.
    expect_golden("inner_three_rows_40x11", frame(market(), 40, 11));
}

TEST(Frame, NarrowScreenCutsTheTableAtTheRightEdge) { expect_golden("narrow_40x14", frame(market(), 40, 14)); }

// Large caps trade billions of dollars a day: the table shows "$45.0B",
// the header keeps "$45000.0M", which it has room for.
TEST(Frame, LargeCap) {
    AppState s = market();
    SymbolRow nvda = s.symbols.at("NVDA");
    nvda.dvol = 45'012'345'678.0;
    nvda.vol = 12'345'678'901;
    nvda.vpm = 1'234'567'890;
    nvda.hodc = 1'234'567;
    nvda.last = 12345.67;
    nvda.hod = 123456.7;
    s.symbols.put(nvda);
    SymbolRow aapl = s.symbols.at("AAPL");
    aapl.dvol = 999'950'000.0;  // rounds to $1000.0M: $1.0B
    s.symbols.put(aapl);
    expect_golden("large_cap_120x16", frame(s, 120, 16));
}

// The largest and smallest finite numbers the feed may send read as short
// exponents, in the table and in the header alike.
TEST(Frame, ExtremeValues) {
    AppState s;
    s.connected = true;
    SymbolRow huge = symbol("HUGE", 1e300, 1e300, std::numeric_limits<std::int64_t>::max());
    huge.sector = "Tech";
    huge.dvol = 1.7e308;
    huge.rvol = 1e300;
    huge.gap = -1.7e308;
    huge.hod = std::numeric_limits<double>::max();
    huge.hodc = std::numeric_limits<std::uint32_t>::max();
    huge.vpm = std::numeric_limits<std::int64_t>::min();
    SymbolRow low = symbol("LOW", 1e-300, -1e300, std::numeric_limits<std::int64_t>::min());
    low.dvol = -1.7e308;
    low.sector = "Energy";
    // The two sector means tie in size, and ties come out in the order the
    // rows are met: LOW first, as the grid shows it.
    put(s, low);
    put(s, huge);
    expect_golden("extreme_values_100x14", frame(s, 100, 14));
}

// Sums over extreme rows: a sector whose plain sum of changes overflows, one
// whose largest values cancel, and dollar leaders at both ends of the range.
// The header shows finite figures in exponent form; no cell reads inf or nan.
TEST(Frame, SumsOverExtremeRowsStayFinite) {
    constexpr double max = std::numeric_limits<double>::max();
    struct Extreme {
        const char* sym;
        double chg, dvol;
        const char* sector;
    };
    const Extreme rows[] = {
        {"T1", max, max, "Tech"},
        {"T2", max, 1.7e308, "Tech"},
        {"T3", 1.0, -max, "Tech"},
        {"E1", max, 1e300, "Energy"},
        {"E2", -max, -1.7e308, "Energy"},
        {"U1", -1.5e308, 0, "Utilities"},
        {"U2", -1.5e308, 1e-300, "Utilities"},
    };
    AppState s;
    s.connected = true;
    for (const Extreme& r : rows) {
        SymbolRow row = symbol(r.sym, 1.0, r.chg, std::numeric_limits<std::int64_t>::max());
        row.dvol = r.dvol;
        row.sector = r.sector;
        put(s, row);
    }
    std::string text = frame(s, 120, 14).to_text();
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(text.find("inf"), std::string::npos) << text;
    EXPECT_EQ(text.find("nan"), std::string::npos) << text;
    EXPECT_NE(text.find("sectors:  utilities -1.5e308%  ·  tech +1.2e308%  ·  energy +0.0%"), std::string::npos)
        << text;
    EXPECT_NE(text.find("$ leaders:  t1 $1.8e308  ·  t2 $1.7e308  ·  e1 $1e300"), std::string::npos) << text;
}

// With NO_COLOR the terminal drops every colour of the frame before writing
// it (term::Terminal::set_color_depth): this is the screen it then shows. The
// signs carry the meaning; the selected tab and the column titles keep bold
// and underline; no stripes.
TEST(Frame, NoColour) {
    AppState s = market();
    s.tab = 1;
    s.search = "a";
    term::Buffer buf = frame(s, 120, 16);
    buf.drop_colors();
    expect_golden("no_color_120x16", buf);
}

// "i" shows the feed line in place of the help line: the same frame
// otherwise, the line as the feed's counters give it at that moment.
TEST(Frame, FeedLineInPlaceOfTheHelpLine) {
    using namespace std::chrono_literals;
    const FeedClock::time_point now(100'000s);
    FeedHealthSnapshot health;
    health.endpoint = url_endpoint("ws://127.0.0.1:8080/api/ws/scanner?api_key=SECRET");
    health.phase = FeedPhase::Waiting;
    health.ever_up = true;
    health.since = now - 17s;
    health.next_attempt = now + 2300ms;
    health.attempts = 4;
    health.last_message = now - 18s;
    health.messages_per_second = 0.4;
    AppState s = market();
    s.connected = false;
    s.show_feed_health = true;
    term::Buffer buf(term::Rect{0, 0, 120, 16});
    compose_frame(buf, s, VERSION_TEXT, feed_health_line(health, now, help_line_width(buf.area())));
    expect_golden("feed_line_120x16", buf);
}

// The frame asks for the line only while the key has it shown, at the help
// line's width, from the feed's counters and the state's connection flag.
TEST(Frame, FeedLineOnlyWhenShown) {
    FeedHealth health;
    health.set_endpoint(url_endpoint("quic://127.0.0.1:4433"));
    const term::Rect screen{0, 0, 100, 20};
    const FeedClock::time_point now = FeedClock::now();
    AppState s;
    EXPECT_EQ(frame_feed_line(&health, s, screen, now), std::nullopt);
    s.show_feed_health = true;
    EXPECT_EQ(help_line_width(screen), 98u);
    EXPECT_EQ(frame_feed_line(&health, s, screen, now),
              "quic 127.0.0.1:4433  never connected  connecting  0 tries  0.0 msg/s  no messages yet");
    EXPECT_EQ(frame_feed_line(&health, s, term::Rect{0, 0, 30, 20}, now), "never connected  connecting");

    // Up or down is the state's flag, the one the header shows; the counters
    // only say since when.
    health.connected(now - std::chrono::seconds(5));
    EXPECT_EQ(frame_feed_line(&health, s, screen, now),
              "quic 127.0.0.1:4433  down 0s  connecting  0 tries  0.0 msg/s  no messages yet");
    s.connected = true;
    EXPECT_EQ(frame_feed_line(&health, s, screen, now), "quic 127.0.0.1:4433  up 5s  0.0 msg/s  no messages yet");
}

// The main panel alone, over a given number of rows of one view.
term::Buffer panel(const AppState& state, std::uint16_t width, std::uint16_t height) {
    term::Buffer buf(term::Rect{0, 0, width, height});
    draw_main_panel(buf, buf.area(), state);
    return buf;
}

AppState view_of(int rows) {
    AppState s;
    s.tab = 7;  // 8:All, by symbol
    for (int i = 0; i < rows; ++i)
        put(s, symbol(std::string(1, static_cast<char>('A' + i)) + "SYM", 10.0 + i, i - 2.0, 1000 * (i + 1)));
    return s;
}

TEST(Panel, ScrollPastTheEndShowsTheLastRow) {
    AppState s = view_of(5);
    s.scroll = 10;
    expect_golden("panel_scroll_past_end", panel(s, 90, 9));
}

TEST(Panel, StripesFollowTheScreenRow) {
    AppState s = view_of(5);
    s.scroll = 1;
    expect_golden("panel_scrolled_by_one", panel(s, 90, 9));
}

TEST(Panel, SearchModeShowsTheTypedTextAndFiltersTheView) {
    AppState s = view_of(5);
    s.search_mode = true;
    s.search = "cSy";
    expect_golden("panel_search_mode", panel(s, 110, 7));
}

TEST(Panel, EmptyViewShowsTheHeaderRowAndZeroOfZero) {
    AppState s;
    s.search = "nothing matches";
    expect_golden("panel_empty_view", panel(s, 90, 7));
}

// A symbol too long for its column is cut at the edge; a figure takes a
// shorter form that fits instead (see the formatting table).
TEST(Panel, LongValuesFitTheirColumns) {
    AppState s;
    SymbolRow r = symbol("ABCDEFG", 12345.67, 123.45, -5);
    r.hod = 12345.67;
    r.hodc = 1234567;
    r.dvol = 999'999.9;
    r.vpm = 1'000'000'000'000;
    r.rvol = 12345.0;
    r.gap = -1000.0;
    put(s, r);
    put(s, symbol("日本語", 1.0, -0.04, 2500));  // wide characters: padded by display width
    s.tab = 7;
    expect_golden("panel_long_values", panel(s, 90, 8));
}

TEST(Panel, VisibleWindow) {
    struct Case {
        std::size_t count;
        std::uint64_t scroll;
        std::size_t first;
    };
    const Case cases[] = {{0, 0, 0}, {0, 5, 0}, {5, 0, 0}, {5, 4, 4}, {5, 10, 4}, {5, UINT64_MAX, 4}, {1, 1, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(visible_window(c.count, c.scroll), c.first) << c.count << " " << c.scroll;
    }
}

std::string row_chars(const term::Buffer& buf, std::uint16_t y) {
    std::string out;
    for (std::uint16_t x = 0; x < buf.area().width; ++x) out += buf.at(x, y).text;
    return out;
}

TEST(Panel, HelpLinePosition) {
    struct Case {
        std::uint64_t scroll;
        std::size_t count;
        std::string_view position;
    };
    const Case cases[] = {{0, 0, "0/0"}, {7, 0, "0/0"},   {0, 9, "1/9"},         {3, 9, "4/9"},
                          {8, 9, "9/9"}, {100, 9, "9/9"}, {UINT64_MAX, 9, "9/9"}};
    for (const Case& c : cases) {
        term::Buffer buf(term::Rect{0, 0, 80, 1});
        draw_help_line(buf, buf.area(), c.scroll, c.count);
        const std::string want =
            "1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  " + std::string(c.position);
        EXPECT_EQ(row_chars(buf, 0).substr(0, want.size()), want) << c.scroll << " " << c.count;
    }
    term::Buffer buf(term::Rect{0, 0, 72, 1});
    draw_help_line(buf, buf.area(), 0, 12);
    expect_golden("help_line", buf);
}

term::Style style_of(const term::Cell& cell) {
    term::Style s;
    if (cell.fg != DEFAULT) s.foreground(cell.fg);
    if (cell.bg != DEFAULT) s.background(cell.bg);
    s.add_modifiers = cell.modifiers;
    return s;
}

TEST(TabBar, SelectedTabAndIndicators) {
    const term::Style selected = term::Style{}.foreground(BLACK).background(WHITE).bold();
    const term::Style selected_ah = term::Style{}.foreground(BLACK).background(CYAN).bold();
    const term::Style unselected = term::Style{}.foreground(DARK_GRAY);
    const std::string bar = "[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH]";
    const std::string labels[] = {"[1:Volume]", "[2:Gainers]", "[3:Losers]", "[4:Gaps]", "[5:Active]",
                                  "[6:HOD]",    "[7:Vol/Min]", "[8:All]",    "[9:AH]"};
    for (std::size_t tab = 0; tab <= AH_TAB; ++tab) {
        term::Buffer buf(term::Rect{0, 0, 100, 1});
        ViewState view;
        view.tab = tab;
        draw_tab_bar(buf, buf.area(), view);
        ASSERT_EQ(row_chars(buf, 0), bar + std::string(100 - bar.size(), ' '));
        std::size_t x = 0;
        for (std::size_t i = 0; i < std::size(labels); ++i) {
            const term::Style want = i != tab ? unselected : tab == AH_TAB ? selected_ah : selected;
            for (std::size_t k = 0; k < labels[i].size(); ++k, ++x) {
                EXPECT_EQ(style_of(buf.at(static_cast<std::uint16_t>(x), 0)), want) << "tab " << tab << " label " << i;
            }
            if (x < bar.size()) {
                EXPECT_EQ(style_of(buf.at(static_cast<std::uint16_t>(x++), 0)), term::Style{});
            }
        }
    }

    struct Indicator {
        bool search_mode;
        std::string search;
        std::string text;  // after the bar
        term::Color color;
    };
    const Indicator cases[] = {
        {true, "ab", "  Search: ab_", YELLOW},
        {false, "ab", "  Filter: ab", CYAN},
        {false, "", "", DEFAULT},
        {true, "", "  Search: _", YELLOW},
        {false, "MiXed Case", "  Filter: MiXed Case", CYAN},
    };
    for (const Indicator& c : cases) {
        term::Buffer buf(term::Rect{0, 0, 120, 1});
        ViewState view;
        view.search = c.search;
        view.search_mode = c.search_mode;
        draw_tab_bar(buf, buf.area(), view);
        const std::string row = row_chars(buf, 0);
        EXPECT_EQ(row.substr(0, bar.size() + c.text.size()), bar + c.text) << c.search;
        for (std::size_t x = bar.size(); x < bar.size() + c.text.size(); ++x) {
            EXPECT_EQ(style_of(buf.at(static_cast<std::uint16_t>(x), 0)),
                      x < bar.size() + 2 ? term::Style{} : term::Style{}.foreground(c.color))
                << c.search << " at " << x;
        }
        EXPECT_EQ(style_of(buf.at(static_cast<std::uint16_t>(bar.size() + c.text.size()), 0)), term::Style{});
    }
}

// A click finds the tab whose label the frame drew under it: every column of
// the drawn bar is checked against the labels read back from the screen.
TEST(TabBar, LabelsUnderTheMouseAreTheDrawnOnes) {
    struct Case {
        const char* what;
        std::uint16_t width, height;
        bool search_mode;
        std::string search;
    };
    const Case cases[] = {
        {"full screen", 120, 30, false, ""},
        {"searching", 120, 30, true, "ab"},
        {"filtered", 100, 14, false, "x"},
        {"narrow: labels cut at the border", 40, 14, false, ""},
    };
    const std::string labels[] = {"[1:Volume]", "[2:Gainers]", "[3:Losers]", "[4:Gaps]", "[5:Active]",
                                  "[6:HOD]",    "[7:Vol/Min]", "[8:All]",    "[9:AH]"};
    for (const Case& c : cases) {
        AppState s = market();
        s.search_mode = c.search_mode;
        s.search = c.search;
        const term::Buffer buf = frame(s, c.width, c.height);
        const term::Rect screen = buf.area();
        const std::uint16_t bar_row = HEADER_ROWS + 1;  // under the panel's top border
        // What the screen shows, column by column: the label under each.
        std::vector<std::optional<std::size_t>> want(c.width);
        const std::string row = row_chars(buf, bar_row);
        for (std::size_t i = 0; i < std::size(labels); ++i) {
            // A label cut at the border still shows its start, "[4:".
            const std::size_t at = row.find(labels[i].substr(0, 3));
            if (at == std::string::npos) continue;
            // The row's first cell is the border, 3 bytes wide; labels are ASCII after it.
            const std::size_t column = at - 2;
            for (std::size_t k = 0; k < labels[i].size() && column + k < c.width - 1u; ++k) want[column + k] = i;
        }
        for (std::uint16_t y = 0; y < c.height; ++y) {
            for (std::uint16_t x = 0; x < c.width; ++x) {
                const std::optional<std::size_t> got = tab_at(s, screen, x, y);
                EXPECT_EQ(got, y == bar_row ? want[x] : std::nullopt) << c.what << " at " << x << "," << y;
            }
        }
    }
    // On the narrow screen the cut label still counts, the border does not.
    const term::Rect narrow{0, 0, 40, 14};
    EXPECT_EQ(tab_at(market(), narrow, 38, 7), 3u);
    EXPECT_EQ(tab_at(market(), narrow, 39, 7), std::nullopt);
    // A panel too short for its parts draws no tab bar, so there is nothing to click.
    EXPECT_EQ(tab_at(market(), term::Rect{0, 0, 40, 11}, 1, 7), std::nullopt);
}

TEST(Panel, EachTabDrawsItsTable) {
    AppState s = market();
    s.ah_rows = after_hours();
    const term::Style white_header = term::Style{}.foreground(WHITE).bold().underline();
    const term::Style cyan_header = term::Style{}.foreground(CYAN).bold().underline();
    struct Case {
        std::size_t tab;
        std::string first_symbol;  // first data row, whole view in the table
        std::size_t count;
    };
    const Case cases[] = {
        {0, "TSLA", 7}, {1, "PENNY", 3}, {2, "TSLA", 2}, {3, "PENNY", 7},     {4, "TSLA", 7},
        {5, "NVDA", 4}, {6, "TSLA", 7},  {7, "AAPL", 7}, {AH_TAB, "ZETA", 3},
    };
    for (const Case& c : cases) {
        s.tab = c.tab;
        term::Buffer buf = panel(s, 90, 14);
        const bool ah = c.tab == AH_TAB;
        const std::string header = ah
            ? " Sym     Last     Chg%     Prev     Vol      $Vol   "
            : " Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $Vol     VPM   ";
        EXPECT_EQ(row_chars(buf, 3).substr(0, 3 + header.size()), "│" + header) << c.tab;
        for (std::uint16_t x = 1; x < 89; ++x) {
            ASSERT_EQ(style_of(buf.at(x, 3)), ah ? cyan_header : white_header) << c.tab << " at " << x;
        }
        EXPECT_EQ(row_chars(buf, 4).substr(0, 5 + c.first_symbol.size()), "│ " + c.first_symbol + " ") << c.tab;
        const std::string position = "1/" + std::to_string(c.count);
        const std::string help = row_chars(buf, 12);
        EXPECT_NE(help.find(":quit  " + position + " "), std::string::npos) << c.tab << ": " << help;
    }
}

TEST(Panel, ViewBeyondTheScreenFormatsOnlyWhatFits) {
    AppState s = view_of(26);
    s.scroll = 20;
    const term::Buffer buf = panel(s, 90, 9);  // table area: header + 3 rows
    EXPECT_EQ(row_chars(buf, 4).substr(0, 9), "│ USYM ");
    EXPECT_EQ(row_chars(buf, 6).substr(0, 9), "│ WSYM ");
    EXPECT_NE(row_chars(buf, 7).find("21/26"), std::string::npos);
}

// --- Themes and colour depths. ---

// Every theme over one screen that shows each of its slots: both stripes,
// rises, falls and flat values, a relative volume from 2, HOD breaks, the
// selected tab, the filter indicator, a marked symbol. The after-hours view
// shows its own header and tab.
TEST(Frame, EachThemeWithItsStyles) {
    AppState s = market();
    s.search = "o";
    const std::vector<std::string> marked = {"AAPL"};
    for (const Theme* theme : THEMES) {
        if (*theme == DARK_THEME) continue;  // every other golden is the dark theme's
        std::string name(theme->name);
        for (char& c : name) c = c == '-' ? '_' : c;
        term::Buffer buf(term::Rect{0, 0, 120, 16});
        compose_frame(buf, s, VERSION_TEXT, std::nullopt, marked, *theme);
        expect_golden("theme_" + name + "_120x16", buf);

        AppState ah = market();
        ah.tab = AH_TAB;
        ah.ah_rows = after_hours();
        term::Buffer ah_buf(term::Rect{0, 0, 100, 15});
        compose_frame(ah_buf, ah, VERSION_TEXT, std::nullopt, {}, *theme);
        expect_golden("theme_" + name + "_after_hours_100x15", ah_buf);
    }
}

// The dark screen as a terminal of 256 and of 16 colours shows it: the
// terminal brings the frame's colours to its depth before writing (the
// stripe a grey of the 256, dropped at 16).
TEST(Frame, AtEachColourDepth) {
    struct Case {
        term::ColorDepth depth;
        const Theme* theme;
        const char* golden;
    };
    const Case cases[] = {
        {term::ColorDepth::Indexed256, &DARK_THEME, "colors_256_120x16"},
        {term::ColorDepth::Palette16, &DARK_THEME, "colors_16_120x16"},
        {term::ColorDepth::Indexed256, &LIGHT_THEME, "colors_256_light_120x16"},
        {term::ColorDepth::Palette16, &COLORBLIND_THEME, "colors_16_colorblind_120x16"},
    };
    for (const Case& c : cases) {
        term::Buffer buf(term::Rect{0, 0, 120, 16});
        compose_frame(buf, market(), VERSION_TEXT, std::nullopt, {}, *c.theme);
        term::ColorMap map(c.depth);
        buf.map_colors(map);
        expect_golden(c.golden, buf);
        for (const term::Cell& cell : buf.cells()) {
            ASSERT_NE(cell.fg.kind, term::Color::Kind::Rgb) << c.golden;
            ASSERT_NE(cell.bg.kind, term::Color::Kind::Rgb) << c.golden;
            if (c.depth == term::ColorDepth::Palette16) {
                ASSERT_LT(cell.fg.index, 16) << c.golden;
                ASSERT_LT(cell.bg.index, 16) << c.golden;
            }
        }
    }
}

// The colour a slot shows, for contrast: palette colours as xterm shows them.
term::Rgb shown(const term::Color& c) {
    if (c.kind == term::Color::Kind::Rgb) return {c.r, c.g, c.b};
    return term::xterm_rgb(c.index);
}

// Every slot drawn as text, with the background it is drawn on when it
// brings its own; empty when it brings none.
struct TextSlot {
    const char* name;
    term::Color fg;
    std::optional<term::Color> bg;
};
std::vector<TextSlot> text_slots(const Theme& t) {
    return {{"up", t.up, {}},
            {"down", t.down, {}},
            {"flat", t.flat, {}},
            {"dim", t.dim, {}},
            {"accent", t.accent, {}},
            {"highlight", t.highlight, {}},
            {"connected", t.connected, {}},
            {"disconnected", t.disconnected, {}},
            {"symbol", t.symbol.fg.value_or(DEFAULT), t.symbol.bg},
            {"header", t.header.fg.value_or(DEFAULT), t.header.bg},
            {"ah_header", t.ah_header.fg.value_or(DEFAULT), t.ah_header.bg},
            {"selected_tab", t.selected_tab.fg.value_or(DEFAULT), t.selected_tab.bg},
            {"selected_ah_tab", t.selected_ah_tab.fg.value_or(DEFAULT), t.selected_ah_tab.bg}};
}

// WCAG AA for text: each slot against the background it is drawn on, the
// screen's (white for light, black for colour-blind) and the stripe's.
TEST(Theme, TextSlotsReadOnTheirBackgrounds) {
    struct Case {
        const Theme* theme;
        term::Rgb screen;
    };
    for (const Case& c : {Case{&LIGHT_THEME, {255, 255, 255}}, Case{&COLORBLIND_THEME, {0, 0, 0}}}) {
        for (const TextSlot& slot : text_slots(*c.theme)) {
            ASSERT_NE(slot.fg, DEFAULT) << c.theme->name << " " << slot.name << " leaves its colour to the terminal";
            if (slot.bg) {
                EXPECT_GE(term::contrast_ratio(shown(slot.fg), shown(*slot.bg)), 4.5)
                    << c.theme->name << " " << slot.name;
                continue;
            }
            for (const term::Rgb background : {c.screen, shown(c.theme->stripe)})
                EXPECT_GE(term::contrast_ratio(shown(slot.fg), background), 4.5)
                    << c.theme->name << " " << slot.name << " on " << int(background.r) << "," << int(background.g)
                    << "," << int(background.b);
        }
    }
    // Light: a light grey stripe, and no yellow anywhere (a yellow is a hue
    // of 45 to 65 degrees with red and green both high).
    const term::Rgb stripe = shown(LIGHT_THEME.stripe);
    EXPECT_GT(stripe.r, 200);
    EXPECT_LT(term::contrast_ratio(stripe, {255, 255, 255}), 1.3);
    for (const TextSlot& slot : text_slots(LIGHT_THEME)) {
        const term::Rgb c = shown(slot.fg);
        const bool yellow = c.r > 150 && c.g > 150 && c.b < std::min(c.r, c.g) / 2;
        EXPECT_FALSE(yellow) << slot.name;
    }
}

// Colour-blind: rises blue and falls orange, never red or green; red-up:
// the two swapped and nothing else changed.
TEST(Theme, ColourBlindAndRedUp) {
    const auto hue = [](term::Rgb c) {
        const double r = c.r, g = c.g, b = c.b;
        return std::fmod(std::atan2(std::sqrt(3.0) * (g - b), 2 * r - g - b) * 180 / std::numbers::pi + 360, 360);
    };
    for (term::Color up : {COLORBLIND_THEME.up, COLORBLIND_THEME.connected})
        EXPECT_TRUE(hue(shown(up)) > 190 && hue(shown(up)) < 250) << hue(shown(up));  // blue
    for (term::Color down : {COLORBLIND_THEME.down, COLORBLIND_THEME.disconnected})
        EXPECT_TRUE(hue(shown(down)) > 20 && hue(shown(down)) < 45) << hue(shown(down));  // orange

    EXPECT_EQ(RED_UP_THEME.up, RED);
    EXPECT_EQ(RED_UP_THEME.down, GREEN);
    Theme swapped_back = RED_UP_THEME;
    swapped_back.name = DARK_THEME.name;
    swapped_back.up = DARK_THEME.up;
    swapped_back.down = DARK_THEME.down;
    EXPECT_EQ(swapped_back, DARK_THEME);

    for (const Theme* theme : THEMES) EXPECT_EQ(find_theme(theme->name), theme);
    EXPECT_EQ(find_theme("Dark"), nullptr);
    EXPECT_EQ(find_theme(""), nullptr);
}

// ---------------------------------------------------------------------------
// Scan tabs, chosen columns and the user's sort.

// market() with two scans, the float and market cap of some symbols, and
// the Gaps tab set to other columns.
AppState with_scans() {
    AppState s = market();
    for (const char* sym : {"AAPL", "NVDA", "PENNY"}) {
        SymbolRow r = *s.symbols.find(sym);
        r.float_ = sym[0] == 'P' ? 12'345'678 : 15'000'000'000;
        r.mcap = sym[0] == 'P' ? 4.6e6 : 2.9e12;
        if (sym[0] == 'P') r.name = "Penny Stock Holdings International";
        put(s, std::move(r));
    }
    TabSetup setup;
    setup.scans.push_back({"Runners",
                           *parse_filter("chg >= 1 and rvol >= 1"),
                           {FieldId::Chg, true},
                           {FieldId::Sym, FieldId::Name, FieldId::Last, FieldId::Chg, FieldId::Rvol, FieldId::Float,
                            FieldId::Mcap, FieldId::Tc, FieldId::Sector}});
    setup.scans.push_back({"Cheap", *parse_filter("last < 100"), {FieldId::Last, false}, {}});
    setup.tab_columns[3] = {FieldId::Sym, FieldId::Gap, FieldId::Float, FieldId::Vol};
    s.setup = std::make_shared<const TabSetup>(std::move(setup));
    return s;
}

TEST(Frame, ScanTabAndChosenColumns) {
    AppState s = with_scans();
    s.tab = FIRST_SCAN_TAB;
    expect_golden("scan_tab_120x16", frame(s, 120, 16));
    expect_golden("scan_tab_80x16", frame(s, 80, 16));
    s.tab = FIRST_SCAN_TAB + 1;
    expect_golden("scan_second_120x16", frame(s, 120, 16));
}

TEST(Frame, UsersSortMarksItsColumn) {
    AppState s = market();
    set_sort_override(s, 0, SortChoice{FieldId::Chg, false});
    expect_golden("sorted_volume_by_change_120x16", frame(s, 120, 16));
    // The same sort as the tab's own still shows the user chose it.
    set_sort_override(s, 0, SortChoice{FieldId::Vol, true});
    const term::Buffer buf = frame(s, 120, 16);
    EXPECT_NE(row_chars(buf, HEADER_ROWS + 3).find(" Vol▼ "), std::string::npos) << row_chars(buf, HEADER_ROWS + 3);
    // Without a sort of the user's, the default table is today's, whatever tab was sorted before.
    set_sort_override(s, 0, std::nullopt);
    set_sort_override(s, 4, SortChoice{FieldId::Sym, false});
    expect_golden("connected_volume_120x30", frame(s, 120, 30));
}

// Clicks on the scans' labels and on column titles find what the frame drew there.
TEST(TabBar, ScanLabelsAndColumnTitlesUnderTheMouse) {
    AppState s = with_scans();
    const term::Rect screen{0, 0, 140, 16};
    const std::uint16_t bar_row = HEADER_ROWS + 1, title_row = HEADER_ROWS + 3;
    const struct {
        std::size_t tab;
        std::vector<std::string> titles;  // as drawn, left to right
    } cases[] = {
        {0, {"Sym", "Last", "Chg%", "Vol", "RVol", "Gap%", "HOD", "HOD#", "$Vol", "VPM"}},
        {3, {"Sym", "Gap%", "Float", "Vol"}},
        {FIRST_SCAN_TAB, {"Sym", "Name", "Last", "Chg%", "RVol", "Float", "MCap", "Trades", "Sector"}},
    };
    for (const auto& c : cases) {
        s.tab = c.tab;
        const term::Buffer buf = frame(s, screen.width, screen.height);
        const std::string bar = row_chars(buf, bar_row);
        for (const auto& [label, tab] : {std::pair{"[0:Runners]", FIRST_SCAN_TAB}, {"[Cheap]", FIRST_SCAN_TAB + 1}}) {
            const std::size_t at = bar.find(label) - 2;  // the border's 3 bytes are one column
            EXPECT_EQ(tab_at(s, screen, static_cast<std::uint16_t>(at), bar_row), tab) << label;
            EXPECT_EQ(tab_at(s, screen, static_cast<std::uint16_t>(at + std::string_view(label).size() - 1), bar_row),
                      tab);
        }
        const std::string titles = row_chars(buf, title_row);
        const std::span<const FieldId> fields = tab_columns(s, c.tab);
        ASSERT_EQ(fields.size(), c.titles.size());
        std::size_t from = 0;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            from = titles.find(" " + c.titles[i] + " ", from);
            ASSERT_NE(from, std::string::npos) << c.titles[i];
            const auto column = static_cast<std::uint16_t>(from - 2 + 1);  // border, then the cell's space
            EXPECT_EQ(column_at(s, screen, column, title_row), fields[i]) << c.titles[i];
            EXPECT_EQ(column_at(s, screen, column - 1, title_row), fields[i]) << c.titles[i];
            EXPECT_EQ(column_at(s, screen, column, title_row + 1), std::nullopt);
            from += 1;
        }
    }
    s.tab = AH_TAB;
    EXPECT_EQ(column_at(s, screen, 3, title_row), std::nullopt);
    EXPECT_EQ(tab_name(s, FIRST_SCAN_TAB + 1), "Cheap");
    EXPECT_EQ(tab_name(s, 6), "Vol/Min");
}

// ---------------------------------------------------------------------------
// The detail view and the cursor.

using namespace std::chrono_literals;

// The market clock's start in these tests, labelled 09:30.
const MarketClock::time_point T0{std::chrono::hours(24 * 365)};

std::string clock_from_930(MarketClock::time_point at) {
    const auto minutes = 9 * 60 + 30 + std::chrono::duration_cast<std::chrono::minutes>(at - T0).count();
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(minutes / 60 % 24), static_cast<int>(minutes % 60));
    return text;
}

std::string feed_row(const std::string& sym, double last, double chg, double hod, int hodc, const char* more = "") {
    char text[512];
    std::snprintf(text, sizeof text,
                  R"({"sym":"%s","last":%.4f,"chg":%.4f,"vol":%d,"hod":%.4f,"hodc":%d,"dvol":%.1f,"tc":%d,"vpm":%d%s})",
                  sym.c_str(), last, chg, static_cast<int>(last * 1000), hod, hodc, last * 250000.0, 1200 + hodc, 950,
                  more);
    return text;
}

// Ninety minutes of a feed, minute by minute: NVDA climbs for fifty, makes
// its high, slips back; the others barely move. Read at 5 s after NVDA's last change.
SharedState fed_market() {
    SharedState shared = make_shared_state(50);
    const auto apply = [&](const std::string& type, const std::string& rows, MarketClock::duration at) {
        EXPECT_TRUE(apply_feed_message(shared, R"({"type":")" + type + R"(","symbols":[)" + rows + "]}", T0 + at));
    };
    const char* nvda_more =
        R"(,"name":"NVIDIA Corp","sector":"Technology","rvol":3.25,"float":2460000000,"gap":2.2,"mcap":2150000000000)";
    apply("snapshot",
          feed_row("NVDA", 840.0, 0.5, 841.0, 0, nvda_more) + "," +
              feed_row("AAPL", 189.25, 1.34, 190.1, 3, R"(,"name":"Apple Inc","sector":"Technology")") + "," +
              feed_row("XOM", 112.4, -0.85, 113.0, 0, R"(,"sector":"Energy")") + "," +
              feed_row("KO", 60.12, 0.0, 60.5, 1),
          0s);
    double hod = 841.0;
    int hodc = 0;
    for (int minute = 1; minute <= 90; ++minute) {
        const double last = minute <= 50 ? 840.0 + minute * 0.75 : 877.5 - (minute - 50) * 0.375;
        if (last > hod) hod = last, ++hodc;
        const double chg = (last / 836.0 - 1) * 100;
        apply("update", feed_row("NVDA", last, chg, hod, hodc, nvda_more), std::chrono::minutes(minute) - 25s);
    }
    apply("update", feed_row("KO", 60.2, 0.13, 60.5, 1), 90min - 20s);
    return shared;
}

term::Buffer detail_frame(const AppState& state, std::uint16_t width, std::uint16_t height) {
    term::Buffer buf(term::Rect{0, 0, width, height});
    compose_frame(buf, state, VERSION_TEXT, std::nullopt, {}, DARK_THEME, clock_from_930);
    return buf;
}

TEST(Detail, ViewInTheTablesPlaceAtEverySize) {
    SharedState shared = fed_market();
    auto guard = lock_state(shared);
    ASSERT_TRUE(guard);
    AppState& s = **guard;
    s.connected = true;
    s.tab = 1;  // Gainers: NVDA is its first row
    s.detail = "NVDA";
    expect_golden("detail_120x30", detail_frame(s, 120, 30));
    expect_golden("detail_80x24", detail_frame(s, 80, 24));
    expect_golden("detail_60x16", detail_frame(s, 60, 16));
    // Below 60x16 it says what it needs.
    expect_golden("detail_needs_59x20", detail_frame(s, 59, 20));
    const std::string small = detail_frame(s, 100, 15).to_chars();
    EXPECT_NE(small.find("Detail view needs 60x16 (now 100x15)"), std::string::npos) << small;
    // A symbol without a row says so.
    s.detail = "GONE";
    const std::string gone = detail_frame(s, 80, 24).to_chars();
    EXPECT_NE(gone.find("GONE  not in the feed's symbols now"), std::string::npos) << gone;
}

FieldValue number(double x) {
    FieldValue v;
    v.type = FieldValue::Type::Number, v.number = x;
    return v;
}
FieldValue integer(std::int64_t n) {
    FieldValue v;
    v.type = FieldValue::Type::Integer, v.integer = n;
    return v;
}

TEST(Detail, TabPlacesAndFullPrecision) {
    SharedState shared = fed_market();
    auto guard = lock_state(shared);
    AppState& s = **guard;
    // NVDA leads volume, gainers and HOD; KO is 0.13% up and in no HOD list.
    const std::vector<TabPlace> places = tab_places(s, "NVDA");
    ASSERT_FALSE(places.empty());
    EXPECT_EQ(places[0], (TabPlace{0, 1}));
    EXPECT_EQ(tab_places(s, "NOPE"), std::vector<TabPlace>{});
    s.search = "zzz";  // the search applies to every tab
    EXPECT_EQ(tab_places(s, "NVDA"), std::vector<TabPlace>{});

    const struct {
        FieldId field;
        FieldValue value;
        const char* text;
    } cases[] = {
        {FieldId::Last, number(877.0), "877.00"},
        {FieldId::Last, number(0.4567), "0.4567"},
        {FieldId::Last, number(189.2512), "189.2512"},
        {FieldId::Last, number(0.0), "-"},
        {FieldId::Chg, number(4.5612), "+4.5612%"},
        {FieldId::Chg, number(-0.0), "+0.00%"},
        {FieldId::Chg, number(-3.2), "-3.20%"},
        {FieldId::Rvol, number(1.95), "1.95x"},
        {FieldId::Vol, integer(98'765'432), "98765432"},
        {FieldId::Dvol, number(3.6e9), "$3600000000"},
        {FieldId::Dvol, number(1.7e308), "$1.7e+308"},
        {FieldId::Gap, number(std::numeric_limits<double>::infinity()), "-"},
        {FieldId::Age, integer(125), "2m"},
        {FieldId::Rot, FieldValue{}, "-"},
    };
    for (const auto& c : cases) EXPECT_EQ(field_full_text(c.field, c.value), c.text) << c.text;
}

TEST(Detail, CursorRowCarriesTheSelectedStyle) {
    AppState s = market();
    s.cursor = 2;
    expect_golden("cursor_volume_120x16", frame(s, 120, 16));
    // The cursor past the end of a view that shrank stays on its last row.
    s.cursor = 99;
    s.scroll = 3;
    const term::Buffer buf = frame(s, 120, 16);
    const std::uint16_t last_row = HEADER_ROWS + 3 + 4;  // titles, then rows 3..6 of the seven
    EXPECT_EQ(buf.at(2, last_row).bg, DARK_THEME.selected.bg.value()) << buf.to_chars();
    // Rows under the mouse, as the frame draws them.
    const term::Rect screen{0, 0, 120, 16};
    EXPECT_EQ(row_at(s, screen, 5, HEADER_ROWS + 4), 3u);
    EXPECT_EQ(row_at(s, screen, 5, HEADER_ROWS + 3), std::nullopt);  // the titles
    EXPECT_EQ(row_at(s, screen, 5, HEADER_ROWS + 8), std::nullopt);  // under the last row
    s.detail = "KO";
    EXPECT_EQ(row_at(s, screen, 5, HEADER_ROWS + 4), std::nullopt);
    EXPECT_EQ(column_at(s, screen, 5, HEADER_ROWS + 3), std::nullopt);
}

}  // namespace
}  // namespace qw::ui
