// app: the program shell. It owns the command line (`Args`, the table of
// options and its parsing: options.hpp), the configuration file under it
// (config.hpp), the key handler that moves through the views, the loop's
// frame step (frame_step.hpp), where the screen draws each frame and the
// consumers of frames, the alerts among them, take their part of it, and the
// start-up, main loop and quit path of `quotewall` itself (the last in
// main.cpp, on top of this library), where the state, the feed task with its
// health counters and recording tap, the screen and the alerts are put
// together.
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
#include "options.hpp"
#include "scan.hpp"
#include "term.hpp"
#include "ui.hpp"

namespace qw {

// ---------------------------------------------------------------------------
// The keys and the mouse.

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

// With the cursor on: moves it `by` rows (up when negative) within the
// current view, the scroll following so that its row is shown on a page of
// `page_size` (the column titles' row included). Nothing without it.
void move_cursor(AppState& state, std::int64_t by, std::uint16_t page_size);

// In the detail view: its symbol becomes the previous (-1) or next (+1) of
// the current view's rows, the cursor following; from a symbol no longer in
// the view, the first row's.
void step_detail(AppState& state, int by, std::uint16_t page_size);

// Rows the mouse wheel scrolls per notch.
inline constexpr std::uint64_t WHEEL_ROWS = 3;

// Applies one mouse event to the view state (called with the lock held), the
// same in normal and search mode: the wheel scrolls by WHEEL_ROWS within the
// bounds of k and j (with the cursor on, it moves the cursor); a left click on
// a tab label selects that tab as its digit does, one on a column title sorts
// by it (sort_by_field), and one on a row opens that row's detail view (the
// cursor going to it). `screen` is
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
