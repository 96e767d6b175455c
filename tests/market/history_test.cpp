// Each symbol's price history through the state, with the arrival clock
// given: closes at minute edges, minutes without an update, the changes over
// 1, 5 and 15 minutes appearing as the window fills, the ten-minute tail
// before the last hour, and a reconnect's snapshot that moves the symbols to
// other slots.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "market.hpp"

namespace {

using namespace std::chrono_literals;
using qw::MarketClock;

const MarketClock::time_point T0{std::chrono::hours(24 * 365)};

std::string row(const std::string& sym, double last, int hodc = 0) {
    return R"({"sym":")" + sym + R"(","last":)" + std::to_string(last) + R"(,"vol":1,"hod":1,"hodc":)" +
        std::to_string(hodc) + R"(,"dvol":1,"tc":1,"vpm":1})";
}
std::string update(const std::string& r) { return R"({"type":"update","symbols":[)" + r + "]}"; }
std::string snapshot(const std::string& rows) { return R"({"type":"snapshot","symbols":[)" + rows + "]}"; }

struct Feed {
    qw::SharedState state = qw::make_shared_state(50);
    void apply(const std::string& text, MarketClock::duration at) {
        ASSERT_TRUE(qw::apply_feed_message(state, text, T0 + at));
    }
    // `field` of `sym` with the clock at `at`.
    std::optional<double> field(const std::string& sym, qw::FieldId field, MarketClock::duration at) {
        auto guard = qw::lock_state(state);
        const qw::AppState& s = **guard;
        return qw::read_field(field, *s.symbols.find(sym), s.field_source(T0 + at)).as_number();
    }
    std::optional<double> close(const std::string& sym, std::int64_t minute) {
        auto guard = qw::lock_state(state);
        const qw::AppState& s = **guard;
        const auto slot = static_cast<std::uint32_t>(s.symbols.find(sym) - s.symbols.rows().data());
        return s.history.close(slot, minute);
    }
};

// Within the 0.02 % a close is kept to.
void expect_near(std::optional<double> got, double want, const std::string& what) {
    ASSERT_TRUE(got) << what;
    EXPECT_NEAR(*got, want, want * 3e-4) << what;
}

TEST(History, ClosesAtMinuteEdgesCarriedThroughQuietMinutes) {
    Feed feed;
    feed.apply(snapshot(row("AAA", 10)), 0s);
    feed.apply(update(row("AAA", 11)), 30s);
    feed.apply(update(row("AAA", 12)), 59s);        // minute 0's last price: its close
    feed.apply(update(row("AAA", 13)), 60s);        // minute 1 opens
    feed.apply(update(row("AAA", 9)), 4min + 10s);  // minutes 2 and 3 carry 13
    expect_near(feed.close("AAA", 0), 12, "minute 0");
    expect_near(feed.close("AAA", 1), 13, "minute 1");
    expect_near(feed.close("AAA", 2), 13, "minute 2, no update");
    expect_near(feed.close("AAA", 3), 13, "minute 3, no update");
    expect_near(feed.close("AAA", 4), 9, "the current minute: the latest price");
    expect_near(feed.close("AAA", 9), 9, "a minute after the latest: carried");
    EXPECT_FALSE(feed.close("AAA", -1)) << "before the first row";
}

TEST(History, ChangesOverMinutesAppearAsTheWindowFills) {
    Feed feed;
    feed.apply(snapshot(row("AAA", 10)), 0s);
    struct Case {
        MarketClock::duration at;
        double last;  // applied at `at`
        std::optional<double> chg1m, chg5m, chg15m;
    };
    const Case cases[] = {
        {30s, 10, std::nullopt, std::nullopt, std::nullopt},
        {1min + 5s, 11, 10.0, std::nullopt, std::nullopt},  // against minute 0's close, 10
        {5min + 5s, 12, 9.0909, 20.0, std::nullopt},        // minute 4 closed at 11; minute 0 at 10
        {15min + 5s, 15, 25.0, 25.0, 50.0},
    };
    for (const Case& c : cases) {
        feed.apply(update(row("AAA", c.last)), c.at);
        const auto check = [&](qw::FieldId field, std::optional<double> want, const char* name) {
            const std::optional<double> got = feed.field("AAA", field, c.at);
            if (!want) {
                EXPECT_FALSE(got) << name << " at " << c.at.count();
            } else {
                ASSERT_TRUE(got) << name << " at " << c.at.count();
                EXPECT_NEAR(*got, *want, 0.03) << name << " at " << c.at.count();  // the closes' step
            }
        };
        check(qw::FieldId::Chg1m, c.chg1m, "chg1m");
        check(qw::FieldId::Chg5m, c.chg5m, "chg5m");
        check(qw::FieldId::Chg15m, c.chg15m, "chg15m");
    }
    // Time alone moves the window: an hour on, every change is exactly 0.
    EXPECT_EQ(feed.field("AAA", qw::FieldId::Chg15m, 80min), 0.0);
}

TEST(History, TheTailKeepsTenMinuteClosesBeforeTheLastHour) {
    Feed feed;
    feed.apply(snapshot(row("AAA", 100)), 0s);
    // One price a block of ten minutes for three hours.
    for (int block = 0; block < 18; ++block) feed.apply(update(row("AAA", 100 + block)), block * 10min + 1min);
    feed.apply(update(row("AAA", 500)), 3h + 1min);
    expect_near(feed.close("AAA", 9), 100, "the end of block 0");
    expect_near(feed.close("AAA", 15), 100, "inside block 1: block 0's close, the last at or before it");
    expect_near(feed.close("AAA", 19), 101, "the end of block 1");
    expect_near(feed.close("AAA", 125), 112, "within the hour: minute by minute");
    // After eight hours, the first blocks are gone.
    feed.apply(update(row("AAA", 600)), 9h);
    EXPECT_FALSE(feed.close("AAA", 9));
    expect_near(feed.close("AAA", 8 * 60 - 1), 500, "the block before the last hour");
}

TEST(History, AReconnectsSnapshotContinuesEachSymbolsHistory) {
    Feed feed;
    feed.apply(snapshot(row("AAA", 10) + "," + row("BBB", 20)), 0s);
    feed.apply(update(row("BBB", 22)), 2min);
    // The new connection sends the symbols in another order, one new, one gone.
    feed.apply(snapshot(row("CCC", 5) + "," + row("BBB", 24) + "," + row("AAA", 10)), 3min);
    expect_near(feed.close("AAA", 1), 10, "AAA's minute 1");
    expect_near(feed.close("BBB", 1), 20, "BBB's minute 1");
    expect_near(feed.close("BBB", 2), 22, "BBB's minute 2");
    expect_near(feed.close("BBB", 3), 24, "BBB now");
    EXPECT_FALSE(feed.close("CCC", 2)) << "a new symbol has no past";
    EXPECT_NEAR(*feed.field("BBB", qw::FieldId::Chg1m, 3min + 1s), 24.0 / 22 * 100 - 100, 0.03)
        << "chg1m across the snapshot";
    // An unchanged row stays as old as it was; a changed one is new.
    EXPECT_EQ(feed.field("AAA", qw::FieldId::Age, 3min + 5s), 185);
    EXPECT_EQ(feed.field("BBB", qw::FieldId::Age, 3min + 5s), 5);
}

TEST(History, WhenThePriceAndTheHighOfDayLastMoved) {
    Feed feed;
    feed.apply(snapshot(row("AAA", 10)), 0s);
    feed.apply(update(row("AAA", 11, 1)), 5s);
    feed.apply(update(row("AAA", 11, 1)), 7s);  // the same row again: nothing moved
    auto guard = qw::lock_state(feed.state);
    const qw::SymbolHistory& h = (*guard)->history;
    EXPECT_EQ(h.moved_at(0), T0 + 5s);
    EXPECT_EQ(h.moved_which_way(0), 1);
    EXPECT_EQ(h.hod_rose_at(0), T0 + 5s);
    EXPECT_EQ(h.changed_at(0), T0 + 5s);
}

}  // namespace
