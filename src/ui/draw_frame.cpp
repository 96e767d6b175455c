// One frame on the terminal: size sync, composition under one hold of the
// state lock, then output of the changed cells after the lock is released.
// With alert rules, the alerts are worked out after the release too, and
// written after the frame.
#include "ui.hpp"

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

FrameStatus draw_frame(term::Terminal& terminal, const SharedState& state, std::string_view version, AlertWatch* alerts,
                       AlertClock::time_point now) {
    const bool alerting = alerts != nullptr && !alerts->trackers.empty();
    Result<term::Buffer*> frame = terminal.begin_frame();
    if (!frame) return FrameError{FrameError::Kind::Terminal, frame.error().message};
    std::vector<std::vector<SymbolRow>> views;  // one a rule, when alerting
    bool searching = false;
    std::uint64_t epoch = 0;
    {
        Result<StateGuard> guard = lock_state(state);
        if (!guard) return FrameError{FrameError::Kind::BrokenState, guard.error().message};
        const AppState& app = **guard;
        const std::optional<std::string> feed_line = frame_feed_line(*state, app, (*frame)->area(), FeedClock::now());
        if (alerting) {
            const std::vector<std::string> marked = marked_symbols(*alerts, app.tab, now);
            compose_frame(**frame, app, version, feed_line, marked);
            searching = !app.search.empty();
            epoch = app.snapshots;
            if (!searching) {
                views.reserve(alerts->trackers.size());
                for (const AlertTracker& tracker : alerts->trackers)
                    views.push_back(top_rows(tab_row_refs(app, tracker.rule.tab), tracker.rule));
            }
        } else {
            compose_frame(**frame, app, version, feed_line);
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

    if (Status written = terminal.end_frame(); !written) {
        return FrameError{FrameError::Kind::Terminal, written.error().message};
    }
    for (const Alert& alert : raised) {
        if (Status written = terminal.write_bytes(alert_bytes(alert)); !written)
            return FrameError{FrameError::Kind::Terminal, written.error().message};
    }
    return {};
}

}  // namespace qw::ui
