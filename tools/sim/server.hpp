// The simulator's feed server: serves the simulated market as a scanner feed
// over plain WebSocket on a loopback address. One market ticks on one timer
// and every connected client sees the same stream: a snapshot when it
// connects, then the updates, after-hours lists and pings everybody gets.
// With a replay the market stays idle: every client that connects is played
// a quotewall recording from its start, at its recorded pace (or `speed`
// times it), by a writer of its own.
//
// The server lives on the io_context it is given and does its work when
// that context runs, on one thread: main.cpp runs it on the program's own,
// the tests on one of theirs.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "result.hpp"

namespace qw::sim {

inline constexpr std::string_view FEED_PATH = "/api/ws/scanner";

struct ServerOptions {
    std::uint16_t port = 0;  // 0 picks a free one
    std::uint64_t seed = 42;
    std::size_t symbols = 3000;
    double rate = 300;  // updated rows a second, over all update messages
    double ah_interval = 10;
    double ping_interval = 15;
    std::size_t max_queue = 2048;                // messages a client may fall behind before it is dropped
    std::size_t max_message = 64 * 1024 * 1024;  // the client's WebSocket message limit
    bool is_static = false;                      // only the snapshot, the after-hours list and pings
    std::string replay = {};                     // a recording to play to every client instead of the market
    double speed = 1;
    bool loop = false;
};

// The address for `host`: a loopback address ("127.0.0.1", "::1" or
// "localhost"), and nothing else.
Result<boost::asio::ip::address> loopback_address(const std::string& host);

// Reads the whole recording once before serving it, so that a file that is
// not one is refused at the start, naming its line, rather than halfway
// through a client's replay.
Status check_recording(const std::string& path);

struct Server;
struct ServerDeleter {
    void operator()(Server* server) const;
};
// Destroy it before its io_context.
using ServerPtr = std::unique_ptr<Server, ServerDeleter>;

// Listens on `address` at `options.port` and serves once `io` runs.
Result<ServerPtr> start_server(boost::asio::io_context& io, const ServerOptions& options,
                               const boost::asio::ip::address& address);

// "ws://ADDRESS:PORT/api/ws/scanner", with the port it listens on.
std::string feed_url(const Server& server);
std::uint16_t port(const Server& server);

// Closes the listener, the timers and every client, and stops the
// io_context (connections still in their opening handshake go with it).
// Call it on the io_context's thread.
void stop(Server& server);

// Clients dropped so far for falling too far behind; read from any thread.
std::size_t clients_dropped(const Server& server);

}  // namespace qw::sim
