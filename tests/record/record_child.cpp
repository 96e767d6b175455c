// A program that records without end, for the test that kills it: texts
// "text 0", "text 1", ... to the file given; after the first COUNT it waits
// for them to be written, says COUNT on standard output, and goes on
// recording one text a millisecond until it is killed.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "record.hpp"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const unsigned long count = std::stoul(argv[2]);
    auto recorder = qw::record::Recorder::open(argv[1], {"record_child", "ws", "127.0.0.1", ""});
    if (!recorder) {
        std::fprintf(stderr, "%s\n", recorder.error().message.c_str());
        return 1;
    }
    unsigned long n = 0;
    for (; n < count; ++n) (*recorder)->record("text " + std::to_string(n));
    std::this_thread::sleep_for(2 * qw::record::FLUSH_INTERVAL);
    std::printf("%lu\n", count);
    std::fflush(stdout);
    for (;; ++n) {
        (*recorder)->record("text " + std::to_string(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
