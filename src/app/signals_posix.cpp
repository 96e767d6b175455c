// Ending signals on POSIX: SIGTERM, SIGHUP and SIGINT restore the terminal if
// it is taken and end the process with 128 + the signal's number.
#include "signals.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "term.hpp"

namespace qw::signals {

namespace {

// Signals that end the process from outside while the terminal is ours.
constexpr int ENDING_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT};

// Set from the moment raw mode is on until the quit path has restored the
// terminal: while it is set, an ending signal restores the terminal first.
volatile sig_atomic_t terminal_taken = 0;

extern "C" void restore_terminal_and_exit(int signal) {
    if (terminal_taken != 0) term::restore_terminal_best_effort();
    _exit(128 + signal);
}

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : ENDING_SIGNALS) sigaddset(&set, signal);
    return set;
}

}  // namespace

void ignore_broken_pipes() { signal(SIGPIPE, SIG_IGN); }

void install_ending_handler() {
    struct sigaction sa {};
    sa.sa_handler = restore_terminal_and_exit;
    sa.sa_mask = ending_signals();
    for (int signal : ENDING_SIGNALS) sigaction(signal, &sa, nullptr);
}

void start_threads_without_handler(const std::function<void()>& start) {
    const sigset_t ending = ending_signals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &ending, &previous);
    start();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

Status take_terminal() {
    const sigset_t ending = ending_signals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &ending, &previous);
    Status raw = term::enable_raw_mode();
    if (raw) terminal_taken = 1;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return raw;
}

void terminal_given_back() { terminal_taken = 0; }

void give_terminal_back_if_taken() {
    if (terminal_taken != 0) term::restore_terminal_best_effort();
}

}  // namespace qw::signals
