// Alerts from sequences of views: entering, leaving and coming back within
// and after the repeat time, a new connection's snapshot, a search, ties at
// the N-th place; the marks and when they wear off; the text the screen makes
// of an alert's facts; the rule's syntax. The loop's frame step with alerts
// on a real pseudo-terminal is tests/app's (frame_step_test).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alerts.hpp"
#include "ui.hpp"

namespace {

using namespace std::chrono_literals;
using qw::SymbolRow;
using qw::alerts::AlertClock;
using qw::alerts::AlertTracker;

// The notification's text, as the frame step has the screen make it.
std::string text_of(const qw::alerts::Alert& alert) {
    return qw::ui::alert_text(alert.sym, alert.place, alert.view_name, alert.chg, alert.hodc);
}

// The tab that "hod" parses to (see RuleSyntax); places on it tie by `hodc`.
constexpr std::size_t HOD_TAB = 5;

// Just what a case varies; run() fills in the other fields with the same values for every row.
struct Row {
    const char* sym;
    std::uint32_t hodc;
};

// One view of the HOD tab, in its order, and the alerts it should raise.
struct Step {
    // Counted from the start of the case, not from the step before.
    int second;
    std::vector<Row> view;
    std::vector<std::string> alerts;  // "SYM#place"
    // Stands for the connection: a step with another number is a new connection's first view,
    // which raises nothing.
    std::uint64_t epoch = 1;
    bool searching = false;
};

// Feeds one view to the tracker and gives its alerts in the "SYM#place" form of the table. The
// tracker carries what earlier steps left in it, so the steps of a case must run in order.
std::vector<std::string> run(AlertTracker& tracker, const Step& step, AlertClock::time_point start) {
    std::vector<SymbolRow> rows;
    for (const Row& r : step.view) {
        SymbolRow row;
        row.sym = r.sym;
        row.last = 1;
        row.chg = 1.5;
        row.hodc = r.hodc;
        rows.push_back(row);
    }
    // Pointers are taken only once `rows` is complete, because a push_back that reallocates would
    // leave earlier ones dangling.
    std::vector<const SymbolRow*> refs;
    for (const SymbolRow& row : rows) refs.push_back(&row);
    std::vector<std::string> got;
    for (const auto& alert :
         qw::alerts::update_alerts(tracker, refs, step.searching, start + std::chrono::seconds(step.second), step.epoch)
             .alerts) {
        got.push_back(alert.sym + "#" + std::to_string(alert.place));
    }
    return got;
}

TEST(Alerts, SequencesOfViews) {
    // The repeat time is tested at its edge. C alerts at second 1: back at second 60, 59 s later,
    // it is silent, while at second 61, a full 60 s later, it alerts again. B's alert at second 2
    // is its first, since it was only part of the scene before. In the tie case D rises to 4, the
    // value in second place, and so enters as #2 from the fourth row.
    const struct {
        const char* name;
        std::size_t top;
        std::vector<Step> steps;
    } cases[] = {
        {"the first view of a connection only sets the scene",
         2,
         {{0, {{"A", 5}, {"B", 4}, {"C", 3}}, {}}, {1, {{"A", 5}, {"B", 4}, {"C", 3}}, {}}}},
        {"entering the top N",
         2,
         {{0, {{"A", 5}, {"B", 4}, {"C", 3}}, {}}, {1, {{"C", 6}, {"A", 5}, {"B", 4}}, {"C#1"}}}},
        {"moving up inside the top N is no entry",
         3,
         {{0, {{"A", 5}, {"B", 4}, {"C", 3}}, {}}, {1, {{"C", 6}, {"A", 5}, {"B", 4}}, {}}}},
        {"leaving and coming back within 60 s: once",
         2,
         {{0, {{"A", 5}, {"B", 4}, {"C", 3}}, {}},
          {1, {{"C", 6}, {"A", 5}, {"B", 4}}, {"C#1"}},
          {2, {{"A", 5}, {"B", 4}, {"C", 3}}, {"B#2"}},
          {60, {{"A", 5}, {"C", 5}, {"B", 4}}, {}}}},
        {"coming back after 60 s: again",
         2,
         {{0, {{"A", 5}, {"B", 4}, {"C", 3}}, {}},
          {1, {{"C", 6}, {"A", 5}, {"B", 4}}, {"C#1"}},
          {2, {{"A", 5}, {"B", 4}, {"C", 3}}, {"B#2"}},
          {61, {{"A", 7}, {"C", 6}, {"B", 4}}, {"C#2"}}}},
        {"a new connection's snapshot: everything is new, nothing is said",
         2,
         {{0, {{"A", 5}, {"B", 4}}, {}},
          {1, {{"D", 9}, {"E", 8}, {"A", 1}}, {}, 2},
          {2, {{"F", 10}, {"D", 9}, {"E", 8}}, {"F#1"}, 2}}},
        {"no alerts while a search filters, and none for what it hid",
         2,
         {{0, {{"A", 5}, {"B", 4}}, {}},
          {1, {{"G", 11}}, {}, 1, true},
          {2, {{"G", 11}, {"A", 5}, {"B", 4}}, {}},
          {3, {{"H", 12}, {"G", 11}, {"A", 5}}, {"H#1"}}}},
        {"ties at the N-th place are in, whatever their order",
         2,
         {{0, {{"A", 5}, {"B", 4}, {"C", 4}, {"D", 3}}, {}},
          {1, {{"A", 5}, {"C", 4}, {"B", 4}, {"D", 3}}, {}},
          {2, {{"A", 5}, {"C", 4}, {"B", 4}, {"D", 4}}, {"D#2"}},
          {3, {{"E", 6}, {"A", 5}, {"C", 4}, {"D", 4}, {"B", 4}}, {"E#1"}}}},
        {"an empty view, then rows", 1, {{0, {}, {}}, {1, {{"A", 1}}, {"A#1"}}}},
    };
    for (const auto& c : cases) {
        // A fresh tracker for each case, kept through its steps, so no case sees another's scene
        // or repeat times.
        AlertTracker tracker;
        tracker.rule = {HOD_TAB, c.top};
        // Every step's time is this one plus an offset, so a minute passes without any waiting.
        const auto start = AlertClock::now();
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(run(tracker, c.steps[i], start), c.steps[i].alerts) << c.name << ", view " << i;
        }
    }
}

TEST(Alerts, TextMarkAndWhenItWearsOff) {
    AlertTracker tracker;
    tracker.rule = {HOD_TAB, 5};
    SymbolRow a, b;
    a.sym = "AAA", a.last = 1, a.chg = 3, a.hodc = 2;
    b.sym = "ABCD", b.last = 2, b.chg = 12.3, b.hodc = 4;
    const auto t0 = AlertClock::now();
    std::vector<const SymbolRow*> first = {&a};
    // The scene raises no alert and sets no mark, so there is no later moment at which the screen
    // would have to change.
    EXPECT_FALSE(qw::alerts::update_alerts(tracker, first, false, t0, 1).next_change);

    std::vector<const SymbolRow*> second = {&b, &a};
    b.hodc = 4, a.hodc = 4;  // a tie: both are #1
    const auto step = qw::alerts::update_alerts(tracker, second, false, t0 + 1s, 1);
    // AAA shares the first place but was in the view before, so only ABCD enters.
    ASSERT_EQ(step.alerts.size(), 1u);
    EXPECT_EQ(text_of(step.alerts[0]), "quotewall: ABCD #1 in HOD (+12.3%, 4x HOD)");
    // The mark is set at 1 s and lasts 10 s; `next_change` is the moment it ends.
    EXPECT_EQ(step.next_change, t0 + 11s);
    EXPECT_TRUE(qw::alerts::is_marked(tracker, "ABCD", t0 + 10s));
    EXPECT_FALSE(qw::alerts::is_marked(tracker, "AAA", t0 + 10s));
    // The end is exclusive: the mark still shows at 10 s and is gone at exactly 11 s.
    EXPECT_FALSE(qw::alerts::is_marked(tracker, "ABCD", t0 + 11s));

    // The same view again at the moment the mark ends: nobody enters, and no mark is left to wait
    // for.
    const auto later = qw::alerts::update_alerts(tracker, second, false, t0 + 11s, 1);
    EXPECT_TRUE(later.alerts.empty());
    EXPECT_FALSE(later.next_change);
}

TEST(Alerts, TextWithoutHighOfDayBreaks) {
    AlertTracker tracker;
    tracker.rule = {1, 5};  // Gainers
    SymbolRow a;
    a.sym = "XY", a.last = 1, a.chg = 7.26;
    const auto t0 = AlertClock::now();
    // An empty view is a scene too. Without it the next view would be the first one and raise
    // nothing.
    qw::alerts::update_alerts(tracker, {}, false, t0, 1);
    std::vector<const SymbolRow*> view = {&a};
    const auto step = qw::alerts::update_alerts(tracker, view, false, t0, 1);
    ASSERT_EQ(step.alerts.size(), 1u);
    // `hodc` was left at its default, so the text drops the "x HOD" part; 7.26 is rounded to one
    // decimal.
    EXPECT_EQ(text_of(step.alerts[0]), "quotewall: XY #1 in Gainers (+7.3%)");
}

TEST(Alerts, RuleSyntax) {
    // A name without a number gets a top of 5, and case doesn't matter.
    const struct {
        const char* text;
        std::size_t tab, top;
    } good[] = {{"hod:5", 5, 5},    {"gainers", 1, 5}, {"gainers:10", 1, 10}, {"vol/min:3", 6, 3},
                {"volume:1", 0, 1}, {"HOD:2", 5, 2},   {"all:50", 7, 50}};
    for (const auto& c : good) {
        auto rule = qw::alerts::parse_alert_rule(c.text);
        ASSERT_TRUE(rule) << c.text << ": " << rule.error().message;
        EXPECT_EQ(*rule, (qw::alerts::AlertRule{c.tab, c.top})) << c.text;
    }
    // The number must be a positive one that fits, and it follows the name: zero, a sign, letters,
    // nothing after the colon and "6:hod" are all refused.
    for (const char* bad : {"", "ah", "hod:", "hod:0", "hod:x", "hod:-1", "hods", "6:hod", "hod:99999999999"}) {
        EXPECT_FALSE(qw::alerts::parse_alert_rule(bad)) << bad;
    }
}

}  // namespace

namespace qw::alerts {
namespace {

using namespace std::chrono_literals;

// `rows` is the inside of the array: row objects already joined by commas, or a single one.
std::string feed(const std::string& type, const std::string& rows) {
    return R"({"type":")" + type + R"(","symbols":[)" + rows + "]}";
}

// A rule on a scan's tab over the state's own view of it: the scan's filter
// and sort, its name in the text, ties by its sort's field.
TEST(AlertsOnScans, TheScansViewAndName) {
    // Only the ticker and `chg` vary. As `hodc` is 1 everywhere, places that differ must come from
    // the scan's own sort field.
    const auto row = [](const std::string& sym, double chg) {
        return R"({"sym":")" + sym + R"(","last":2,"chg":)" + std::to_string(chg) +
            R"(,"vol":1,"hod":2,"hodc":1,"dvol":1,"tc":1,"vpm":1})";
    };
    // With AAA at 9, BBB at 7 and CCC at 1, the filter keeps CCC out of the first view, so its
    // later rise to 9 is an entry.
    Result<Filter, FilterError> filter = parse_filter("chg > 5");
    Result<SortChoice> sort = parse_sort("chg desc");
    ASSERT_TRUE(filter && sort);
    TabSetup setup;
    setup.scans.push_back({"Movers", *filter, *sort, {}});
    SharedState shared = make_shared_state(50, setup);
    ASSERT_TRUE(
        apply_feed_message(shared, feed("snapshot", row("AAA", 9) + "," + row("BBB", 7) + "," + row("CCC", 1))).ok());
    Result<AlertRule> rule = parse_alert_rule("movers:2", setup.scans);
    ASSERT_TRUE(rule);
    const AlertRule rules[] = {*rule};
    AlertWatch watch = make_alert_watch(rules);
    // The guard lives until the lambda returns, so the lock covers just the copying; raise_alerts
    // then works on the copies without it.
    const auto views_now = [&] {
        auto guard = lock_state(shared);
        return copy_alert_views(watch, **guard);
    };
    const auto t0 = AlertClock::now();
    EXPECT_TRUE(raise_alerts(watch, views_now(), t0).empty()) << "the first snapshot is the scene";

    // CCC enters the scan at the top, tied with AAA: they share the first place.
    ASSERT_TRUE(apply_feed_message(shared, feed("update", row("CCC", 9))).ok());
    const std::vector<Alert> raised = raise_alerts(watch, views_now(), t0 + 1s);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].tab, FIRST_SCAN_TAB);
    EXPECT_EQ(raised[0].sym, "CCC");
    EXPECT_EQ(raised[0].place, 1u);
    // rfind from position 0 can match only at the start, so this checks the beginning of the text
    // and leaves open what follows the percentage.
    EXPECT_EQ(text_of(raised[0]).rfind("quotewall: CCC #1 in Movers (+9.0%", 0), 0u) << text_of(raised[0]);
    EXPECT_EQ(marked_symbols(watch, FIRST_SCAN_TAB, t0 + 2s), std::vector<std::string>{"CCC"});
}

}  // namespace
}  // namespace qw::alerts

namespace {

// A scan's name selects its tab and names it in the text; its sort tells ties.
TEST(Alerts, ScanRules) {
    std::vector<qw::ScanSpec> scans(2);
    scans[0].name = "Runners", scans[0].sort = {qw::FieldId::Rvol, true};
    scans[1].name = "Gap Downs", scans[1].sort = {qw::FieldId::Gap, false};
    const auto rule = qw::alerts::parse_alert_rule("runners:2", scans);
    ASSERT_TRUE(rule) << rule.error().message;
    EXPECT_EQ(rule->tab, qw::FIRST_SCAN_TAB);
    EXPECT_EQ(rule->top, 2u);
    // Names match without regard to case, spaces included, and the second scan gets the tab after
    // the first one's.
    EXPECT_EQ(qw::alerts::parse_alert_rule("GAP DOWNS", scans)->tab, qw::FIRST_SCAN_TAB + 1);
    EXPECT_EQ(qw::alerts::parse_alert_rule("hod", scans)->tab, HOD_TAB);
    // A name must match in full: "runner" isn't taken for "Runners". The error lists the scans'
    // names in lower case after the built-in tabs.
    const auto unknown = qw::alerts::parse_alert_rule("runner", scans);
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().message.find(", all, runners, gap downs)"), std::string::npos) << unknown.error().message;
    EXPECT_FALSE(qw::alerts::parse_alert_rule("runners"));  // without the scans

    // Three rows, the 2nd and 3rd tied on rvol: both are in the top 2 and share #2.
    SymbolRow a, b, c;
    // `chg` differs in all three rows, so the tie can only come from `rvol`, the scan's sort
    // field.
    a.sym = "A", a.last = 1, a.chg = 20, a.rvol = 9;
    b.sym = "B", b.last = 1, b.chg = 15, b.rvol = 6;
    c.sym = "C", c.last = 1, c.chg = 12, c.rvol = 6;
    std::vector<const SymbolRow*> view = {&a, &b, &c};
    // A top of 2 reaches three rows here: 9 is first, and both rows with 6 share second place.
    EXPECT_EQ(qw::alerts::alert_rows_in(*rule, view), 3u);
    AlertTracker tracker;
    tracker.rule = *rule;
    const auto t0 = AlertClock::now();
    // Sets an empty scene, so all three rows of the next view count as entering.
    qw::alerts::update_alerts(tracker, {}, false, t0, 1);
    const auto step = qw::alerts::update_alerts(tracker, view, false, t0, 1);
    ASSERT_EQ(step.alerts.size(), 3u);
    // C stands third in the view, yet the text gives the place it shares with B.
    EXPECT_EQ(text_of(step.alerts[2]), "quotewall: C #2 in Runners (+12.0%)");
}

}  // namespace
