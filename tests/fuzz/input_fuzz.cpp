// Terminal input bytes, fed to the input decoder in chunks.
//
// Input: one byte n, then n % 16 chunk sizes (cycled), then the terminal's
// bytes. A chunk size of 0 stands for a pause long enough for the held-back
// bytes to count as complete (flush_pending) and then one byte.
//
// Checked: fed in chunks without pauses, the bytes give exactly the events
// they give when fed whole (the decoder's promise that any split will do);
// no event comes out of nothing; after a flush nothing is held back.
#include "term.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "input fuzz: %s\n", what);
    std::abort();
}

void drain(term::InputDecoder& decoder, std::vector<term::Event>& events) {
    while (std::optional<term::Event> event = decoder.next()) events.push_back(std::move(*event));
}

std::vector<term::Event> finish(term::InputDecoder& decoder, std::vector<term::Event> events) {
    drain(decoder, events);
    decoder.flush_pending();
    drain(decoder, events);
    if (decoder.has_pending()) fail("bytes held back after a flush");
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t size_count = data[0] % 16;
    if (size < 1 + size_count) return 0;
    const std::uint8_t* sizes = data + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1 + size_count), size - 1 - size_count);

    term::InputDecoder whole;
    whole.feed(bytes);
    const std::vector<term::Event> expected = finish(whole, {});
    if (expected.size() > bytes.size()) fail("more events than bytes");

    // The same bytes in chunks, without pauses.
    term::InputDecoder chunked;
    std::vector<term::Event> events;
    std::size_t next_size = 0;
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t chunk = size_count == 0 ? 1 : std::max<std::size_t>(sizes[next_size++ % size_count], 1);
        chunked.feed(bytes.substr(pos, chunk));
        drain(chunked, events);
        pos += std::min(chunk, bytes.size() - pos);
    }
    if (finish(chunked, std::move(events)) != expected) fail("a split changed the events");

    // Again with pauses where the chunk sizes say 0.
    term::InputDecoder paused;
    events.clear();
    next_size = 0;
    for (std::size_t pos = 0; pos < bytes.size();) {
        std::size_t chunk = size_count == 0 ? 1 : sizes[next_size++ % size_count];
        if (chunk == 0) {
            paused.flush_pending();
            chunk = 1;
        }
        paused.feed(bytes.substr(pos, chunk));
        drain(paused, events);
        pos += std::min(chunk, bytes.size() - pos);
    }
    if (finish(paused, std::move(events)).size() > bytes.size()) fail("more events than bytes");
    return 0;
}
