// One frame on the terminal: size sync, composition under one hold of the
// state lock, then output of the changed cells after the lock is released.
#include "ui.hpp"

namespace qw::ui {

FrameStatus draw_frame(term::Terminal& terminal, const SharedState& state, std::string_view version) {
    Result<term::Buffer*> frame = terminal.begin_frame();
    if (!frame) return FrameError{FrameError::Kind::Terminal, frame.error().message};
    {
        Result<StateGuard> guard = lock_state(state);
        if (!guard) return FrameError{FrameError::Kind::BrokenState, guard.error().message};
        const std::optional<std::string> feed_line =
            frame_feed_line(*state, **guard, (*frame)->area(), FeedClock::now());
        compose_frame(**frame, **guard, version, feed_line);
    }  // released here: slow terminal output never holds up the feed
    if (Status written = terminal.end_frame(); !written) {
        return FrameError{FrameError::Kind::Terminal, written.error().message};
    }
    return {};
}

}  // namespace qw::ui
