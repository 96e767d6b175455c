// Alerts from sequences of views: entering, leaving and coming back within
// and after the repeat time, a new connection's snapshot, a search, ties at
// the N-th place; the marks and when they wear off; the rule's syntax.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui.hpp"

namespace {

using namespace std::chrono_literals;
using qw::SymbolRow;
using qw::ui::AlertClock;
using qw::ui::AlertTracker;

// Feeds ranked views to an AlertTracker through update_alerts and checks which symbols it reports,
// and at what place. The tracker carries what earlier views showed into the next call, so the
// steps of a case share one tracker and must run in order. Time is passed in as offsets from a
// start point, so a minute's wait costs nothing. The later tests cover the alert's text, how long
// its mark lasts and how a rule is parsed; the parser gives this same tab number for "hod".
constexpr std::size_t HOD_TAB = 5;

struct Row {
    const char* sym;
    std::uint32_t hodc;
};

// One view of the HOD tab, in its order, and the alerts it should raise.
struct Step {
    int second;
    std::vector<Row> view;
    std::vector<std::string> alerts;  // "SYM#place"
    // A value different from the previous view's means a new connection, whose first view is taken
    // as the baseline and raises nothing.
    std::uint64_t epoch = 1;
    // While true, no alerts are raised, and the first view afterwards is a new baseline: G, seen
    // during the search, is not reported when the search ends.
    bool searching = false;
};

// Turns one step into the call to update_alerts and writes each alert as "SYM#place". Only the
// symbol and hodc vary; the other values are the same for each row.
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
    // Pointers are taken only once rows is complete, since growing the vector could move its
    // elements and leave them dangling.
    std::vector<const SymbolRow*> refs;
    for (const SymbolRow& row : rows) refs.push_back(&row);
    std::vector<std::string> got;
    for (const auto& alert :
         qw::ui::update_alerts(tracker, refs, step.searching, start + std::chrono::seconds(step.second), step.epoch)
             .alerts) {
        got.push_back(alert.sym + "#" + std::to_string(alert.place));
    }
    return got;
}

TEST(Alerts, SequencesOfViews) {
    // The repeat time counts from a symbol's last alert. C is reported at second 1; its return at
    // second 60 is 59 s later and silent, while at second 61 the full 60 s have passed and it is
    // reported again. Tied symbols share the place of the first among them: with top 2 and counts
    // 5, 4, 4, 4, all three fours are at place 2. Once E enters with 6 they are at place 3 and
    // out.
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
        // A new tracker for each case, so no baseline or alert time leaks into the next.
        AlertTracker tracker;
        tracker.rule = {HOD_TAB, c.top};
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
    // The first view is the baseline: no alert, no mark, and so no moment at which the screen
    // would have to change.
    EXPECT_FALSE(qw::ui::update_alerts(tracker, first, false, t0, 1).next_change);

    std::vector<const SymbolRow*> second = {&b, &a};
    b.hodc = 4, a.hodc = 4;  // a tie: both are #1
    const auto step = qw::ui::update_alerts(tracker, second, false, t0 + 1s, 1);
    ASSERT_EQ(step.alerts.size(), 1u);
    EXPECT_EQ(step.alerts[0].text, "quotewall: ABCD #1 in HOD (+12.3%, 4x HOD)");
    // The mark lasts 10 s from the alert at t0 + 1s, and next_change tells when it ends. The end
    // is exclusive: still marked at t0 + 10s, gone at t0 + 11s.
    EXPECT_EQ(step.next_change, t0 + 11s);
    EXPECT_TRUE(qw::ui::is_marked(tracker, "ABCD", t0 + 10s));
    // AAA ties for first place but was already in the top before, so it gets neither alert nor
    // mark.
    EXPECT_FALSE(qw::ui::is_marked(tracker, "AAA", t0 + 10s));
    EXPECT_FALSE(qw::ui::is_marked(tracker, "ABCD", t0 + 11s));

    const auto later = qw::ui::update_alerts(tracker, second, false, t0 + 11s, 1);
    EXPECT_TRUE(later.alerts.empty());
    EXPECT_FALSE(later.next_change);
}

TEST(Alerts, TextWithoutHighOfDayBreaks) {
    AlertTracker tracker;
    tracker.rule = {1, 5};  // Gainers
    SymbolRow a;
    a.sym = "XY", a.last = 1, a.chg = 7.26;
    const auto t0 = AlertClock::now();
    // An empty view sets the baseline, so that XY counts as an entry in the next call.
    qw::ui::update_alerts(tracker, {}, false, t0, 1);
    std::vector<const SymbolRow*> view = {&a};
    const auto step = qw::ui::update_alerts(tracker, view, false, t0, 1);
    ASSERT_EQ(step.alerts.size(), 1u);
    // The change is rounded to one decimal, 7.26 to 7.3, and without a hodc value the HOD part is
    // left out.
    EXPECT_EQ(step.alerts[0].text, "quotewall: XY #1 in Gainers (+7.3%)");
}

TEST(Alerts, RuleSyntax) {
    // A name without a number takes 5 places, and the case of the name does not matter.
    const struct {
        const char* text;
        std::size_t tab, top;
    } good[] = {{"hod:5", 5, 5},    {"gainers", 1, 5}, {"gainers:10", 1, 10}, {"vol/min:3", 6, 3},
                {"volume:1", 0, 1}, {"HOD:2", 5, 2},   {"all:50", 7, 50}};
    for (const auto& c : good) {
        auto rule = qw::ui::parse_alert_rule(c.text);
        // The message after << is evaluated only on failure, so error() is called only when there
        // is an error.
        ASSERT_TRUE(rule) << c.text << ": " << rule.error().message;
        EXPECT_EQ(*rule, (qw::ui::AlertRule{c.tab, c.top})) << c.text;
    }
    for (const char* bad : {"", "ah", "hod:", "hod:0", "hod:x", "hod:-1", "hods", "6:hod", "hod:99999999999"}) {
        EXPECT_FALSE(qw::ui::parse_alert_rule(bad)) << bad;
    }
}

}  // namespace
