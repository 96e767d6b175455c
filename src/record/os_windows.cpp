// The record module's system calls on Windows (internal/os.hpp), through the
// C runtime: files in binary mode (no newline translation, so a compressed
// recording stays intact) and not inherited.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "os.hpp"

namespace qw::record::os {

int open_for_reading(const std::string& path) { return ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT); }

int open_for_appending(const std::string& path) {
    return ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

std::tm utc_time(std::time_t seconds) {
    std::tm utc{};
    gmtime_s(&utc, &seconds);
    return utc;
}

// Windows has no SIGPIPE: a broken pipe fails the write.
void keep_broken_pipes_from_ending_the_program() {}

}  // namespace qw::record::os
