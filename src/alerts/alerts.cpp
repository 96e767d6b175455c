// Alerts: a symbol that breaks into the top N of a tab's view. Working out
// the alerts is pure: it sees the rows the frame already selected, the time
// and the connection epoch, and says which alerts to raise and which symbols
// to mark; the loop's frame step rings the terminal and hands the marks to
// the frame.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "alerts.hpp"

namespace qw::alerts {

using ui::tab_name;

namespace {

// The key a tab sorts by, as one comparable number (absolute where the tab
// compares absolute values). The symbol tab has none: its order is by name.
std::optional<double> sort_key(const TabSpec& spec, const SymbolRow& row) {
    const auto value = [&](std::optional<double> x) {
        const double v = x.value_or(0);
        return spec.absolute ? std::fabs(v) : v;
    };
    switch (spec.sort_key) {
    case SortKey::Volume: return static_cast<double>(row.vol);
    case SortKey::Change: return value(row.chg);
    case SortKey::Gap: return value(row.gap);
    case SortKey::Activity: return static_cast<double>(row.tc);
    case SortKey::HodCount: return static_cast<double>(row.hodc);
    case SortKey::VolumePerMinute: return static_cast<double>(row.vpm);
    case SortKey::Symbol: return std::nullopt;
    }
    return std::nullopt;
}

// The key that rows share a place by: the built-in tab's sort key. A scan's
// rows have a place each.
std::optional<double> tie_key(std::size_t tab, const SymbolRow& row) {
    if (tab >= TABS.size()) return std::nullopt;
    return sort_key(TABS[tab], row);
}

std::string alert_text(std::string_view tab, const SymbolRow& row, std::size_t place) {
    std::string text = "quotewall: " + row.sym + " #" + std::to_string(place) + " in " + std::string(tab) + " (" +
        ui::format_percent(row.chg);
    if (row.hodc > 0) text += ", " + std::to_string(row.hodc) + "x HOD";
    return text + ")";
}

}  // namespace

Result<AlertRule> parse_alert_rule(std::string_view text) {
    const std::size_t colon = text.find(':');
    const std::string name = to_lower(text.substr(0, colon));
    AlertRule rule;
    bool found = false;
    for (std::size_t i = 0; i < TABS.size(); ++i) {
        if (to_lower(tab_name(i)) == name) {
            rule.tab = i;
            found = true;
        }
    }
    if (!found) {
        std::string names;
        for (std::size_t i = 0; i < TABS.size(); ++i) names += (i ? ", " : "") + to_lower(tab_name(i));
        return Error{"unknown tab \"" + std::string(name) + "\" (one of " + names + ")"};
    }
    if (colon != std::string_view::npos) {
        const std::string_view digits = text.substr(colon + 1);
        std::size_t top = 0;
        for (char c : digits) {
            if (c < '0' || c > '9' || top > 1'000'000) return Error{"the count after the colon must be 1 or more"};
            top = top * 10 + static_cast<std::size_t>(c - '0');
        }
        if (digits.empty() || top == 0) return Error{"the count after the colon must be 1 or more"};
        rule.top = top;
    }
    return rule;
}

std::size_t alert_rows_in(const AlertRule& rule, std::span<const SymbolRow* const> rows) {
    // The top N, and every row tied with the N-th: the order among equal keys
    // is the map's, which changes by itself.
    std::size_t in = std::min(rule.top, rows.size());
    if (in > 0) {
        const std::optional<double> last = tie_key(rule.tab, *rows[in - 1]);
        while (last && in < rows.size() && tie_key(rule.tab, *rows[in]) == last) ++in;
    }
    return in;
}

AlertStep update_alerts(AlertTracker& tracker, std::span<const SymbolRow* const> rows, bool searching,
                        AlertClock::time_point now, std::uint64_t epoch) {
    AlertStep step;
    // Marks and the repeat guard wear off with time, whatever the view.
    std::erase_if(tracker.marks, [&](const AlertMark& m) { return m.until <= now; });
    std::erase_if(tracker.last_alert, [&](const auto& entry) { return entry.second + ALERT_REPEAT <= now; });

    // A search narrows the view, so places in it mean nothing: no alerts,
    // and the next view without one starts afresh.
    if (searching || epoch != tracker.epoch) {
        tracker.epoch = epoch;
        tracker.primed = false;
        tracker.top.clear();
    }
    if (!searching) {
        const std::size_t tab = tracker.rule.tab;
        std::string name = tracker.name;
        if (name.empty()) name = tab < TABS.size() ? std::string(tab_name(tab)) : "scan";
        const std::size_t in = alert_rows_in(tracker.rule, rows);
        std::vector<std::string> top;
        top.reserve(in);
        std::size_t place = 0;  // rows with equal keys share their place
        for (std::size_t i = 0; i < in; ++i) {
            const SymbolRow& row = *rows[i];
            if (i == 0 || !tie_key(tab, row) || tie_key(tab, row) != tie_key(tab, *rows[i - 1])) place = i + 1;
            top.push_back(row.sym);
            if (!tracker.primed || std::find(tracker.top.begin(), tracker.top.end(), row.sym) != tracker.top.end())
                continue;
            if (tracker.last_alert.contains(row.sym)) continue;
            tracker.last_alert.emplace(row.sym, now);
            step.alerts.push_back({tab, row.sym, place, alert_text(name, row, place)});
            std::erase_if(tracker.marks, [&](const AlertMark& m) { return m.sym == row.sym; });
            tracker.marks.push_back({row.sym, now + ALERT_MARK});
        }
        tracker.top = std::move(top);
        tracker.primed = true;
    }
    for (const AlertMark& m : tracker.marks) {
        if (!step.next_change || m.until < *step.next_change) step.next_change = m.until;
    }
    return step;
}

bool is_marked(const AlertTracker& tracker, std::string_view sym, AlertClock::time_point now) {
    return std::any_of(tracker.marks.begin(), tracker.marks.end(),
                       [&](const AlertMark& m) { return m.sym == sym && now < m.until; });
}

AlertWatch make_alert_watch(std::span<const AlertRule> rules, const TabSetup& setup) {
    AlertWatch watch;
    for (const AlertRule& rule : rules) {
        watch.trackers.emplace_back();
        watch.trackers.back().rule = rule;
        if (rule.tab >= FIRST_SCAN_TAB && rule.tab - FIRST_SCAN_TAB < setup.scans.size())
            watch.trackers.back().name = setup.scans[rule.tab - FIRST_SCAN_TAB].name;
    }
    return watch;
}

std::vector<std::string> marked_symbols(const AlertWatch& watch, std::size_t tab, AlertClock::time_point now) {
    std::vector<std::string> marked;
    for (const AlertTracker& tracker : watch.trackers) {
        if (tracker.rule.tab != tab) continue;
        for (const AlertMark& m : tracker.marks)
            if (now < m.until) marked.push_back(m.sym);
    }
    return marked;
}

std::string alert_bytes(const Alert& alert) {
    return std::string(term::BELL) + term::notification_bytes("quotewall", alert.text);
}

AlertViews copy_alert_views(const AlertWatch& watch, const AppState& state) {
    AlertViews views;
    views.searching = !state.search.empty();
    views.epoch = state.snapshots;
    if (views.searching) return views;
    views.rows.reserve(watch.trackers.size());
    for (const AlertTracker& tracker : watch.trackers) {
        const std::vector<const SymbolRow*> view = tab_row_refs(state, tracker.rule.tab);
        const std::size_t keep = alert_rows_in(tracker.rule, view);
        std::vector<SymbolRow>& rows = views.rows.emplace_back();
        rows.reserve(keep);
        for (std::size_t i = 0; i < keep; ++i) rows.push_back(*view[i]);
    }
    return views;
}

std::vector<Alert> raise_alerts(AlertWatch& watch, const AlertViews& views, AlertClock::time_point now) {
    std::vector<Alert> raised;
    watch.next_change.reset();
    for (std::size_t i = 0; i < watch.trackers.size(); ++i) {
        std::vector<const SymbolRow*> refs;
        if (!views.searching) {
            refs.reserve(views.rows[i].size());
            for (const SymbolRow& row : views.rows[i]) refs.push_back(&row);
        }
        AlertStep step = update_alerts(watch.trackers[i], refs, views.searching, now, views.epoch);
        if (step.next_change && (!watch.next_change || *step.next_change < *watch.next_change))
            watch.next_change = step.next_change;
        for (Alert& alert : step.alerts) raised.push_back(std::move(alert));
    }
    watch.alerts_raised += raised.size();
    return raised;
}

ui::FrameStatus draw_frame(term::Terminal& terminal, const SharedState& state, std::string_view version,
                           ui::FrameMemo& memo, AlertWatch& watch, AlertClock::time_point now, const FeedHealth* health,
                           const ui::Theme& theme) {
    ui::FrameInputs inputs;
    inputs.health = health;
    inputs.theme = theme;
    if (watch.trackers.empty()) return ui::draw_frame(terminal, state, version, memo, inputs);

    // By tab, up to the last tab a rule watches (a scan's beyond the eight).
    std::size_t tabs = TABS.size();
    for (const AlertTracker& tracker : watch.trackers) tabs = std::max(tabs, tracker.rule.tab + 1);
    std::vector<std::vector<std::string>> marks(tabs);
    for (std::size_t tab = 0; tab < marks.size(); ++tab) marks[tab] = marked_symbols(watch, tab, now);
    inputs.marks = marks;
    std::optional<AlertViews> views;
    inputs.on_composed = [&](const AppState& app) { views = copy_alert_views(watch, app); };
    if (ui::FrameStatus drawn = ui::draw_frame(terminal, state, version, memo, inputs); !drawn) return drawn;
    if (!views) return {};
    for (const Alert& alert : raise_alerts(watch, *views, now)) {
        if (Status written = terminal.write_bytes(alert_bytes(alert)); !written)
            return ui::FrameError{ui::FrameError::Kind::Terminal, written.error().message};
    }
    return {};
}

}  // namespace qw::alerts
