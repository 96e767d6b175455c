// Console input records to terminal bytes: see console_records.hpp.
#include "console_records.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base.hpp"

namespace term::console {

namespace {

constexpr std::uint16_t KEY_SPACE = 0x20;

// Keys that xterm sends as CSI [1;m] X, SS3 X or CSI n [;m] ~.
struct NamedKey {
    std::uint16_t virtual_key;
    char final;         // the letter, or '~' for a numbered key
    std::uint8_t code;  // the number before '~'
    bool ss3;           // SS3 X when unmodified (F1 to F4)
};
constexpr std::array<NamedKey, 22> NAMED_KEYS = {{
    {KEY_UP, 'A', 0, false},      {KEY_DOWN, 'B', 0, false},    {KEY_RIGHT, 'C', 0, false},
    {KEY_LEFT, 'D', 0, false},    {KEY_HOME, 'H', 0, false},    {KEY_END, 'F', 0, false},
    {KEY_INSERT, '~', 2, false},  {KEY_DELETE, '~', 3, false},  {KEY_PRIOR, '~', 5, false},
    {KEY_NEXT, '~', 6, false},    {KEY_F1, 'P', 0, true},       {KEY_F1 + 1, 'Q', 0, true},
    {KEY_F1 + 2, 'R', 0, true},   {KEY_F1 + 3, 'S', 0, true},   {KEY_F1 + 4, '~', 15, false},
    {KEY_F1 + 5, '~', 17, false}, {KEY_F1 + 6, '~', 18, false}, {KEY_F1 + 7, '~', 19, false},
    {KEY_F1 + 8, '~', 20, false}, {KEY_F1 + 9, '~', 21, false}, {KEY_F1 + 10, '~', 23, false},
    {KEY_F12, '~', 24, false},
}};

struct Modifiers {
    bool shift = false, alt = false, ctrl = false;

    // xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Control); 1 is none.
    unsigned parameter() const { return 1u + (shift ? 1u : 0u) + (alt ? 2u : 0u) + (ctrl ? 4u : 0u); }
};

Modifiers modifiers_of(std::uint32_t state) {
    return {(state & SHIFT) != 0, (state & (LEFT_ALT | RIGHT_ALT)) != 0, (state & (LEFT_CTRL | RIGHT_CTRL)) != 0};
}

void append_named(std::string& out, const NamedKey& key, Modifiers mods) {
    const unsigned m = mods.parameter();
    if (key.final == '~') {
        out += "\x1b[" + std::to_string(key.code);
        if (m > 1) out += ";" + std::to_string(m);
        out += '~';
    } else if (m > 1) {
        out += "\x1b[1;" + std::to_string(m) + key.final;
    } else {
        out += key.ss3 ? "\x1bO" : "\x1b[";
        out += key.final;
    }
}

// The bytes of one press of a key, or nothing (a modifier key alone, the
// first half of a surrogate pair, a lone second half).
std::string key_bytes(RecordState& state, const KeyRecord& key) {
    // A first half is kept only for the very next key.
    const char16_t high_surrogate = std::exchange(state.high_surrogate, 0);
    const Modifiers mods = modifiers_of(key.control_key_state);
    std::string out;
    for (const NamedKey& named : NAMED_KEYS) {
        if (named.virtual_key == key.virtual_key_code) {
            append_named(out, named, mods);
            return out;
        }
    }
    const std::string alt_prefix = mods.alt ? "\x1b" : "";
    switch (key.virtual_key_code) {
    case KEY_TAB: return mods.shift ? "\x1b[Z" : alt_prefix + "\t";
    case KEY_RETURN: return alt_prefix + "\r";
    case KEY_BACK: return alt_prefix + "\x7f";
    case KEY_ESCAPE: return alt_prefix + "\x1b";
    default: break;
    }

    char32_t ch = key.unicode_char;
    if (ch >= 0xD800 && ch <= 0xDBFF) {
        state.high_surrogate = key.unicode_char;
        return out;
    }
    if (ch >= 0xDC00 && ch <= 0xDFFF) {
        if (high_surrogate == 0) return out;
        ch = 0x10000 + ((static_cast<char32_t>(high_surrogate) - 0xD800) << 10) + (ch - 0xDC00);
    }
    if (ch == 0 && mods.ctrl) {
        // Control with Alt (or with a key the layout gives no character)
        // comes without one: made as a terminal would.
        if (key.virtual_key_code >= 'A' && key.virtual_key_code <= 'Z') ch = key.virtual_key_code - 'A' + 1;
        if (key.virtual_key_code == KEY_SPACE) return alt_prefix + std::string(1, '\0');
    }
    if (ch == U' ' && mods.ctrl && !mods.alt) return std::string(1, '\0');
    if (ch == 0) return out;
    // AltGr is Right Alt with Left Control: what it types is a plain character.
    const bool alt_gr =
        (key.control_key_state & RIGHT_ALT) != 0 && (key.control_key_state & LEFT_CTRL) != 0 && ch >= 0x20;
    if (mods.alt && !alt_gr) out += '\x1b';
    qw::append_utf8(out, ch);
    return out;
}

void append_mouse(std::string& out, unsigned button, const MouseRecord& mouse, const RecordState& state,
                  bool released) {
    const unsigned column = static_cast<unsigned>(std::clamp(mouse.x - state.window_left, 0, 0xFFFE)) + 1;
    const unsigned row = static_cast<unsigned>(std::clamp(mouse.y - state.window_top, 0, 0xFFFE)) + 1;
    const Modifiers mods = modifiers_of(mouse.control_key_state);
    const unsigned cb = button | (mods.shift ? 4u : 0u) | (mods.alt ? 8u : 0u) | (mods.ctrl ? 16u : 0u);
    out += "\x1b[<" + std::to_string(cb) + ";" + std::to_string(column) + ";" + std::to_string(row) +
        (released ? 'm' : 'M');
}

// The console reports the buttons held, not what changed: a press or release
// is the difference from the last record, a drag a move with one held.
void mouse_bytes(RecordState& state, const MouseRecord& mouse, std::string& out) {
    if (mouse.event_flags & WHEELED) {
        const auto distance = static_cast<std::int16_t>(mouse.button_state >> 16);
        if (distance != 0) append_mouse(out, distance > 0 ? 64 : 65, mouse, state, false);
        return;
    }
    if (mouse.event_flags & WHEELED_SIDEWAYS) return;  // the decoder takes no sideways scroll
    struct Button {
        std::uint32_t bit;
        unsigned sgr;
    };
    constexpr Button BUTTONS[] = {{LEFT_BUTTON, 0}, {MIDDLE_BUTTON, 1}, {RIGHT_BUTTON, 2}};
    const std::uint32_t held = mouse.button_state & (LEFT_BUTTON | MIDDLE_BUTTON | RIGHT_BUTTON);
    const std::uint32_t changed = held ^ state.buttons;
    state.buttons = held;
    for (const Button& b : BUTTONS)
        if (changed & b.bit) append_mouse(out, b.sgr, mouse, state, (held & b.bit) == 0);
    if (changed == 0 && (mouse.event_flags & MOVED) != 0) {
        for (const Button& b : BUTTONS) {
            if (held & b.bit) {
                append_mouse(out, 32 + b.sgr, mouse, state, false);
                break;
            }
        }
    }
}

}  // namespace

bool translate_record(RecordState& state, const Record& record, std::string& out) {
    switch (record.kind) {
    case Record::Kind::Key: {
        const KeyRecord& key = record.key;
        if (!key.key_down) {
            // Alt + digits on the keypad type their character when Alt goes up.
            if (key.virtual_key_code == KEY_MENU && key.unicode_char != 0) {
                KeyRecord typed;
                typed.unicode_char = key.unicode_char;
                out += key_bytes(state, typed);
            }
            return false;
        }
        const std::string bytes = key_bytes(state, key);
        for (unsigned i = 0; i < std::max<unsigned>(key.repeat_count, 1); ++i) out += bytes;
        return false;
    }
    case Record::Kind::Mouse: mouse_bytes(state, record.mouse, out); return false;
    case Record::Kind::Resize: return true;
    case Record::Kind::Other: return false;
    }
    return false;
}

}  // namespace term::console
