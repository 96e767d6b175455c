// app: the program shell. It owns the command line (`Args` and its parsing),
// the configuration file under it (config.hpp), the key handler that moves
// through the views, the loop's frame step (frame_step.hpp), where the screen
// draws each frame and the consumers of frames, the alerts among them, take
// their part of it, and the start-up, main loop and quit path of `quotewall`
// itself (the last in main.cpp, on top of this library), where the state, the
// feed task with its health counters and recording tap, the screen and the
// alerts are put together.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "alerts.hpp"
#include "config.hpp"
#include "market.hpp"
#include "scan.hpp"
#include "term.hpp"
#include "ui.hpp"

namespace qw {

inline constexpr std::string_view DEFAULT_WS_URL = "wss://api.kestrune.com/api/ws/scanner";
inline constexpr std::string_view DEFAULT_QUIC_URL = "quic://api.kestrune.com:4433";
inline constexpr std::uint64_t DEFAULT_MAX_ROWS = 50;
// Frames a second at most for feed changes: the pace of a common display.
inline constexpr unsigned DEFAULT_MAX_FPS = 60;
inline constexpr unsigned MAX_FPS_LIMIT = 240;
// How long `--once` waits for the feed's first snapshot when not told.
inline constexpr std::chrono::milliseconds DEFAULT_ONCE_TIMEOUT{15'000};

// "0.9.175 (" + 8-digit build id + ")", fixed at build time: the `--version`
// text, also shown in the screen's header.
extern const std::string_view VERSION_TEXT;

// What `--once` prints: the table as the screen shows it, CSV or JSON.
enum class OnceFormat { Table, Csv, Json };

// The parsed options. Built once at start-up and never changed.
struct Args {
    std::string url{DEFAULT_WS_URL};
    std::uint64_t max_rows = DEFAULT_MAX_ROWS;
    std::string protocol = "ws";
    std::string quic_url{DEFAULT_QUIC_URL};
    std::optional<std::string> api_key;  // absent differs from present-but-empty
    bool mouse = true;                   // false with --no-mouse: the terminal keeps the mouse
    bool color = true;                   // false when `colors` is None (NO_COLOR set and not empty, say)
    // The colours the terminal shows: --colors, else as the environment tells
    // (16 when it tells nothing, as parse_args gives it for an empty one).
    term::ColorDepth colors = term::ColorDepth::Palette16;
    ui::Theme theme = ui::DARK_THEME;         // --theme
    std::optional<std::string> record{};      // --record: the file the feed is recorded to
    std::vector<alerts::AlertRule> alerts{};  // --alert, in the order given
    unsigned max_fps = DEFAULT_MAX_FPS;       // --max-fps, 1 to MAX_FPS_LIMIT
    // --once TAB: print that view's rows and exit instead of taking the
    // terminal. The name is looked up once the scans are known (find_once_view).
    std::optional<std::string> once{};
    OnceFormat once_format = OnceFormat::Table;                     // --format
    std::chrono::milliseconds once_timeout = DEFAULT_ONCE_TIMEOUT;  // --timeout
    std::string once_search{};                                      // --search: the view's search text
    // The file the key is read from (--api-key-file, else the configuration's
    // api_key_file), as --print-config names it; absent when none is named.
    std::optional<std::string> api_key_file{};
    std::optional<term::ColorDepth> colors_choice{};  // --colors, else the configuration's: nothing for auto
    TabSetup tabs{};                                  // the configuration's scans and columns

    bool operator==(const Args&) const = default;
};

// What the program takes from its environment.
struct Environment {
    std::optional<std::string> api_key{};      // KESTRUNE_API_KEY
    std::optional<std::string> no_color{};     // NO_COLOR
    std::optional<std::string> term{};         // TERM
    std::optional<std::string> colorterm{};    // COLORTERM
    std::optional<std::string> config_home{};  // XDG_CONFIG_HOME: where the configuration file is looked for
    std::optional<std::string> home{};         // HOME
    std::optional<std::string> appdata{};      // APPDATA: the folder of the configuration on Windows

    static Environment of_process();  // from the process's own environment
};

// What the process does instead of running when the command line asks for
// help or the version, or is wrong: print these texts and exit with `status`.
struct ParseExit {
    int status = 0;
    std::string out;  // for standard output
    std::string err;  // for standard error

    bool operator==(const ParseExit&) const = default;
};

// `args` are the process's arguments, program path first. Never exits.
// Each setting comes from the command line, else the environment, else the
// configuration file (`--config PATH`, none with `--no-config`, else
// default_config_path's when it exists), else its default. The API key comes
// from `--api-key`, else from the first line of the `--api-key-file` file,
// else from KESTRUNE_API_KEY when that is not empty, else from the
// configuration's key file. A key file that cannot be read or holds no key is
// a usage error whose message names the file, never what it holds; so is a
// mistake in the configuration file (config.hpp). `--print-config` is an exit
// with the effective settings as a configuration file on standard output.
std::variant<Args, ParseExit> parse_args(const std::vector<std::string>& args, const Environment& env = {});

// The first line of the file at `path`, its line break dropped; an error that
// names the path when the file cannot be read or that line is empty.
Result<std::string> read_api_key_file(const std::string& path);

// Overwrites the text of every `--api-key` value in the process's own argument
// vector, so the key does not show in the process list. Call after parsing:
// the parsed `Args` holds its own copy.
void mask_api_key(int argc, char** argv);

// `--colors` value: "auto" (nothing: the environment decides), "truecolor",
// "256", "16" or "none". The error is the reason alone.
Result<std::optional<term::ColorDepth>> parse_color_depth(std::string_view text);

// The text parse_color_depth reads back as `depth`: "auto" for nothing.
std::string_view color_depth_name(const std::optional<term::ColorDepth>& depth);

// The depth with `--colors` at `option` (nothing for auto): an explicit depth
// wins; else NO_COLOR set and not empty means none (an explicit depth
// overrides it, as no-color.org asks); else COLORTERM and TERM tell
// (term::detect_color_depth).
term::ColorDepth color_depth_for(const std::optional<term::ColorDepth>& option, const Environment& env);

// `--max-rows` value: an optional "+" and one or more decimal digits, at most
// 2^64 - 1. The error is the reason alone.
Result<std::uint64_t> parse_max_rows(std::string_view text);

// `--max-fps` value: as `--max-rows`, and from 1 to MAX_FPS_LIMIT. The error
// is the reason alone.
Result<unsigned> parse_max_fps(std::string_view text);

// Rows by which the table pages: the height of the table area on a full
// screen, terminal rows minus 11 (not below 0), or 20 when the size is unknown.
std::uint16_t page_size_for(const std::optional<std::uint16_t>& terminal_rows);

// Applies one key press to the view state (called with the lock held).
// Returns true when the program is to quit.
bool handle_key(const term::KeyEvent& key, AppState& state, std::uint16_t page_size);

// Sorts the current tab by `field` for the session: descending for numbers,
// ascending for texts, and the other way round when it is sorted by that
// field already. Back to the top of the table, as a new order starts there.
// As `>`, `<` and a click on a column title do; nothing on the after-hours view.
void sort_by_field(AppState& state, FieldId field);

// The scroll steps of the keys, also taken by the mouse wheel: up stops at 0,
// down where the last row of the current view is in sight.
void scroll_up(AppState& state, std::uint64_t by);
void scroll_down(AppState& state, std::uint64_t by, std::uint16_t page_size);

// Rows the mouse wheel scrolls per notch.
inline constexpr std::uint64_t WHEEL_ROWS = 3;

// Applies one mouse event to the view state (called with the lock held), the
// same in normal and search mode: the wheel scrolls by WHEEL_ROWS within the
// bounds of k and j; a left click on a tab label selects that tab as its digit
// does, and one on a column title sorts by it (sort_by_field). `screen` is
// the terminal's area, which places the tab bar and the table. Other events
// change nothing, and nothing is ever typed into the search.
void handle_mouse(const term::MouseEvent& mouse, AppState& state, std::uint16_t page_size, term::Rect screen);

// ---------------------------------------------------------------------------
// The pace of frames that follow the feed.

using FrameClock = std::chrono::steady_clock;

// When to compose the next frame for a change that is pending (the feed woke
// the loop, or the clock's own tick is due): at once when the last frame was
// composed at least 1 / `max_fps` ago, otherwise when that time is up; so any
// number of changes in between cost one frame. With nothing pending there is
// nothing to pace: `wait_until` is the clock's end, and the loop's own upper
// bound on a wait applies. Frames for keys are not paced. `max_fps` is at
// least 1; `last_frame` is the clock's start before the first frame.
struct FramePlan {
    bool draw_now = false;
    FrameClock::time_point wait_until = FrameClock::time_point::max();  // when not drawing now

    bool operator==(const FramePlan&) const = default;
};
FramePlan plan_frame(FrameClock::time_point last_frame, FrameClock::time_point now, bool change_pending,
                     unsigned max_fps);

// ---------------------------------------------------------------------------
// --once: one view's rows, printed for a script instead of shown.

// `--format` value: "table", "csv" or "json". The error is the reason alone.
Result<OnceFormat> parse_once_format(std::string_view text);

// `--timeout` value: seconds, one or more decimal digits with at most three
// decimals after a point ("15", "0.25"), more than 0 and at most a day. The
// error is the reason alone.
Result<std::chrono::milliseconds> parse_once_timeout(std::string_view text);

// The view `name` names, in any letter case: a tab by the name its label
// shows ("volume" .. "vol/min", "all"), the after-hours view as "ah" or
// "after-hours", a scan by its name; or any of them by its digit key ("1" to
// "9", "0" the first scan). The result is the view's `tab` index. The error
// lists the names there are.
Result<std::size_t> find_once_view(std::string_view name, const TabSetup& setup);

// The current view of `state` (its tab, search and row limit) as `format`
// prints it, each with the columns the view's table shows:
// - Table: the column titles and every row as the screen draws them, without
//   colours (ui::plain_view_table);
// - Csv: RFC 4180 with CRLF line ends, a header of the feed's keys, numbers in
//   their shortest form that reads back to the same value (an exponent from
//   1e18 on and below 1e-7), an absent value empty;
// - Json: an array of one object per row with the feed's keys, the same
//   numbers, null for an absent value.
std::string once_text(const AppState& state, OnceFormat format);

// How `--once` ends: the exit status, and the texts for standard output and
// standard error.
struct OnceEnd {
    int status = 0;
    std::string out;
    std::string err;

    bool operator==(const OnceEnd&) const = default;
};

// Starts the feed task on `state`, with `health` as its counters: the same
// task the screen runs.
using StartFeed = std::function<void(const SharedState& state, const std::shared_ptr<FeedHealth>& health)>;

// `--once`: finds the view (status 2 and the names there are when there is
// none), makes the state and starts the feed on it, waits up to
// `args.once_timeout` for the view's data (the after-hours list for that
// view, else the first snapshot), then prints the view with `args.once_search`
// as its search (status 0). With no data in time: status 1 and one line
// saying what was waited for, from which endpoint, whether the feed ever
// connected and why it is down (the words of its last failure).
OnceEnd run_once(const Args& args, const TabSetup& setup, const StartFeed& start_feed);

}  // namespace qw
