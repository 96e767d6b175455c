// The feed line: one table of health readings and widths with the exact text
// each gives, the endpoint's text never showing a key.
#include "ui.hpp"

#include <gtest/gtest.h>

namespace qw::ui {
namespace {

using namespace std::chrono_literals;

// A fixed "now"; the clock's epoch does not matter to the line.
const FeedClock::time_point NOW = FeedClock::time_point(100'000s);

// Builds health readings and checks the exact line feed_health_line makes of each. This reading of
// a working connection is the base: waiting derives from it, never_connected starts from an empty
// one, and failed adds a reason to either. Times are set relative to NOW, and NOW is also passed
// to the formatter, so the real clock plays no part. The endpoint is built from a URL with a key
// in its query, so that each line can be searched for it.
FeedHealthSnapshot up(FeedClock::duration for_how_long) {
    FeedHealthSnapshot s;
    s.endpoint = url_endpoint("wss://api.kestrune.com/api/ws/scanner?api_key=SECRET");
    s.phase = FeedPhase::Up;
    s.ever_up = true;
    s.since = NOW - for_how_long;
    s.last_message = NOW - 300ms;
    s.messages_per_second = 12.4;
    return s;
}

// Keeps the endpoint and ever_up of a reading that was up. The last message is put one second
// before the loss, so a line with "down 17s" also says "last 18s ago".
FeedHealthSnapshot waiting(FeedClock::duration down_for, FeedClock::duration retry_in, std::uint32_t attempts) {
    FeedHealthSnapshot s = up(0s);
    s.phase = FeedPhase::Waiting;
    s.since = NOW - down_for;
    s.next_attempt = NOW + retry_in;
    s.attempts = attempts;
    s.last_message = NOW - down_for - 1s;
    s.messages_per_second = 0;
    return s;
}

// since and last_message stay unset, which is why these lines carry no duration and end in "no
// messages yet". The 2.5 s to the next attempt show as "retry in 3s".
FeedHealthSnapshot never_connected(FeedPhase phase, std::uint32_t attempts) {
    FeedHealthSnapshot s;
    s.endpoint = url_endpoint("quic://127.0.0.1:4433");
    s.phase = phase;
    s.attempts = attempts;
    s.next_attempt = NOW + 2500ms;
    return s;
}

// Takes the reading by value, so the same one can be used in the table with and without a reason.
FeedHealthSnapshot failed(FeedHealthSnapshot s, FeedFailure why) {
    s.last_failure = why;
    return s;
}

TEST(FeedLine, Table) {
    struct Case {
        const char* what;
        FeedHealthSnapshot health;
        // Facts are dropped whole until the line fits. The disconnected line takes 77 columns in
        // full, 68 without the attempts, 46 without the endpoint, 35 without the rate, 21 without
        // the age and 8 with the state alone. So 78 shows it all, and at 7 nothing is left.
        std::size_t width;
        std::string_view want;
    };
    const FeedHealthSnapshot no_messages = [] {
        FeedHealthSnapshot s = up(3s);
        s.last_message.reset();
        s.messages_per_second = 0;
        return s;
    }();
    // Durations show at most their two largest units: 26 h 5 min becomes 1d02h and 62 s becomes
    // 1m02s. A rate of 350.2 loses its decimal, while 12.4 keeps it.
    const FeedHealthSnapshot busy = [] {
        FeedHealthSnapshot s = up(26h + 5min);
        s.messages_per_second = 350.2;
        s.last_message = NOW - 62s;
        return s;
    }();
    // In this phase the word "connecting" stands in place of the countdown.
    const FeedHealthSnapshot reconnecting = [] {
        FeedHealthSnapshot s = waiting(7s, 0s, 2);
        s.phase = FeedPhase::Connecting;
        return s;
    }();
    // Ages round down and countdowns round up: 300 ms since a message is "<1s", and 2300 ms to the
    // next attempt is "3s". The number with a failure depends on its kind: a close code, seconds
    // of silence, or a size in bytes, where 16u << 20 is 16 MiB. A reason is shown only while the
    // connection is not up. "down 17s  silent for 35 s" takes 25 columns, so it fits in 28 but not
    // in 20.
    const Case cases[] = {
        {"connected", up(1h + 2min + 9s), 118, "wss api.kestrune.com  up 1h02m  12.4 msg/s  last <1s ago"},
        {"connected, long and busy", busy, 118, "wss api.kestrune.com  up 1d02h  350 msg/s  last 1m02s ago"},
        {"no messages yet", no_messages, 118, "wss api.kestrune.com  up 3s  0.0 msg/s  no messages yet"},
        {"disconnected with countdown", waiting(17s, 2300ms, 4), 118,
         "wss api.kestrune.com  down 17s  retry in 3s  4 tries  0.0 msg/s  last 18s ago"},
        {"just lost: no attempt yet", waiting(0s, 5s, 0), 118,
         "wss api.kestrune.com  down 0s  retry in 5s  0 tries  0.0 msg/s  last 1s ago"},
        {"attempt under way", reconnecting, 118,
         "wss api.kestrune.com  down 7s  connecting  2 tries  0.0 msg/s  last 8s ago"},
        {"never connected, waiting", never_connected(FeedPhase::Waiting, 1), 118,
         "quic 127.0.0.1:4433  never connected  retry in 3s  1 try  0.0 msg/s  no messages yet"},
        {"never connected, first attempt", never_connected(FeedPhase::Connecting, 1), 118,
         "quic 127.0.0.1:4433  never connected  connecting  1 try  0.0 msg/s  no messages yet"},
        // An 80-column terminal has 78 columns for the line.
        {"disconnected at 80 columns", waiting(17s, 2300ms, 4), 78,
         "wss api.kestrune.com  down 17s  retry in 3s  4 tries  0.0 msg/s  last 18s ago"},
        {"down for long at 80 columns", waiting(4min + 5s, 4s, 12), 78,
         "wss api.kestrune.com  down 4m05s  retry in 4s  0.0 msg/s  last 4m06s ago"},
        // Narrower: whole facts go, the attempts first, then the endpoint, the
        // rate, the age and the countdown; the state stays longest.
        {"drops the attempts", waiting(17s, 2300ms, 4), 70,
         "wss api.kestrune.com  down 17s  retry in 3s  0.0 msg/s  last 18s ago"},
        {"drops the endpoint", waiting(17s, 2300ms, 4), 60, "down 17s  retry in 3s  0.0 msg/s  last 18s ago"},
        {"drops the rate", waiting(17s, 2300ms, 4), 40, "down 17s  retry in 3s  last 18s ago"},
        {"drops the age", waiting(17s, 2300ms, 4), 30, "down 17s  retry in 3s"},
        {"drops the countdown", waiting(17s, 2300ms, 4), 20, "down 17s"},
        {"exactly the state", waiting(17s, 2300ms, 4), 8, "down 17s"},
        {"not even the state", waiting(17s, 2300ms, 4), 7, ""},
        // Why it is down, after the state; the last of the facts to go but the state.
        {"never connected, the login refused",
         failed(never_connected(FeedPhase::Waiting, 1), {ErrorKind::auth_refused}), 118,
         "quic 127.0.0.1:4433  never connected  login refused  retry in 3s  1 try  0.0 msg/s  no messages yet"},
        {"closed by the server, an attempt under way", failed(reconnecting, {ErrorKind::closed_by_peer, 1008}), 118,
         "wss api.kestrune.com  down 7s  closed by server (1008)  connecting  2 tries  0.0 msg/s  last 8s ago"},
        {"the reason at 80 columns", failed(waiting(17s, 2300ms, 4), {ErrorKind::frame_too_long, 16u << 20}), 78,
         "down 17s  frame over 16 MiB  retry in 3s  0.0 msg/s  last 18s ago"},
        {"the reason outlasts the countdown", failed(waiting(17s, 2300ms, 4), {ErrorKind::silent, 35}), 28,
         "down 17s  silent for 35 s"},
        {"the reason goes just before the state", failed(waiting(17s, 2300ms, 4), {ErrorKind::silent, 35}), 20,
         "down 17s"},
        {"no reason while up", failed(up(3s), {ErrorKind::other}), 118,
         "wss api.kestrune.com  up 3s  12.4 msg/s  last <1s ago"},
        {"connected, narrow", up(1h + 2min + 9s), 40, "up 1h02m  12.4 msg/s  last <1s ago"},
        {"connected, narrower", up(1h + 2min + 9s), 24, "up 1h02m  last <1s ago"},
        {"nothing at all", up(1s), 0, ""},
    };
    for (const Case& c : cases) {
        const std::string line = feed_health_line(c.health, NOW, c.width);
        EXPECT_EQ(line, c.want) << c.what;
        // Measured in terminal columns, since a line wider than asked would run over what is
        // beside it.
        EXPECT_LE(term::text_width(line), c.width) << c.what;
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << c.what;
    }
}

TEST(FeedLine, CountdownAndAgesChangeOnlyWithWholeSeconds) {
    // The line is a function of the second: within one, every reading is the same.
    const FeedHealthSnapshot s = waiting(17s, 2300ms, 4);
    const std::string at = feed_health_line(s, NOW, 118);
    // A quarter second on, the countdown is at 2.05 s and still rounds up to 3, and 17.25 s and
    // 18.25 s still round down.
    EXPECT_EQ(feed_health_line(s, NOW + 250ms, 118), at);
    EXPECT_NE(feed_health_line(s, NOW + 1s, 118), at);
    // One second on, 1.3 s remain and round up to 2, while both ages have moved on by one.
    EXPECT_NE(feed_health_line(s, NOW + 1s, 118).find("retry in 2s"), std::string::npos);
    // An attempt overdue by a moment counts down to 0, never below.
    EXPECT_NE(feed_health_line(s, NOW + 3s, 118).find("retry in 0s"), std::string::npos);
}

}  // namespace
}  // namespace qw::ui
