// The feed's health counters: the connection's course through its phases
// (up as the state's `connected` says), and the message rate over whole
// seconds.
#include "health.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace qw {
namespace {

using namespace std::chrono_literals;

const FeedClock::time_point T0 = FeedClock::time_point(1'000s);

TEST(FeedHealth, FollowsTheConnectionThroughLossAndRetries) {
    FeedHealth health;
    bool connected = false;  // the state's flag, as the feed task writes it beside the counters
    health.set_endpoint(url_endpoint("ws://h:1/p"));
    FeedHealthSnapshot s = health.snapshot(T0, connected);
    EXPECT_EQ(s.endpoint, url_endpoint("ws://h:1/p"));
    EXPECT_EQ(s.phase, FeedPhase::Connecting);
    EXPECT_FALSE(s.ever_up);
    EXPECT_EQ(s.attempts, 0u);
    EXPECT_EQ(s.last_message, std::nullopt);
    EXPECT_EQ(s.messages_per_second, 0);
    EXPECT_EQ(s.last_failure, std::nullopt);

    // Two failed attempts before the first connection.
    health.attempt_started();
    health.disconnected({ErrorKind::connection_refused}, 5s, T0);
    health.attempt_started();
    health.disconnected({ErrorKind::certificate_refused}, 5s, T0 + 5s);
    s = health.snapshot(T0 + 6s, connected);
    EXPECT_EQ(s.phase, FeedPhase::Waiting);
    EXPECT_FALSE(s.ever_up);
    EXPECT_EQ(s.attempts, 2u);
    EXPECT_EQ(s.next_attempt, T0 + 10s);
    EXPECT_EQ(s.last_failure, (FeedFailure{ErrorKind::certificate_refused})) << "the last attempt's kind";

    health.attempt_started();
    health.connected(T0 + 10s);
    connected = true;
    s = health.snapshot(T0 + 20s, connected);
    EXPECT_EQ(s.phase, FeedPhase::Up);
    EXPECT_TRUE(s.ever_up);
    EXPECT_EQ(s.attempts, 0u);
    EXPECT_EQ(s.since, T0 + 10s);
    EXPECT_EQ(s.last_failure, std::nullopt) << "the failures before the connection are history";

    // Lost: down since the loss, and a failed retry does not move that.
    connected = false;
    health.disconnected({ErrorKind::closed_by_peer, 1008}, 5s, T0 + 30s);
    EXPECT_EQ(health.snapshot(T0 + 31s, connected).last_failure, (FeedFailure{ErrorKind::closed_by_peer, 1008}));
    EXPECT_EQ(health.snapshot(T0 + 31s, connected).since, T0 + 30s);
    EXPECT_EQ(health.snapshot(T0 + 31s, connected).attempts, 0u);
    health.attempt_started();
    s = health.snapshot(T0 + 35s, connected);
    EXPECT_EQ(s.phase, FeedPhase::Connecting);
    EXPECT_EQ(s.attempts, 1u);
    health.disconnected({ErrorKind::other}, 5s, T0 + 35s);
    s = health.snapshot(T0 + 36s, connected);
    EXPECT_EQ(s.phase, FeedPhase::Waiting);
    EXPECT_EQ(s.since, T0 + 30s);
    EXPECT_EQ(s.next_attempt, T0 + 40s);
    EXPECT_TRUE(s.ever_up);
}

// The state says the connection is down before the feed task comes round to
// the counters (a connection being torn down): down from then on, not up.
TEST(FeedHealth, DownAsSoonAsTheStateSaysSo) {
    FeedHealth health;
    health.attempt_started();
    health.connected(T0);
    EXPECT_EQ(health.snapshot(T0 + 5s, true).phase, FeedPhase::Up);
    const FeedHealthSnapshot s = health.snapshot(T0 + 7s, false);
    EXPECT_EQ(s.phase, FeedPhase::Connecting);
    EXPECT_EQ(s.since, T0 + 7s);
    health.disconnected({ErrorKind::closed_by_peer}, 5s, T0 + 8s);
    EXPECT_EQ(health.snapshot(T0 + 9s, false).since, T0 + 8s);
    EXPECT_EQ(health.snapshot(T0 + 9s, false).phase, FeedPhase::Waiting);
}

TEST(FeedHealth, RateIsOverTheLastWholeSeconds) {
    FeedHealth health;
    // 10 messages in each of the seconds 0 to 9, the last at 9.9 s.
    for (int second = 0; second < 10; ++second) {
        for (int i = 0; i < 10; ++i) health.message_received(T0 + std::chrono::seconds(second) + i * 100ms);
    }
    EXPECT_EQ(health.snapshot(T0 + 10s, false).last_message, T0 + 9900ms);
    EXPECT_DOUBLE_EQ(health.snapshot(T0 + 10s, false).messages_per_second, 10.0);
    // The second being filled does not count yet; the window then slides out.
    EXPECT_DOUBLE_EQ(health.snapshot(T0 + 9500ms, false).messages_per_second, 10.0);
    EXPECT_DOUBLE_EQ(health.snapshot(T0 + 12s, false).messages_per_second, 6.0);
    EXPECT_DOUBLE_EQ(health.snapshot(T0 + 15s, false).messages_per_second, 0.0);
    EXPECT_DOUBLE_EQ(health.snapshot(T0 + 60s, false).messages_per_second, 0.0);

    // A bucket reused many seconds later starts from nothing.
    health.message_received(T0 + 16s);
    EXPECT_DOUBLE_EQ(health.snapshot(T0 + 17s, false).messages_per_second, 0.2);
    EXPECT_EQ(health.snapshot(T0 + 17s, false).last_message, T0 + 16s);
}

// The feed writes while the screen reads: the readings stay sane (run under
// the sanitizers, this also shows the counters need no lock).
TEST(FeedHealth, ReadWhileWritten) {
    FeedHealth health;
    const FeedClock::time_point start = FeedClock::now();
    std::thread feed([&] {
        for (int i = 0; i < 20'000; ++i) {
            if (i % 1000 == 0) health.attempt_started();
            if (i % 1000 == 1) health.connected();
            health.message_received();
        }
    });
    for (int i = 0; i < 2'000; ++i) {
        const FeedHealthSnapshot s = health.snapshot(FeedClock::now(), false);
        EXPECT_GE(s.messages_per_second, 0);
        if (s.last_message) {
            EXPECT_GE(*s.last_message, start);
        }
    }
    feed.join();
    EXPECT_TRUE(health.snapshot(FeedClock::now(), false).last_message.has_value());
}

}  // namespace
}  // namespace qw
