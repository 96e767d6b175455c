// quotewall-sim: serves the simulated market as a scanner feed over plain
// WebSocket on a loopback address. One market ticks on one timer and every
// connected client sees the same stream: a snapshot when it connects, then
// the updates, after-hours lists and pings everybody gets.
//
// Everything runs on one thread and one io_context, so the shared state
// needs no lock. Each client has a reader (which lets Beast answer control
// frames and notices the disconnect) and a writer draining the client's
// queue; a client whose queue overflows is disconnected rather than allowed
// to grow without bound, and gets a fresh snapshot when it comes back.
//
// With --replay the market stays idle: every client that connects is played
// a quotewall recording from its start, at its recorded pace (or --speed
// times it), by a writer of its own.
#include <CLI/CLI.hpp>
#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "record.hpp"
#include "sim.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace sim = qw::sim;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view FEED_PATH = "/api/ws/scanner";
constexpr auto TICK = 50ms;

struct Options {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::uint64_t seed = 42;
    std::size_t symbols = 3000;
    double rate = 300;
    double ah_interval = 10;
    double ping_interval = 15;
    std::size_t max_queue = 2048;
    std::size_t max_message = 64 * 1024 * 1024;  // the client's WebSocket message limit
    bool is_static = false;
    std::string replay;  // a recording to play to every client instead of the market
    double speed = 1;
    bool loop = false;
};

using Text = std::shared_ptr<const std::string>;

struct Client {
    explicit Client(beast::tcp_stream stream) : ws(std::move(stream)), wake(ws.get_executor()) {}

    websocket::stream<beast::tcp_stream> ws;
    std::deque<Text> queue;
    asio::steady_timer wake;  // the writer sleeps on it; cancelled when there is work or on close
    bool closed = false;
};

struct Server {
    Options options;
    sim::Market market;
    Text after_hours;
    std::vector<std::shared_ptr<Client>> clients;
    bool stopping = false;
};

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
asio::awaitable<void> replay_loop(const Options& options, std::shared_ptr<Client> client) {
    using Clock = std::chrono::steady_clock;
    do {
        auto recording = qw::record::RecordingFile::open(options.replay);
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
    for (std::string& part : sim::encode_snapshot_parts(server.market, server.options.max_message))
        client->queue.push_back(std::make_shared<const std::string>(std::move(part)));
    client->queue.push_back(server.after_hours);
    server.clients.push_back(client);

    asio::co_spawn(client->ws.get_executor(), write_loop(client), asio::detached);
    co_await read_loop(client);
    std::erase(server.clients, client);
}

// Reads the whole recording once before serving it, so that a file that is
// not one is refused at the start, naming its line, rather than halfway
// through a client's replay.
qw::Status check_recording(const std::string& path) {
    auto recording = qw::record::RecordingFile::open(path);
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
    sim::Rng& rng = server.market.rng;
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
        sim::tick(server.market, batch, first ? seconds : 0, changed);
        first = false;
        if (!changed.empty()) broadcast(server, sim::encode_update(server.market, changed));
    }
}

asio::awaitable<void> tick_loop(Server& server, asio::steady_timer& timer) {
    const Options& o = server.options;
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
                sim::refresh_after_hours(server.market);
                server.after_hours =
                    std::make_shared<const std::string>(sim::encode_after_hours(server.market.after_hours));
                for (const auto& client : server.clients) push(server, *client, server.after_hours);
            }
        }
        if (n % ping_ticks == 0) broadcast(server, sim::encode_ping());
    }
}

int run(const Options& options, const asio::ip::address& address) {
    asio::io_context ioc;
    Server server{options, sim::make_market(options.seed, options.symbols), nullptr, {}, false};
    server.after_hours = std::make_shared<const std::string>(sim::encode_after_hours(server.market.after_hours));

    tcp::acceptor acceptor(ioc);
    beast::error_code ec;
    tcp::endpoint endpoint(address, options.port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        std::cerr << "quotewall-sim: cannot listen on " << endpoint << ": " << ec.message() << "\n";
        return 1;
    }

    tcp::endpoint bound = acceptor.local_endpoint();
    std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    std::printf("listening on ws://%s:%u%.*s\n", host.c_str(), unsigned{bound.port()},
                static_cast<int>(FEED_PATH.size()), FEED_PATH.data());
    std::fflush(stdout);

    asio::steady_timer ticker(ioc);
    asio::signal_set signals(ioc, SIGINT, SIGTERM);
    signals.async_wait([&](const beast::error_code& error, int) {
        if (error) return;
        // Stop everything that keeps the loop alive; run() then returns.
        server.stopping = true;
        beast::error_code ignored;
        acceptor.close(ignored);
        ticker.cancel();
        for (const auto& client : server.clients) close_client(*client);
        ioc.stop();  // also drops connections still in their opening handshake
    });

    asio::co_spawn(ioc, accept_loop(server, acceptor), asio::detached);
    if (options.replay.empty()) asio::co_spawn(ioc, tick_loop(server, ticker), asio::detached);
    ioc.run();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    CLI::App app{"Demo scanner feed for quotewall: a simulated market served over WebSocket on loopback"};
    app.name("quotewall-sim");
    app.add_option("--host", o.host, "Loopback address to listen on (127.0.0.1, ::1 or localhost)")
        ->capture_default_str();
    app.add_option("--port", o.port, "TCP port; 0 picks a free one (the chosen port is printed)")
        ->capture_default_str();
    app.add_option("--seed", o.seed, "Seed of the market generator; the same seed gives the same market")
        ->capture_default_str();
    app.add_option("--symbols", o.symbols, "Number of symbols")
        ->capture_default_str()
        ->check(CLI::Range(std::size_t{0}, std::size_t{2'000'000}));
    app.add_option("--rate", o.rate, "Updated rows per second, over all update messages")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 1'000'000.0));
    app.add_option("--ah-interval", o.ah_interval, "Seconds between after-hours list refreshes")
        ->capture_default_str()
        ->check(CLI::Range(0.05, 86400.0));
    app.add_option("--ping-interval", o.ping_interval, "Seconds between ping messages")
        ->capture_default_str()
        ->check(CLI::Range(0.05, 86400.0));
    app.add_option("--max-queue", o.max_queue, "Messages a client may fall behind before it is disconnected")
        ->capture_default_str()
        ->check(CLI::Range(std::size_t{1}, std::size_t{1'000'000}));
    app.add_option("--max-message", o.max_message,
                   "Largest message in bytes; a larger market comes as a snapshot and updates that add the rest")
        ->capture_default_str()
        ->check(CLI::Range(std::size_t{1024}, std::size_t{1} << 30));
    app.add_flag("--static", o.is_static,
                 "Send only the snapshot, the after-hours list and pings: a market that stands still");
    CLI::Option* replay =
        app.add_option("--replay", o.replay,
                       "Play this quotewall recording (plain, .gz or .zst) to every client from its start, at its "
                       "recorded pace, instead of the simulated market")
            ->type_name("FILE");
    app.add_option("--speed", o.speed, "Replay pace: 4 plays four times as fast, 0.5 at half speed")
        ->capture_default_str()
        ->check(CLI::Range(0.01, 1000.0))
        ->needs(replay);
    app.add_flag("--loop", o.loop, "Start the replay over at the end of the recording")->needs(replay);
    CLI11_PARSE(app, argc, argv);

    std::string host = o.host == "localhost" ? "127.0.0.1" : o.host;
    beast::error_code ec;
    auto address = asio::ip::make_address(host, ec);
    if (ec || !address.is_loopback()) {
        std::cerr << "quotewall-sim: --host must be a loopback address, not \"" << o.host << "\"\n";
        return 2;
    }
    if (!o.replay.empty()) {
        if (qw::Status checked = check_recording(o.replay); !checked) {
            std::cerr << "quotewall-sim: " << checked.error().message << "\n";
            return 2;
        }
        o.symbols = 0;  // the market is not served
    }
    return run(o, address);
}
