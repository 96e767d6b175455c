// The record module's calls into the operating system that differ between
// POSIX and Windows, one source per system (os_posix.cpp, os_windows.cpp):
// opening the files (binary, not inherited by child processes), the UTC
// calendar time and the broken-pipe signal. Descriptors are the C runtime's,
// read, written and closed alike on both.
#pragma once

#include <ctime>
#include <string>

namespace qw::record::os {

// A descriptor for reading `path`, or -1 with errno set.
int open_for_reading(const std::string& path);

// A descriptor for appending to `path`, created (mode 0644 where there are
// modes) when it does not exist; or -1 with errno set.
int open_for_appending(const std::string& path);

// `seconds` since the epoch as UTC calendar time.
std::tm utc_time(std::time_t seconds);

// A write into a pipe whose reader has gone fails (EPIPE) instead of ending
// the program: for the calling thread, where there is such a signal.
void keep_broken_pipes_from_ending_the_program();

}  // namespace qw::record::os
