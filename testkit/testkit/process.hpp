// Child processes for tests and benchmarks: a program on pipes or on a new
// pseudo-terminal, and reading what a descriptor has to give with a deadline.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qw::testkit {

// The child's side of a test that runs code on a pseudo-terminal in a child
// process: it reports by its exit status, and a failing step names itself on
// the terminal first. Plain writes, safe in a child of a threaded test.
[[noreturn]] inline void child_fail(const char* step) {
    const std::string line = std::string("FAIL ") + step + "\r\n";
    [[maybe_unused]] ssize_t n = ::write(1, line.data(), line.size());
    ::_exit(1);
}
inline void child_say(const char* text) { [[maybe_unused]] ssize_t n = ::write(1, text, std::strlen(text)); }

using Clock = std::chrono::steady_clock;

// Waits until `fd` is readable or `deadline` passes, then appends to `out`
// everything it has without waiting any longer. False once the writing side
// is gone (end of file, or a pseudo-terminal whose other side is closed).
bool read_available(int fd, std::string& out, Clock::time_point deadline);

// Everything already written to the other end of `fd`, without waiting.
std::string read_available(int fd);

// Reads from `fd` into `out` until `done(out)` holds, `limit` passes or the
// writing side is gone; returns whether `done(out)` holds.
bool read_until(int fd, std::string& out, const std::function<bool(const std::string&)>& done, Clock::duration limit);

// Until `text` appears in `out` at or after `from`.
bool read_until(int fd, std::string& out, std::string_view text, Clock::duration limit, std::size_t from = 0);

// How a child is started. Without a pseudo-terminal, its standard output is
// a pipe this side reads; its input is /dev/null unless asked for.
struct ChildOptions {
    bool pty = false;  // a new pseudo-terminal for its standard streams, as its controlling terminal
    unsigned short rows = 24;
    unsigned short columns = 80;
    bool input_pipe = false;  // without a pty: a pipe to its standard input
    int input_fd = -1;        // without a pty: this descriptor as its standard input
    enum class Errors { Inherit, Output, Pipe };
    Errors errors = Errors::Inherit;                       // without a pty: where its standard error goes
    std::vector<std::pair<std::string, std::string>> env;  // added to its environment
    int end_signal = SIGKILL;                              // what the destructor sends while it runs
};

// A running program; `args[0]` is its path. The destructor ends it.
class Child {
public:
    explicit Child(std::vector<std::string> args, ChildOptions options = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    int terminal() const { return pty_ ? out_ : -1; }  // the pseudo-terminal's master side

    std::string output;  // everything read from its output (the terminal with a pty) so far
    std::string errors;  // everything read from its separate error pipe so far

    bool write(std::string_view bytes);  // to its input

    // Waits for output until `deadline`, then reads what is there; false
    // once every output is closed.
    bool read_more(Clock::time_point deadline);
    // Reads until `done(output)` holds; returns whether it does.
    bool read_until(const std::function<bool(const std::string&)>& done, Clock::duration limit);
    // Until `text` appears in the output at or after `from`.
    bool wait_for_output(std::string_view text, Clock::duration limit, std::size_t from = 0);
    // Reads until every output is closed or `limit` passes.
    void read_to_end(Clock::duration limit);

    // Reads output until the program ends: its exit status, minus the
    // signal that ended it, or nothing when `limit` passed first.
    std::optional<int> wait_exit(Clock::duration limit);
    // Sends `signal` (0: none) and waits for the end; the status as above.
    int stop(int signal);

private:
    pid_t pid_ = -1;
    bool pty_ = false;
    bool running_ = false;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool out_open_ = false;
    bool err_open_ = false;
    int end_signal_ = SIGKILL;
};

// The status of a waitpid result as Child reports it.
int status_of(int wait_status);

}  // namespace qw::testkit
