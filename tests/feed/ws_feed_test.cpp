// The WebSocket feed task against a real WebSocket server on loopback, over
// plain TCP and over TLS with certificates made for the test.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "ws_test_support.hpp"

namespace qw::test {
namespace {

constexpr auto DELAY = 150ms;
const std::string API_KEY = "k3y-7f1c29e0";

class WsFeedTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { certs = new TestCerts(); }
    static void TearDownTestSuite() {
        delete certs;
        certs = nullptr;
    }

    // Options trusting the test CA only, with a short reconnect delay.
    static FeedOptions trusting_test_ca() {
        FeedOptions options;
        options.trust_pem = certs->ca_pem;
        options.reconnect_delay = DELAY;
        return options;
    }

    static ServerProcess::Config server(const std::string& actions, const std::string& cert = "") {
        ServerProcess::Config config;
        config.actions = actions;
        if (!cert.empty()) config.tls.push_back({certs->cert(cert), certs->key(cert)});
        return config;
    }

    static bool has_symbol(const AppState& s, const std::string& sym) { return s.symbols.count(sym) != 0; }

    static inline TestCerts* certs = nullptr;
    SharedState state = make_shared_state(50);
};

// A port on loopback where nothing listens.
int closed_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

struct StreamCase {
    const char* name;
    const char* scheme;
    const char* host;
    const char* cert;                  // empty for plain TCP
    const char* server_name;           // the SNI the server must see, "-" for none
    const char* listen = "127.0.0.1";  // the server's address

    friend std::ostream& operator<<(std::ostream& out, const StreamCase& c) { return out << c.name; }
};

class WsFeedStreamTest : public WsFeedTest, public ::testing::WithParamInterface<StreamCase> {};

// Connected before any message; messages of every kind applied in order; an
// invalid binary message skipped without losing the connection; and the
// request is the plain upgrade with the API key in its query only.
TEST_P(WsFeedStreamTest, AppliesMessagesInOrderOverAPlainRequest) {
    const StreamCase& c = GetParam();
    const std::string actions = R"([["wait_go"],["text",)" +
        json_string(message("snapshot", {row("AAA", 1), row("BBB", 1)})) + R"(],["text",)" +
        json_string(message("update", {row("AAA", 2)})) + R"(],["binary_utf8",)" +
        json_string(message("update", {row("CCC", 3)})) + R"(],["binary_hex","7b22ff22fe"],["text",)" +
        json_string(message("update", {row("DDD", 4)})) + R"(],["hold"]])";
    ServerProcess::Config config = server(actions, c.cert);
    config.host = c.listen;
    ServerProcess srv(config);
    const std::string url =
        std::string(c.scheme) + "://" + c.host + ":" + std::to_string(srv.port()) + "/feed/v1?api_key=" + API_KEY;
    FeedRunner feed(url, state, trusting_test_ca());

    ASSERT_TRUE(srv.wait_for("end-request", 10s));
    ASSERT_TRUE(wait_until(state, is_connected)) << "connected before any message";
    EXPECT_TRUE(wait_until(
        state, [](const AppState& s) { return s.symbols.empty(); }, 0s));
    srv.go();
    ASSERT_TRUE(wait_until(state, [](const AppState& s) { return has_symbol(s, "DDD"); }));
    {
        auto guard = lock_state(state);
        ASSERT_TRUE(guard);
        const AppState& s = **guard;
        EXPECT_TRUE(s.connected);
        EXPECT_EQ(s.symbols.size(), 4u);
        EXPECT_EQ(s.symbols.at("AAA").last, 2) << "the update came after the snapshot";
        EXPECT_TRUE(has_symbol(s, "BBB"));
        EXPECT_TRUE(has_symbol(s, "CCC")) << "a binary feed text is applied";
    }
    EXPECT_FALSE(srv.saw("connect 2")) << "the invalid binary message did not end the connection";

    // The request: its target carries the key; the headers are the five of a
    // plain upgrade and none carries the key.
    EXPECT_TRUE(srv.saw("path /feed/v1?api_key=" + API_KEY));
    std::set<std::string> names;
    for (const auto& line : srv.lines) {
        if (line == "end-request") break;
        if (line.rfind("header ", 0) != 0) continue;
        EXPECT_EQ(line.find(API_KEY), std::string::npos) << line;
        std::string name = line.substr(7, line.find(':') - 7);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
        names.insert(name);
    }
    EXPECT_EQ(names,
              (std::set<std::string>{"host", "connection", "upgrade", "sec-websocket-key", "sec-websocket-version"}));
    EXPECT_TRUE(srv.saw("header Host: " + std::string(c.host) + ":" + std::to_string(srv.port())));
    EXPECT_TRUE(srv.saw("header Sec-WebSocket-Version: 13"));
    EXPECT_TRUE(srv.saw(std::string("sni ") + c.server_name));
}

INSTANTIATE_TEST_SUITE_P(Transports, WsFeedStreamTest,
                         ::testing::Values(StreamCase{"ws", "ws", "127.0.0.1", "", "-"},
                                           StreamCase{"wss_ip", "wss", "127.0.0.1", "good", "-"},
                                           StreamCase{"wss_dns", "wss", "localhost", "good", "localhost"},
                                           StreamCase{"wss_ipv6", "wss", "[::1]", "good", "-", "::1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WsFeedTest, PingIsAnsweredAndPingAndPongPayloadsAreOffered) {
    const std::string actions = R"([["ping",)" + json_string(short_update("PPP")) + R"(],["pong",)" +
        json_string(short_update("QQQ")) + R"(],["hold"]])";
    ServerProcess srv(server(actions));
    FeedRunner feed("ws://127.0.0.1:" + std::to_string(srv.port()) + "/", state, trusting_test_ca());

    EXPECT_TRUE(srv.wait_for("pong ", 10s)) << "the ping was answered";
    EXPECT_TRUE(wait_until(state, [](const AppState& s) { return has_symbol(s, "PPP") && has_symbol(s, "QQQ"); }));
}

// The tap sees every text, those that do not decode and pings included,
// before it is applied and without the lock.
TEST_F(WsFeedTest, TheTapSeesEveryTextFirstWithoutTheLock) {
    const std::string texts[] = {message("snapshot", {row("A", 1)}), "not json", R"({"type":"ping"})",
                                 message("update", {row("B", 1)})};
    std::string actions = "[";
    for (const std::string& text : texts) actions += R"(["text",)" + json_string(text) + "],";
    actions += R"(["hold"]])";
    ServerProcess srv(server(actions));
    std::vector<std::string> seen;
    std::vector<std::size_t> rows_then;
    std::atomic<std::size_t> tapped{0};
    FeedOptions options = trusting_test_ca();
    options.tap = [&](std::string_view text) {
        std::unique_lock lock(state->mutex, std::try_to_lock);
        EXPECT_TRUE(lock.owns_lock());
        seen.emplace_back(text);
        rows_then.push_back(state->state.symbols.size());
        tapped.fetch_add(1);
    };
    FeedRunner feed("ws://127.0.0.1:" + std::to_string(srv.port()) + "/", state, std::move(options));

    // Not a look at the state until the last text is tapped: the tap would
    // find the lock taken.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (tapped.load() < std::size(texts) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(wait_until(state, [](const AppState& s) { return has_symbol(s, "B"); }));
    EXPECT_EQ(seen, std::vector<std::string>(std::begin(texts), std::end(texts)));
    EXPECT_EQ(rows_then, (std::vector<std::size_t>{0, 1, 1, 1}));
    EXPECT_EQ((*lock_state(state).value()).symbols.size(), 2u);
}

TEST_F(WsFeedTest, CloseAppliesItsReasonDisconnectsAndRetriesAfterTheDelay) {
    const std::string actions = R"([["text",)" + json_string(message("snapshot", {row("AAA", 1)})) +
        R"(],["close",1000,)" + json_string(short_update("RRR")) + R"(]])";
    ServerProcess srv(server(actions));
    FeedRunner feed("ws://127.0.0.1:" + std::to_string(srv.port()) + "/", state, trusting_test_ca());

    ASSERT_TRUE(srv.wait_for("connect 1", 10s));
    ASSERT_TRUE(wait_until(state, [](const AppState& s) { return has_symbol(s, "RRR"); }))
        << "the close reason is offered as a feed text";
    ASSERT_TRUE(wait_until(state, [](const AppState& s) { return !s.connected; }));
    const auto lost = Clock::now();
    ASSERT_TRUE(srv.wait_for("connect 2", 10s));
    const auto gap = Clock::now() - lost;
    EXPECT_GE(gap, DELAY - 20ms);
    EXPECT_LT(gap, DELAY + 3s);
    EXPECT_TRUE(has_symbol(**lock_state(state), "AAA")) << "the rows stay while disconnected";
}

// An exception inside an attempt (here thrown before a message is applied)
// fails that attempt only: the next one follows after the delay, and the
// message arrives on it. Once from a data message, read by the task itself,
// and once from a ping, handled inside the WebSocket layer's read.
TEST_F(WsFeedTest, AnExceptionFailsOnlyItsAttempt) {
    struct Case {
        const char* name;
        std::string actions;
    };
    const Case cases[] = {
        {"data message", R"([["text",)" + json_string(message("update", {row("AAA", 1)})) + R"(],["hold"]])"},
        {"ping", R"([["ping",)" + json_string(short_update("AAA")) + R"(],["hold"]])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SharedState fresh = make_shared_state(50);
        ServerProcess srv(server(c.actions));
        FeedOptions options = trusting_test_ca();
        auto thrown = std::make_shared<std::atomic<int>>(0);
        options.before_apply = [thrown](std::string_view) {
            if (thrown->fetch_add(1) == 0) throw std::bad_alloc();
        };
        FeedRunner feed("ws://127.0.0.1:" + std::to_string(srv.port()) + "/", fresh, options);

        ASSERT_TRUE(srv.wait_for("connect 1", 10s));
        EXPECT_TRUE(srv.wait_for("disconnect 1", 10s)) << "the attempt that threw has ended";
        EXPECT_TRUE(srv.wait_for("connect 2", DELAY + 5s)) << "a new attempt follows";
        EXPECT_TRUE(wait_until(fresh, [](const AppState& s) { return s.connected && has_symbol(s, "AAA"); }));
        EXPECT_EQ(thrown->load(), 2);
        EXPECT_FALSE(feed.finished);
    }
}

// One server and one feed task per case, all run at once to keep the
// tests short.
struct Scenario {
    Scenario(const ServerProcess::Config& config) : server(std::make_unique<ServerProcess>(config)) {}
    void start(const std::string& url, const FeedOptions& options) {
        feed = std::make_unique<FeedRunner>(url, state, options);
    }
    std::unique_ptr<ServerProcess> server;
    SharedState state = make_shared_state(50);
    std::unique_ptr<FeedRunner> feed;
};

// A binary message in frames of the given sizes, then a small update that is
// applied only when the connection survives.
TEST_F(WsFeedTest, FramesOver16MibAndMessagesOver64MibEndTheConnection) {
    struct Case {
        const char* name;
        const char* frames;
        bool ends_connection;
    };
    const Case cases[] = {
        {"frame of 16 MiB + 1", "16777217", true},
        {"message of 64 MiB + 1", "16777216,16777216,16777216,16777216,1", true},
        {"message of 64 MiB in frames of 16 MiB", "16777216,16777216,16777216,16777216", false},
    };
    std::vector<Scenario> runs;
    for (const auto& c : cases) {
        runs.emplace_back(server(std::string(R"([["fragments",)") + c.frames + R"(],["text",)" +
                                 json_string(message("update", {row("AFTER", 1)})) + R"(],["hold"]])"));
    }
    for (auto& run : runs) {
        run.start("ws://127.0.0.1:" + std::to_string(run.server->port()) + "/", trusting_test_ca());
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto& srv = *runs[i].server;
        ASSERT_TRUE(srv.wait_for("connect 1", 10s));
        if (cases[i].ends_connection) {
            EXPECT_TRUE(srv.wait_for("disconnect 1", 60s));
            EXPECT_TRUE(srv.wait_for("connect 2", 10s)) << "a new attempt follows";
            EXPECT_FALSE(has_symbol(**lock_state(runs[i].state), "AFTER"));
        } else {
            EXPECT_TRUE(wait_until(
                runs[i].state, [](const AppState& s) { return has_symbol(s, "AFTER"); }, 60s));
            EXPECT_FALSE(srv.saw("disconnect 1"));
        }
    }
}

TEST_F(WsFeedTest, RefusesServersThatTlsDoesNotVouchFor) {
    struct Case {
        const char* name;
        const char* cert;  // empty: a plain TCP server behind a wss URL
        const char* host;
        bool builtin_trust;
    };
    const Case cases[] = {
        {"self-signed", "self_signed", "127.0.0.1", false},
        {"unknown CA", "unknown_ca", "127.0.0.1", false},
        {"private CA with the built-in anchors", "good", "127.0.0.1", true},
        {"wrong IP address", "wrong_name", "127.0.0.1", false},
        {"wrong DNS name", "wrong_name", "localhost", false},
        {"name in the subject only", "cn_only", "localhost", false},
        {"expired", "expired", "127.0.0.1", false},
        {"plain TCP server", "", "127.0.0.1", false},  // last: the others index the listeners
    };
    // One server process with a listener per certificate, and one plain.
    ServerProcess::Config config = server(R"([["hold"]])");
    for (const auto& c : cases) {
        if (*c.cert) config.tls.push_back({certs->cert(c.cert), certs->key(c.cert)});
    }
    ServerProcess srv(config);
    ServerProcess plain(server(R"([["hold"]])"));
    std::vector<std::pair<SharedState, std::unique_ptr<FeedRunner>>> feeds;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const int port = *cases[i].cert ? srv.port(i) : plain.port();
        FeedOptions options = trusting_test_ca();
        if (cases[i].builtin_trust) options.trust_pem.reset();
        auto state = make_shared_state(50);
        auto feed = std::make_unique<FeedRunner>(
            std::string("wss://") + cases[i].host + ":" + std::to_string(port) + "/", state, options);
        feeds.emplace_back(state, std::move(feed));
    }
    const auto window_end = Clock::now() + 4 * DELAY;
    for (std::size_t i = 0; i < feeds.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(never_within(feeds[i].first, is_connected, window_end - Clock::now()));
        EXPECT_FALSE(feeds[i].second->finished);
    }
    EXPECT_FALSE(srv.saw("connect "));
    EXPECT_FALSE(plain.saw("connect "));
}

// URLs that can never connect: the task stays disconnected, keeps running,
// and nothing reaches the server named in them.
TEST_F(WsFeedTest, UnusableUrlsNeverConnectAndTheTaskGoesOn) {
    ServerProcess srv(server(R"([["hold"]])"));
    const std::string port = std::to_string(srv.port());
    const std::vector<std::string> urls = {
        "http://127.0.0.1:" + port + "/",
        "wss+x://127.0.0.1:" + port + "/",
        "127.0.0.1:" + port,
        "ws://127.0.0.1:" + port + "0000/",
        "ws://[127.0.0.1]:" + port + "/",
        "ws://:" + port + "/",
        "ws://127.0.0.1:" + std::to_string(closed_port()) + "/",
    };
    std::vector<std::unique_ptr<FeedRunner>> feeds;
    std::vector<SharedState> states;
    for (const auto& url : urls) {
        states.push_back(make_shared_state(50));
        feeds.push_back(std::make_unique<FeedRunner>(url, states.back(), trusting_test_ca()));
    }
    std::this_thread::sleep_for(4 * DELAY);
    for (std::size_t i = 0; i < urls.size(); ++i) {
        EXPECT_FALSE(lock_state(states[i]).value()->connected) << urls[i];
        EXPECT_FALSE(feeds[i]->finished) << urls[i];
    }
    EXPECT_FALSE(srv.saw("connect "));
}

TEST_F(WsFeedTest, RetriesUntilTheServerAppears) {
    const int port = closed_port();
    FeedRunner feed("ws://127.0.0.1:" + std::to_string(port) + "/", state, trusting_test_ca());
    EXPECT_TRUE(never_within(state, is_connected, 3 * DELAY));
    ServerProcess::Config config = server(R"([["hold"]])");
    config.port = port;
    ServerProcess srv(config);
    EXPECT_TRUE(srv.wait_for("connect 1", DELAY + 5s));
    EXPECT_TRUE(wait_until(state, is_connected));
}

// One attempt, run to its end, says why it ended with the kind of the
// failure, for the feed line to name one day.
TEST_F(WsFeedTest, AnAttemptEndsWithTheKindOfItsFailure) {
    struct Case {
        const char* name;
        const char* scheme;
        std::string actions;  // of the scripted server; none: no server, or the hostile one
        const char* cert;     // empty for plain TCP
        const char* hostile;  // a behaviour of hostile_ws_server.py, or empty
        ErrorKind kind;
    };
    const Case cases[] = {
        {"nothing listens", "ws", "", "", "", ErrorKind::connection_refused},
        {"certificate not vouched for", "wss", R"([["hold"]])", "self_signed", "", ErrorKind::certificate_refused},
        {"the key refused", "ws", "", "", "unauthorized", ErrorKind::auth_refused},
        {"the server closes", "ws", R"([["close",1000,"bye"]])", "", "", ErrorKind::closed_by_peer},
        {"a frame over the limit", "ws", R"([["fragments",16777217],["hold"]])", "", "", ErrorKind::frame_too_long},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ServerProcess> srv;
        if (!c.actions.empty()) srv.emplace(server(c.actions, c.cert));
        if (*c.hostile)
            srv.emplace(std::vector<std::string>{"/usr/bin/python3", QW_HOSTILE_WS_SERVER, "--behaviour", c.hostile});
        const int port = srv ? srv->port() : closed_port();
        const std::string url = std::string(c.scheme) + "://127.0.0.1:" + std::to_string(port) + "/";
        boost::asio::io_context io;
        std::optional<Error> ended;
        boost::asio::co_spawn(io, run_ws_connection(url, state, trusting_test_ca()),
                              [&](std::exception_ptr, Error error) { ended = std::move(error); });
        io.run_for(20s);
        ASSERT_TRUE(ended) << "the attempt did not end";
        EXPECT_EQ(ended->kind, c.kind) << ended->message;
    }
}

// The socket options behind noticing a silently dead connection: whether
// the kernel then probes is its own business and not checked here.
TEST(WsKeepAlive, EnableKeepaliveSetsIdleIntervalAndProbeCount) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    boost::asio::ip::tcp::socket socket(io);
    socket.connect(acceptor.local_endpoint());
    ASSERT_TRUE(enable_keepalive(socket));
    const auto option = [&](int level, int name) {
        int value = 0;
        socklen_t size = sizeof value;
        EXPECT_EQ(getsockopt(socket.native_handle(), level, name, &value, &size), 0);
        return value;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 15);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 5);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 4);
    EXPECT_LE(KEEPALIVE_IDLE + KEEPALIVE_PROBES * KEEPALIVE_INTERVAL, std::chrono::seconds(60));
}

}  // namespace
}  // namespace qw::test
