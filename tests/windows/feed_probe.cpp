// A feed client made of the program's own transports, for the Windows
// build's tests (test_windows.py runs it under Wine against the loopback
// test servers of the Linux build):
//   feed_probe ws URL TRUST COUNT SECONDS
//   feed_probe quic URL API_KEY TRUST COUNT SECONDS
// TRUST is a PEM file of trust anchors, or "-" for the built-in ones.
// Prints "message <text>" for each feed message as it is applied; after COUNT
// of them, "symbols <n>" and status 0. A QUIC connection that ends first
// prints "ended <reason>"; no COUNT messages within SECONDS prints "timeout";
// both end with status 1. Usage errors end with 2.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "feed.hpp"

namespace {

namespace asio = boost::asio;

std::optional<std::string> read_trust(const std::string& path) {
    if (path == "-") return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int usage() {
    std::cerr << "usage: feed_probe ws URL TRUST COUNT SECONDS\n"
                 "       feed_probe quic URL API_KEY TRUST COUNT SECONDS\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const bool quic = args.size() == 6 && args[0] == "quic";
    if (!quic && !(args.size() == 5 && args[0] == "ws")) return usage();
    const std::string& url = args[1];
    const std::optional<std::string> trust = read_trust(args[quic ? 3 : 2]);
    const std::size_t wanted = std::stoul(args[quic ? 4 : 3]);
    const std::chrono::seconds limit(std::stoi(args[quic ? 5 : 4]));

    asio::io_context io;
    const qw::SharedState state = qw::make_shared_state(100000);
    std::size_t seen = 0;
    std::optional<std::string> ended;
    // Called just before a message is applied: the run stops after the
    // handler that applies the last one wanted.
    const qw::BeforeApply count = [&](std::string_view text) {
        std::cout << "message " << text << std::endl;
        if (++seen == wanted) io.stop();
    };
    if (quic) {
        qw::FeedOptions options;
        options.trust_pem = trust;
        options.before_apply = count;
        asio::co_spawn(io, qw::run_quic_connection(url, args[2], state, options),
                       [&](std::exception_ptr, qw::Error error) { ended = error.message; });
    } else {
        qw::FeedOptions options;
        options.trust_pem = trust;
        options.before_apply = count;
        asio::co_spawn(io, qw::feed_task({qw::TransportKind::ws, url, "", {}}, state, options), asio::detached);
    }
    io.run_for(limit);

    if (seen >= wanted) {
        std::cout << "symbols " << (*qw::lock_state(state).value()).symbols.size() << std::endl;
        return 0;
    }
    std::cout << (ended ? "ended " + *ended : std::string("timeout")) << std::endl;
    return 1;
}
