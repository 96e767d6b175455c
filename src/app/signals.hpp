// How the program is ended from outside while it holds the terminal, on each
// system in one place: POSIX signals (signals_posix.cpp) or the console's
// control events on Windows (signals_windows.cpp). Either way the terminal is
// given back first and the process ends with 128 + the signal's number, as
// the man page lists. For main.cpp only.
#pragma once

#include <functional>

#include "base.hpp"

namespace qw::signals {

// A write to a pipe or socket whose reader is gone must fail as a value, not
// end the process with the terminal still raw and no message.
void ignore_broken_pipes();

// Installs the handler of the ending signals or events.
void install_ending_handler();

// Runs `start`, which starts threads, so that those threads never run the
// handler: on POSIX they begin with the ending signals blocked, and the
// handler always runs on the main thread between two of its system calls.
void start_threads_without_handler(const std::function<void()>& start);

// Switches raw mode on and marks the terminal taken as one step, as far as
// the handler can tell: an ending that comes meanwhile waits for the mark.
// While the terminal is taken, an ending restores it first.
Status take_terminal();
// The quit path has given the terminal back: an ending no longer restores it.
void terminal_given_back();
// After the session, whatever went wrong: gives the terminal back if it is
// still taken, so that the user's shell gets it before any message.
void give_terminal_back_if_taken();

}  // namespace qw::signals
