// ui: the screen. It owns the composition of one whole frame from
// `AppState` with the terminal toolkit: the header box (status line and
// market summary), the main panel (tab bar with the tabs' labels and the
// search indicator, the symbol or after-hours table, the key-help line, or
// the feed line in its place), the text form and colour of every value (the
// text of an alert's notification too), and drawing a frame to the terminal
// only when what it shows changed. It draws what it is given beside the
// state (the feed's counters, the symbols to mark) and works out nothing
// about them; whoever must see the state as a frame showed it (the loop's
// frame step) is handed it under the frame's hold of the lock.
// A frame shows exactly what a fresh computation from the state would show.
// What it takes from the symbols (the current view, the header figures) the
// state keeps until they change; a frame whose inputs are all unchanged
// (FrameKey) is not composed at all; only the table rows that fit on screen
// are formatted.
#pragma once

#include "health.hpp"
#include "market.hpp"
#include "term.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

namespace qw::ui {

// ---------------------------------------------------------------------------
// Screen layout, in rows from the top: the header box, then the main panel's
// top border, tab bar, a blank row, the table (its column titles and as many
// rows as fit), the help line and the bottom border.

inline constexpr std::uint16_t HEADER_ROWS = 6;  // border, status line, three summary lines, border
inline constexpr std::uint16_t PANEL_BORDER_ROWS = 2;
inline constexpr std::uint16_t TAB_BAR_ROWS = 1;
inline constexpr std::uint16_t BLANK_ROWS = 1;
inline constexpr std::uint16_t HELP_LINE_ROWS = 1;

// Rows of a full screen that are not the table's: the table gets the rest.
inline constexpr std::uint16_t ROWS_AROUND_TABLE =
    HEADER_ROWS + PANEL_BORDER_ROWS + TAB_BAR_ROWS + BLANK_ROWS + HELP_LINE_ROWS;

// ---------------------------------------------------------------------------
// Palette.

inline constexpr term::Color DEFAULT = term::colors::Default;
inline constexpr term::Color BLACK = term::colors::Black;
inline constexpr term::Color RED = term::colors::Red;
inline constexpr term::Color GREEN = term::colors::Green;
inline constexpr term::Color YELLOW = term::colors::Yellow;
inline constexpr term::Color CYAN = term::colors::Cyan;
inline constexpr term::Color DARK_GRAY = term::colors::DarkGray;
inline constexpr term::Color WHITE = term::colors::White;
inline constexpr term::Color STRIPE_BG = term::Color::rgb(20, 20, 28);

// ---------------------------------------------------------------------------
// Themes: every colour the screen uses, by what it shows. The frame takes
// its colours from one theme; the terminal then brings them to its depth.

struct Theme {
    std::string_view name;
    term::Color up;            // a rise: changes above 0, the advancer count
    term::Color down;          // a fall: changes below 0, the decliner count
    term::Color flat;          // nothing of note: a zero change, relative volume below 2
    term::Color dim;           // absent values, labels, unselected tabs, the version
    term::Color accent;        // relative volume from 2, the filter indicator
    term::Color highlight;     // high-of-day breaks, the help line's keys, the search indicator
    term::Color connected;     // the feed's state: the status dot while connected
    term::Color disconnected;  // and while not
    term::Color stripe;        // background of every other table row
    term::Style symbol;        // symbols in the tables and among the leaders
    term::Style header;        // the symbol table's column titles
    term::Style ah_header;     // the after-hours table's column titles
    term::Style selected_tab;
    term::Style selected_ah_tab;
    term::Style alert_mark;  // added to a marked symbol's cell
    term::Style selected;    // added to the cursor's row

    bool operator==(const Theme&) const = default;
};

// The default, for a dark background.
inline constexpr Theme DARK_THEME{
    .name = "dark",
    .up = GREEN,
    .down = RED,
    .flat = WHITE,
    .dim = DARK_GRAY,
    .accent = CYAN,
    .highlight = YELLOW,
    .connected = GREEN,
    .disconnected = RED,
    .stripe = STRIPE_BG,
    .symbol = term::Style{WHITE, std::nullopt, term::Bold},
    .header = term::Style{WHITE, std::nullopt, term::Bold | term::Underline},
    .ah_header = term::Style{CYAN, std::nullopt, term::Bold | term::Underline},
    .selected_tab = term::Style{BLACK, WHITE, term::Bold},
    .selected_ah_tab = term::Style{BLACK, CYAN, term::Bold},
    .alert_mark = term::Style{std::nullopt, std::nullopt, term::Underline},
    .selected = term::Style{std::nullopt, term::colors::Blue, term::Bold},
};

// For a white or light background: dark text in exact colours, a light grey
// stripe; the selected tabs in palette colours, which every depth keeps.
inline constexpr term::Color LIGHT_TEXT = term::Color::rgb(20, 20, 20);
inline constexpr term::Color LIGHT_ACCENT = term::Color::rgb(0, 100, 140);
inline constexpr Theme LIGHT_THEME{
    .name = "light",
    .up = term::Color::rgb(0, 120, 30),
    .down = term::Color::rgb(190, 0, 0),
    .flat = LIGHT_TEXT,
    .dim = term::Color::rgb(96, 96, 96),
    .accent = LIGHT_ACCENT,
    .highlight = term::Color::rgb(150, 70, 0),
    .connected = term::Color::rgb(0, 120, 30),
    .disconnected = term::Color::rgb(190, 0, 0),
    .stripe = term::Color::rgb(232, 232, 236),
    .symbol = term::Style{LIGHT_TEXT, std::nullopt, term::Bold},
    .header = term::Style{LIGHT_TEXT, std::nullopt, term::Bold | term::Underline},
    .ah_header = term::Style{LIGHT_ACCENT, std::nullopt, term::Bold | term::Underline},
    .selected_tab = term::Style{WHITE, term::colors::Blue, term::Bold},
    .selected_ah_tab = term::Style{BLACK, CYAN, term::Bold},
    .alert_mark = term::Style{std::nullopt, std::nullopt, term::Underline},
    .selected = term::Style{std::nullopt, term::colors::Cyan, term::Bold},
};

// Dark, with rises and falls told apart without red and green: blue and orange.
inline constexpr term::Color BLUE_UP = term::Color::rgb(90, 160, 255);
inline constexpr term::Color ORANGE_DOWN = term::Color::rgb(255, 150, 30);
inline constexpr Theme COLORBLIND_THEME = [] {
    Theme t = DARK_THEME;
    t.name = "colorblind";
    t.up = t.connected = BLUE_UP;
    t.down = t.disconnected = ORANGE_DOWN;
    return t;
}();

// Dark, with up in red and down in green, as East Asian markets show them.
inline constexpr Theme RED_UP_THEME = [] {
    Theme t = DARK_THEME;
    t.name = "red-up";
    t.up = RED;
    t.down = GREEN;
    return t;
}();

inline constexpr std::array<const Theme*, 4> THEMES = {&DARK_THEME, &LIGHT_THEME, &COLORBLIND_THEME, &RED_UP_THEME};

// The theme of that name, if there is one.
const Theme* find_theme(std::string_view name);

// A theme's slots by the key a configuration's [theme] table names them by,
// in the order it writes them back: the colours (`up = "#00ff7f"`), then the
// styles (a [theme.symbol] table of fg, bg, bold and underline). A new slot
// is a member of Theme and a row here.
struct ThemeColorSlot {
    std::string_view key;
    term::Color Theme::*member;
};
inline constexpr std::array<ThemeColorSlot, 9> THEME_COLOR_SLOTS = {{
    {"up", &Theme::up},
    {"down", &Theme::down},
    {"flat", &Theme::flat},
    {"dim", &Theme::dim},
    {"accent", &Theme::accent},
    {"highlight", &Theme::highlight},
    {"connected", &Theme::connected},
    {"disconnected", &Theme::disconnected},
    {"stripe", &Theme::stripe},
}};

struct ThemeStyleSlot {
    std::string_view key;
    term::Style Theme::*member;
};
inline constexpr std::array<ThemeStyleSlot, 7> THEME_STYLE_SLOTS = {{
    {"symbol", &Theme::symbol},
    {"header", &Theme::header},
    {"ah_header", &Theme::ah_header},
    {"selected_tab", &Theme::selected_tab},
    {"selected_ah_tab", &Theme::selected_ah_tab},
    {"alert_mark", &Theme::alert_mark},
    {"selected", &Theme::selected},
}};

// ---------------------------------------------------------------------------
// Value formatting. Decimals follow C's "%.*f": round to nearest from the
// exact binary value, ties to even, a "-" kept on negative values that round
// to zero; no locale, no grouping.
//
// `width` is the room in columns: a table cell's value width, or in running
// text (the header) FIGURE_WIDTH. A text that fits keeps its usual form; a
// wider one becomes the most precise shorter form that fits instead of being
// cut: fewer decimals for prices, percentages and ratios ("12345.7",
// "123457"); the next unit with one decimal for dollars, volumes and counts
// ("$1.4B", "12.3B", "$1.2T", "1.2M"; what rounds to "$1000.0M" is "$1.0B");
// beyond the largest unit an exponent ("1e300", "$2e308", "-9.2e18"). Only
// when no form fits is the shortest one returned. A value that is no finite
// number shows "-", as an absent one does: never "inf" or "nan".

// Wide enough for every figure a real market gives to keep its usual form.
inline constexpr std::size_t FIGURE_WIDTH = 10;

std::string format_price(double price, std::size_t width = FIGURE_WIDTH);  // "-" for 0; 4 decimals below 1, else 2
std::string format_percent(std::optional<double> x, std::size_t width = FIGURE_WIDTH);  // "+2.3%", "-1.2%", "-"
std::string format_ratio(std::optional<double> x, std::size_t width = FIGURE_WIDTH);    // "1.9x", "-" when absent
std::string format_volume(std::int64_t n, std::size_t width = FIGURE_WIDTH);            // "999", "2K", "1.2M"
std::string format_dollars(double v, std::size_t width = FIGURE_WIDTH);       // "$999", "$12K", "$2.5M", "$-5"
std::string format_count(std::uint64_t n, std::size_t width = FIGURE_WIDTH);  // plain decimal: "7", "999999"

// The text of an alert's notification: "quotewall: ABCD #2 in HOD (+12.3%,
// 4x HOD)" for `sym` at `place` (from 1) of the view named `view`, with its
// change and its high-of-day breaks (left out when none).
std::string alert_text(std::string_view sym, std::size_t place, std::string_view view, std::optional<double> chg,
                       std::uint32_t hodc);

// A negative zero change counts as zero: format_percent gives "+0.0%" and
// change_color white, the same as for +0.0.
// The colours come from the theme's slots (the dark theme's in brackets):
// change_color: up (green) above 0, down (red) below, flat (white) at 0, dim
// (dark gray) when absent; rvol_color: accent (cyan) from 2.0, flat (white)
// below, dim when absent; hod_count_color: dim for 0, else highlight (yellow).
term::Color change_color(std::optional<double> x, const Theme& theme = DARK_THEME);
term::Color rvol_color(std::optional<double> x, const Theme& theme = DARK_THEME);
term::Color hod_count_color(std::uint32_t n, const Theme& theme = DARK_THEME);

// A field's value as its cell shows it, by the field's kind, in at most
// `width` columns: "-" when absent.
std::string field_text(FieldId field, const FieldValue& value, std::size_t width = FIGURE_WIDTH);
// Its cell's style, by the field's colour rule: an absent value is dim.
term::Style field_style(FieldId field, const FieldValue& value, const Theme& theme = DARK_THEME);
// A field's cell text for `row`: its value's text, or for a sparkline the
// glyphs of its closes.
std::string cell_value_text(FieldId field, const SymbolRow& row, const FieldSource& source,
                            std::size_t width = FIGURE_WIDTH);

std::string format_age(std::int64_t seconds, std::size_t width = FIGURE_WIDTH);  // "3s", "2m", "1h", "2d"
// A field's value at full precision, for the detail view: the shortest
// text that reads back to the number, prices and percentages with at least
// two decimals, counts and volumes in whole digits ("41000000"), dollars
// with a "$"; an exponent only from 1e15 on and below 1e-7; "-" when absent.
std::string field_full_text(FieldId field, const FieldValue& value);

// A time of the market clock as the screen labels it.
using ClockText = std::string (*)(MarketClock::time_point at);
// Its local time of day, "HH:MM".
std::string local_clock_text(MarketClock::time_point at);

// One glyph of ▁▂▃▄▅▆▇█ a close, scaled to the closes' own range (a flat
// line in the middle); a blank for a missing one.
std::string sparkline(std::span<const std::optional<double>> closes);
// The last `count` one-minute closes of `row`'s symbol, the current minute's last.
std::string spark_text(const SymbolRow& row, const FieldSource& source, std::size_t count = SPARK_MINUTES);

// ---------------------------------------------------------------------------
// Header: status line and market summary.

struct StatusCounts {
    std::uint64_t symbols = 0;    // N: `last` > 0
    std::uint64_t advancers = 0;  // U: `chg` > 0
    std::uint64_t decliners = 0;  // D: `chg` < 0
    std::uint64_t unchanged = 0;  // F: N - (U + D), never below 0
};
StatusCounts status_counts(const AppState& state);
term::Line status_line(bool connected, const StatusCounts& counts, const Theme& theme = DARK_THEME);
term::Line status_line(const AppState& state);

// The top three of each summary set. The texts point into `state.symbols`
// and are valid while the lock is held and the symbols do not change.
struct SectorMean {
    std::string_view sector;
    double mean = 0;
};
struct DollarLeader {
    std::string_view sym;
    double dvol = 0;
};
struct HodLeader {
    std::string_view sym;
    std::uint32_t hodc = 0;
};
struct MarketSummary {
    StatusCounts counts;  // the status line's figures, from the same pass
    std::array<SectorMean, 3> sectors{};
    std::size_t sector_count = 0;
    std::array<DollarLeader, 3> dollar_leaders{};
    std::size_t dollar_leader_count = 0;
    std::array<HodLeader, 3> hod_leaders{};
    std::size_t hod_leader_count = 0;
    std::uint64_t hod_breaks = 0;  // entries with `hodc` >= 1
};
// Everything the header shows about `symbols`: the market module's figures,
// worked out in one pass over the table's columns and kept until the
// symbols change.
MarketSummary market_summary(const AppState& state);

// A sector name as shown: its first 12 bytes, or fewer when the cut would
// split a UTF-8 character.
std::string_view cut_sector_name(std::string_view sector);

// Sector line, dollar-leader line, high-of-day-break line.
std::array<term::Line, 3> summary_lines(const MarketSummary& summary, const Theme& theme = DARK_THEME);
std::array<term::Line, 3> summary_lines(const AppState& state);

// The bordered header box with its titles (`version` in the bottom one) and
// its four text lines.
void draw_header(term::Buffer& buf, term::Rect area, const AppState& state, std::string_view version,
                 const Theme& theme = DARK_THEME);

// ---------------------------------------------------------------------------
// Main panel.

// Index of the first shown row: `scroll`, but at most the last row.
std::size_t visible_window(std::size_t count, std::uint64_t scroll);

// The tab bar of `view`: every tab's label in the list's order ("[1:Volume]",
// "[9:AH]", "[0:Runners]" for the first scan, which `0` selects, the others
// by name), the current one selected, and the search indicator.
void draw_tab_bar(term::Buffer& buf, term::Rect area, const ViewState& view, const Theme& theme = DARK_THEME);

// The tab whose label is at (column, row) on a screen of `screen`'s size, as
// the frame draws the tab bar for `state`; nothing elsewhere.
std::optional<std::size_t> tab_at(const AppState& state, term::Rect screen, std::uint16_t column, std::uint16_t row);
// The index in the current view of the row drawn at (column, row), as the
// frame draws the table for `state`; nothing elsewhere and in the detail view.
std::optional<std::size_t> row_at(const AppState& state, term::Rect screen, std::uint16_t column, std::uint16_t row);
// The field whose column title is at (column, row), as the frame draws the
// current tab's table for `state` (the gap after a column counts as its
// own); nothing elsewhere and on the after-hours table.
std::optional<FieldId> column_at(const AppState& state, term::Rect screen, std::uint16_t column, std::uint16_t row);
// The key help and the row position; with scans, "0-9" selects the tabs.
void draw_help_line(term::Buffer& buf, term::Rect area, std::uint64_t scroll, std::size_t count,
                    const Theme& theme = DARK_THEME, bool with_scans = false);

// The bordered panel: tab bar, a blank row, the current view's table and the
// help line, or `feed_line` in its place when one is given; only the border
// when the inside is under 4 rows. Cell texts are padded by display width (a
// symbol in wide characters still fills its column). Columns keep their fixed
// widths from the left edge; a table area narrower than the columns cuts them
// at its right edge. The table's columns are the tab's (tab_columns); the
// sorted column's title carries ▲ or ▼ while the user's sort is in force.
// Symbols in `marked` are underlined in the table (an alert's mark); the
// cursor's row carries the theme's `selected`. With a symbol in `detail`,
// its detail view takes the table's place (draw_detail).
void draw_main_panel(term::Buffer& buf, term::Rect area, const AppState& state,
                     const std::optional<std::string>& feed_line = std::nullopt,
                     std::span<const std::string> marked = {}, const Theme& theme = DARK_THEME,
                     ClockText clock_text = local_clock_text);

// The current view's table as plain text, for output that is no screen: the
// column titles, then every row of the view (not only those a screen holds),
// each as the table draws it without colours, one line each, without
// trailing blanks.
std::string plain_view_table(const AppState& state);

// ---------------------------------------------------------------------------
// Detail view: one symbol in the table's place.

// The least screen it is drawn on; a smaller one says what it needs.
inline constexpr std::uint16_t DETAIL_MIN_COLUMNS = 60;
inline constexpr std::uint16_t DETAIL_MIN_ROWS = 16;
bool detail_fits(term::Rect screen);

// The detail view of `sym` over `area` (the table's), live from `state`:
// the symbol with its price, change, name and sector, and the time since its
// row changed; its place in every tab and scan (tab_places) or "in no tab";
// every feed field with its title at full precision, then the worked-out
// ones; and under them a chart of its price from the start of its history to
// the state's clock, in braille dots, with the high of day as a dim level,
// the top and bottom prices on the left, and under it the times at its ends
// (`clock_text`) with the lowest, highest and high-of-day prices. On a short
// area the chart keeps a few rows and the fields get the rest.
void draw_detail(term::Buffer& buf, term::Rect area, const AppState& state, const std::string& sym,
                 const Theme& theme = DARK_THEME, ClockText clock_text = local_clock_text);
// Its help line: its keys and the symbol's place in the current view.
void draw_detail_help_line(term::Buffer& buf, term::Rect area, const AppState& state, const Theme& theme = DARK_THEME);
// What it says on a screen below DETAIL_MIN_COLUMNS x DETAIL_MIN_ROWS.
void draw_detail_needs(term::Buffer& buf, term::Rect area, term::Rect screen, const Theme& theme = DARK_THEME);

// ---------------------------------------------------------------------------
// Feed line: the feed's health, shown in place of the help line while
// `show_feed_health` is on.

// The feed line at `now` in at most `width` columns: the endpoint (as
// `endpoint_text` gives it: scheme and address, never a key); "up" and the
// time since connecting, or "down" and the time since the connection ended
// ("never connected" before the first success) with why the last attempt or
// connection ended (`failure_words`), the countdown to the next attempt (or
// "connecting") and the attempts made since; messages per second; the age of
// the last message. Facts that do not fit are left out whole, the least
// telling first: the attempts, then the endpoint, the rate, the age, the
// countdown, the reason and last of all the state. Whole seconds only, so the
// text changes at most once a second.
std::string feed_health_line(const FeedHealthSnapshot& health, FeedClock::time_point now, std::size_t width);

// Columns of the help line's row on a screen of `screen`'s size.
std::size_t help_line_width(term::Rect screen);

// ---------------------------------------------------------------------------
// The frame.

// Where the header box and the main panel go on a screen of `screen`'s size.
struct ScreenRegions {
    term::Rect header;
    term::Rect panel;
};
ScreenRegions screen_regions(term::Rect screen);

// Header and main panel over the whole of `buf`, from `state` (lock held);
// `version` is the program's version text, shown in the header. `feed_line`,
// when given, takes the help line's place; `marked` are the symbols whose
// alert mark shows. The frame is a function of these inputs alone: the feed
// line and the marks carry everything time-dependent. Its colours are the
// theme's.
void compose_frame(term::Buffer& buf, const AppState& state, std::string_view version,
                   const std::optional<std::string>& feed_line = std::nullopt, std::span<const std::string> marked = {},
                   const Theme& theme = DARK_THEME, ClockText clock_text = local_clock_text);

// The feed line for this frame when `state` asks for it: the feed's counters
// (none: a feed that has not begun) read at `now` with the state's
// `connected`, sized for the help line of `screen`.
std::optional<std::string> frame_feed_line(const FeedHealth* health, const AppState& state, term::Rect screen,
                                           FeedClock::time_point now);

// Everything a composed frame depends on. draw_frame composes a frame only
// when this key differs from that of the frame it last wrote: an equal key
// means an equal frame, whose output would be nothing. So whatever the
// screen shows must be in the key:
// - what the frame reads from the state: the market data by its versions
//   (DataVersions, which holds the connection flag too) and the view state
//   whole;
// - the screen area, the version text, the colours the terminal shows (its
//   depth) and the theme;
// - what it is given beside the state, and anything that changes with time
//   (an age, a mark that expires), as the value the screen shows, at the
//   screen's resolution (an age in whole seconds, say), so that the frame is
//   composed again exactly when that text changes.
struct FrameKey {
    term::Rect area;
    std::string version_text;
    term::ColorDepth colors = term::ColorDepth::TrueColor;
    Theme theme = DARK_THEME;
    DataVersions data;
    ViewState view;
    std::optional<std::string> feed_line;  // its text changes once a second at most
    std::vector<std::string> marked;       // the current tab's marks: one appears or wears off

    bool operator==(const FrameKey&) const = default;
};
FrameKey frame_key(const AppState& state, term::Rect area, std::string_view version, term::ColorDepth colors,
                   std::optional<std::string> feed_line, std::vector<std::string> marked = {},
                   const Theme& theme = DARK_THEME);

// What draw_frame remembers between frames, kept by its caller.
struct FrameMemo {
    std::optional<FrameKey> last_written;
    std::uint64_t frames_written = 0;  // moves with every frame composed and written
};

// What a frame is given beside the state.
struct FrameInputs {
    // The feed's counters, for the feed line.
    const FeedHealth* health = nullptr;
    // The symbols marked (underlined) on each tab, by tab index; a tab
    // beyond the list has none.
    std::span<const std::vector<std::string>> marks;
    // Called once a frame is composed, under the same hold of the lock (and
    // never for a frame left out for its key): whoever must see the state as
    // this frame showed it copies what it needs here, and works on it after
    // the lock is released.
    std::function<void(const AppState&)> on_composed;
    // The frame's colours.
    Theme theme = DARK_THEME;
    // A short notice in the help line's place while it lasts ("copied
    // ABCD"), before the feed line.
    std::optional<std::string> notice;
};

// One frame: sync the size, compose under one hold of the lock, release it,
// then write the changed cells. With a memo, a frame whose key equals the
// last one written is not composed (and nothing is written). A failure of the
// terminal (size query, write, flush) is a `terminal_failed` error; a state
// lock found broken, an internal error, is `broken_state`.
Status draw_frame(term::Terminal& terminal, const SharedState& state, std::string_view version);
Status draw_frame(term::Terminal& terminal, const SharedState& state, std::string_view version, FrameMemo& memo,
                  const FrameInputs& inputs = {});

}  // namespace qw::ui
