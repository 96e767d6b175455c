// alerts: --alert TAB[:N], a symbol that enters the top N of a tab's view.
// It owns the rules and their syntax, what each rule remembers between views
// (the watch and its trackers), working out which alerts a view raises and
// which symbols stay marked, and the bytes of a notification. It is one of
// the consumers of the loop's frame step (the app's frame_step.hpp): the rows
// of each rule's tab are copied under the lock hold that composed a frame,
// worked out after the lock is released, and the alerts written after the
// frame; the frame draws the marks it is given. An alert carries its facts;
// the text they make is the screen's (ui::alert_text). Built on the market's
// views.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "market.hpp"

namespace qw::alerts {

using AlertClock = std::chrono::steady_clock;
inline constexpr std::size_t ALERT_TOP_DEFAULT = 5;
inline constexpr std::chrono::seconds ALERT_MARK{10};    // how long the symbol stays marked in the table
inline constexpr std::chrono::seconds ALERT_REPEAT{60};  // at most one alert per symbol and tab this often

struct AlertRule {
    std::size_t tab = 0;  // 0..7, or FIRST_SCAN_TAB + i for scan i
    std::size_t top = ALERT_TOP_DEFAULT;
    std::string scan = {};      // the scan's name, when `tab` is a scan's
    SortChoice scan_sort = {};  // and its order, which tells ties apart

    bool operator==(const AlertRule&) const = default;
};

// "hod", "gainers:10", "runners:3": a tab's name as the tab bar shows it, or
// one of `scans`' names, in any case, and an optional count of 1 or more.
Result<AlertRule> parse_alert_rule(std::string_view text, std::span<const ScanSpec> scans = {});

// What an alert says, as facts: ui::alert_text makes its text from them.
struct Alert {
    std::size_t tab = 0;
    std::string sym;
    std::size_t place = 0;  // from 1
    std::string view_name;  // the tab's name ("HOD"), or the scan's
    std::optional<double> chg;
    std::uint32_t hodc = 0;

    bool operator==(const Alert&) const = default;
};

struct AlertMark {
    std::string sym;
    AlertClock::time_point until;
};

// What one rule remembers between views.
struct AlertTracker {
    AlertRule rule;
    std::uint64_t epoch = 0;       // the connection the last view came from
    bool primed = false;           // a view of this connection, without a search, has been seen
    std::vector<std::string> top;  // the symbols in the top N then
    std::unordered_map<std::string, AlertClock::time_point> last_alert;
    std::vector<AlertMark> marks;
};

struct AlertStep {
    std::vector<Alert> alerts;
    // When a mark wears off: a frame that looks unchanged must still be
    // drawn again then.
    std::optional<AlertClock::time_point> next_change;
};

// Takes the rows of the rule's tab as the view gives them (filtered,
// searched, sorted, cut). `epoch` changes with every snapshot the feed
// sends (a new connection starts with one, where every symbol is "new"):
// the first view after it only sets the scene. A symbol tied with the N-th row
// counts as in. No alerts while `searching`.
AlertStep update_alerts(AlertTracker& tracker, std::span<const SymbolRow* const> rows, bool searching,
                        AlertClock::time_point now, std::uint64_t epoch);

// How many of a view's first rows count as its top N: N, and the rows tied
// with the N-th.
std::size_t alert_rows_in(const AlertRule& rule, std::span<const SymbolRow* const> rows);

bool is_marked(const AlertTracker& tracker, std::string_view sym, AlertClock::time_point now);

// What the loop keeps for the --alert rules between frames: one tracker a
// rule. Empty without --alert, and then a frame does no alert work at all.
struct AlertWatch {
    std::vector<AlertTracker> trackers;
    // When the next mark wears off (none when nothing is marked): a frame
    // cache must compose again then, and after every frame that raised an
    // alert, since its marks show from the next frame on.
    std::optional<AlertClock::time_point> next_change;
    std::uint64_t alerts_raised = 0;  // in all; a change means new marks
};

AlertWatch make_alert_watch(std::span<const AlertRule> rules);

// The symbols of `tab` marked at `now`.
std::vector<std::string> marked_symbols(const AlertWatch& watch, std::size_t tab, AlertClock::time_point now);

// The bytes one alert writes to the terminal: a bell and the notification
// with `text`.
std::string alert_bytes(std::string_view text);

// What one composed frame's state gave the rules, copied under its hold of
// the lock so that it outlives it: each rule's top rows (the top N and the
// rows tied with the N-th), none while a search narrows the views.
struct AlertViews {
    bool searching = false;
    std::uint64_t epoch = 0;                   // the state's snapshot count
    std::vector<std::vector<SymbolRow>> rows;  // one list a rule
};

// Under the lock: what the rules of `watch` need from `state`.
AlertViews copy_alert_views(const AlertWatch& watch, const AppState& state);

// After the lock is released: the views given to every rule; the alerts they
// raise, each once, in the order of the rules.
std::vector<Alert> raise_alerts(AlertWatch& watch, const AlertViews& views, AlertClock::time_point now);

}  // namespace qw::alerts
