// The QUIC attempt: connect, log in with the API key on the first
// bidirectional stream, then one length-prefixed feed message per
// server-opened unidirectional stream, handled strictly one stream after
// another, until the connection ends; it says why it ended.
#include "base.hpp"
#include "quic_connection.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace qw {
namespace {

namespace asio = boost::asio;
using quic::QuicConnection;

// `{"action":"auth","api_key":"<key>"}` and a line feed, the key written as
// JSON string content.
std::string auth_request(std::string_view api_key) {
    std::string line = R"({"action":"auth","api_key":)";
    append_json_string(line, api_key);
    line += "}\n";
    return line;
}

// Reads one feed message from an accepted stream and applies it. A stream that
// is too long, ends early, is reset or is not UTF-8 loses its message only;
// the one error returned is the broken state lock. (A stream left unfinished
// for too long fails the whole connection, which the next accept reports.)
asio::awaitable<Status> receive_feed_message(QuicConnection& connection, std::int64_t stream_id,
                                             const SharedState& state, const FeedOptions& options) {
    std::array<char, 4> prefix{};
    if (!co_await connection.read_exact(stream_id, prefix)) co_return Status{};
    std::uint32_t size = (std::uint32_t{static_cast<unsigned char>(prefix[0])} << 24) |
        (std::uint32_t{static_cast<unsigned char>(prefix[1])} << 16) |
        (std::uint32_t{static_cast<unsigned char>(prefix[2])} << 8) |
        std::uint32_t{static_cast<unsigned char>(prefix[3])};
    if (size > MAX_FEED_MESSAGE) co_return Status{};
    std::string body(size, '\0');
    if (size > 0 && !co_await connection.read_exact(stream_id, body)) co_return Status{};
    if (!is_utf8(body)) co_return Status{};
    options.health->message_received();
    if (options.before_apply) options.before_apply(body);
    co_return tap_and_apply(state, options.tap, body);
}

}  // namespace

asio::awaitable<Error> run_quic_connection(std::string quic_url, std::string api_key, SharedState state,
                                           FeedOptions options) {
    if (!options.health) options.health = std::make_shared<FeedHealth>();
    Result<QuicEndpoint> endpoint = parse_quic_url(quic_url);
    if (!endpoint) co_return endpoint.error();

    if (!options.trust_pem) options.trust_pem = builtin_trust_pem();
    Result<quic::QuicTlsConfig> tls = quic::quic_tls_config(*options.trust_pem);
    if (!tls) co_return tls.error();

    Result<std::unique_ptr<QuicConnection>> connected =
        co_await QuicConnection::connect(*endpoint, *tls, options.handshake_time_limit, options.stream_time_limit);
    if (!connected) co_return connected.error();
    QuicConnection& connection = **connected;

    Result<std::int64_t> auth_stream = connection.open_bidi_stream();
    if (!auth_stream) co_return auth_stream.error();
    if (Status wrote = co_await connection.write_all(*auth_stream, auth_request(api_key)); !wrote) {
        co_return wrote.error();
    }
    Result<std::string> reply = co_await quic::read_line(connection, *auth_stream);
    if (!reply) co_return reply.error();
    if (reply->find(AUTH_OK_MARKER) == std::string::npos) {
        co_return Error{"QUIC auth failed: " + *reply, ErrorKind::auth_refused};
    }

    options.health->connected();
    if (Status marked = set_connected(state, true); !marked) co_return marked.error();

    for (;;) {
        Result<std::int64_t> stream = co_await connection.accept_uni_stream();
        if (!stream) co_return with_context("QUIC uni stream error: ", stream.error());
        Status applied = co_await receive_feed_message(connection, *stream, state, options);
        connection.release_stream(*stream);
        if (!applied) co_return applied.error();
    }
}

}  // namespace qw
