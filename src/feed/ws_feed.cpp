// The WebSocket feed task: one coroutine that connects, reads and applies
// messages, and reconnects after a fixed delay, for ever.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <simdjson.h>

#include "feed.hpp"
#include "ws_frame_limit.hpp"

namespace qw {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using PlainWs = websocket::stream<FrameLimitStream<tcp::socket>, false>;
using TlsWs = websocket::stream<FrameLimitStream<asio::ssl::stream<tcp::socket>>, false>;

// ---------------------------------------------------------------------------
// One connection attempt.

// How an attempt ended: try again after the delay, or stop for good because
// the state's lock is broken.
enum class AttemptEnd { retry, stop };

bool is_utf8(std::string_view bytes) { return simdjson::validate_utf8(bytes.data(), bytes.size()); }

asio::awaitable<error_code> connect_tcp(tcp::socket& socket, const WsUrl& url) {
    tcp::resolver resolver(co_await asio::this_coro::executor);
    // No address_configured flag: on a machine with loopback only it would
    // hide the loopback addresses.
    auto [resolve_ec, addresses] =
        co_await resolver.async_resolve(url.host, std::to_string(url.port), tcp::resolver::numeric_service, use_tuple);
    if (resolve_ec) co_return resolve_ec;
    // Every address in the resolver's order, until one accepts.
    auto [connect_ec, endpoint] = co_await asio::async_connect(socket, addresses, use_tuple);
    if (connect_ec) co_return connect_ec;
    if (!enable_keepalive(socket)) co_return make_error_code(asio::error::invalid_argument);
    co_return error_code{};
}

// Offers one message to the state. Text messages were checked for UTF-8 by
// the WebSocket layer; any other payload is offered only when it is UTF-8.
bool offer(const SharedState& state, std::string_view payload, bool known_text) {
    if (!known_text && !is_utf8(payload)) return true;
    return apply_feed_message(state, payload).ok();
}

template <class Ws>
asio::awaitable<AttemptEnd> read_messages(Ws& ws, const SharedState& state) {
    // Pings and pongs arrive through the callback while a read is under way;
    // the WebSocket layer answers pings (and the close) by itself.
    bool lock_broken = false;
    ws.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::close || lock_broken) return;
        lock_broken = !offer(state, std::string_view(payload.data(), payload.size()), false);
    });

    beast::flat_buffer buffer;
    for (;;) {
        auto [ec, size] = co_await ws.async_read(buffer, use_tuple);
        if (lock_broken) co_return AttemptEnd::stop;
        if (ec == websocket::error::closed) {
            // The closing handshake is done; its reason is the last text.
            const auto& reason = ws.reason().reason;
            if (!offer(state, std::string_view(reason.data(), reason.size()), true)) {
                co_return AttemptEnd::stop;
            }
            co_return AttemptEnd::retry;
        }
        if (ec) co_return AttemptEnd::retry;
        state->health.message_received();
        const auto data = buffer.cdata();
        const std::string_view text(static_cast<const char*>(data.data()), data.size());
        if (!offer(state, text, ws.got_text())) co_return AttemptEnd::stop;
        buffer.consume(buffer.size());
        // Give back the room of an unusually large message.
        if (buffer.capacity() > 1024 * 1024) buffer.shrink_to_fit();
    }
}

template <class Ws>
asio::awaitable<AttemptEnd> handshake_and_read(Ws& ws, const WsUrl& url, const SharedState& state) {
    // The layer's defaults otherwise: no compression offered, no extra
    // header, no subprotocol, no time limit.
    ws.read_message_max(WS_MESSAGE_MAX);
    websocket::response_type response;  // kept unread until the attempt ends
    auto [ec] = co_await ws.async_handshake(response, url.host_header, url.target, use_tuple);
    if (ec) co_return AttemptEnd::retry;
    if (!set_connected(state, true)) co_return AttemptEnd::stop;
    state->health.connected();
    co_return co_await read_messages(ws, state);
}

asio::awaitable<AttemptEnd> run_plain(const WsUrl& url, const SharedState& state) {
    PlainWs ws(co_await asio::this_coro::executor);
    if (co_await connect_tcp(beast::get_lowest_layer(ws), url)) co_return AttemptEnd::retry;
    co_return co_await handshake_and_read(ws, url, state);
}

asio::awaitable<AttemptEnd> run_tls(const WsUrl& url, const SharedState& state, const std::string& trust_pem) {
    auto config = ws_tls_config(trust_pem);
    if (!config) co_return AttemptEnd::retry;
    TlsWs ws(co_await asio::this_coro::executor, *config);
    auto& tls = ws.next_layer().next_layer();
    if (!set_tls_server_name(tls.native_handle(), url)) co_return AttemptEnd::retry;
    if (co_await connect_tcp(beast::get_lowest_layer(ws), url)) co_return AttemptEnd::retry;
    auto [ec] = co_await tls.async_handshake(asio::ssl::stream_base::client, use_tuple);
    if (ec) co_return AttemptEnd::retry;
    co_return co_await handshake_and_read(ws, url, state);
}

asio::awaitable<AttemptEnd> run_attempt(const std::string& url_text, const SharedState& state,
                                        const std::string& trust_pem) {
    const auto url = parse_ws_url(url_text);
    if (!url) co_return AttemptEnd::retry;
    if (url->tls) co_return co_await run_tls(*url, state, trust_pem);
    co_return co_await run_plain(*url, state);
}

}  // namespace

Status enable_keepalive(tcp::socket& socket) {
    const int fd = socket.native_handle();
    const int on = 1;
    const int idle = static_cast<int>(KEEPALIVE_IDLE.count());
    const int interval = static_cast<int>(KEEPALIVE_INTERVAL.count());
    const int probes = KEEPALIVE_PROBES;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0) {
        return Error{"cannot enable TCP keep-alive"};
    }
    return {};
}

asio::awaitable<void> ws_feed_task(std::string url, SharedState state, WsFeedOptions options) {
    const std::string trust_pem = options.trust_pem ? *options.trust_pem : builtin_trust_pem();
    asio::steady_timer delay(co_await asio::this_coro::executor);
    for (;;) {
        if (!set_connected(state, false)) co_return;
        state->health.attempt_started();
        if (co_await run_attempt(url, state, trust_pem) == AttemptEnd::stop) co_return;
        if (!set_connected(state, false)) co_return;
        state->health.disconnected(options.reconnect_delay);
        delay.expires_after(options.reconnect_delay);
        auto [ec] = co_await delay.async_wait(use_tuple);
        // Only a shutdown of the executor cancels the wait.
        if (ec) co_return;
    }
}

}  // namespace qw
