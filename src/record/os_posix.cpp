// The record module's system calls on POSIX systems (internal/os.hpp).
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>

#include "os.hpp"

namespace qw::record::os {

// Thin wrappers over POSIX calls; O_CLOEXEC is set within open itself, leaving no moment for a
// child to inherit the descriptor.
int open_for_reading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

int open_for_appending(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

std::tm utc_time(std::time_t seconds) {
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return utc;
}

void keep_broken_pipes_from_ending_the_program() {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // Changes the calling thread's mask only; threads it creates later inherit it.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
}

}  // namespace qw::record::os
