// One frame on the terminal: size sync, composition under one hold of the
// state lock, then output of the changed cells after the lock is released.
// A frame equal to the last one written is not composed at all.
#include "ui.hpp"

#include <utility>

namespace qw::ui {

FrameKey frame_key(const AppState& state, term::Rect area, std::string_view version, bool colors,
                   std::optional<std::string> feed_line) {
    FrameKey key;
    key.area = area;
    key.version_text = version;
    key.colors = colors;
    key.symbols_version = state.symbols.version();
    key.ah_version = state.ah_version;
    key.connected = state.connected;
    key.tab = state.tab;
    key.scroll = state.scroll;
    key.search = state.search;
    key.search_mode = state.search_mode;
    key.max_rows = state.max_rows;
    key.feed_line = std::move(feed_line);
    return key;
}

FrameStatus draw_frame(term::Terminal& terminal, const SharedState& state, std::string_view version) {
    FrameMemo fresh;
    return draw_frame(terminal, state, version, fresh);
}

FrameStatus draw_frame(term::Terminal& terminal, const SharedState& state, std::string_view version, FrameMemo& memo) {
    Result<term::Buffer*> frame = terminal.begin_frame();
    if (!frame) return FrameError{FrameError::Kind::Terminal, frame.error().message};
    FrameKey key;
    {
        Result<StateGuard> guard = lock_state(state);
        if (!guard) return FrameError{FrameError::Kind::BrokenState, guard.error().message};
        std::optional<std::string> feed_line = frame_feed_line(*state, **guard, (*frame)->area(), FeedClock::now());
        key = frame_key(**guard, (*frame)->area(), version, terminal.colors(), feed_line);
        // The terminal shows this frame already; the blanked buffer is
        // simply not written.
        if (memo.last_written == key) return {};
        compose_frame(**frame, **guard, version, feed_line);
    }  // released here: slow terminal output never holds up the feed
    memo.last_written.reset();
    if (Status written = terminal.end_frame(); !written) {
        return FrameError{FrameError::Kind::Terminal, written.error().message};
    }
    memo.last_written = std::move(key);
    return {};
}

}  // namespace qw::ui
