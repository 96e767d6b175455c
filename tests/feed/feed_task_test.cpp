// The seam between the options and the transports: the one choice of
// transport, URL and endpoint (feed_spec), and the one reconnect loop that
// both transports go through (feed_task), seen from the state and the health
// counters.
#include "feed.hpp"
#include "testkit/task_thread.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qw {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

TEST(FeedSpec, OnlyExactlyQuicSelectsQuic) {
    const auto transport = [](std::string_view protocol) {
        return feed_spec(protocol, "wss://w.example/feed", "quic://q.example:4433", "k").transport;
    };
    EXPECT_EQ(transport("quic"), TransportKind::quic);
    for (const char* other : {"ws", "QUIC", "quic ", "", "tcp"})
        EXPECT_EQ(transport(other), TransportKind::ws) << other;
}

// Each transport gets its own URL, the key where it travels, and an endpoint
// from the URL as given: the key never reaches it.
TEST(FeedSpec, UrlKeyAndEndpointOfEachTransport) {
    const struct {
        std::string protocol;
        std::optional<std::string> key;
        TransportKind transport;
        std::string url;
        std::string api_key;
        std::string endpoint_text;
        std::string host;
        std::string_view name;
    } cases[] = {
        {"ws", "k 1", TransportKind::ws, "wss://u:pw@w.example:8443/feed?x=1&api_key=k%201", "", "wss w.example:8443",
         "w.example", "ws"},
        {"ws", std::nullopt, TransportKind::ws, "wss://u:pw@w.example:8443/feed?x=1", "", "wss w.example:8443",
         "w.example", "ws"},
        {"quic", "k 1", TransportKind::quic, "quic://[::1]:4433", "k 1", "quic [::1]:4433", "::1", "quic"},
        {"quic", std::nullopt, TransportKind::quic, "quic://[::1]:4433", "", "quic [::1]:4433", "::1", "quic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocol + (c.key ? " with a key" : " without a key"));
        const FeedSpec spec = feed_spec(c.protocol, "wss://u:pw@w.example:8443/feed?x=1", "quic://[::1]:4433", c.key);
        EXPECT_EQ(spec.transport, c.transport);
        EXPECT_EQ(spec.url, c.url);
        EXPECT_EQ(spec.api_key, c.api_key);
        EXPECT_EQ(endpoint_text(spec.endpoint), c.endpoint_text);
        EXPECT_EQ(spec.endpoint.host, c.host);
        EXPECT_EQ(transport_of(spec.transport).name, c.name);
    }
}

// A loopback port where nothing listens, for TCP or for UDP.
template <class Protocol>
std::uint16_t closed_port() {
    asio::io_context io;
    typename Protocol::socket socket(io, typename Protocol::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return socket.local_endpoint().port();
}

// Both transports through the one loop, against a port where nothing
// listens: never connected; each attempt counted, ended as refused and
// followed by the wait before the next; the task goes on.
TEST(FeedTask, EachTransportRetriesARefusedConnectionThroughTheOneLoop) {
    constexpr auto DELAY = 150ms;
    const struct {
        const char* name;
        FeedSpec spec;
    } cases[] = {
        {"ws", {TransportKind::ws, "ws://127.0.0.1:" + std::to_string(closed_port<asio::ip::tcp>()), "", {}}},
        {"quic", {TransportKind::quic, "quic://127.0.0.1:" + std::to_string(closed_port<asio::ip::udp>()), "key", {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SharedState state = make_shared_state(50);
        FeedOptions options;
        options.reconnect_delay = DELAY;
        options.health = std::make_shared<FeedHealth>();
        const auto started = FeedClock::now();
        testkit::TaskThread task(feed_task(c.spec, state, options));

        // The readings, each one kept when it differs from the one before.
        std::vector<FeedHealthSnapshot> course;
        bool ever_connected = false;
        const auto deadline = FeedClock::now() + 10s;
        while (FeedClock::now() < deadline && (course.empty() || course.back().attempts < 3)) {
            const bool connected = (*lock_state(state).value()).connected;
            ever_connected = ever_connected || connected;
            const FeedHealthSnapshot now = options.health->snapshot(FeedClock::now(), connected);
            if (course.empty() || now.phase != course.back().phase || now.attempts != course.back().attempts) {
                course.push_back(now);
            }
            std::this_thread::sleep_for(1ms);
        }

        EXPECT_FALSE(ever_connected);
        EXPECT_FALSE(task.finished);
        ASSERT_FALSE(course.empty());
        EXPECT_EQ(course.back().attempts, 3u) << "no third attempt";
        // Attempts one after another, each seen waiting for the next with its
        // refusal kept; an attempt under way may come and go unseen.
        std::uint32_t waited_after = 0;
        for (const FeedHealthSnapshot& s : course) {
            EXPECT_FALSE(s.ever_up);
            EXPECT_NE(s.phase, FeedPhase::Up);
            if (s.phase != FeedPhase::Waiting) continue;
            EXPECT_EQ(s.attempts, waited_after + 1) << "a wait without its attempt, or an attempt without its wait";
            waited_after = s.attempts;
            EXPECT_EQ(s.last_failure, (FeedFailure{ErrorKind::connection_refused}));
            EXPECT_GE(s.next_attempt, started + s.attempts * DELAY);
        }
        EXPECT_GE(waited_after, 2u);
    }
}

}  // namespace
}  // namespace qw
