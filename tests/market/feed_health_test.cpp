// The feed's health counters: the connection's course through its phases,
// and the message rate over whole seconds.
#include "market.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace qw {
namespace {

using namespace std::chrono_literals;

const FeedClock::time_point T0 = FeedClock::time_point(1'000s);

TEST(FeedHealth, FollowsTheConnectionThroughLossAndRetries) {
    FeedHealth health;
    health.set_url("ws://h:1/p");
    FeedHealthSnapshot s = health.snapshot(T0);
    EXPECT_EQ(s.url, "ws://h:1/p");
    EXPECT_EQ(s.phase, FeedPhase::Connecting);
    EXPECT_FALSE(s.ever_up);
    EXPECT_EQ(s.attempts, 0u);
    EXPECT_EQ(s.last_message, std::nullopt);
    EXPECT_EQ(s.messages_per_second, 0);

    // Two failed attempts before the first connection.
    health.attempt_started();
    health.disconnected(5s, T0);
    health.attempt_started();
    health.disconnected(5s, T0 + 5s);
    s = health.snapshot(T0 + 6s);
    EXPECT_EQ(s.phase, FeedPhase::Waiting);
    EXPECT_FALSE(s.ever_up);
    EXPECT_EQ(s.attempts, 2u);
    EXPECT_EQ(s.next_attempt, T0 + 10s);

    health.attempt_started();
    health.connected(T0 + 10s);
    s = health.snapshot(T0 + 20s);
    EXPECT_EQ(s.phase, FeedPhase::Up);
    EXPECT_TRUE(s.ever_up);
    EXPECT_EQ(s.attempts, 0u);
    EXPECT_EQ(s.since, T0 + 10s);

    // Lost: down since the loss, and a failed retry does not move that.
    health.disconnected(5s, T0 + 30s);
    EXPECT_EQ(health.snapshot(T0 + 31s).since, T0 + 30s);
    EXPECT_EQ(health.snapshot(T0 + 31s).attempts, 0u);
    health.attempt_started();
    s = health.snapshot(T0 + 35s);
    EXPECT_EQ(s.phase, FeedPhase::Connecting);
    EXPECT_EQ(s.attempts, 1u);
    health.disconnected(5s, T0 + 35s);
    s = health.snapshot(T0 + 36s);
    EXPECT_EQ(s.phase, FeedPhase::Waiting);
    EXPECT_EQ(s.since, T0 + 30s);
    EXPECT_EQ(s.next_attempt, T0 + 40s);
    EXPECT_TRUE(s.ever_up);
}

TEST(FeedHealth, RateIsOverTheLastWholeSeconds) {
    FeedHealth health;
    // 10 messages in each of the seconds 0 to 9, the last at 9.9 s.
    for (int second = 0; second < 10; ++second) {
        for (int i = 0; i < 10; ++i) health.message_received(T0 + std::chrono::seconds(second) + i * 100ms);
    }
    EXPECT_EQ(health.snapshot(T0 + 10s).last_message, T0 + 9900ms);
    EXPECT_DOUBLE_EQ(health.snapshot(T0 + 10s).messages_per_second, 10.0);
    // The second being filled does not count yet; the window then slides out.
    EXPECT_DOUBLE_EQ(health.snapshot(T0 + 9500ms).messages_per_second, 10.0);
    EXPECT_DOUBLE_EQ(health.snapshot(T0 + 12s).messages_per_second, 6.0);
    EXPECT_DOUBLE_EQ(health.snapshot(T0 + 15s).messages_per_second, 0.0);
    EXPECT_DOUBLE_EQ(health.snapshot(T0 + 60s).messages_per_second, 0.0);

    // A bucket reused many seconds later starts from nothing.
    health.message_received(T0 + 16s);
    EXPECT_DOUBLE_EQ(health.snapshot(T0 + 17s).messages_per_second, 0.2);
    EXPECT_EQ(health.snapshot(T0 + 17s).last_message, T0 + 16s);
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
        const FeedHealthSnapshot s = health.snapshot(FeedClock::now());
        EXPECT_GE(s.messages_per_second, 0);
        if (s.last_message) {
            EXPECT_GE(*s.last_message, start);
        }
    }
    feed.join();
    EXPECT_TRUE(health.snapshot(FeedClock::now()).last_message.has_value());
}

}  // namespace
}  // namespace qw
