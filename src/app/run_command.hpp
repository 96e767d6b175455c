// Commands the program runs for the user (`o`'s open_command), a part of the
// app module (app.hpp): started from an argument list, never through a
// shell, detached from the terminal (standard input and output on the null
// device, a process group of their own), never waited on; the ones that
// ended are reaped from one place, once each loop pass, so that none is left
// a zombie. The platform's part is run_command_posix.cpp or
// run_command_windows.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace qw {

// The commands started and not yet reaped (their process ids; none on
// Windows, where nothing is left to reap).
struct RunningCommands {
    std::vector<std::int64_t> ids;
};

// `pattern` with every "{sym}" in each argument replaced by `sym`: one
// argument stays one argument, whatever the symbol holds.
std::vector<std::string> command_for(const std::vector<std::string>& pattern, std::string_view sym);

// Starts `argv` (its first element looked up on PATH). The error says why it
// could not start.
Status start_command(const std::vector<std::string>& argv, RunningCommands& running);

// Reaps the commands that ended, without waiting for the others.
void reap_commands(RunningCommands& running);

}  // namespace qw
