// The WebSocket feed against hostile servers on loopback (hostile_ws_server.py
// on raw sockets): one row per server, saying what the client must do about
// it. The time limits are shortened so that the table runs in seconds; the
// program uses the real ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "ws_test_support.hpp"

namespace qw::test {
namespace {

constexpr auto DELAY = 200ms;
// Longer than the dripped header's second per byte: only a limit on the
// handshake as a whole ends that one.
constexpr auto HANDSHAKE_LIMIT = 1500ms;
constexpr auto TEARDOWN_LIMIT = 1500ms;
// "At once", allowing for the test's own polling on a busy machine; well
// below the teardown limit.
constexpr auto AT_ONCE = 500ms;
// Allowance for a busy machine on top of what the client is due to take.
constexpr auto SLACK = 3s;
// The accept-then-close row: a short delay, so that 1,000 attempts take
// seconds, and still each of them waits it out.
constexpr auto CADENCE_DELAY = 3ms;
constexpr int CADENCE_ATTEMPTS = 1000;

enum class Expect {
    RetryAfterHandshakeLimit,  // never connected; the next attempt after the handshake limit and the delay
    FailsTheAttempt,           // never connected, nothing applied; the next attempt after the delay
    DisconnectedAtOnce,        // connected; disconnected at once after the trigger; the teardown bounded
    EndsTheConnection,         // connected; the message limit ends the connection; the next attempt follows
    StaysConnected,            // connected throughout, the last message applied, the lock never held long
    SteadyCadence,             // 1,000 accept-then-close in a row, each attempt after the full delay
};

struct HostileCase {
    const char* name;
    const char* behaviour;  // of hostile_ws_server.py
    const char* scheme;
    Expect expect;
    int client_close_code = 0;  // the close frame the client must send, if any

    friend std::ostream& operator<<(std::ostream& out, const HostileCase& c) { return out << c.name; }
};

const HostileCase CASES[] = {
    {"silent_after_accept_ws", "silent", "ws", Expect::RetryAfterHandshakeLimit},
    {"silent_after_accept_wss", "silent", "wss", Expect::RetryAfterHandshakeLimit},
    {"header_dripped_a_byte_a_second", "drip_header", "ws", Expect::RetryAfterHandshakeLimit},
    {"unrequested_permessage_deflate", "deflate", "ws", Expect::FailsTheAttempt},
    {"unrequested_subprotocol", "subprotocol", "ws", Expect::FailsTheAttempt},
    {"close_held_open", "close_held_open", "ws", Expect::DisconnectedAtOnce, 1000},
    {"invalid_utf8_then_silence", "bad_utf8_then_silence", "ws", Expect::DisconnectedAtOnce, 1007},
    {"compressed_frame_then_silence", "compressed_then_silence", "ws", Expect::DisconnectedAtOnce, 1002},
    {"endless_continuation_frames", "continuation_flood", "ws", Expect::EndsTheConnection},
    {"invalid_json_flood", "invalid_json_flood", "ws", Expect::StaysConnected},
    {"message_at_the_size_limit", "size_limit", "ws", Expect::StaysConnected},
    {"accept_then_close_1000_times", "accept_close", "ws", Expect::SteadyCadence},
};

// The server's monotonic time of its n-th accepted connection, read from its
// "connect <n> <seconds>" line.
std::optional<double> accepted_at(ServerProcess& server, int n, Clock::duration timeout) {
    const auto line = server.wait_for("connect " + std::to_string(n) + " ", timeout);
    if (!line) return std::nullopt;
    return std::stod(line->substr(line->rfind(' ') + 1));
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class HostileWsServer : public ::testing::TestWithParam<HostileCase> {
protected:
    // Polls the state until `condition` holds or `timeout` passes, noting
    // whether it was ever connected and the longest wait for the lock.
    bool watch_until(const std::function<bool(const AppState&)>& condition, Clock::duration timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            {
                const auto asked = Clock::now();
                auto guard = lock_state(state);
                longest_lock_wait = std::max(longest_lock_wait, Clock::now() - asked);
                if (!guard) return false;
                const AppState& s = **guard;
                ever_connected = ever_connected || s.connected;
                ever_disconnected_after_connecting =
                    ever_disconnected_after_connecting || (ever_connected && !s.connected);
                if (condition(s)) return true;
            }
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(2ms);
        }
    }

    SharedState state = make_shared_state(50);
    bool ever_connected = false;
    bool ever_disconnected_after_connecting = false;
    Clock::duration longest_lock_wait{};
};

bool has_hostile(const AppState& s) { return s.symbols.count("HOSTILE") != 0; }
bool never(const AppState&) { return false; }

TEST_P(HostileWsServer, ClientCopes) {
    const HostileCase& c = GetParam();
    ServerProcess server({"/usr/bin/python3", QW_HOSTILE_WS_SERVER, "--behaviour", c.behaviour, "--message",
                          message("update", {row("HOSTILE", 1)})});
    FeedOptions options;  // the built-in trust: no server here gets as far as a certificate
    options.reconnect_delay = c.expect == Expect::SteadyCadence ? CADENCE_DELAY : DELAY;
    options.handshake_time_limit = HANDSHAKE_LIMIT;
    options.teardown_time_limit = TEARDOWN_LIMIT;
    FeedRunner feed(std::string(c.scheme) + "://127.0.0.1:" + std::to_string(server.port()) + "/", state, options);

    const auto first = accepted_at(server, 1, 10s);
    ASSERT_TRUE(first);

    switch (c.expect) {
    case Expect::RetryAfterHandshakeLimit: {
        const auto second = accepted_at(server, 2, HANDSHAKE_LIMIT + DELAY + SLACK);
        ASSERT_TRUE(second) << "no new attempt after the handshake's time limit";
        EXPECT_GE(*second - *first, seconds(HANDSHAKE_LIMIT + DELAY) - 0.05) << "given up before the limit";
        watch_until(never, 0s);
        EXPECT_FALSE(ever_connected);
        break;
    }
    case Expect::FailsTheAttempt: {
        const auto deadline = Clock::now() + DELAY + SLACK;
        std::optional<double> second;
        while (!second && Clock::now() < deadline) {
            watch_until(never, 0s);
            second = accepted_at(server, 2, 5ms);
        }
        EXPECT_TRUE(second) << "no new attempt after the delay";
        EXPECT_FALSE(ever_connected) << "a response with what was not asked for was accepted";
        EXPECT_FALSE(has_hostile(**lock_state(state))) << "a message of the refused connection was applied";
        break;
    }
    case Expect::DisconnectedAtOnce: {
        ASSERT_TRUE(watch_until(is_connected, 10s));
        ASSERT_TRUE(server.wait_for("trigger 1", 10s));
        const auto triggered = Clock::now();
        EXPECT_TRUE(watch_until([](const AppState& s) { return !s.connected; }, AT_ONCE))
            << "still connected on a connection the client has given up";
        EXPECT_TRUE(server.wait_for("client-close 1 " + std::to_string(c.client_close_code), 5s));
        EXPECT_TRUE(accepted_at(server, 2, TEARDOWN_LIMIT + DELAY + SLACK - (Clock::now() - triggered)))
            << "the teardown was not cut short";
        break;
    }
    case Expect::EndsTheConnection: {
        ASSERT_TRUE(watch_until(is_connected, 10s));
        // The client's close frame may be lost here: its teardown closes the
        // socket with the flood still unread, which resets the connection.
        const auto flooded = server.wait_for("flooded ", 60s);
        ASSERT_TRUE(flooded) << "the connection did not end";
        EXPECT_GE(std::stoi(flooded->substr(8)), 64) << "ended before the message limit";
        EXPECT_TRUE(watch_until([](const AppState& s) { return !s.connected; }, AT_ONCE));
        EXPECT_TRUE(accepted_at(server, 2, TEARDOWN_LIMIT + DELAY + SLACK));
        break;
    }
    case Expect::StaysConnected: {
        ASSERT_TRUE(watch_until(is_connected, 10s));
        EXPECT_TRUE(watch_until(has_hostile, 60s)) << "the message after the hostile part was not applied";
        EXPECT_FALSE(ever_disconnected_after_connecting);
        EXPECT_FALSE(server.saw("connect 2 "));
        // The screen takes the same lock ten times a second.
        EXPECT_LT(longest_lock_wait, 1s);
        break;
    }
    case Expect::SteadyCadence: {
        const auto last = accepted_at(server, CADENCE_ATTEMPTS, 60s);
        ASSERT_TRUE(last);
        // Each attempt waits the delay after the one before; accept times
        // may be a little late, hence 90% of the sum.
        EXPECT_GE(*last - *first, 0.9 * (CADENCE_ATTEMPTS - 1) * seconds(CADENCE_DELAY));
        watch_until(never, 0s);
        EXPECT_FALSE(ever_connected);
        break;
    }
    }
    EXPECT_FALSE(feed.finished);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileWsServer, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qw::test
