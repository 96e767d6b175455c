#include "server.hpp"

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "record.hpp"
#include "sim.hpp"

namespace qw::sim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Everything runs on one thread and one io_context, so the shared state
// needs no lock. Each client has a reader (which lets Beast answer control
// frames and notices the disconnect) and a writer draining the client's
// queue; a client whose queue overflows is disconnected rather than allowed
// to grow without bound, and gets a fresh snapshot when it comes back.
using Text = std::shared_ptr<const std::string>;

struct Client {
    explicit Client(beast::tcp_stream stream) : ws(std::move(stream)), wake(ws.get_executor()) {}

    websocket::stream<beast::tcp_stream> ws;
    std::deque<Text> queue;
    asio::steady_timer wake;  // the writer sleeps on it; cancelled when there is work or on close
    bool closed = false;
};

struct Server {
    Server(asio::io_context& io, const ServerOptions& options)
        : options(options), market(make_market(options.seed, options.symbols)), acceptor(io), ticker(io) {}

    ServerOptions options;
    Market market;
    Text after_hours;
    std::vector<std::shared_ptr<Client>> clients;
    bool stopping = false;
    tcp::acceptor acceptor;
    asio::steady_timer ticker;
    std::string url;
    std::uint16_t port = 0;
    std::atomic<std::size_t> dropped = 0;
};

namespace {

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
constexpr auto TICK = 50ms;

void close_client(Client& client) {
    if (client.closed) return;
    client.closed = true;
    client.wake.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(client.ws).socket().close(ignored);
}

void push(Server& server, Client& client, const Text& text) {
    if (client.closed) return;
    if (client.queue.size() >= server.options.max_queue) {
        std::cerr << "quotewall-sim: a client fell too far behind; disconnecting it\n";
        server.dropped.fetch_add(1);
        close_client(client);
        return;
    }
    client.queue.push_back(text);
    client.wake.cancel();
}

void broadcast(Server& server, std::string text) {
    auto shared = std::make_shared<const std::string>(std::move(text));
    for (const auto& client : server.clients) push(server, *client, shared);
}

asio::awaitable<void> write_loop(std::shared_ptr<Client> client) {
    while (!client->closed) {
        if (client->queue.empty()) {
            client->wake.expires_at(asio::steady_timer::time_point::max());
            co_await client->wake.async_wait(nothrow);
            continue;
        }
        Text text = client->queue.front();
        auto [ec, n] = co_await client->ws.async_write(asio::buffer(*text), nothrow);
        if (ec) break;
        client->queue.pop_front();
    }
    close_client(*client);
}

// The client sends nothing we use; reading keeps control frames flowing and
// tells us when it has gone.
asio::awaitable<void> read_loop(std::shared_ptr<Client> client) {
    beast::flat_buffer buffer;
    for (;;) {
        auto [ec, n] = co_await client->ws.async_read(buffer, nothrow);
        if (ec) break;
        buffer.consume(buffer.size());
    }
    close_client(*client);
}

bool is_feed_target(std::string_view target) {
    return target.substr(0, target.find('?')) == FEED_PATH;  // the query (api_key) is ignored
}

asio::awaitable<void> refuse(beast::tcp_stream& stream, const http::request<http::empty_body>& req, http::status status,
                             std::string body) {
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::content_type, "text/plain");
    res.keep_alive(false);
    res.body() = std::move(body);
    res.prepare_payload();
    co_await http::async_write(stream, res, nothrow);
}

// Plays the recording to one client from its start. Its texts go out as they
// were recorded, those that did not decode included, and a client that reads
// slowly is waited for rather than dropped. At the end the connection stays
// open and quiet (or, with --loop, the recording starts over), so the client
// keeps showing the market as the recording left it.
asio::awaitable<void> replay_loop(const ServerOptions& options, std::shared_ptr<Client> client) {
    using Clock = std::chrono::steady_clock;
    do {
        auto recording = record::RecordingFile::open(options.replay);
        if (!recording) {
            std::cerr << "quotewall-sim: " << recording.error().message << "\n";
            break;
        }
        const Clock::time_point start = Clock::now();
        for (;;) {
            auto next = recording->next();
            if (!next) {
                std::cerr << "quotewall-sim: " << next.error().message << "\n";
                close_client(*client);
                co_return;
            }
            if (!*next) break;
            const auto due = start +
                std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double, std::milli>(double((*next)->ms) / options.speed));
            if (due > Clock::now()) {
                // The wake timer is the one a close cancels.
                client->wake.expires_at(due);
                co_await client->wake.async_wait(nothrow);
            }
            if (client->closed) co_return;
            auto [ec, n] = co_await client->ws.async_write(asio::buffer((*next)->text), nothrow);
            if (ec) {
                close_client(*client);
                co_return;
            }
        }
    } while (options.loop && !client->closed);
}

asio::awaitable<void> serve_client(Server& server, tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    http::request<http::empty_body> req;
    stream.expires_after(10s);
    auto [ec, n] = co_await http::async_read(stream, buffer, req, nothrow);
    if (ec) co_return;
    if (!is_feed_target(req.target())) {
        co_await refuse(stream, req, http::status::not_found, "not found\n");
        co_return;
    }
    if (!websocket::is_upgrade(req)) {
        co_await refuse(stream, req, http::status::upgrade_required, "WebSocket only\n");
        co_return;
    }

    stream.expires_never();  // the websocket stream keeps its own timeouts
    auto client = std::make_shared<Client>(std::move(stream));
    client->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    client->ws.read_message_max(64 * 1024);
    client->ws.text(true);
    auto [accept_ec] = co_await client->ws.async_accept(req, nothrow);
    if (accept_ec || server.stopping) co_return;

    if (!server.options.replay.empty()) {
        server.clients.push_back(client);  // only so that a stop closes it
        asio::co_spawn(client->ws.get_executor(), replay_loop(server.options, client), asio::detached);
        co_await read_loop(client);
        std::erase(server.clients, client);
        co_return;
    }

    // Joining and the snapshot happen in one step on the one thread, so the
    // client misses no update and sees none twice. A market too large for
    // one message comes as a snapshot of what fits and updates adding the rest.
    for (std::string& part : encode_snapshot_parts(server.market, server.options.max_message))
        client->queue.push_back(std::make_shared<const std::string>(std::move(part)));
    client->queue.push_back(server.after_hours);
    server.clients.push_back(client);

    asio::co_spawn(client->ws.get_executor(), write_loop(client), asio::detached);
    co_await read_loop(client);
    std::erase(server.clients, client);
}

asio::awaitable<void> accept_loop(Server& server, tcp::acceptor& acceptor) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(nothrow);
        if (ec) {
            if (server.stopping || ec == asio::error::operation_aborted) co_return;
            continue;  // e.g. out of descriptors: keep serving the others
        }
        asio::co_spawn(acceptor.get_executor(), serve_client(server, std::move(socket)), asio::detached);
    }
}

// Sends one tick's worth of rows as a mix of single-row and multi-row
// updates. At high rates the rows go out in fewer, larger messages, so that
// one tick adds a bounded number of messages to every client's queue.
void send_updates(Server& server, std::size_t rows, double seconds, std::vector<std::size_t>& changed) {
    constexpr std::size_t MAX_MESSAGES_PER_TICK = 64;
    Rng& rng = server.market.rng;
    const std::size_t least = rows / MAX_MESSAGES_PER_TICK;
    std::size_t left = rows;
    bool first = true;
    while (left > 0 || first) {
        std::size_t batch = 0;
        if (left > 0) {
            batch = rng.chance(0.6) ? 1 : 2 + rng.below(19);
            batch = std::min(left, std::max(batch, least));
        }
        left -= batch;
        tick(server.market, batch, first ? seconds : 0, changed);
        first = false;
        if (!changed.empty()) broadcast(server, encode_update(server.market, changed));
    }
}

asio::awaitable<void> tick_loop(Server& server, asio::steady_timer& timer) {
    const ServerOptions& o = server.options;
    const double tick_seconds = std::chrono::duration<double>(TICK).count();
    const auto every = [&](double seconds) {
        return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(seconds / tick_seconds)));
    };
    const std::uint64_t ah_ticks = every(o.ah_interval);
    const std::uint64_t ping_ticks = every(o.ping_interval);
    std::vector<std::size_t> changed;
    double rows_due = 0;
    auto next = std::chrono::steady_clock::now();

    for (std::uint64_t n = 1;; ++n) {
        next += TICK;
        auto now = std::chrono::steady_clock::now();
        // Overloaded: skip the missed ticks and leave the writers a whole tick
        // to catch up, so that the rate drops rather than the clients.
        if (next < now) next = now + TICK;
        timer.expires_at(next);
        auto [ec] = co_await timer.async_wait(nothrow);
        if (ec || server.stopping) co_return;

        if (!o.is_static) {
            rows_due += o.rate * tick_seconds;
            auto rows = static_cast<std::size_t>(rows_due);
            rows_due -= static_cast<double>(rows);
            send_updates(server, rows, tick_seconds, changed);
            if (n % ah_ticks == 0) {
                refresh_after_hours(server.market);
                server.after_hours = std::make_shared<const std::string>(encode_after_hours(server.market.after_hours));
                for (const auto& client : server.clients) push(server, *client, server.after_hours);
            }
        }
        if (n % ping_ticks == 0) broadcast(server, encode_ping());
    }
}

}  // namespace

Result<asio::ip::address> loopback_address(const std::string& host) {
    beast::error_code ec;
    auto address = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
    if (ec || !address.is_loopback()) return Error{"--host must be a loopback address, not \"" + host + "\""};
    return address;
}

Status check_recording(const std::string& path) {
    auto recording = record::RecordingFile::open(path);
    if (!recording) return recording.error();
    for (;;) {
        auto next = recording->next();
        if (!next) return next.error();
        if (!*next) break;
    }
    if (recording->cut_short()) {
        std::cerr << "quotewall-sim: " << path << ": line " << recording->line_number() + 1
                  << " is unfinished (the recording was cut short); the replay ends before it\n";
    }
    return {};
}

void ServerDeleter::operator()(Server* server) const { delete server; }

Result<ServerPtr> start_server(asio::io_context& io, const ServerOptions& options, const asio::ip::address& address) {
    ServerPtr server(new Server(io, options));
    server->after_hours = std::make_shared<const std::string>(encode_after_hours(server->market.after_hours));

    tcp::acceptor& acceptor = server->acceptor;
    beast::error_code ec;
    tcp::endpoint endpoint(address, options.port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        std::ostringstream where;
        where << endpoint;
        return Error{"cannot listen on " + where.str() + ": " + ec.message()};
    }

    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    server->port = acceptor.local_endpoint().port();
    server->url = "ws://" + host + ":" + std::to_string(server->port) + std::string(FEED_PATH);
    asio::co_spawn(io, accept_loop(*server, acceptor), asio::detached);
    if (options.replay.empty()) asio::co_spawn(io, tick_loop(*server, server->ticker), asio::detached);
    return server;
}

std::string feed_url(const Server& server) { return server.url; }

std::uint16_t port(const Server& server) { return server.port; }

void stop(Server& server) {
    server.stopping = true;
    beast::error_code ignored;
    server.acceptor.close(ignored);
    server.ticker.cancel();
    for (const auto& client : server.clients) close_client(*client);
    static_cast<asio::io_context&>(server.acceptor.get_executor().context()).stop();
}

std::size_t clients_dropped(const Server& server) { return server.dropped.load(); }

}  // namespace qw::sim
