// The WebSocket feed task: one coroutine that connects, reads and applies
// messages, and reconnects after a fixed delay, for ever. The opening
// handshake and the teardown have time limits; the life of a working
// connection has none.
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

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

using PlainWs = websocket::stream<FrameLimitStream<tcp::socket>, false>;
using TlsWs = websocket::stream<FrameLimitStream<asio::ssl::stream<tcp::socket>>, false>;

// ---------------------------------------------------------------------------
// One connection attempt.

// How an attempt ended: try again after the delay, or stop for good because
// the state's lock is broken.
enum class AttemptEnd { retry, stop };

// Closes the attempt's socket when a time limit passes, so that whatever waits
// on it fails: this bounds the opening handshake and the teardown. A new arm()
// replaces the last one. The timer's handler may already be queued when the
// watchdog is disarmed or gone, hence the shared generation count.
class Watchdog {
public:
    Watchdog(const asio::any_io_executor& executor, tcp::socket& socket)
        : timer_(executor), shared_(std::make_shared<Shared>(Shared{&socket, 0})) {}
    ~Watchdog() { shared_->socket = nullptr; }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void arm(std::chrono::steady_clock::duration limit) {
        const unsigned armed = ++shared_->generation;
        timer_.expires_after(limit);
        timer_.async_wait([shared = shared_, armed](error_code ec) {
            if (ec || shared->socket == nullptr || shared->generation != armed) return;
            error_code ignored;
            shared->socket->close(ignored);
        });
    }

    void disarm() {
        ++shared_->generation;
        timer_.cancel();
    }

private:
    struct Shared {
        tcp::socket* socket;
        unsigned generation;
    };
    asio::steady_timer timer_;
    std::shared_ptr<Shared> shared_;
};

asio::awaitable<Status> connect_tcp(tcp::socket& socket, const WsUrl& url) {
    tcp::resolver resolver(co_await asio::this_coro::executor);
    // No address_configured flag: on a machine with loopback only it would
    // hide the loopback addresses.
    auto [resolve_ec, addresses] =
        co_await resolver.async_resolve(url.host, std::to_string(url.port), tcp::resolver::numeric_service, use_tuple);
    if (resolve_ec) co_return Error{"cannot resolve " + url.host + ": " + resolve_ec.message()};
    // Every address in the resolver's order, until one accepts.
    auto [connect_ec, endpoint] = co_await asio::async_connect(socket, addresses, use_tuple);
    if (connect_ec) co_return Error{"cannot connect to " + url.host + ": " + connect_ec.message()};
    co_return enable_keepalive(socket);
}

// Offers one message to the state. Text messages were checked for UTF-8 by
// the WebSocket layer; any other payload is offered only when it is UTF-8.
// The only error is a broken state lock.
Status offer(const SharedState& state, std::string_view payload, bool known_text, const WsFeedOptions& options) {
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

template <class Ws>
asio::awaitable<AttemptEnd> read_messages(Ws& ws, const SharedState& state, Watchdog& watchdog,
                                          const WsFeedOptions& options) {
    // Set from callbacks that run inside a read; looked at when it returns.
    bool lock_broken = false;
    bool failed = false;

    // The connection is over once the WebSocket layer tears it down: after its
    // close frame went out, in reply to the server's or after a protocol
    // error of the server's. The header says so at once; the teardown, which
    // a server can hold open, gets a bounded time.
    ws.next_layer().on_teardown([&] {
        if (!set_connected(state, false)) lock_broken = true;
        watchdog.arm(options.teardown_time_limit);
    });

    // Pings, pongs and the close arrive through the callback while a read is
    // under way; the WebSocket layer answers pings (and the close) by itself.
    // A close offers its reason, the last text of the connection.
    ws.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
        if (lock_broken || failed) return;
        try {
            const bool text = kind == websocket::frame_type::close;
            lock_broken = !offer(state, std::string_view(payload.data(), payload.size()), text, options);
        } catch (...) {
            // Thrown inside the layer's read: end the read from below.
            failed = true;
            error_code ignored;
            beast::get_lowest_layer(ws).close(ignored);
        }
    });

    beast::flat_buffer buffer;
    for (;;) {
        auto [ec, size] = co_await ws.async_read(buffer, use_tuple);
        if (lock_broken) co_return AttemptEnd::stop;
        if (ec || failed) co_return AttemptEnd::retry;
        options.health->message_received();
        const auto data = buffer.cdata();
        const std::string_view text(static_cast<const char*>(data.data()), data.size());
        if (!offer(state, text, ws.got_text(), options)) co_return AttemptEnd::stop;
        buffer.consume(buffer.size());
        // Give back the room of an unusually large message.
        if (buffer.capacity() > 1024 * 1024) buffer.shrink_to_fit();
    }
}

// The opening handshake, then the messages. The watchdog was armed with the
// handshake's time limit when the TCP connection was made.
template <class Ws>
asio::awaitable<AttemptEnd> handshake_and_read(Ws& ws, const WsUrl& url, const SharedState& state, Watchdog& watchdog,
                                               const WsFeedOptions& options) {
    // The layer's defaults otherwise: no compression offered, no extra
    // header, no subprotocol, no time limit of its own.
    ws.read_message_max(WS_MESSAGE_MAX);
    websocket::response_type response;  // kept unread until the attempt ends
    auto [ec] = co_await ws.async_handshake(response, url.host_header, url.target, use_tuple);
    watchdog.disarm();
    if (ec || !brings_nothing_unasked(response)) co_return AttemptEnd::retry;
    options.health->connected();
    if (!set_connected(state, true)) co_return AttemptEnd::stop;
    co_return co_await read_messages(ws, state, watchdog, options);
}

asio::awaitable<AttemptEnd> run_plain(const WsUrl& url, const SharedState& state, const WsFeedOptions& options) {
    PlainWs ws(co_await asio::this_coro::executor);
    auto& socket = beast::get_lowest_layer(ws);
    Watchdog watchdog(socket.get_executor(), socket);
    if (!co_await connect_tcp(socket, url)) co_return AttemptEnd::retry;
    watchdog.arm(options.handshake_time_limit);
    co_return co_await handshake_and_read(ws, url, state, watchdog, options);
}

asio::awaitable<AttemptEnd> run_tls(const WsUrl& url, const SharedState& state, const std::string& trust_pem,
                                    const WsFeedOptions& options) {
    auto config = ws_tls_config(trust_pem);
    if (!config) co_return AttemptEnd::retry;
    TlsWs ws(co_await asio::this_coro::executor, *config);
    auto& tls = ws.next_layer().next_layer();
    auto& socket = beast::get_lowest_layer(ws);
    Watchdog watchdog(socket.get_executor(), socket);
    if (!set_tls_server_name(tls.native_handle(), url)) co_return AttemptEnd::retry;
    if (!co_await connect_tcp(socket, url)) co_return AttemptEnd::retry;
    watchdog.arm(options.handshake_time_limit);
    auto [ec] = co_await tls.async_handshake(asio::ssl::stream_base::client, use_tuple);
    if (ec) co_return AttemptEnd::retry;
    co_return co_await handshake_and_read(ws, url, state, watchdog, options);
}

// Takes its arguments by value: it runs as a task of its own on the strand.
asio::awaitable<AttemptEnd> run_attempt(std::string url_text, SharedState state, std::string trust_pem,
                                        WsFeedOptions options) {
    const auto url = parse_ws_url(url_text);
    if (!url) co_return AttemptEnd::retry;
    if (url->tls) co_return co_await run_tls(*url, state, trust_pem, options);
    co_return co_await run_plain(*url, state, options);
}

}  // namespace

asio::awaitable<void> ws_feed_task(std::string url, SharedState state, WsFeedOptions options) {
    if (!options.health) options.health = std::make_shared<FeedHealth>();
    const std::string trust_pem = options.trust_pem ? *options.trust_pem : builtin_trust_pem();
    // Each attempt runs on one strand: its watchdog's timer and its socket's
    // operations must not run at once, and the executor may have several
    // threads.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    asio::steady_timer delay(strand);
    for (;;) {
        if (!set_connected(state, false)) co_return;
        options.health->attempt_started();
        AttemptEnd end = AttemptEnd::retry;
        try {
            end = co_await asio::co_spawn(strand, run_attempt(url, state, trust_pem, options), asio::use_awaitable);
        } catch (...) {
            // Whatever an attempt throws (running out of memory, say) fails
            // that attempt only: the task itself never ends on its own.
        }
        if (end == AttemptEnd::stop) co_return;
        if (!set_connected(state, false)) co_return;
        options.health->disconnected(options.reconnect_delay);
        delay.expires_after(options.reconnect_delay);
        auto [ec] = co_await delay.async_wait(use_tuple);
        // Only a shutdown of the executor cancels the wait.
        if (ec) co_return;
    }
}

}  // namespace qw
