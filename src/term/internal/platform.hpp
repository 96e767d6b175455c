// The operating-system side of the terminal toolkit, kept to these few calls.
// posix.cpp implements them with termios, ioctl, poll, a SIGWINCH self-pipe
// and an eventfd; windows.cpp with the Windows console's modes, input records
// and an event object.
#pragma once

#include "term.hpp"

#include <chrono>
#include <cstddef>
#include <string_view>

namespace term::platform {

// Writes all of `bytes` to `fd`, resuming after interrupts and partial writes.
Status write_all(int fd, std::string_view bytes);
// Window size of the terminal behind `fd`.
Result<Size> size_of(int fd);
// Whether `fd` is an open descriptor.
Status check_descriptor(int fd);
// Whether `fd` is a terminal.
bool is_terminal(int fd);

// Raw mode on standard input; off restores the settings saved when it went on.
Status raw_mode_on();
Status raw_mode_off();
// Whether mouse actions are the program's while raw mode is on. A terminal
// is told so by the escape sequences the session writes, so POSIX does
// nothing here; a console takes mouse records only when asked for them, and
// otherwise keeps the mouse for selecting text.
Status capture_mouse(bool on);
// For exit paths and signal handlers: restores the saved settings if any and
// writes `bytes` to standard output. Async-signal-safe, and safe from another
// thread while the main one runs (a console's control handler); ignores errors.
void restore_best_effort(std::string_view bytes) noexcept;

// A wake-up that other threads signal to end a wait for input early: an
// eventfd (a pipe where there is none) on POSIX, an event object on a console
// back-end. Signalling never blocks and is safe from any thread; a signal
// while one is pending adds nothing.
struct WakeSource;
Result<WakeSource*> open_wake_source();
void close_wake_source(WakeSource* source) noexcept;
void signal_wake_source(WakeSource& source) noexcept;

// What woke a wait for input.
enum class Wake { Timeout, Input, Resize, Woken };
// Waits up to `timeout` (negative: no limit) for input bytes, a window-size
// change or, when `wake` is given, a signal of it, which the wait then takes
// away. Input and resize come first: a signal beside them stays for the next wait.
Result<Wake> wait_input(std::chrono::milliseconds timeout, WakeSource* wake = nullptr);
// Reads what input is there (after Wake::Input) into `buf`; 0 means end of input.
Result<std::size_t> read_input(char* buf, std::size_t capacity);

}  // namespace term::platform
