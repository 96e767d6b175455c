// Windows console input records, translated to terminal bytes and decoded.
//
// Input: records of 12 bytes each (a shorter tail is left out): a kind byte,
// then the fields the kind uses, little-endian: for a key, down, repeat (one
// byte), the virtual key (2), the UTF-16 unit (2) and the control state (2);
// for a mouse, x, y (2 each), the buttons (4) and the flags (1).
//
// Checked: the translation never says a key record resized the window; one
// mouse record makes at most three events (one per button); the bytes of all
// records, decoded and flushed, hold nothing back.
#include "console_records.hpp"
#include "term.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "console records fuzz: %s\n", what);
    std::abort();
}

std::uint32_t little_endian(const std::uint8_t* p, int n) {
    std::uint32_t value = 0;
    for (int i = n - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

term::console::Record record_of(const std::uint8_t* p) {
    term::console::Record r;
    switch (p[0] % 4) {
    case 0:
        r.kind = term::console::Record::Kind::Key;
        r.key.key_down = (p[1] & 1) != 0;
        r.key.repeat_count = p[2] % 8;
        r.key.virtual_key_code = static_cast<std::uint16_t>(little_endian(p + 3, 2));
        r.key.unicode_char = static_cast<char16_t>(little_endian(p + 5, 2));
        r.key.control_key_state = little_endian(p + 7, 2);
        break;
    case 1:
        r.kind = term::console::Record::Kind::Mouse;
        r.mouse.x = static_cast<std::int16_t>(little_endian(p + 1, 2));
        r.mouse.y = static_cast<std::int16_t>(little_endian(p + 3, 2));
        r.mouse.button_state = little_endian(p + 5, 4);
        r.mouse.event_flags = p[9] % 16;
        r.mouse.control_key_state = p[10];
        break;
    case 2: r.kind = term::console::Record::Kind::Resize; break;
    default: break;
    }
    return r;
}

std::size_t events_in(const std::string& bytes) {
    term::InputDecoder decoder;
    decoder.feed(bytes);
    decoder.flush_pending();
    if (decoder.has_pending()) fail("bytes held back after a flush");
    std::size_t n = 0;
    while (decoder.next()) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t RECORD_SIZE = 12;
    term::console::RecordState state;
    std::string all;
    for (std::size_t pos = 0; pos + RECORD_SIZE <= size; pos += RECORD_SIZE) {
        const term::console::Record r = record_of(data + pos);
        std::string bytes;
        const bool resized = term::console::translate_record(state, r, bytes);
        if (resized && r.kind != term::console::Record::Kind::Resize) fail("a resize from another record");
        if (r.kind == term::console::Record::Kind::Mouse && events_in(bytes) > 3) fail("a mouse record's many events");
        all += bytes;
    }
    events_in(all);
    return 0;
}
