// One frame: size sync, composition under one hold of the state lock, output.
#include "ui.hpp"

namespace qw::ui {

void compose_frame(term::Buffer& buf, const AppState& state) {
    const std::vector<term::Rect> regions =
        term::split_vertical(buf.area(), {term::Constraint::length(6), term::Constraint::min(0)});
    draw_header(buf, regions[0], state);
    draw_main_panel(buf, regions[1], state);
}

FrameStatus draw_frame(term::Terminal& terminal, const SharedState& state) {
    term::Result<term::Buffer*> frame = terminal.begin_frame();
    if (!frame) return FrameError{FrameError::Kind::Terminal, frame.error().message};
    {
        Result<StateGuard> guard = lock_state(state);
        if (!guard) return FrameError{FrameError::Kind::BrokenState, guard.error().message};
        compose_frame(**frame, **guard);
    }  // released here: slow terminal output never holds up the feed
    if (term::Status written = terminal.end_frame()) return FrameError{FrameError::Kind::Terminal, written->message};
    return std::nullopt;
}

}  // namespace qw::ui
