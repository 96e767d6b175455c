// The loop's frame step, a part of the app module (app.hpp): one frame drawn
// by the screen and taken in by every consumer of frames, whoever must see
// each frame as it was shown (today the alerts). For each frame, in the
// order of the step's table (frame_step.cpp), each consumer
// - before the lock: says what it adds to the frame (the alerts' marks);
// - under the one lock hold that composes the frame: copies what it needs of
//   the state as the frame shows it;
// - after the frame is written and the lock released: works on its copy and
//   raises what it asked for (the alerts' bell and notification).
// A frame left out for its key (ui::FrameMemo) is not composed: its
// consumers copy nothing and raise nothing, since the state they would have
// seen is the one the last frame written showed them. A consumer is its own
// state in FrameConsumers, its part of one frame in the step's pass and one
// row of the table.
#pragma once

#include <string_view>

#include "alerts.hpp"
#include "run_command.hpp"
#include "app.hpp"
#include "health.hpp"
#include "market.hpp"
#include "term.hpp"
#include "ui.hpp"

namespace qw {

// How long the help line says what a sent symbol became.
inline constexpr std::chrono::seconds NOTICE_TIME{2};

// The symbols the keys send out (y, o): the last one carried out, the
// configured open_command, the commands it started and the help line's
// notice ("copied ABCD") until it wears off.
struct SymbolSender {
    std::uint64_t taken = 0;                // the number of the last send carried out
    std::vector<std::string> open_command;  // {sym} in each argument; none: `o` says so
    RunningCommands running;
    std::optional<std::string> notice;
    FrameClock::time_point notice_until{};
};

// What the frame's consumers keep between frames, each its own.
struct FrameConsumers {
    alerts::AlertWatch alerts;  // without --alert no trackers, and no alert work at all
    SymbolSender sender;
};

// The consumers as the options ask for them.
FrameConsumers make_frame_consumers(const Args& args);

// One frame of the loop: drawn by ui::draw_frame at `now` (what changes with
// time, such as a mark that wears off, is read at it) with what the
// consumers add, then what they raise written to the terminal after it. The
// feed line reads `health`; the colours are `theme`'s. Fails as
// ui::draw_frame does, and as a `terminal_failed` error when what the
// consumers raise cannot be written.
Status run_frame(term::Terminal& terminal, const SharedState& state, std::string_view version, ui::FrameMemo& memo,
                 FrameConsumers& consumers, FrameClock::time_point now = FrameClock::now(),
                 const FeedHealth* health = nullptr, const ui::Theme& theme = ui::DARK_THEME);

}  // namespace qw
