// The POSIX back-end: termios for raw mode, TIOCGWINSZ for the size, poll(2)
// on standard input plus a self-pipe that the SIGWINCH handler writes to, and
// an eventfd (a second self-pipe where there is none) that other threads signal.
#include "platform.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/eventfd.h>
#endif

namespace term::platform {

// One descriptor for an eventfd, the two ends of a pipe otherwise.
struct WakeSource {
    int read_fd = -1;
    int write_fd = -1;
};

namespace {

constexpr int INPUT_FD = 0;
constexpr int OUTPUT_FD = 1;

// Takes its text from errno, so code that finds a failure no system call reported, as write_all
// and wait_input do, sets errno before calling this.
Error system_error() { return Error{std::strerror(errno)}; }

// The settings from before raw mode went on. Also read by the signal-safe
// restore, hence the plain storage and the sig_atomic_t flag.
struct termios saved_settings;
volatile std::sig_atomic_t have_saved_settings = 0;

// Self-pipe: the SIGWINCH handler writes one byte, the wait for input sees it.
int resize_pipe[2] = {-1, -1};

extern "C" void on_window_change(int) {
    // The handler can run between a failed call and the code that reads its errno, so the value is
    // put back on the way out.
    const int saved_errno = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(resize_pipe[1], &byte, 1);  // a full pipe already says "resized"
    errno = saved_errno;
}

// Adds `flags` to the status flags and makes the descriptor close on exec as well. F_SETFL and
// F_SETFD replace the whole set, so the old flags are read first and kept.
Status set_flags(int fd, int flags) {
    const int old = ::fcntl(fd, F_GETFL);
    if (old == -1 || ::fcntl(fd, F_SETFL, old | flags) == -1) return system_error();
    const int fd_old = ::fcntl(fd, F_GETFD);
    if (fd_old == -1 || ::fcntl(fd, F_SETFD, fd_old | FD_CLOEXEC) == -1) return system_error();
    return {};
}

Status watch_window_changes() {
    if (resize_pipe[0] >= 0) return {};
    int fds[2];
    if (::pipe(fds) != 0) return system_error();
    // Both ends must not block: drain_resize_pipe reads until the pipe is empty, and the signal
    // handler must not stall on a full one.
    if (Status s = set_flags(fds[0], O_NONBLOCK); !s) return s;
    if (Status s = set_flags(fds[1], O_NONBLOCK); !s) return s;
    // The ends are stored before the handler is installed, so that it finds a real descriptor to
    // write to.
    resize_pipe[0] = fds[0];
    resize_pipe[1] = fds[1];
    struct sigaction action {};
    action.sa_handler = on_window_change;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGWINCH, &action, nullptr) != 0) return system_error();
    return {};
}

void drain_resize_pipe() {
    char bytes[64];
    while (::read(resize_pipe[0], bytes, sizeof bytes) > 0) {}
}

// Empties the wake-up, so that the next wait blocks until a new signal.
void drain_wake_source(const WakeSource& source) {
#ifdef __linux__
    std::uint64_t count = 0;
    // One read takes the whole eventfd counter and resets it to zero, however many signals it
    // held, so only an interrupted read is repeated.
    while (::read(source.read_fd, &count, sizeof count) < 0 && errno == EINTR) {}
#else
    char bytes[64];
    while (::read(source.read_fd, bytes, sizeof bytes) > 0) {}
#endif
}

}  // namespace

Result<WakeSource*> open_wake_source() {
    auto* source = new WakeSource;
#ifdef __linux__
    source->read_fd = source->write_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (source->read_fd < 0) {
        delete source;
        return system_error();
    }
#else
    int fds[2];
    if (::pipe(fds) != 0) {
        delete source;
        return system_error();
    }
    source->read_fd = fds[0];
    source->write_fd = fds[1];
    for (int fd : fds) {
        if (Status s = set_flags(fd, O_NONBLOCK); !s) {
            // Closes both ends and frees the source; the error text is already in `s`, so a
            // changed errno does no harm.
            close_wake_source(source);
            return s.error();
        }
    }
#endif
    return source;
}

void close_wake_source(WakeSource* source) noexcept {
    if (source == nullptr) return;
    ::close(source->read_fd);
    // An eventfd is held in both fields. Closing it twice could close an unrelated descriptor that
    // another thread has just been given under the same number.
    if (source->write_fd != source->read_fd) ::close(source->write_fd);
    delete source;
}

void signal_wake_source(WakeSource& source) noexcept {
    // A full counter or pipe already says "woken", so EAGAIN is as good as done.
    const int saved_errno = errno;
#ifdef __linux__
    const std::uint64_t one = 1;
    // Signals add up in the counter: three before the next wait make it 3, and that wait ends once
    // for all of them.
    while (::write(source.write_fd, &one, sizeof one) < 0 && errno == EINTR) {}
#else
    const char byte = 1;
    while (::write(source.write_fd, &byte, 1) < 0 && errno == EINTR) {}
#endif
    errno = saved_errno;
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A non-blocking descriptor with no room reports this; poll then sleeps until it is
        // writable instead of spinning on write.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) return system_error();
            continue;
        }
        // A write that returns 0 sets no errno, so one is supplied for the message.
        if (n == 0) errno = EIO;
        return system_error();
    }
    return {};
}

Result<Size> size_of(int fd) {
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return system_error();
    return Size{ws.ws_col, ws.ws_row};
}

Status check_descriptor(int fd) {
    if (::fcntl(fd, F_GETFD) == -1) return system_error();
    return {};
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

Status raw_mode_on() {
    struct termios current;
    if (::tcgetattr(INPUT_FD, &current) != 0) return system_error();
    struct termios raw = current;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // Without ISIG, Ctrl+C arrives as byte 0x03 instead of raising SIGINT; without ICANON, bytes
    // come before Enter is pressed.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    // A read blocks until at least one byte is there, so a 0 from read_input means end of input
    // and not merely "nothing yet".
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(INPUT_FD, TCSANOW, &raw) != 0) return system_error();
    // On a second call `current` is already raw, and saving it would lose the settings to go back
    // to.
    if (!have_saved_settings) {  // switching on twice keeps the first saved settings
        saved_settings = current;
        have_saved_settings = 1;
    }
    return {};
}

Status raw_mode_off() {
    if (!have_saved_settings) return {};
    // If this fails the flag stays set, so a later call can try again.
    if (::tcsetattr(INPUT_FD, TCSANOW, &saved_settings) != 0) return system_error();
    have_saved_settings = 0;
    return {};
}

Status capture_mouse(bool) { return {}; }

void restore_best_effort(std::string_view bytes) noexcept {
    if (have_saved_settings) {
        ::tcsetattr(INPUT_FD, TCSANOW, &saved_settings);
        have_saved_settings = 0;
    }
    // Unlike write_all, this does not wait for a full non-blocking output: any error but EINTR
    // drops the rest.
    while (!bytes.empty()) {
        const ssize_t n = ::write(OUTPUT_FD, bytes.data(), bytes.size());
        if (n > 0)
            bytes.remove_prefix(static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
}

Result<Wake> wait_input(std::chrono::milliseconds timeout, WakeSource* wake) {
    if (Status s = watch_window_changes(); !s) return s.error();
    using clock = std::chrono::steady_clock;
    const bool forever = timeout.count() < 0;
    // Fixed once, so interruptions do not lengthen the wait: with a timeout of 100 ms, a signal
    // after 30 ms leaves 70.
    const auto deadline = clock::now() + (forever ? std::chrono::milliseconds(0) : timeout);
    while (true) {
        int wait_ms = -1;
        if (!forever) {
            // Rounded up, since 0.4 ms cut to 0 would make poll return at once and the loop spin
            // until the deadline. The clamp to 0 matters too: poll takes a negative time as no
            // limit.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
            wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        // The third entry keeps descriptor -1 and zero revents without a `wake`, so the Woken
        // branch below cannot dereference a null pointer.
        pollfd fds[3] = {{INPUT_FD, POLLIN, 0}, {resize_pipe[0], POLLIN, 0}, {-1, POLLIN, 0}};
        if (wake != nullptr) fds[2].fd = wake->read_fd;
        const int n = ::poll(fds, wake != nullptr ? 3 : 2, wait_ms);
        if (n < 0) {
            if (errno == EINTR) continue;  // the resize byte, if that was it, is in the pipe now
            return system_error();
        }
        // Several size changes in the pipe become one Resize. Input or a wake that is ready too is
        // not consumed here, so the next call reports it.
        if (fds[1].revents & POLLIN) {
            drain_resize_pipe();
            return Wake::Resize;
        }
        // poll reports a closed descriptor in revents and not through errno, so the matching error
        // is set by hand.
        if (fds[0].revents & POLLNVAL) {
            errno = EBADF;
            return system_error();
        }
        // A hang-up or error counts as input so that read_input meets the end or the failure;
        // ignoring it would make poll return at once, over and over.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) return Wake::Input;
        if (fds[2].revents & POLLIN) {
            drain_wake_source(*wake);
            return Wake::Woken;
        }
        if (n == 0) return Wake::Timeout;
    }
}

Result<std::size_t> read_input(char* buf, std::size_t capacity) {
    while (true) {
        // `capacity` must not be 0: the read would then return 0, which callers take for end of
        // input.
        const ssize_t n = ::read(INPUT_FD, buf, capacity);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        return system_error();
    }
}

}  // namespace term::platform
