// One frame on the terminal: size sync, composition under one hold of the
// state lock, then output of the changed cells after the lock is released.
// With alert rules, the alerts are worked out after the release too, and
// written after the frame. A frame equal to the last one written is not
// composed at all.
#include "ui.hpp"

#include <utility>

namespace qw::ui {

namespace {

// The rows an alert rule needs from one view: its top N and the rows tied
// with the N-th, copied, so that they outlive the lock.
std::vector<SymbolRow> top_rows(std::span<const SymbolRow* const> view, const AlertRule& rule) {
    std::vector<SymbolRow> rows;
    const std::size_t keep = alert_rows_in(rule, view);
    rows.reserve(keep);
    for (std::size_t i = 0; i < keep; ++i) rows.push_back(*view[i]);
    return rows;
}

}  // namespace

FrameKey frame_key(const AppState& state, term::Rect area, std::string_view version, term::ColorDepth colors,
                   std::optional<std::string> feed_line, std::vector<std::string> marked, const Theme& theme) {
    FrameKey key;
    key.area = area;
    key.version_text = version;
    key.colors = colors;
    key.theme = theme;
    key.symbols_version = state.symbols.version();
    key.ah_version = state.ah_version;
    key.connected = state.connected;
    key.tab = state.tab;
    key.scroll = state.scroll;
    key.search = state.search;
    key.search_mode = state.search_mode;
    key.max_rows = state.max_rows;
    key.feed_line = std::move(feed_line);
    key.marked = std::move(marked);
    return key;
}

FrameStatus draw_frame(term::Terminal& terminal, const SharedState& state, std::string_view version) {
    FrameMemo fresh;
    return draw_frame(terminal, state, version, fresh);
}

FrameStatus draw_frame(term::Terminal& terminal, const SharedState& state, std::string_view version, FrameMemo& memo,
                       AlertWatch* alerts, AlertClock::time_point now, const Theme& theme) {
    const bool alerting = alerts != nullptr && !alerts->trackers.empty();
    Result<term::Buffer*> frame = terminal.begin_frame();
    if (!frame) return FrameError{FrameError::Kind::Terminal, frame.error().message};
    FrameKey key;
    std::vector<std::vector<SymbolRow>> views;  // one a rule, when alerting
    bool searching = false;
    std::uint64_t epoch = 0;
    {
        Result<StateGuard> guard = lock_state(state);
        if (!guard) return FrameError{FrameError::Kind::BrokenState, guard.error().message};
        const AppState& app = **guard;
        std::optional<std::string> feed_line = frame_feed_line(*state, app, (*frame)->area(), FeedClock::now());
        std::vector<std::string> marked;
        if (alerting) marked = marked_symbols(*alerts, app.tab, now);
        key = frame_key(app, (*frame)->area(), version, terminal.color_depth(), feed_line, marked, theme);
        // The terminal shows this frame already; the blanked buffer is
        // simply not written. Every view the alerts read is as it was then.
        if (memo.last_written == key) return {};
        compose_frame(**frame, app, version, feed_line, marked, theme);
        if (alerting) {
            searching = !app.search.empty();
            epoch = app.snapshots;
            if (!searching) {
                views.reserve(alerts->trackers.size());
                for (const AlertTracker& tracker : alerts->trackers)
                    views.push_back(top_rows(tab_row_refs(app, tracker.rule.tab), tracker.rule));
            }
        }
    }  // released here: slow terminal output never holds up the feed

    std::vector<Alert> raised;
    if (alerting) {
        alerts->next_change.reset();
        for (std::size_t i = 0; i < alerts->trackers.size(); ++i) {
            std::vector<const SymbolRow*> refs;
            if (!searching) {
                refs.reserve(views[i].size());
                for (const SymbolRow& row : views[i]) refs.push_back(&row);
            }
            AlertStep step = update_alerts(alerts->trackers[i], refs, searching, now, epoch);
            if (step.next_change && (!alerts->next_change || *step.next_change < *alerts->next_change))
                alerts->next_change = step.next_change;
            for (Alert& alert : step.alerts) raised.push_back(std::move(alert));
        }
        alerts->alerts_raised += raised.size();
    }

    memo.last_written.reset();
    if (Status written = terminal.end_frame(); !written) {
        return FrameError{FrameError::Kind::Terminal, written.error().message};
    }
    memo.last_written = std::move(key);
    for (const Alert& alert : raised) {
        if (Status written = terminal.write_bytes(alert_bytes(alert)); !written)
            return FrameError{FrameError::Kind::Terminal, written.error().message};
    }
    return {};
}

}  // namespace qw::ui
