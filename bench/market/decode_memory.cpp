// Resident memory while one large feed message is applied: the growth at
// the peak, and what is left once the message is done, over the level
// before it (the message's own text already counted there).
//
//     decode_memory CASE BYTES
//
// CASE: "zeros" (an update whose list holds only 0s: no row at all),
// "tiny_rows" (an update of valid rows in their shortest array form),
// "snapshot_again" (a seeded snapshot of about BYTES, applied over the same
// snapshot applied before). Prints one JSON object. The peak comes from
// VmHWM after /proc/self/clear_refs has set it to the current level.
#include "market.hpp"
#include "testkit/seeded_market.hpp"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

bool reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    return static_cast<bool>(out.flush());
}

std::string zeros(std::size_t bytes) {
    std::string text = R"({"type":"update","symbols":[0)";
    while (text.size() + 4 < bytes) text += ",0";
    return text + "]}";
}

std::string tiny_rows(std::size_t bytes) {
    std::string text = R"({"type":"update","symbols":[)";
    for (std::size_t i = 0; text.size() + 64 < bytes; ++i) {
        if (i) text += ',';
        text += "[\"" + std::to_string(i) + "\",null,1,null,1,null,null,null,1,0,1,null,null,1,1]";
    }
    return text + "]}";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: decode_memory zeros|tiny_rows|snapshot_again BYTES\n");
        return 2;
    }
    const std::string kind = argv[1];
    const std::size_t bytes = std::strtoull(argv[2], nullptr, 10);
    qw::SharedState state = qw::make_shared_state(50);

    std::string text;
    if (kind == "zeros") {
        text = zeros(bytes);
    } else if (kind == "tiny_rows") {
        text = tiny_rows(bytes);
    } else if (kind == "snapshot_again") {
        // About 210 bytes a symbol.
        text = qw::testkit::snapshot_message(qw::testkit::seeded_market(5, bytes / 210 + 1));
        (void)qw::apply_feed_message(state, text);
    } else {
        std::fprintf(stderr, "decode_memory: unknown case %s\n", kind.c_str());
        return 2;
    }
    malloc_trim(0);
    const long before = status_kib("VmRSS");
    if (!reset_peak()) {
        std::fprintf(stderr, "decode_memory: cannot reset the peak (clear_refs)\n");
        return 1;
    }
    (void)qw::apply_feed_message(state, text);
    const long peak = status_kib("VmHWM");
    const long after = status_kib("VmRSS");
    std::size_t stored = 0;
    {
        auto guard = qw::lock_state(state);
        stored = (*guard)->symbols.size();
    }
    std::printf(
        "{\"case\": \"%s\", \"bytes\": %zu, \"rss_before_kib\": %ld, \"peak_kib\": %ld, "
        "\"rss_after_kib\": %ld, \"symbols_stored\": %zu}\n",
        kind.c_str(), text.size(), before, peak, after, stored);
    return 0;
}
