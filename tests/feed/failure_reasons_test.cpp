// Why the feed is down, from each kind of failure to the words on the feed
// line: one row per kind and transport, each against a real server on
// loopback (the scripted and the hostile WebSocket servers, the kit's QUIC
// server, a socket that never answers) or the system's resolver, through the
// one reconnect loop into the health counters and the feed line. The key, the
// URL's path and query and the server's own texts never show.
//
// Not here: a WebSocket connection given up by TCP keep-alive ("silent for
// 35 s"), which takes a peer whose kernel stops acknowledging; on loopback
// the kernel always answers.
#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include "testkit/quic_test_server.hpp"
#include "ui.hpp"
#include "ws_test_support.hpp"

namespace qw::test {
namespace {

using testkit::framed;
using testkit::length_prefix;
using testkit::QuicServerScript;
using testkit::QuicTestServer;
using testkit::test_certs;

// Every secret the feed is given or told carries this word: the key, the
// URL's path and query, the server's close reason and login reply.
constexpr std::string_view SECRET = "secret";
const std::string API_KEY = "k3y-secret";

// Time limits shortened so that the table runs in seconds.
constexpr auto HANDSHAKE_LIMIT = 1s;
constexpr auto TEARDOWN_LIMIT = 1s;
constexpr auto STREAM_LIMIT = 1s;

enum class Server {
    nothing_tcp,   // a TCP port where nothing listens
    nothing_udp,   // a UDP port where nothing listens
    no_such_host,  // a name that resolves to nothing (RFC 6761's .invalid)
    scripted,      // ws_test_server.py with `actions`, over TLS with `cert` when given
    hostile,       // hostile_ws_server.py with `behaviour`
    quic,          // the kit's QUIC server with `script` and `cert`
    deaf_udp,      // a UDP socket that takes every datagram and never answers
};

struct ReasonCase {
    const char* name;
    TransportKind transport;
    Server server;
    FeedFailure want;
    std::string words;           // on the feed line
    const char* scheme = "ws";   // of the WebSocket URL
    std::string actions = {};    // scripted
    const char* cert = "good";   // scripted over wss, quic
    const char* behaviour = "";  // hostile
    QuicServerScript script = {};
    const char* host = "127.0.0.1";

    friend std::ostream& operator<<(std::ostream& out, const ReasonCase& c) { return out << c.name; }
};

QuicServerScript quic_script(const std::function<void(QuicServerScript&)>& change) {
    QuicServerScript script;
    change(script);
    return script;
}

const ReasonCase CASES[] = {
    {"RefusedByHostWs", TransportKind::ws, Server::nothing_tcp, {ErrorKind::connection_refused}, "refused by host"},
    {"RefusedByHostQuic", TransportKind::quic, Server::nothing_udp, {ErrorKind::connection_refused}, "refused by host"},
    {"NoSuchHostWs", TransportKind::ws, Server::no_such_host, {ErrorKind::name_not_resolved}, "no such host"},
    {"NoSuchHostQuic", TransportKind::quic, Server::no_such_host, {ErrorKind::name_not_resolved}, "no such host"},
    {"CertificateNotTrustedWss",
     TransportKind::ws,
     Server::scripted,
     {ErrorKind::certificate_refused},
     "certificate not trusted",
     "wss",
     R"([["hold"]])",
     "self_signed"},
    {"CertificateNotTrustedQuic",
     TransportKind::quic,
     Server::quic,
     {ErrorKind::certificate_refused},
     "certificate not trusted",
     "quic",
     "",
     "self_signed"},
    {"AddressDoesNotMatchWss",
     TransportKind::ws,
     Server::scripted,
     {ErrorKind::name_mismatch},
     "name does not match",
     "wss",
     R"([["hold"]])",
     "wrong_name"},
    {"DnsNameDoesNotMatchWss",
     TransportKind::ws,
     Server::scripted,
     {ErrorKind::name_mismatch},
     "name does not match",
     "wss",
     R"([["hold"]])",
     "wrong_name",
     "",
     {},
     "localhost"},
    {"NameDoesNotMatchQuic",
     TransportKind::quic,
     Server::quic,
     {ErrorKind::name_mismatch},
     "name does not match",
     "quic",
     "",
     "wrong_name"},
    {"LoginRefusedWs",
     TransportKind::ws,
     Server::hostile,
     {ErrorKind::auth_refused},
     "login refused",
     "ws",
     "",
     "",
     "unauthorized"},
    {"LoginRefusedQuic",
     TransportKind::quic,
     Server::quic,
     {ErrorKind::auth_refused},
     "login refused",
     "quic",
     "",
     "good",
     "",
     quic_script([](QuicServerScript& s) { s.auth_reply = "{\"status\":\"no, secret refused\"}\n"; })},
    // A whole snapshot as one 22 MB frame.
    {"FrameOver16MiBWs",
     TransportKind::ws,
     Server::scripted,
     {ErrorKind::frame_too_long, WS_FRAME_MAX},
     "frame over 16 MiB",
     "ws",
     R"([["fragments",22000000],["hold"]])"},
    // Frames within their limit, the message over its own; the server then
    // holds the connection open in silence, so the client cuts its teardown
    // short.
    {"MessageOver64MiBWs",
     TransportKind::ws,
     Server::hostile,
     {ErrorKind::too_long, WS_MESSAGE_MAX},
     "message over 64 MiB",
     "ws",
     "",
     "",
     "over_size_limit_then_silence"},
    {"ReplyOver4KiBQuic",
     TransportKind::quic,
     Server::quic,
     {ErrorKind::too_long, MAX_REPLY_LINE},
     "message over 4 KiB",
     "quic",
     "",
     "good",
     "",
     quic_script([](QuicServerScript& s) { s.auth_reply = std::string(5000, 'x') + "\n"; })},
    {"ClosedByServerWs",
     TransportKind::ws,
     Server::scripted,
     {ErrorKind::closed_by_peer, 1008},
     "closed by server (1008)",
     "ws",
     R"([["close",1008,"bad key k3y-secret"]])"},
    {"ClosedByServerQuic",
     TransportKind::quic,
     Server::quic,
     {ErrorKind::closed_by_peer},
     "closed by server",
     "quic",
     "",
     "good",
     "",
     quic_script([](QuicServerScript& s) { s.close_when_done = true; })},
    // The server's idle timeout is the shorter one, so it is the one in force.
    {"SilentQuic",
     TransportKind::quic,
     Server::quic,
     {ErrorKind::silent, 1},
     "silent for 1 s",
     "quic",
     "",
     "good",
     "",
     quic_script([](QuicServerScript& s) { s.idle_timeout = 1s; })},
    {"StalledQuic",
     TransportKind::quic,
     Server::quic,
     {ErrorKind::stalled, 1},
     "message stalled for 1 s",
     "quic",
     "",
     "good",
     "",
     quic_script([](QuicServerScript& s) {
         s.keep_alive = 100ms;
         s.streams = {length_prefix(100) + "{\"type\":"};
         s.unfinished = {0};
     })},
    // The server holds the connection open after the client's close.
    {"NotUtf8Ws",
     TransportKind::ws,
     Server::hostile,
     {ErrorKind::not_utf8},
     "not UTF-8",
     "ws",
     "",
     "",
     "bad_utf8_then_silence"},
    {"NotUtf8Quic",
     TransportKind::quic,
     Server::quic,
     {ErrorKind::not_utf8},
     "not UTF-8",
     "quic",
     "",
     "good",
     "",
     quic_script([](QuicServerScript& s) { s.auth_reply = "\"ok\" secret\xff\n"; })},
    {"CutShortQuic",
     TransportKind::quic,
     Server::quic,
     {ErrorKind::ended_early},
     "cut short",
     "quic",
     "",
     "good",
     "",
     quic_script([](QuicServerScript& s) {
         s.auth_reply = "{\"status\":\"ok\"";
         s.end_auth_stream = true;
     })},
    {"HandshakeTimedOutWs",
     TransportKind::ws,
     Server::hostile,
     {ErrorKind::handshake_timed_out},
     "handshake timed out",
     "ws",
     "",
     "",
     "silent"},
    {"HandshakeTimedOutWss",
     TransportKind::ws,
     Server::hostile,
     {ErrorKind::handshake_timed_out},
     "handshake timed out",
     "wss",
     "",
     "",
     "silent"},
    {"HandshakeTimedOutQuic",
     TransportKind::quic,
     Server::deaf_udp,
     {ErrorKind::handshake_timed_out},
     "handshake timed out",
     "quic"},
    {"ProtocolNotAgreedWs",
     TransportKind::ws,
     Server::hostile,
     {ErrorKind::protocol_refused},
     "protocol not agreed",
     "ws",
     "",
     "",
     "subprotocol"},
    {"ProtocolNotAgreedQuic",
     TransportKind::quic,
     Server::quic,
     {ErrorKind::protocol_refused},
     "protocol not agreed",
     "quic",
     "",
     "good",
     "",
     quic_script([](QuicServerScript& s) { s.alpn = "other-protocol"; })},
    // A frame with a reserved bit set: no kind of its own.
    {"OtherWs",
     TransportKind::ws,
     Server::hostile,
     {ErrorKind::other},
     "failed",
     "ws",
     "",
     "",
     "compressed_then_silence"},
};

// A loopback port where nothing listens, for TCP or for UDP.
template <class Protocol>
std::uint16_t closed_port() {
    boost::asio::io_context io;
    typename Protocol::socket socket(io, typename Protocol::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    return socket.local_endpoint().port();
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

class FailureReasons : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(FailureReasons, KindAndWordsOnTheFeedLine) {
    const ReasonCase& c = GetParam();

    // The server, and the port the feed connects to.
    std::optional<ServerProcess> process;
    std::optional<QuicTestServer> quic;
    boost::asio::io_context io;
    std::optional<boost::asio::ip::udp::socket> deaf;
    std::uint16_t port = 1;
    switch (c.server) {
    case Server::nothing_tcp: port = closed_port<boost::asio::ip::tcp>(); break;
    case Server::nothing_udp: port = closed_port<boost::asio::ip::udp>(); break;
    case Server::no_such_host: break;
    case Server::scripted: {
        ServerProcess::Config config;
        config.actions = c.actions;
        if (std::string_view(c.scheme) == "wss") {
            config.tls.push_back({test_certs().cert(c.cert), test_certs().key(c.cert)});
        }
        process.emplace(config);
        port = static_cast<std::uint16_t>(process->port());
        break;
    }
    case Server::hostile:
        process.emplace(std::vector<std::string>{"/usr/bin/python3", QW_HOSTILE_WS_SERVER, "--behaviour", c.behaviour});
        port = static_cast<std::uint16_t>(process->port());
        break;
    case Server::quic:
        quic.emplace(test_certs().cert(c.cert), test_certs().key(c.cert), std::vector<QuicServerScript>{c.script});
        port = quic->port();
        break;
    case Server::deaf_udp:
        deaf.emplace(io, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
        port = deaf->local_endpoint().port();
        break;
    }

    // The URLs as a user gives them: the key in its own option, and a path
    // and a query that are no business of the screen's.
    const bool over_quic = c.transport == TransportKind::quic;
    const std::string scheme = over_quic ? "quic" : c.scheme;
    const std::string host = c.server == Server::no_such_host ? "no-such-host.invalid" : c.host;
    const std::string address = host + ":" + std::to_string(port);
    const FeedSpec spec =
        feed_spec(over_quic ? "quic" : "ws", scheme + "://" + address + "/feed/secret-path?token=secret-query",
                  "quic://" + address, API_KEY);
    ASSERT_EQ(spec.transport, c.transport);

    FeedOptions options;
    options.trust_pem = test_certs().ca_pem;
    options.health = std::make_shared<FeedHealth>();
    options.health->set_endpoint(spec.endpoint);
    options.reconnect_delay = 60s;  // one attempt: its failure stays in view
    options.handshake_time_limit = HANDSHAKE_LIMIT;
    options.teardown_time_limit = TEARDOWN_LIMIT;
    options.stream_time_limit = STREAM_LIMIT;
    const SharedState state = make_shared_state(50);
    testkit::TaskThread task(feed_task(spec, state, options));

    const auto deadline = Clock::now() + 30s;
    FeedHealthSnapshot health;
    do {
        std::this_thread::sleep_for(5ms);
        health = options.health->snapshot(FeedClock::now(), false);
    } while (!(health.phase == FeedPhase::Waiting && health.last_failure) && Clock::now() < deadline);
    ASSERT_EQ(health.phase, FeedPhase::Waiting) << "the attempt did not end";
    ASSERT_TRUE(health.last_failure.has_value());

    EXPECT_EQ(health.last_failure->kind, c.want.kind) << error_words(health.last_failure->kind);
    EXPECT_EQ(health.last_failure->number, c.want.number);
    EXPECT_EQ(failure_words(*health.last_failure), c.words);
    const std::string line = ui::feed_health_line(health, FeedClock::now(), 200);
    EXPECT_NE(line.find("  " + c.words + "  "), std::string::npos) << line;
    EXPECT_EQ(lower(line).find(SECRET), std::string::npos) << line;
    EXPECT_TRUE(line.starts_with(scheme + " " + address + "  ")) << line;
    EXPECT_FALSE(task.finished);
}

INSTANTIATE_TEST_SUITE_P(Table, FailureReasons, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qw::test
