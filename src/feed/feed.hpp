// Feed transports: the clients that keep the scanner feed connected, set the
// connection flag and hand every received message to the market data, with
// their TLS settings, the built-in trust anchors and the QUIC endpoint form.
#pragma once

#include "market.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qw {

// ---------------------------------------------------------------------------
// Shared by both transports.

// Wait after a failed attempt or an ended connection, before the next attempt.
inline constexpr std::chrono::seconds RECONNECT_DELAY{5};

// The built-in trust anchors as one PEM text (the public web roots, plus any
// test anchors compiled in for end-to-end runs).
std::string_view web_root_pem();

// ---------------------------------------------------------------------------
// QUIC transport.

// The application protocol offered, and required, in the TLS handshake.
inline constexpr std::string_view ALPN_PROTOCOL = "kestrune-scanner";
// Longest authentication reply line, without its line feed.
inline constexpr std::size_t MAX_REPLY_LINE = 4096;
// Longest feed message body on a unidirectional stream.
inline constexpr std::uint32_t MAX_FEED_MESSAGE = 2'000'000;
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

// What the program never varies but tests must: the trust anchors (instead of
// the built-in ones) and the wait between attempts.
struct QuicFeedOptions {
    std::optional<std::string> trust_pem;
    std::chrono::steady_clock::duration reconnect_delay = RECONNECT_DELAY;
};

// One connection attempt and the life of that connection: connect, log in
// with `api_key`, then apply one feed message per server-opened stream until
// the connection fails. Returns only with the reason it ended. Takes its
// arguments by value: the coroutine outlives the caller's expression.
boost::asio::awaitable<Error> run_quic_connection(std::string quic_url, std::string api_key, SharedState state,
                                                  QuicFeedOptions options = {});

// Keeps the QUIC feed connected for as long as the program runs, one attempt
// after another with `reconnect_delay` between them. Ends only if the state
// lock is found broken. Runs its connections on a strand of its own executor,
// so it may be spawned on a multi-threaded io_context.
boost::asio::awaitable<void> quic_feed_task(std::string quic_url, std::string api_key, SharedState state,
                                            QuicFeedOptions options = {});

}  // namespace qw
