/*
 * Starts a program on a pseudo-terminal or on pipes and collects what it writes until a condition,
 * a deadline or the end. Child gathers output through read_more, which polls the open descriptors
 * and drains them with the free read_available; the other reading methods loop over it. running_
 * is true from a successful start until the child is reaped, and it guards signals and waits
 * against a process ID that is no longer the child's.
 */
#include "testkit/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qw::testkit {
namespace {

// Rounds up, so that poll does not wake just short of the deadline and spin. A passed deadline
// gives 0, because a negative timeout would make poll wait forever.
int milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
}

// The environment with `extra` set, as execve takes it; made before any fork.
std::vector<std::string> environment(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> out;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text = *entry;
        // The character after the name must be '=': an extra PATH replaces PATH=/bin but leaves
        // PATHEXT=x alone.
        const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const auto& e) {
            return text.size() > e.first.size() && text.starts_with(e.first) && text[e.first.size()] == '=';
        });
        if (!replaced) out.emplace_back(text);
    }
    for (const auto& [name, value] : extra) out.push_back(name + "=" + value);
    return out;
}

// The result points into the strings' own buffers, so they must outlive it unchanged. The null
// pointer ends the list for execve.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

bool read_available(int fd, std::string& out, Clock::time_point deadline) {
    bool got_some = false;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Only the wait for the first chunk may last until the deadline; after that a zero timeout
        // just drains what is there.
        const int ready = poll(&p, 1, got_some ? 0 : milliseconds_until(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        if (ready == 0) return true;
        char chunk[65536];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            out.append(chunk, static_cast<std::size_t>(n));
            got_some = true;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // EAGAIN means nothing to read for now, so the descriptor still counts as open.
            return n < 0 && errno == EAGAIN;  // otherwise end of file, or EIO from a closed pty
        }
    }
}

std::string read_available(int fd) {
    std::string out;
    read_available(fd, out, Clock::now());
    return out;
}

bool read_until(int fd, std::string& out, const std::function<bool(const std::string&)>& done, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (!done(out)) {
        // The last read may have added the awaited text just before the end or the deadline, so
        // the condition is tested once more.
        if (Clock::now() >= deadline || !read_available(fd, out, deadline)) return done(out);
    }
    return true;
}

bool read_until(int fd, std::string& out, std::string_view text, Clock::duration limit, std::size_t from) {
    return read_until(
        fd, out, [&](const std::string& seen) { return seen.find(text, from) != std::string::npos; }, limit);
}

// An exit with status 3 gives 3; death by SIGKILL gives -9.
int status_of(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status); }

Child::Child(std::vector<std::string> args, ChildOptions options) : pty_(options.pty), end_signal_(options.end_signal) {
    std::vector<std::string> env = environment(options.env);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);
    if (pty_) {
        winsize size{options.rows, options.columns, 0, 0};
        pid_ = forkpty(&out_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            execve(argv[0], argv.data(), envp.data());
            // _exit skips the exit handlers and stdio buffers copied from the parent, which would
            // otherwise run or be flushed twice.
            _exit(127);
        }
        if (pid_ < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
        // The master side serves both directions, so the destructor compares the two descriptors
        // to avoid closing it twice.
        in_ = out_;
        running_ = true;
        out_open_ = true;
        return;
    }

    int out[2], in[2] = {-1, -1}, err[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other children, where a stray write end would hold
    // back end of file. The copies made by dup2 lack the flag and survive the exec.
    if (pipe2(out, O_CLOEXEC) != 0 || (options.input_pipe && pipe2(in, O_CLOEXEC) != 0) ||
        (options.errors == ChildOptions::Errors::Pipe && pipe2(err, O_CLOEXEC) != 0)) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    if (options.input_pipe) {
        posix_spawn_file_actions_adddup2(&files, in[0], 0);
    } else if (options.input_fd >= 0) {
        posix_spawn_file_actions_adddup2(&files, options.input_fd, 0);
    } else {
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&files, out[1], 1);
    if (options.errors == ChildOptions::Errors::Output) posix_spawn_file_actions_adddup2(&files, out[1], 2);
    if (options.errors == ChildOptions::Errors::Pipe) posix_spawn_file_actions_adddup2(&files, err[1], 2);
    // posix_spawn returns its error number instead of setting errno, and takes args[0] as a path
    // without searching PATH.
    const int rc = posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    // The parent must drop the child's ends: while it held a write end itself, reading would not
    // reach end of file.
    for (int fd : {out[1], in[0], err[1]}) {
        if (fd >= 0) close(fd);
    }
    out_ = out[0];
    in_ = in[1];
    err_ = err[0];
    if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    running_ = true;
    out_open_ = true;
    err_open_ = err_ >= 0;
}

Child::~Child() {
    if (running_) {
        kill(pid_, end_signal_);
        waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0 && in_ != out_) close(in_);
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

// Loops because a pipe or terminal may take only part of the bytes at once.
bool Child::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(in_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool Child::read_more(Clock::time_point deadline) {
    // poll skips entries with a negative descriptor, so a closed output stays in the array without
    // waking it.
    pollfd fds[2] = {{out_open_ ? out_ : -1, POLLIN, 0}, {err_open_ ? err_ : -1, POLLIN, 0}};
    if (fds[0].fd < 0 && fds[1].fd < 0) return false;
    for (;;) {
        const int ready = poll(fds, 2, milliseconds_until(deadline));
        if (ready < 0 && errno == EINTR) continue;
        // A timeout returns true: the outputs are still open, there was just nothing to read.
        if (ready <= 0) return ready == 0;
        break;
    }
    // A hangup also sets revents, and the read then finds the end and clears the flag.
    if (fds[0].revents) out_open_ = read_available(out_, output, Clock::now());
    if (fds[1].revents) err_open_ = read_available(err_, errors, Clock::now());
    return out_open_ || err_open_;
}

bool Child::read_until(const std::function<bool(const std::string&)>& done, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (!done(output)) {
        if (Clock::now() >= deadline || !read_more(deadline)) return done(output);
    }
    return true;
}

bool Child::wait_for_output(std::string_view text, Clock::duration limit, std::size_t from) {
    return read_until([&](const std::string& seen) { return seen.find(text, from) != std::string::npos; }, limit);
}

void Child::read_to_end(Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline && read_more(deadline)) {}
}

// Keeps reading while it waits, since a child blocked on a full pipe would not exit. A child
// already reaped gives nothing.
std::optional<int> Child::wait_exit(Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        int wait_status = 0;
        if (!running_) return std::nullopt;
        if (waitpid(pid_, &wait_status, WNOHANG) == pid_) {
            running_ = false;
            // Picks up what the program wrote just before it ended.
            read_more(Clock::now());
            return status_of(wait_status);
        }
        if (Clock::now() > deadline) return std::nullopt;
        // Short slices let the exit check run often. Once the outputs are closed read_more returns
        // at once, so the sleep keeps the loop from spinning.
        if (!read_more(Clock::now() + std::chrono::milliseconds(20))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

// Waits without a limit. Clearing running_ afterwards stops the destructor from signalling a
// reaped process ID.
int Child::stop(int signal) {
    if (!running_) return -1;
    if (signal != 0) kill(pid_, signal);
    int wait_status = 0;
    waitpid(pid_, &wait_status, 0);
    running_ = false;
    return status_of(wait_status);
}

}  // namespace qw::testkit
