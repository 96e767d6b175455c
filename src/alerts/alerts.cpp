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
#include "term.hpp"

namespace qw::alerts {

namespace {

// The key a rule's tab sorts by, as one comparable number: its scan's field,
// or its built-in tab's as the tab's column holds it (an absent change or gap
// is 0 there), by size where the tab says so. None for texts, and for absent
// values in a scan's order, which are never tied.
std::optional<double> sort_key(const AlertRule& rule, const SymbolRow& row) {
    const bool builtin = rule.tab < TABS.size();
    const FieldId field = builtin ? TABS[rule.tab].sort : rule.scan_sort.field;
    if (is_text_field(field)) return std::nullopt;
    const std::optional<double> value = read_field(field, row).as_number();
    if (!builtin) return value;
    const double v = value.value_or(0);
    return TABS[rule.tab].absolute ? std::fabs(v) : v;
}

Alert alert_of(const AlertRule& rule, const SymbolRow& row, std::size_t place) {
    const std::string_view name = rule.tab < TABS.size() ? TABS[rule.tab].label : std::string_view(rule.scan);
    return {rule.tab, row.sym, place, std::string(name), row.chg, row.hodc};
}

}  // namespace

Result<AlertRule> parse_alert_rule(std::string_view text, std::span<const ScanSpec> scans) {
    const std::size_t colon = text.find(':');
    const std::string name = to_lower(text.substr(0, colon));
    // The tabs by the names every tab answers to; alerts follow the tabs of
    // symbols, not the after-hours list.
    ViewState view;
    if (!scans.empty()) view.setup = std::make_shared<const TabSetup>(TabSetup{{scans.begin(), scans.end()}, {}});
    const std::optional<std::size_t> tab = find_tab(view, name);
    AlertRule rule;
    if (!tab || tab_kind(view, *tab) == TabKind::AfterHours) {
        std::string names;
        for (const TabEntry& entry : tab_list(view))
            if (entry.kind != TabKind::AfterHours) names += (names.empty() ? "" : ", ") + to_lower(entry.name);
        return Error{"unknown tab \"" + std::string(name) + "\" (one of " + names + ")"};
    }
    rule.tab = *tab;
    if (const ScanSpec* scan = scan_of(view, *tab)) {
        rule.scan = scan->name;
        rule.scan_sort = scan->sort;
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
        const std::optional<double> last = sort_key(rule, *rows[in - 1]);
        while (last && in < rows.size() && sort_key(rule, *rows[in]) == last) ++in;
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
        const AlertRule& rule = tracker.rule;
        const std::size_t in = alert_rows_in(tracker.rule, rows);
        std::vector<std::string> top;
        top.reserve(in);
        std::size_t place = 0;  // rows with equal keys share their place
        for (std::size_t i = 0; i < in; ++i) {
            const SymbolRow& row = *rows[i];
            if (i == 0 || !sort_key(rule, row) || sort_key(rule, row) != sort_key(rule, *rows[i - 1])) place = i + 1;
            top.push_back(row.sym);
            if (!tracker.primed || std::find(tracker.top.begin(), tracker.top.end(), row.sym) != tracker.top.end())
                continue;
            if (tracker.last_alert.contains(row.sym)) continue;
            tracker.last_alert.emplace(row.sym, now);
            step.alerts.push_back(alert_of(rule, row, place));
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

AlertWatch make_alert_watch(std::span<const AlertRule> rules) {
    AlertWatch watch;
    for (const AlertRule& rule : rules) {
        watch.trackers.emplace_back();
        watch.trackers.back().rule = rule;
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

std::string alert_bytes(std::string_view text) {
    return std::string(term::BELL) + term::notification_bytes("quotewall", text);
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

}  // namespace qw::alerts
