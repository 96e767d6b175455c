// quotewall-sim: the demo feed (server.hpp) as a program. Reads the options,
// prints the feed's address once it listens and serves until SIGINT or
// SIGTERM.
#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "server.hpp"

namespace {

// Returns the exit status: 1 if the server cannot start, 0 after a signal has stopped it.
int run(const qw::sim::ServerOptions& options, const boost::asio::ip::address& address) {
    boost::asio::io_context io;
    auto server = qw::sim::start_server(io, options, address);
    if (!server) {
        std::cerr << "quotewall-sim: " << server.error().message << "\n";
        return 1;
    }
    std::printf("listening on %s\n", qw::sim::feed_url(**server).c_str());
    // Output to a pipe is usually held back in a buffer; without the flush, a program waiting for
    // the address would not see it while the server runs.
    std::fflush(stdout);

    // Lives until run() has returned, since destroying the set would cancel the wait.
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code& error, int) {
        if (!error) qw::sim::stop(**server);  // run() then returns
    });
    io.run();
    return 0;
}

}  // namespace

// Exit status 2 means an unusable address or recording; run() supplies the others once the options
// are accepted.
int main(int argc, char** argv) {
    qw::sim::ServerOptions o;
    std::string host = "127.0.0.1";
    CLI::App app{"Demo scanner feed for quotewall: a simulated market served over WebSocket on loopback"};
    app.name("quotewall-sim");
    app.add_option("--host", host, "Loopback address to listen on (127.0.0.1, ::1 or localhost)")
        ->capture_default_str();
    app.add_option("--port", o.port, "TCP port; 0 picks a free one (the chosen port is printed)")
        ->capture_default_str();
    app.add_option("--seed", o.seed, "Seed of the market generator; the same seed gives the same market")
        ->capture_default_str();
    // Zero is allowed and gives a snapshot with an empty list.
    app.add_option("--symbols", o.symbols, "Number of symbols")
        ->capture_default_str()
        ->check(CLI::Range(std::size_t{0}, std::size_t{2'000'000}));
    // Fractions carry over between ticks of 50 ms: 5 rows per second add 0.25 per tick, so one row
    // goes out on every fourth.
    app.add_option("--rate", o.rate, "Updated rows per second, over all update messages")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 1'000'000.0));
    // Both intervals are rounded to whole ticks, so the lower bound of 0.05 seconds is one tick.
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
    // Kept so that --speed and --loop can require it; giving either without --replay is a parse
    // error.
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
    // The macro returns from main after --help or a bad option, so the code below sees checked
    // values.
    CLI11_PARSE(app, argc, argv);

    // Checked after parsing, because the host is plain text to the option parser.
    auto address = qw::sim::loopback_address(host);
    if (!address) {
        std::cerr << "quotewall-sim: " << address.error().message << "\n";
        return 2;
    }
    if (!o.replay.empty()) {
        // Reads the recording through to its end before the server listens, so an unreadable entry
        // is reported here and not in the middle of a replay. One that was merely cut short passes
        // with a warning.
        if (qw::Status checked = qw::sim::check_recording(o.replay); !checked) {
            std::cerr << "quotewall-sim: " << checked.error().message << "\n";
            return 2;
        }
        // The server builds a market in either mode; with 0 symbols that costs next to nothing.
        o.symbols = 0;  // the market is not served
    }
    return run(o, *address);
}
