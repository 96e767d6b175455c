// The quotewall-sim program itself: its options, its refusals and its exit
// statuses, started as a child process on a free loopback port, read by a
// real WebSocket client and stopped with SIGTERM. What the server does is
// server_test.cpp's.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "market.hpp"
#include "testkit/process.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// The simulator as a child process, its standard output (and optionally
// error) on a pipe.
struct Child {
    std::optional<qw::testkit::Child> process;

    // Reads what the child writes from now on until `done` says so or it closes the pipe.
    std::string read_until(auto done, std::chrono::milliseconds limit = 10s) {
        const std::size_t from = process->output.size();
        process->read_until([&](const std::string& output) { return done(output.substr(from)); }, limit);
        return process->output.substr(from);
    }

    // Reads everything until the child closes its output.
    std::string read_all() {
        return read_until([](const std::string&) { return false; });
    }

    // Sends `signal` and returns the exit status, or minus the signal that ended it.
    int stop(int signal = SIGTERM) { return process->stop(signal); }
};

void start(Child& child, std::vector<std::string> args, bool with_stderr = false) {
    args.insert(args.begin(), QUOTEWALL_SIM_PATH);
    qw::testkit::ChildOptions options;
    if (with_stderr) options.errors = qw::testkit::ChildOptions::Errors::Output;
    child.process.emplace(std::move(args), options);
}

TEST(SimProgram, HelpListsTheOptions) {
    Child child;
    start(child, {"--help"});
    std::string help = child.read_all();
    EXPECT_EQ(child.stop(0), 0);
    for (const char* option : {"--port", "--host", "--seed", "--symbols", "--rate", "--static"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

// Prints where it listens, serves there (the snapshot, then the after-hours
// list) and ends with status 0 on SIGTERM.
TEST(SimProgram, ServesWhereItSaysUntilTerminated) {
    Child child;
    start(child, {"--static", "--symbols", "50", "--port", "0"});
    std::string line = child.read_until([](const std::string& t) { return t.find('\n') != t.npos; });
    const std::string prefix = "listening on ws://127.0.0.1:";
    const std::string suffix = "/api/ws/scanner\n";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    ASSERT_TRUE(line.ends_with(suffix)) << line;
    const auto port =
        static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size(), line.size() - prefix.size() - suffix.size())));

    asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    ws.handshake("127.0.0.1", "/api/ws/scanner");
    std::vector<std::string> got;
    for (int i = 0; i < 2; ++i) {
        beast::flat_buffer buffer;
        ws.read(buffer);
        got.push_back(beast::buffers_to_string(buffer.data()));
    }
    const auto first = qw::decode_message(got[0]);
    ASSERT_TRUE(first && std::holds_alternative<qw::Snapshot>(*first)) << got[0].substr(0, 200);
    const auto second = qw::decode_message(got[1]);
    ASSERT_TRUE(second && std::holds_alternative<qw::AfterHoursGainers>(*second)) << got[1].substr(0, 200);
    EXPECT_EQ(child.stop(), 0);
}

// What it refuses, it refuses before it listens, with status 2.
TEST(SimProgram, RefusesBeforeListening) {
    const std::string not_a_recording =
        (std::filesystem::temp_directory_path() / ("qw-sim-cli-" + std::to_string(getpid()) + ".txt")).string();
    std::ofstream(not_a_recording) << "symbol,last\nABC,1.5\n";
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"--host", "0.0.0.0"}, "--host must be a loopback address, not \"0.0.0.0\""},
        {{"--replay", not_a_recording}, not_a_recording + ": line 1: "},
    };
    for (const auto& c : cases) {
        Child child;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--port", "0"});
        start(child, args, true);
        std::string said = child.read_all();
        EXPECT_EQ(child.stop(0), 2) << said;
        EXPECT_NE(said.find("quotewall-sim: " + c.said), std::string::npos) << said;
        EXPECT_EQ(said.find("listening"), std::string::npos) << said;
    }
    std::filesystem::remove(not_a_recording);
}

TEST(SimProgram, SpeedAndLoopNeedAReplay) {
    for (const char* option : {"--speed=2", "--loop"}) {
        Child child;
        start(child, {option, "--port", "0"}, true);
        std::string said = child.read_all();
        EXPECT_NE(child.stop(0), 0) << option;
        EXPECT_NE(said.find("--replay"), std::string::npos) << said;
    }
}

}  // namespace
