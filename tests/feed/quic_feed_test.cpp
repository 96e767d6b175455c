// The QUIC feed client against a real QUIC server on loopback.
#include "feed.hpp"
#include "testkit/certs.hpp"
#include "testkit/quic_test_server.hpp"
#include "testkit/task_thread.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <memory>
#include <new>
#include <optional>
#include <thread>

namespace qw {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testkit::framed;
using testkit::length_prefix;
using testkit::QuicServerScript;
using testkit::QuicTestServer;
using testkit::test_certs;

std::string row(std::string_view sym, std::int64_t vol = 1) {
    return R"({"sym":")" + std::string(sym) + R"(","last":1.5,"vol":)" + std::to_string(vol) +
        R"(,"hod":2,"hodc":0,"dvol":15,"tc":1,"vpm":1})";
}

std::string update(std::string_view sym, std::int64_t vol = 1) {
    return R"({"type":"update","symbols":[)" + row(sym, vol) + "]}";
}

FeedOptions trusting_test_root() {
    FeedOptions options;
    options.trust_pem = test_certs().ca_pem;
    return options;
}

std::string url_for(const QuicTestServer& server, std::string_view host = "127.0.0.1") {
    return "quic://" + std::string(host) + ":" + std::to_string(server.port());
}

// The feed task's spec for the QUIC feed at `url`, logging in with "key".
FeedSpec quic_spec(std::string url) { return {TransportKind::quic, std::move(url), "key", {}}; }

struct Outcome {
    std::string error;
    ErrorKind kind = ErrorKind::other;
    bool connected = false;
};

// One connection attempt, run to its end (or for at most 10 seconds).
Outcome attempt(const std::string& url, const SharedState& state, const std::string& api_key = "key",
                FeedOptions options = trusting_test_root()) {
    asio::io_context io;
    Outcome outcome{"<the run did not end>"};
    asio::co_spawn(io, run_quic_connection(url, api_key, state, options), [&](std::exception_ptr, Error error) {
        outcome.error = error.message;
        outcome.kind = error.kind;
    });
    io.run_for(10s);
    outcome.connected = (*lock_state(state).value()).connected;
    return outcome;
}

bool has_symbol(const SharedState& state, const std::string& sym) {
    return (*lock_state(state).value()).symbols.contains(sym);
}

std::size_t symbol_count(const SharedState& state) { return (*lock_state(state).value()).symbols.size(); }

const std::string CLOSED_BY_SERVER = "QUIC uni stream error: connection closed by the server: application error 0";

// --- Authentication --------------------------------------------------------

struct AuthCase {
    std::string name;
    std::string reply;
    bool end_stream;
    std::optional<ErrorKind> refused;  // why the reply is refused; absent: it is accepted
    std::string error;                 // the whole message, where it says more than the kind
};

class QuicAuth : public testing::TestWithParam<AuthCase> {};

TEST_P(QuicAuth, ReplyLineDecides) {
    const AuthCase& c = GetParam();
    QuicServerScript script;
    script.auth_reply = c.reply;
    script.end_auth_stream = c.end_stream;
    script.close_when_done = true;
    QuicTestServer server(test_certs().cert("good"), test_certs().key("good"), {script});
    SharedState state = make_shared_state(50);

    Outcome outcome = attempt(url_for(server), state);

    EXPECT_EQ(outcome.connected, !c.refused);
    if (!c.refused) {
        EXPECT_EQ(outcome.error, CLOSED_BY_SERVER);
        return;
    }
    EXPECT_EQ(outcome.kind, *c.refused) << outcome.error;
    if (!c.error.empty()) {
        EXPECT_EQ(outcome.error, c.error);
    }
}

std::string line_of(std::size_t size) { return "\"ok\"" + std::string(size - 4, 'x'); }

INSTANTIATE_TEST_SUITE_P(
    Replies, QuicAuth,
    testing::Values(AuthCase{"StatusOk", "{\"status\":\"ok\"}\n", false, std::nullopt, ""},
                    AuthCase{"OkFalseHasMarker", "{\"ok\":false}\n", false, std::nullopt, ""},
                    AuthCase{"BytesAfterLineFeedUnread", "{\"status\":\"ok\"}\n\xff\xfe garbage", false, std::nullopt,
                             ""},
                    AuthCase{"MarkerIsCaseSensitive", "{\"status\":\"OK\"}\n", false, ErrorKind::auth_refused,
                             "QUIC auth failed: {\"status\":\"OK\"}"},
                    AuthCase{"CarriageReturnKept", "{\"status\":\"OK\"}\r\n", false, ErrorKind::auth_refused,
                             "QUIC auth failed: {\"status\":\"OK\"}\r"},
                    AuthCase{"EmptyLine", "\n", false, ErrorKind::auth_refused, "QUIC auth failed: "},
                    AuthCase{"LongestLine", line_of(4096) + "\n", false, std::nullopt, ""},
                    AuthCase{"LineTooLong", line_of(4097) + "\n", false, ErrorKind::too_long, ""},
                    AuthCase{"StreamEndsBeforeLineFeed", "{\"status\":\"ok\"}", true, ErrorKind::ended_early, ""},
                    AuthCase{"NotUtf8", "\"ok\"\xff\n", false, ErrorKind::not_utf8, ""}),
    [](const testing::TestParamInfo<AuthCase>& info) { return info.param.name; });

TEST(QuicAuthRequest, KeyIsWrittenAsJsonString) {
    QuicServerScript script;
    script.close_when_done = true;
    QuicTestServer server(test_certs().cert("good"), test_certs().key("good"), {script});
    SharedState state = make_shared_state(50);

    attempt(url_for(server), state, "k-1_\"q\"\\x\n\x01");
    attempt(url_for(server), state, "");

    std::vector<std::string> lines = server.auth_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], R"({"action":"auth","api_key":"k-1_\"q\"\\x\n\u0001"})");
    EXPECT_EQ(lines[1], R"({"action":"auth","api_key":""})");
}

// --- Feed streams ----------------------------------------------------------

TEST(QuicFeedStreams, EachStreamStandsAlone) {
    std::string biggest = update("BIG");
    biggest.append(MAX_FEED_MESSAGE - biggest.size(), ' ');  // trailing whitespace is still one JSON text

    QuicServerScript script;
    script.close_when_done = true;
    script.streams = {
        framed(""),                                                         // N = 0: nothing to apply
        framed(biggest),                                                    // exactly the limit: applied
        length_prefix(MAX_FEED_MESSAGE + 1) + std::string(3'000'000, 'x'),  // over it: stopped unread
        std::string("\0\0\0", 3),                                           // ends inside the length
        length_prefix(100) + update("SHORT").substr(0, 10),                 // ends inside the body
        framed(update("TWO1")) + framed(update("TWO2")),                    // only the first counts
        framed("\xff" + update("BADUTF8")),                                 // not UTF-8: dropped
        framed("not json"),                                                 // not a message: discarded
        framed(update("AFTER")),                                            // the run went on
    };
    QuicTestServer server(test_certs().cert("good"), test_certs().key("good"), {script});
    SharedState state = make_shared_state(50);

    Outcome outcome = attempt(url_for(server), state);

    EXPECT_EQ(outcome.error, CLOSED_BY_SERVER);
    EXPECT_TRUE(outcome.connected);
    EXPECT_TRUE(has_symbol(state, "BIG"));
    EXPECT_TRUE(has_symbol(state, "TWO1"));
    EXPECT_FALSE(has_symbol(state, "TWO2"));
    EXPECT_TRUE(has_symbol(state, "AFTER"));
    EXPECT_EQ(symbol_count(state), 3u);
    // The over-long stream could not have finished within its window: the
    // client must have asked the server to stop it.
    EXPECT_GE(server.streams_stopped(), 1);
}

TEST(QuicFeedStreams, MoreStreamsThanTheLimitArriveInOrder) {
    constexpr int COUNT = 250;  // well over the 100 streams the server may have open at once
    QuicServerScript script;
    script.close_when_done = true;
    for (int i = 1; i <= COUNT; ++i) {
        script.streams.push_back(
            framed(R"({"type":"update","symbols":[)" + row("S" + std::to_string(i)) + "," + row("ORDER", i) + "]}"));
    }
    QuicTestServer server(test_certs().cert("good"), test_certs().key("good"), {script});
    SharedState state = make_shared_state(50);

    Outcome outcome = attempt(url_for(server), state);

    EXPECT_EQ(outcome.error, CLOSED_BY_SERVER);
    EXPECT_EQ(symbol_count(state), static_cast<std::size_t>(COUNT + 1));
    EXPECT_EQ((*lock_state(state).value()).symbols.at("ORDER").vol, COUNT);
}

// --- Checking the server ---------------------------------------------------

struct ServerCase {
    std::string name;
    std::string cert;  // of the kit's set
    std::string alpn;
    std::string host;
    std::optional<ErrorKind> refused;  // why the server is refused; absent: it is accepted
    bool builtin_anchors = false;      // the client trusts its built-in anchors, not the test root
};

class QuicServerCheck : public testing::TestWithParam<ServerCase> {};

// A refused server fails the handshake before authentication; an accepted one
// gets the login and serves its feed.
TEST_P(QuicServerCheck, DecidesBeforeAuthentication) {
    const ServerCase& c = GetParam();
    const bool accepted = !c.refused;
    QuicServerScript script;
    script.alpn = c.alpn;
    if (accepted) {
        script.close_when_done = true;
        script.streams = {framed(update("ACCEPTED"))};
    }
    std::string cert = test_certs().cert(c.cert);
    std::string key = test_certs().key(c.cert);
    // A host name is served wherever it resolves to first.
    std::string bind_to = parse_quic_url("quic://" + c.host + ":1")->address.address().to_string();
    std::unique_ptr<QuicTestServer> server;
    try {
        server = std::make_unique<QuicTestServer>(cert, key, std::vector<QuicServerScript>{script}, bind_to);
    } catch (const std::exception& e) {
        if (bind_to == "::1") GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
        throw;
    }
    SharedState state = make_shared_state(50);

    Outcome outcome =
        attempt(url_for(*server, c.host), state, "key", c.builtin_anchors ? FeedOptions{} : trusting_test_root());

    if (accepted) {
        EXPECT_EQ(outcome.error, CLOSED_BY_SERVER);
        EXPECT_TRUE(has_symbol(state, "ACCEPTED"));
    } else {
        EXPECT_EQ(outcome.kind, *c.refused) << outcome.error;
        EXPECT_FALSE(outcome.connected);
        EXPECT_TRUE(server->auth_lines().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, QuicServerCheck,
    testing::Values(
        ServerCase{"OtherProtocol", "good", "other-protocol", "127.0.0.1", ErrorKind::protocol_refused},
        ServerCase{"NoProtocol", "good", "", "127.0.0.1", ErrorKind::protocol_refused},
        ServerCase{"SelfSigned", "self_signed", "kestrune-scanner", "127.0.0.1", ErrorKind::certificate_refused},
        ServerCase{"WrongAddress", "wrong_name", "kestrune-scanner", "127.0.0.1", ErrorKind::name_mismatch},
        ServerCase{"WrongDnsName", "wrong_name", "kestrune-scanner", "localhost", ErrorKind::name_mismatch},
        ServerCase{"NameInTheSubjectOnly", "cn_only", "kestrune-scanner", "localhost", ErrorKind::name_mismatch},
        ServerCase{"BuiltInAnchorsRefuseAPrivateRoot", "good", "kestrune-scanner", "127.0.0.1",
                   ErrorKind::certificate_refused, true},
        ServerCase{"DnsNameMatchingTheCertificate", "good", "kestrune-scanner", "localhost", std::nullopt},
        ServerCase{"Ipv6Loopback", "good", "kestrune-scanner", "[::1]", std::nullopt}),
    [](const testing::TestParamInfo<ServerCase>& info) { return info.param.name; });

TEST(QuicConnect, NoServerFailsTheAttempt) {
    std::uint16_t port;
    {
        QuicTestServer gone(test_certs().cert("good"), test_certs().key("good"), {});
        port = gone.port();
    }
    SharedState state = make_shared_state(50);
    Outcome outcome = attempt("quic://127.0.0.1:" + std::to_string(port), state);
    EXPECT_EQ(outcome.kind, ErrorKind::connection_refused) << outcome.error;
    EXPECT_FALSE(outcome.connected);
}

// --- The task --------------------------------------------------------------

// Polls `condition` until it holds or `timeout` passes.
bool wait_for(const std::function<bool()>& condition, std::chrono::steady_clock::duration timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

bool is_connected(const SharedState& state) { return (*lock_state(state).value()).connected; }

// An exception inside an attempt (thrown here before the first message is
// applied) fails that attempt only: a new one follows after the delay and
// brings the message.
TEST(QuicFeedTask, AnExceptionFailsOnlyItsAttempt) {
    QuicServerScript script;
    script.streams = {framed(update("AAA"))};
    QuicTestServer server(test_certs().cert("good"), test_certs().key("good"), {script});
    SharedState state = make_shared_state(50);
    FeedOptions options = trusting_test_root();
    options.reconnect_delay = 200ms;
    auto thrown = std::make_shared<std::atomic<int>>(0);
    options.before_apply = [thrown](std::string_view) {
        if (thrown->fetch_add(1) == 0) throw std::bad_alloc();
    };
    testkit::TaskThread task(feed_task(quic_spec(url_for(server)), state, options));

    EXPECT_TRUE(wait_for([&] { return server.connections() >= 2; })) << "no new attempt after the exception";
    EXPECT_TRUE(wait_for([&] { return is_connected(state) && has_symbol(state, "AAA"); }));
    EXPECT_EQ(thrown->load(), 2);
    EXPECT_FALSE(task.finished);
}

TEST(QuicFeedTask, ReconnectsAfterTheDelayWhenTheConnectionEnds) {
    constexpr auto DELAY = 300ms;
    QuicServerScript first;
    first.streams = {framed(update("FIRST"))};
    first.close_when_done = true;
    QuicServerScript second;
    second.streams = {framed(update("SECOND"))};
    QuicTestServer server(test_certs().cert("good"), test_certs().key("good"), {first, second});
    SharedState state = make_shared_state(50);
    FeedOptions options = trusting_test_root();
    options.reconnect_delay = DELAY;
    options.health = std::make_shared<FeedHealth>();

    std::optional<testkit::TaskThread> task;
    task.emplace(feed_task(quic_spec(url_for(server)), state, options));

    EXPECT_TRUE(wait_for([&] { return has_symbol(state, "FIRST"); }));
    EXPECT_TRUE(wait_for([&] { return !is_connected(state); }));
    auto disconnected_at = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_for([&] { return is_connected(state) && has_symbol(state, "SECOND"); }));
    auto reconnected_after = std::chrono::steady_clock::now() - disconnected_at;
    // The health counters followed: up again since the reconnection, the
    // attempts forgotten, the last message after it.
    auto health = [&] { return options.health->snapshot(FeedClock::now(), is_connected(state)); };
    EXPECT_TRUE(wait_for([&] { return health().phase == FeedPhase::Up; }));
    const FeedHealthSnapshot up = health();
    EXPECT_TRUE(up.ever_up);
    EXPECT_EQ(up.attempts, 0u);
    EXPECT_GE(up.since, disconnected_at);
    ASSERT_TRUE(up.last_message.has_value());
    EXPECT_GE(*up.last_message, up.since);

    task.reset();

    EXPECT_GE(reconnected_after, DELAY - 20ms);
    EXPECT_EQ(server.connections(), 2);
}

}  // namespace
}  // namespace qw

namespace qw {
namespace {

// --- Hostile servers -------------------------------------------------------
// One row per server, saying what the client must do about it. The stream
// time limit is shortened so that the table runs in seconds.

constexpr auto HOSTILE_DELAY = 200ms;
constexpr auto STREAM_LIMIT = 1s;
constexpr auto SLACK = 3s;  // for a busy machine
// The unidirectional streams the client lets the server have open at once.
constexpr int STREAM_BOUND = 100;

enum class QuicExpect {
    AppliesEveryMessage,  // the hostile stream costs its own message at most; the rest arrive in order
    FailsAndReconnects,   // Disconnected within the stream limit, then a new connection and its snapshot
};

struct HostileQuicCase {
    std::string name;
    std::vector<QuicServerScript> scripts;  // for the first connection, then for every later one
    QuicExpect expect;
    std::vector<std::string> applied;      // symbols there in the end
    std::vector<std::string> not_applied;  // symbols that never arrive
    std::size_t symbols = 0;               // how many symbols there are in the end, when it matters
    std::string first;                     // reconnecting rows: the symbol that arrives before the hostile part

    friend std::ostream& operator<<(std::ostream& out, const HostileQuicCase& c) { return out << c.name; }
};

std::vector<HostileQuicCase> hostile_cases() {
    std::vector<HostileQuicCase> cases;
    {
        QuicServerScript script;
        script.streams = {length_prefix(0xFFFFFFFF) + std::string(100'000, 'x'), framed(update("AFTER"))};
        script.close_when_done = true;
        cases.push_back({"LengthPrefixFFFFFFFF", {script}, QuicExpect::AppliesEveryMessage, {"AFTER"}, {}, 1, ""});
    }
    {
        // Each message names its own symbol and sets ORDER's volume to its
        // number: in the end ORDER holds the last one.
        QuicServerScript script;
        script.close_when_done = true;
        for (int i = 1; i <= 10'000; ++i) {
            script.streams.push_back(framed(R"({"type":"update","symbols":[)" + row("S" + std::to_string(i)) + "," +
                                            row("ORDER", i) + "]}"));
        }
        cases.push_back(
            {"TenThousandStreamsAtOnce", {script}, QuicExpect::AppliesEveryMessage, {"S1", "S10000"}, {}, 10'001, ""});
    }
    {
        // Resets of streams never opened, then more streams than the bound
        // that never finish: the client must not let them all be open.
        QuicServerScript script;
        script.reset_unopened = 150;
        script.streams = {framed(update("AFTER_RESETS"))};
        for (int i = 0; i < 300; ++i) {
            script.unfinished.push_back(script.streams.size());
            script.streams.push_back("\x01");
        }
        QuicServerScript next;
        next.streams = {framed(R"({"type":"snapshot","symbols":[)" + row("FRESH") + "]}")};
        cases.push_back({"ResetStreamOnUnopenedStreams",
                         {script, next},
                         QuicExpect::FailsAndReconnects,
                         {"FRESH"},
                         {},
                         1,
                         "AFTER_RESETS"});
    }
    {
        // A message whose stream stops short and never ends, the connection
        // kept alive with PINGs, and a message behind it.
        QuicServerScript script;
        script.keep_alive = 100ms;
        script.streams = {framed(update("BEFORE")), length_prefix(100) + "{\"type\":", framed(update("BEHIND"))};
        script.unfinished = {1};
        QuicServerScript next;
        next.streams = {framed(R"({"type":"snapshot","symbols":[)" + row("FRESH") + "]}")};
        cases.push_back({"StreamThatNeverFinishes",
                         {script, next},
                         QuicExpect::FailsAndReconnects,
                         {"FRESH"},
                         {"BEHIND"},
                         1,
                         "BEFORE"});
    }
    return cases;
}

class HostileQuicServer : public testing::TestWithParam<HostileQuicCase> {};

TEST_P(HostileQuicServer, ClientCopes) {
    const HostileQuicCase& c = GetParam();
    QuicTestServer server(test_certs().cert("good"), test_certs().key("good"), c.scripts);
    SharedState state = make_shared_state(50);
    FeedOptions options = trusting_test_root();
    options.stream_time_limit = STREAM_LIMIT;

    switch (c.expect) {
    case QuicExpect::AppliesEveryMessage: {
        Outcome outcome = attempt(url_for(server), state, "key", options);
        EXPECT_EQ(outcome.error, CLOSED_BY_SERVER);
        if (c.symbols == 10'001) {
            EXPECT_EQ((*lock_state(state).value()).symbols.at("ORDER").vol, 10'000) << "not in stream order";
        }
        break;
    }
    case QuicExpect::FailsAndReconnects: {
        options.reconnect_delay = HOSTILE_DELAY;
        testkit::TaskThread task(feed_task(quic_spec(url_for(server)), state, options));
        ASSERT_TRUE(wait_for([&] { return is_connected(state) && has_symbol(state, c.first); }));
        EXPECT_TRUE(wait_for([&] { return !is_connected(state); }, STREAM_LIMIT + SLACK))
            << "still connected behind a stream that never finishes";
        for (const auto& sym : c.not_applied) EXPECT_FALSE(has_symbol(state, sym)) << sym;
        EXPECT_TRUE(
            wait_for([&] { return is_connected(state) && has_symbol(state, c.applied.back()); }, HOSTILE_DELAY + SLACK))
            << "no new connection with a fresh snapshot";
        EXPECT_FALSE(task.finished);
        break;
    }
    }
    for (const auto& sym : c.applied) EXPECT_TRUE(has_symbol(state, sym)) << sym;
    for (const auto& sym : c.not_applied) EXPECT_FALSE(has_symbol(state, sym)) << sym;
    if (c.symbols != 0) {
        EXPECT_EQ(symbol_count(state), c.symbols);
    }
    EXPECT_LE(server.held_open_streams(), STREAM_BOUND);
    if (c.name == "ResetStreamOnUnopenedStreams") {
        EXPECT_EQ(server.held_open_streams(), STREAM_BOUND) << "the server did not get as far as the bound";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileQuicServer, testing::ValuesIn(hostile_cases()),
                         [](const testing::TestParamInfo<HostileQuicCase>& info) { return info.param.name; });

}  // namespace
}  // namespace qw
