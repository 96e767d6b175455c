// feed: the task that keeps the market state fed from the scanner service,
// retrying for ever, and the two transports it runs its attempts over
// (WebSocket, QUIC), with the TLS trust they share. `feed_spec` is the one
// place that picks the transport, the URL and the endpoint from the options;
// `feed_task` is the one reconnect loop; each transport is one row of
// `Transport`, whose attempt returns why it ended. The transports write the
// state only through `apply_feed_message` and `set_connected`, the feed's
// health counters (health.hpp) as the connection comes and goes, and offer
// every text to a tap before it is applied; a failure is never reported, only
// shown as `connected` false, and its kind (with the number its words take)
// kept in the health counters.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "base.hpp"
#include "health.hpp"
#include "market.hpp"

namespace qw {

// ===========================================================================
// Shared by both transports

// The wait before every new connection attempt, after a failure or a loss alike.
inline constexpr std::chrono::seconds RECONNECT_DELAY{5};

// Called with the text of each message just before it is applied. Tests make
// it throw, to see that an exception fails only its attempt.
using BeforeApply = std::function<void(std::string_view text)>;

// Sees every feed text that is about to be applied, before it is decoded, on
// the feed task's thread and without the state lock: a recording of the feed,
// when one is asked for. It must not wait on anything.
using FeedTap = std::function<void(std::string_view text)>;

// Offers `text` to `tap` (when there is one), then applies it to the state.
inline Status tap_and_apply(const SharedState& state, const FeedTap& tap, std::string_view text) {
    if (tap) tap(text);
    return apply_feed_message(state, text);
}

// ---------------------------------------------------------------------------
// Trust anchors, built into the binary; nothing is read from the system at
// run time.

// PEM text of the public web roots (Mozilla's list as Debian ships it).
std::string_view web_root_set();

// PEM text of the extra anchors compiled in with the CMake option
// QUOTEWALL_TEST_ROOTS for end-to-end tests; empty in every normal build.
std::string_view build_test_roots();

// Everything the program trusts: `web_root_set` followed by `build_test_roots`.
std::string builtin_trust_pem();

// ===========================================================================
// WebSocket transport (RFC 6455 over TCP, or over TLS for "wss")

// Limits of one incoming message after reassembly and of one frame.
inline constexpr std::size_t WS_MESSAGE_MAX = 64u * 1024 * 1024;
inline constexpr std::size_t WS_FRAME_MAX = 16u * 1024 * 1024;

// The TLS handshake and the WebSocket upgrade together, counted from the TCP
// connection: a server that goes silent in between fails the attempt. The
// QUIC handshake has the same bound, counted from its first packet, as long
// as the QUIC side's idle timeout.
inline constexpr std::chrono::seconds HANDSHAKE_TIME_LIMIT{30};
// Once the client has given a connection up (its close frame sent, in reply
// or of its own), the closing of the transport gets this long.
inline constexpr std::chrono::seconds TEARDOWN_TIME_LIMIT{3};

// TCP keep-alive on every feed connection: a peer that vanishes without
// closing the connection is noticed after about IDLE + PROBES * INTERVAL.
inline constexpr std::chrono::seconds KEEPALIVE_IDLE{15};
inline constexpr std::chrono::seconds KEEPALIVE_INTERVAL{5};
inline constexpr int KEEPALIVE_PROBES = 4;
// The silence after which keep-alive gives the connection up: 35 s.
inline constexpr std::chrono::seconds KEEPALIVE_GIVES_UP_AFTER = KEEPALIVE_IDLE + KEEPALIVE_PROBES * KEEPALIVE_INTERVAL;

// A WebSocket URL taken apart for connecting.
struct WsUrl {
    bool tls = false;         // "wss"
    std::string host;         // as written, without the brackets of an IPv6 literal
    bool host_is_ip = false;  // an IPv4 or IPv6 address rather than a DNS name
    std::uint16_t port = 0;   // explicit, or 80 / 443
    std::string host_header;  // host (bracketed for IPv6) and the port if one was written
    std::string target;       // path and query, "/" when empty; the fragment is dropped

    bool operator==(const WsUrl&) const = default;
};

// Splits a "ws" or "wss" URL. Any other scheme, a missing host, a bad port,
// or (for "wss") a host that is neither a DNS name nor an IP address fails.
Result<WsUrl> parse_ws_url(std::string_view url);

// Percent-encoding of a query value: unreserved bytes kept, the rest %XX.
std::string percent_encode(std::string_view text);

// The WebSocket feed URL: `url`, plus "api_key=<key>" as a query parameter
// when a key is present (even an empty one).
std::string ws_feed_url(std::string_view url, const std::optional<std::string>& api_key);

// The TLS client settings of a "wss" connection: TLS 1.2 and 1.3 with the
// library's default suites, the given anchors as the only trust, the peer
// verified, no client certificate and no ALPN. Made afresh for each attempt.
Result<boost::asio::ssl::context> ws_tls_config(std::string_view trust_pem);

// Binds one TLS connection to the URL's host before its handshake: a DNS name
// is matched against the certificate's DNS names (leftmost-label wildcards)
// and sent as SNI; an IP address is matched against its IP addresses and not
// sent.
Status set_tls_server_name(SSL* ssl, const WsUrl& url);

// Turns on TCP keep-alive with the timings above.
Status enable_keepalive(boost::asio::ip::tcp::socket& socket);

// ===========================================================================
// QUIC transport (RFC 9000 with TLS 1.3 on ngtcp2 and GnuTLS)

// The application protocol offered, and required, in the TLS handshake.
inline constexpr std::string_view ALPN_PROTOCOL = "kestrune-scanner";
// Longest authentication reply line, without its line feed.
inline constexpr std::size_t MAX_REPLY_LINE = 4096;
// Longest feed message body on a unidirectional stream.
inline constexpr std::uint32_t MAX_FEED_MESSAGE = 2'000'000;
// A feed stream still unfinished this long after its first byte ends the
// connection: messages are applied in stream order, so it would hold back
// every later one, and skipping it would lose its update.
inline constexpr std::chrono::seconds STREAM_TIME_LIMIT{10};
// Text whose presence in the reply line means the key was accepted.
inline constexpr std::string_view AUTH_OK_MARKER = "\"ok\"";

// Where one connection attempt goes: the server's UDP address and the name its
// certificate must carry (a DNS name, or the standard text of an IP address).
struct QuicEndpoint {
    boost::asio::ip::udp::endpoint address;
    std::string server_name;
};

// "quic://" then an IP socket address literal ("1.2.3.4:443", "[::1]:443"),
// or host ":" port split at the last colon, the host resolved by the system
// resolver (a blocking call) and its first address taken, whatever its family.
Result<QuicEndpoint> parse_quic_url(std::string_view url);

// ===========================================================================
// The feed task: one reconnect loop over either transport

// The transports, as `--protocol` names them.
enum class TransportKind : std::uint8_t { ws, quic };

// What the feed task connects to, as the options say.
struct FeedSpec {
    TransportKind transport = TransportKind::ws;
    // What each attempt connects to: for WebSocket the URL with the key in its
    // query (`ws_feed_url`), for QUIC the QUIC URL.
    std::string url;
    std::string api_key;  // the QUIC login's key; a WebSocket URL carries its own
    Endpoint endpoint;    // what may be shown of it: from the URL as the user gave it, before any key
};

// The one place that picks the transport: exactly "quic" (byte for byte)
// selects QUIC at `quic_url`, anything else WebSocket at `url`.
FeedSpec feed_spec(std::string_view protocol, std::string_view url, std::string_view quic_url,
                   const std::optional<std::string>& api_key);

// Inputs of the feed task beside its FeedSpec and the state: who else follows the
// feed (the health counters, the tap), and what only tests change.
struct FeedOptions {
    std::shared_ptr<FeedHealth> health;  // counters of the task's own when absent
    FeedTap tap;
    // The trust anchors as PEM text; the built-in ones when absent.
    std::optional<std::string> trust_pem;
    std::chrono::steady_clock::duration reconnect_delay = RECONNECT_DELAY;
    BeforeApply before_apply;
    std::chrono::steady_clock::duration handshake_time_limit = HANDSHAKE_TIME_LIMIT;
    // WebSocket only.
    std::chrono::steady_clock::duration teardown_time_limit = TEARDOWN_TIME_LIMIT;
    // QUIC only: how long one feed stream may take.
    std::chrono::steady_clock::duration stream_time_limit = STREAM_TIME_LIMIT;
};

// One transport: its name and its attempt. An attempt is one connection and
// the life of that connection: it connects, sets `connected` and records
// `health.connected` once the feed flows, applies every message, and returns
// only with the reason it ended (its kind where the failure has one, and the
// number the kind's words take; a broken state lock as `broken_state`).
// Arguments by value: the coroutine outlives the caller's expression.
struct Transport {
    std::string_view name;  // "ws" or "quic", as `--protocol` and the recording's header name it
    boost::asio::awaitable<Error> (*run_attempt)(FeedSpec spec, SharedState state, FeedOptions options);
};

// The row of `kind`.
const Transport& transport_of(TransportKind kind);

// The WebSocket attempt at `url` ("ws" or "wss"). A 101 response that brings
// an extension or a subprotocol fails it: the client asks for neither. The
// TLS handshake and the upgrade together have `handshake_time_limit`, the
// teardown `teardown_time_limit`; a working connection has no limit.
boost::asio::awaitable<Error> run_ws_connection(std::string url, SharedState state, FeedOptions options = {});

// The QUIC attempt: connect, log in with `api_key`, then apply one feed
// message per server-opened stream until the connection fails. The handshake
// has `handshake_time_limit`.
boost::asio::awaitable<Error> run_quic_connection(std::string quic_url, std::string api_key, SharedState state,
                                                  FeedOptions options = {});

// Keeps the feed connected for as long as the program runs: clears
// `connected`, counts the attempt, runs it, records in the health counters how
// it ended, waits `reconnect_delay` and starts again, after a failure or a
// loss alike. An exception inside an attempt fails that attempt only. Ends
// only when its executor is shut down or the state's lock is found broken.
// Runs its attempts on a strand of its own executor, so it may be spawned on
// a multi-threaded io_context.
boost::asio::awaitable<void> feed_task(FeedSpec spec, SharedState state, FeedOptions options = {});

}  // namespace qw
