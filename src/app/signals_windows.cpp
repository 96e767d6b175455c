// Ending events on Windows: the console's control handler runs on a thread of
// its own. Ctrl+C (when the console still processes it) and Ctrl+Break end
// the process as SIGINT does on POSIX, closing the console as SIGHUP, logoff
// and shutdown as SIGTERM: the terminal is restored if taken, and the status
// is 128 + that signal's number, the same as on POSIX.
#include "signals.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#include <mutex>

#include "term.hpp"

namespace qw::signals {

namespace {

constexpr int SIGNAL_HANGUP = 1;
constexpr int SIGNAL_INTERRUPT = 2;
constexpr int SIGNAL_TERMINATE = 15;

// The handler's thread and the main thread agree through this lock whether
// the terminal is taken: raw mode and the mark are one step for the handler.
std::mutex taken_lock;
bool terminal_taken = false;

int signal_of(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: return SIGNAL_INTERRUPT;
    case CTRL_CLOSE_EVENT: return SIGNAL_HANGUP;
    default: return SIGNAL_TERMINATE;  // logoff, shutdown
    }
}

BOOL WINAPI restore_terminal_and_exit(DWORD event) {
    {
        const std::lock_guard<std::mutex> hold(taken_lock);
        if (terminal_taken) term::restore_terminal_best_effort();
        terminal_taken = false;
    }
    // As POSIX's _exit: no destructors while the other threads still run.
    std::_Exit(128 + signal_of(event));
}

}  // namespace

// A write to a pipe whose reader is gone fails as a value already.
void ignore_broken_pipes() {}

void install_ending_handler() { ::SetConsoleCtrlHandler(restore_terminal_and_exit, TRUE); }

// The handler never runs on the program's own threads.
void start_threads_without_handler(const std::function<void()>& start) { start(); }

Status take_terminal() {
    const std::lock_guard<std::mutex> hold(taken_lock);
    Status raw = term::enable_raw_mode();
    if (raw) terminal_taken = true;
    return raw;
}

void terminal_given_back() {
    const std::lock_guard<std::mutex> hold(taken_lock);
    terminal_taken = false;
}

void give_terminal_back_if_taken() {
    const std::lock_guard<std::mutex> hold(taken_lock);
    if (terminal_taken) term::restore_terminal_best_effort();
}

}  // namespace qw::signals
