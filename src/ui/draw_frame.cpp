// One frame on the terminal: size sync, composition under one hold of the
// state lock, then output of the changed cells after the lock is released.
// A frame equal to the last one written is not composed at all.
#include "ui.hpp"

#include <utility>

namespace qw::ui {

FrameKey frame_key(const AppState& state, term::Rect area, std::string_view version, term::ColorDepth colors,
                   std::optional<std::string> feed_line, std::vector<std::string> marked, const Theme& theme) {
    return FrameKey{.area = area,
                    .version_text = std::string(version),
                    .colors = colors,
                    .theme = theme,
                    .data = state.versions(),
                    .view = state.view(),
                    .feed_line = std::move(feed_line),
                    .marked = std::move(marked)};
}

Status draw_frame(term::Terminal& terminal, const SharedState& state, std::string_view version) {
    FrameMemo fresh;
    return draw_frame(terminal, state, version, fresh);
}

Status draw_frame(term::Terminal& terminal, const SharedState& state, std::string_view version, FrameMemo& memo,
                  const FrameInputs& inputs) {
    Result<term::Buffer*> frame = terminal.begin_frame();
    if (!frame) return with_kind(ErrorKind::terminal_failed, frame.error());
    FrameKey key;
    {
        Result<StateGuard> guard = lock_state(state);
        if (!guard) return guard.error();  // the lock's own: broken_state
        const AppState& app = **guard;
        std::optional<std::string> feed_line =
            inputs.notice ? inputs.notice : frame_feed_line(inputs.health, app, (*frame)->area(), FeedClock::now());
        std::vector<std::string> marked;
        if (app.tab < inputs.marks.size()) marked = inputs.marks[app.tab];
        key = frame_key(app, (*frame)->area(), version, terminal.color_depth(), std::move(feed_line), std::move(marked),
                        inputs.theme);
        // The terminal shows this frame already; the blanked buffer is
        // simply not written.
        if (memo.last_written == key) return {};
        compose_frame(**frame, app, version, key.feed_line, key.marked, inputs.theme);
        if (inputs.on_composed) inputs.on_composed(app);
    }  // released here: slow terminal output never holds up the feed

    memo.last_written.reset();
    if (Status written = terminal.end_frame(); !written) return with_kind(ErrorKind::terminal_failed, written.error());
    memo.last_written = std::move(key);
    ++memo.frames_written;
    return {};
}

}  // namespace qw::ui
