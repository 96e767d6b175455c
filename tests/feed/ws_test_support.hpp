// Test helpers for the WebSocket feed: certificates made with the openssl
// command, the scripted Python WebSocket server as a child process, and the
// feed task running on its own io_context thread.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "feed.hpp"

extern char** environ;

namespace qw::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A private directory that is removed with everything in it.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qw-feed-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// Certificates for the test servers, all with P-256 keys:
//   ca          the test CA the feed is told to trust
//   good        from ca, for 127.0.0.1, ::1 and localhost
//   unknown_ca  the same names, from a CA nobody trusts
//   self_signed the same names, signed by itself
//   wrong_name  from ca, for wrong.example and 127.0.0.2 only
//   cn_only     from ca, "localhost" in the subject but no alternative names
//   expired     from ca, the good names, but expired
class TestCerts {
public:
    TestCerts() {
        make_ca("ca", "quotewall test CA");
        make_ca("other-ca", "untrusted test CA");
        const std::string names = "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost";
        make_leaf("good", "ca", "test server", names, "2");
        make_leaf("unknown_ca", "other-ca", "test server", names, "2");
        make_leaf("wrong_name", "ca", "test server", "subjectAltName=DNS:wrong.example,IP:127.0.0.2", "2");
        make_leaf("cn_only", "ca", "localhost", "", "2");
        make_leaf("expired", "ca", "test server", names, "-1");
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2"
            " -subj /CN=localhost -keyout " +
            key("self_signed") + " -out " + cert("self_signed") + " -addext " + names);
        ca_pem = read_file(cert("ca"));
    }

    std::string cert(const std::string& name) const { return (dir_.path / (name + ".pem")).string(); }
    std::string key(const std::string& name) const { return (dir_.path / (name + ".key")).string(); }

    std::string ca_pem;

private:
    static void run(const std::string& command) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
            throw std::runtime_error("failed: " + command);
        }
    }

    void make_ca(const std::string& name, const std::string& cn) {
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2"
            " -subj '/CN=" +
            cn + "' -keyout " + key(name) + " -out " + cert(name) +
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    }

    void make_leaf(const std::string& name, const std::string& ca, const std::string& cn, const std::string& names,
                   const std::string& days) {
        const std::string ext = (dir_.path / (name + ".ext")).string();
        std::ofstream(ext) << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                           << (names.empty() ? "" : names + "\n");
        const std::string csr = (dir_.path / (name + ".csr")).string();
        run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/CN=" + cn + "' -keyout " +
            key(name) + " -out " + csr);
        run("openssl x509 -req -in " + csr + " -CA " + cert(ca) + " -CAkey " + key(ca) + " -set_serial " +
            std::to_string(++serial_) + " -days " + days + " -extfile " + ext + " -out " + cert(name));
    }

    TempDir dir_;
    int serial_ = 1000;
};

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

    explicit ServerProcess(const Config& config) {
        std::vector<std::string> args = {"/usr/bin/python3", QW_WS_TEST_SERVER,           "--host",    config.host,
                                         "--port",           std::to_string(config.port), "--actions", config.actions};
        for (const auto& tls : config.tls) args.insert(args.end(), {"--tls", tls.cert, tls.key});
        listeners_ = std::max<std::size_t>(config.tls.size(), 1);
        int to_child[2];
        int from_child[2];
        if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&files, from_child[1], 1);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        close(to_child[0]);
        close(from_child[1]);
        stdin_ = to_child[1];
        stdout_ = from_child[0];
        if (rc != 0) throw std::runtime_error("cannot start the test server");
    }

    ~ServerProcess() {
        close(stdin_);
        close(stdout_);
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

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
        const char line[] = "go\n";
        if (write(stdin_, line, sizeof line - 1) != static_cast<ssize_t>(sizeof line - 1)) {
            throw std::runtime_error("cannot write to the test server");
        }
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
    bool read_more(Clock::time_point deadline) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd fd{stdout_, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) return false;
            char chunk[4096];
            const ssize_t n = read(stdout_, chunk, sizeof chunk);
            if (n <= 0) return false;
            pending_.append(chunk, static_cast<std::size_t>(n));
            bool got_line = false;
            for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
                lines.push_back(pending_.substr(0, end));
                pending_.erase(0, end + 1);
                got_line = true;
            }
            if (got_line) return true;
        }
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string pending_;
    std::size_t next_ = 0;
    std::size_t listeners_ = 1;
    std::vector<int> ports_;
};

// The feed task on an io_context of its own, run by one thread.
class FeedRunner {
public:
    FeedRunner(std::string url, SharedState state, WsFeedOptions options) {
        boost::asio::co_spawn(io_, ws_feed_task(std::move(url), std::move(state), std::move(options)),
                              [this](std::exception_ptr) { finished = true; });
        thread_ = std::thread([this] { io_.run(); });
    }
    ~FeedRunner() {
        io_.stop();
        thread_.join();
    }
    FeedRunner(const FeedRunner&) = delete;
    FeedRunner& operator=(const FeedRunner&) = delete;

    std::atomic<bool> finished = false;

private:
    boost::asio::io_context io_;
    std::thread thread_;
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
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace qw::test
