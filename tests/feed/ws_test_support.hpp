// Test helpers for the WebSocket feed: the kit's certificates, the scripted
// Python WebSocket servers as child processes, and the feed task on the kit's
// task thread.
#pragma once

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base.hpp"
#include "feed.hpp"
#include "market.hpp"
#include "testkit/certs.hpp"
#include "testkit/process.hpp"
#include "testkit/task_thread.hpp"

namespace qw::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Certificates for the test servers: the kit's set (testkit/certs.hpp).
using testkit::TestCerts;

// The scripted WebSocket server (ws_test_server.py) as a child process.
class ServerProcess {
public:
    struct Config {
        std::string actions = R"([["hold"]])";
        struct Tls {
            std::string cert;
            std::string key;
        };
        std::vector<Tls> tls;  // one TLS listener each; one plain listener when empty
        std::string host = "127.0.0.1";
        int port = 0;
    };

    explicit ServerProcess(const Config& config)
        : listeners_(std::max<std::size_t>(config.tls.size(), 1)), child_(arguments(config), options()) {}

    // Another server program that reports in the same lines ("listening <port>" first).
    explicit ServerProcess(std::vector<std::string> args) : child_(std::move(args), options()) {}

    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // The next unread line that starts with `prefix`; lines passed over stay
    // in `lines`.
    std::optional<std::string> wait_for(const std::string& prefix, Clock::duration timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            for (; next_ < lines.size(); ++next_) {
                if (lines[next_].rfind(prefix, 0) == 0) return lines[next_++];
            }
            if (!read_more(deadline)) return std::nullopt;
        }
    }

    // Reads whatever has arrived (and what arrives until `until`) and reports
    // whether a line starting with `prefix` was among all lines seen.
    bool saw(const std::string& prefix, Clock::time_point until = Clock::now()) {
        while (read_more(until)) {}
        for (const auto& line : lines) {
            if (line.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }

    void go() {
        if (!child_.write("go\n")) throw std::runtime_error("cannot write to the test server");
    }

    // The port of the listener `index`, once the server has started.
    int port(std::size_t index = 0) {
        while (ports_.size() < listeners_) {
            const auto line = wait_for("listening ", 20s);
            if (!line) throw std::runtime_error("the test server did not start");
            ports_.push_back(std::stoi(line->substr(10)));
        }
        return ports_.at(index);
    }

    std::vector<std::string> lines;

private:
    static std::vector<std::string> arguments(const Config& config) {
        std::vector<std::string> args = {"/usr/bin/python3", QW_WS_TEST_SERVER,           "--host",    config.host,
                                         "--port",           std::to_string(config.port), "--actions", config.actions};
        for (const auto& tls : config.tls) args.insert(args.end(), {"--tls", tls.cert, tls.key});
        return args;
    }

    static testkit::ChildOptions options() {
        testkit::ChildOptions options;
        options.input_pipe = true;
        options.end_signal = SIGTERM;
        return options;
    }

    // Reads until at least one more whole line is in `lines`.
    bool read_more(Clock::time_point deadline) {
        for (;;) {
            if (!child_.read_more(deadline)) return false;
            bool got_line = false;
            for (std::size_t end; (end = child_.output.find('\n', taken_)) != std::string::npos; taken_ = end + 1) {
                lines.push_back(child_.output.substr(taken_, end - taken_));
                got_line = true;
            }
            if (got_line) return true;
            if (Clock::now() >= deadline) return false;
        }
    }

    std::size_t listeners_ = 1;
    testkit::Child child_;
    std::size_t taken_ = 0;  // of the child's output, up to the end of the last whole line
    std::size_t next_ = 0;
    std::vector<int> ports_;
};

// The feed task over WebSocket on a thread of its own.
struct FeedRunner : testkit::TaskThread {
    FeedRunner(std::string url, SharedState state, FeedOptions options)
        : TaskThread(feed_task({TransportKind::ws, std::move(url), "", {}}, std::move(state), std::move(options))) {}
};

// Polls `condition` on the locked state until it holds or `timeout` passes.
inline bool wait_until(const SharedState& state, const std::function<bool(const AppState&)>& condition,
                       Clock::duration timeout = 10s) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        {
            auto guard = lock_state(state);
            if (!guard) return false;
            if (condition(**guard)) return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
}

// True when `condition` holds at no poll within `window`.
inline bool never_within(const SharedState& state, const std::function<bool(const AppState&)>& condition,
                         Clock::duration window) {
    return !wait_until(state, condition, window);
}

inline bool is_connected(const AppState& s) { return s.connected; }

// One feed row in object form, with the given symbol and last price.
inline std::string row(const std::string& sym, double last) {
    std::ostringstream text;
    text << R"({"sym":")" << sym << R"(","last":)" << last << R"(,"vol":100,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1})";
    return text.str();
}

inline std::string message(const std::string& type, const std::vector<std::string>& rows) {
    std::string text = R"({"type":")" + type + R"(","symbols":[)";
    for (std::size_t i = 0; i < rows.size(); ++i) text += (i ? "," : "") + rows[i];
    return text + "]}";
}

// A one-row update in the short array form, small enough for a control frame.
inline std::string short_update(const std::string& sym) {
    return R"(["update",[[")" + sym + R"(",null,1,null,1,null,null,null,1,0,1,null,null,1,1]]])";
}

// JSON string literal of `text` for the server's action list.
inline std::string json_string(const std::string& text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

}  // namespace qw::test
