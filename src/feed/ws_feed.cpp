// The WebSocket attempt: connect, the opening handshake, then read and apply
// messages until the connection ends, and say why it ended. The opening
// handshake and the teardown have time limits; the life of a working
// connection has none.
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "feed.hpp"
#include "ws_frame_limit.hpp"

namespace qw {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Under the WebSocket layer, Beast's tcp_stream: its expiry is the opening
// handshake's time limit, over the TLS handshake and the upgrade together.
// The WebSocket layer's own timeouts stay off: its handshake limit would not
// cover the TLS handshake, and a working connection has no idle limit.
using PlainWs = websocket::stream<FrameLimitStream<beast::tcp_stream>, false>;
using TlsWs = websocket::stream<FrameLimitStream<asio::ssl::stream<beast::tcp_stream>>, false>;

// ---------------------------------------------------------------------------
// Why an attempt ended, with a kind where one fits and the number its words
// take.

Error failure(const std::string& what, const error_code& ec) {
    Error error{what + ": " + ec.message()};
    if (ec == asio::error::connection_refused) {
        error.kind = ErrorKind::connection_refused;
    } else if (ec == websocket::error::closed || ec == asio::error::eof || ec == asio::error::connection_reset ||
               ec == asio::ssl::error::stream_truncated) {
        error.kind = ErrorKind::closed_by_peer;
    } else if (ec == websocket::error::message_too_big) {
        error.kind = ErrorKind::too_long;
        error.number = WS_MESSAGE_MAX;
    } else if (ec == websocket::error::bad_frame_payload) {
        // The WebSocket layer's name for a text frame that is not UTF-8.
        error.kind = ErrorKind::not_utf8;
    } else if (ec == beast::error::timeout) {
        // The TCP stream's expiry, set for the opening handshake alone.
        error.kind = ErrorKind::handshake_timed_out;
    } else if (ec == asio::error::timed_out) {
        // Keep-alive gave the connection up.
        error.kind = ErrorKind::silent;
        error.number = static_cast<std::uint64_t>(KEEPALIVE_GIVES_UP_AFTER.count());
    }
    return error;
}

// A failed TLS handshake: the certificate refused, when verification got as
// far as failing it (for its name, or for anything else); otherwise what the
// connection said.
Error tls_failure(SSL* ssl, const error_code& ec) {
    if (const long verified = SSL_get_verify_result(ssl); verified != X509_V_OK) {
        const bool name = verified == X509_V_ERR_HOSTNAME_MISMATCH || verified == X509_V_ERR_IP_ADDRESS_MISMATCH;
        return Error{std::string("server certificate refused: ") + X509_verify_cert_error_string(verified),
                     name ? ErrorKind::name_mismatch : ErrorKind::certificate_refused};
    }
    return failure("TLS handshake failed", ec);
}

// A failed upgrade: a server that answers 401 or 403 refuses the key in the URL.
// A frame over the limit, seen by the frame limit layer: the reason the
// connection ended, however the read or the teardown that followed went.
Error frame_over_limit() { return Error{"a frame over the size limit", ErrorKind::frame_too_long, WS_FRAME_MAX}; }

Error upgrade_failure(const websocket::response_type& response, const error_code& ec) {
    if (ec == websocket::error::upgrade_declined) {
        const unsigned status = response.result_int();
        return Error{"the server declined the upgrade with HTTP status " + std::to_string(status),
                     status == 401 || status == 403 ? ErrorKind::auth_refused : ErrorKind::other};
    }
    return failure("the WebSocket upgrade failed", ec);
}

// ---------------------------------------------------------------------------
// One connection attempt.

asio::awaitable<Status> connect_tcp(beast::tcp_stream& stream, const WsUrl& url) {
    tcp::resolver resolver(co_await asio::this_coro::executor);
    // No address_configured flag: on a machine with loopback only it would
    // hide the loopback addresses.
    auto [resolve_ec, addresses] =
        co_await resolver.async_resolve(url.host, std::to_string(url.port), tcp::resolver::numeric_service, use_tuple);
    if (resolve_ec) {
        co_return Error{"cannot resolve " + url.host + ": " + resolve_ec.message(), ErrorKind::name_not_resolved};
    }
    // Every address in the resolver's order, until one accepts; no expiry is
    // set yet, so the system's own limit is the only one.
    auto [connect_ec, endpoint] = co_await stream.async_connect(addresses, use_tuple);
    // No answer at all: silent, but not for the keep-alive's time.
    if (connect_ec == asio::error::timed_out) {
        co_return Error{"cannot connect to " + url.host + ": " + connect_ec.message(), ErrorKind::silent};
    }
    if (connect_ec) co_return failure("cannot connect to " + url.host, connect_ec);
    co_return enable_keepalive(stream.socket());
}

// Offers one message to the state. Text messages were checked for UTF-8 by
// the WebSocket layer; any other payload is offered only when it is UTF-8.
// The only error is a broken state lock.
Status offer(const SharedState& state, std::string_view payload, bool known_text, const FeedOptions& options) {
    if (!known_text && !is_utf8(payload)) return {};
    if (options.before_apply) options.before_apply(payload);
    return tap_and_apply(state, options.tap, payload);
}

// RFC 6455, 4.1: the client asked for no extension and no subprotocol, so a
// response that names one fails the connection.
bool brings_nothing_unasked(const websocket::response_type& response) {
    return response.find(http::field::sec_websocket_extensions) == response.end() &&
        response.find(http::field::sec_websocket_protocol) == response.end();
}

// Closes the connection `limit` after the teardown began. Kept by hand, as
// neither Beast limit reaches there: the TCP teardown waits on the bare socket,
// beneath the tcp_stream's expiry, and a close inside a read never arms the
// WebSocket layer's timer. The stream is held weakly: the handler may run once
// the attempt is over.
template <class Ws>
void close_after(asio::steady_timer& timer, std::chrono::steady_clock::duration limit, const std::shared_ptr<Ws>& ws) {
    timer.expires_after(limit);
    timer.async_wait([weak = std::weak_ptr<Ws>(ws)](error_code ec) {
        if (ec) return;
        if (const std::shared_ptr<Ws> alive = weak.lock()) {
            alive->next_layer().cut_teardown_short();
            beast::get_lowest_layer(*alive).close();
        }
    });
}

template <class Ws>
asio::awaitable<Error> read_messages(const std::shared_ptr<Ws>& owner, const SharedState& state,
                                     const FeedOptions& options) {
    Ws& ws = *owner;
    // Set from callbacks that run inside a read; looked at when it returns.
    std::optional<Error> broken;  // the state's lock
    bool threw = false;
    bool peer_closed = false;  // the server's close frame came
    asio::steady_timer teardown_limit(ws.get_executor());

    // The connection is over once the WebSocket layer tears it down: after its
    // close frame went out, in reply to the server's or after a protocol
    // error of the server's. The header says so at once; the teardown, which
    // a server can hold open, gets a bounded time.
    ws.next_layer().on_teardown([&] {
        if (Status marked = set_connected(state, false); !marked && !broken) broken = marked.error();
        close_after(teardown_limit, options.teardown_time_limit, owner);
    });

    // Pings, pongs and the close arrive through the callback while a read is
    // under way; the WebSocket layer answers pings (and the close) by itself.
    // A close offers its reason, the last text of the connection.
    ws.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::close) peer_closed = true;
        if (broken || threw) return;
        try {
            const bool text = kind == websocket::frame_type::close;
            if (Status applied = offer(state, std::string_view(payload.data(), payload.size()), text, options);
                !applied) {
                broken = applied.error();
            }
        } catch (...) {
            // Thrown inside the layer's read: end the read from below.
            threw = true;
            beast::get_lowest_layer(ws).close();
        }
    });

    beast::flat_buffer buffer;
    for (;;) {
        auto [ec, size] = co_await ws.async_read(buffer, use_tuple);
        if (broken) co_return *broken;
        if (threw) co_return Error{"offering a control frame's text failed by an exception"};
        // Why the connection ended, known here whether or not its teardown
        // was cut short (the frame limit layer keeps the WebSocket layer's own
        // verdict then).
        if (ws.next_layer().over_limit()) co_return frame_over_limit();
        if (peer_closed) {
            // The code as a number (0 when the server gave none), never its reason text.
            const std::uint16_t code = ws.reason().code;
            co_return Error{"the server closed the connection (code " + std::to_string(code) + ")",
                            ErrorKind::closed_by_peer, code};
        }
        if (ec) co_return failure("the connection ended", ec);
        options.health->message_received();
        const auto data = buffer.cdata();
        const std::string_view text(static_cast<const char*>(data.data()), data.size());
        if (Status applied = offer(state, text, ws.got_text(), options); !applied) co_return applied.error();
        buffer.consume(buffer.size());
        // Give back the room of an unusually large message.
        if (buffer.capacity() > 1024 * 1024) buffer.shrink_to_fit();
    }
}

// The opening handshake, then the messages. The TCP stream's expiry was set
// to the handshake's time limit when the TCP connection was made.
template <class Ws>
asio::awaitable<Error> handshake_and_read(const std::shared_ptr<Ws>& ws, const WsUrl& url, const SharedState& state,
                                          const FeedOptions& options) {
    // The layer's defaults otherwise: no compression offered, no extra
    // header, no subprotocol, no time limit of its own.
    ws->read_message_max(WS_MESSAGE_MAX);
    websocket::response_type response;  // kept unread until the attempt ends
    auto [ec] = co_await ws->async_handshake(response, url.host_header, url.target, use_tuple);
    beast::get_lowest_layer(*ws).expires_never();
    // The frame may come in the same read as the upgrade's response, which
    // then fails the upgrade.
    if (ec && ws->next_layer().over_limit()) co_return frame_over_limit();
    if (ec) co_return upgrade_failure(response, ec);
    if (!brings_nothing_unasked(response)) {
        co_return Error{"the server's upgrade brings an extension or a subprotocol that was not asked for",
                        ErrorKind::protocol_refused};
    }
    options.health->connected();
    if (Status marked = set_connected(state, true); !marked) co_return marked.error();
    co_return co_await read_messages(ws, state, options);
}

asio::awaitable<Error> run_plain(const WsUrl& url, const SharedState& state, const FeedOptions& options) {
    const auto ws = std::make_shared<PlainWs>(co_await asio::this_coro::executor);
    beast::tcp_stream& stream = beast::get_lowest_layer(*ws);
    if (Status connected = co_await connect_tcp(stream, url); !connected) co_return connected.error();
    stream.expires_after(options.handshake_time_limit);
    co_return co_await handshake_and_read(ws, url, state, options);
}

asio::awaitable<Error> run_tls(const WsUrl& url, const SharedState& state, const FeedOptions& options) {
    auto config = ws_tls_config(*options.trust_pem);
    if (!config) co_return config.error();
    const auto ws = std::make_shared<TlsWs>(co_await asio::this_coro::executor, *config);
    auto& tls = ws->next_layer().next_layer();
    beast::tcp_stream& stream = beast::get_lowest_layer(*ws);
    if (Status named = set_tls_server_name(tls.native_handle(), url); !named) co_return named.error();
    if (Status connected = co_await connect_tcp(stream, url); !connected) co_return connected.error();
    stream.expires_after(options.handshake_time_limit);
    auto [ec] = co_await tls.async_handshake(asio::ssl::stream_base::client, use_tuple);
    if (ec) co_return tls_failure(tls.native_handle(), ec);
    co_return co_await handshake_and_read(ws, url, state, options);
}

}  // namespace

asio::awaitable<Error> run_ws_connection(std::string url_text, SharedState state, FeedOptions options) {
    if (!options.health) options.health = std::make_shared<FeedHealth>();
    const Result<WsUrl> url = parse_ws_url(url_text);
    if (!url) co_return with_context("unusable WebSocket URL: ", url.error());
    if (!url->tls) co_return co_await run_plain(*url, state, options);
    if (!options.trust_pem) options.trust_pem = builtin_trust_pem();
    co_return co_await run_tls(*url, state, options);
}

}  // namespace qw
