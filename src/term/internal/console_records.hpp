// Windows console input records turned into the bytes a terminal would send
// for them, so that one input decoder serves both kinds of terminal. Pure and
// portable: the console back-end copies each record it reads into these plain
// structs (the fields and flag values are the Windows ones), and the tests
// feed the same structs on any system.
#pragma once

#include <cstdint>
#include <string>

namespace term::console {

// dwControlKeyState bits.
inline constexpr std::uint32_t RIGHT_ALT = 0x0001;
inline constexpr std::uint32_t LEFT_ALT = 0x0002;
inline constexpr std::uint32_t RIGHT_CTRL = 0x0004;
inline constexpr std::uint32_t LEFT_CTRL = 0x0008;
inline constexpr std::uint32_t SHIFT = 0x0010;

// wVirtualKeyCode values of the keys that send more than their character.
inline constexpr std::uint16_t KEY_BACK = 0x08;
inline constexpr std::uint16_t KEY_TAB = 0x09;
inline constexpr std::uint16_t KEY_RETURN = 0x0D;
inline constexpr std::uint16_t KEY_MENU = 0x12;  // Alt
inline constexpr std::uint16_t KEY_ESCAPE = 0x1B;
inline constexpr std::uint16_t KEY_PRIOR = 0x21;  // Page Up
inline constexpr std::uint16_t KEY_NEXT = 0x22;   // Page Down
inline constexpr std::uint16_t KEY_END = 0x23;
inline constexpr std::uint16_t KEY_HOME = 0x24;
inline constexpr std::uint16_t KEY_LEFT = 0x25;
inline constexpr std::uint16_t KEY_UP = 0x26;
inline constexpr std::uint16_t KEY_RIGHT = 0x27;
inline constexpr std::uint16_t KEY_DOWN = 0x28;
inline constexpr std::uint16_t KEY_INSERT = 0x2D;
inline constexpr std::uint16_t KEY_DELETE = 0x2E;
inline constexpr std::uint16_t KEY_F1 = 0x70;
inline constexpr std::uint16_t KEY_F12 = 0x7B;

// dwButtonState bits; the high word of a wheel record is the signed distance.
inline constexpr std::uint32_t LEFT_BUTTON = 0x0001;
inline constexpr std::uint32_t RIGHT_BUTTON = 0x0002;
inline constexpr std::uint32_t MIDDLE_BUTTON = 0x0004;
// dwEventFlags values.
inline constexpr std::uint32_t MOVED = 0x0001;
inline constexpr std::uint32_t DOUBLE_CLICKED = 0x0002;
inline constexpr std::uint32_t WHEELED = 0x0004;
inline constexpr std::uint32_t WHEELED_SIDEWAYS = 0x0008;

// KEY_EVENT_RECORD.
struct KeyRecord {
    bool key_down = true;
    std::uint16_t repeat_count = 1;
    std::uint16_t virtual_key_code = 0;
    char16_t unicode_char = 0;  // one UTF-16 unit; a pair comes as two records
    std::uint32_t control_key_state = 0;
};

// MOUSE_EVENT_RECORD. The position is in the screen buffer, whose visible
// window may not start at its top-left corner.
struct MouseRecord {
    std::int16_t x = 0, y = 0;
    std::uint32_t button_state = 0;
    std::uint32_t control_key_state = 0;
    std::uint32_t event_flags = 0;
};

// One INPUT_RECORD, as far as it matters here: a window-size record says only
// that the size changed (the size itself is the window's, asked afterwards);
// focus and menu records are Other.
struct Record {
    enum class Kind : std::uint8_t { Key, Mouse, Resize, Other };
    Kind kind = Kind::Other;
    KeyRecord key{};
    MouseRecord mouse{};
};

// What the translation remembers between records: a high surrogate waiting
// for its low half, the buttons held at the last mouse record, and where the
// visible window starts in the buffer (set by the back-end before each read).
struct RecordState {
    char16_t high_surrogate = 0;
    std::uint32_t buttons = 0;
    std::int16_t window_left = 0, window_top = 0;
};

// Appends to `out` the bytes a terminal would send for `record`: UTF-8 for
// characters, xterm's sequences for named keys (with the modifier parameter),
// SGR mouse reports. Key-up records add nothing, except the character that
// Alt+numpad input delivers on the Alt key's release; a repeat count sends
// the key that many times. True when the record says the window size changed.
bool translate_record(RecordState& state, const Record& record, std::string& out);

}  // namespace term::console
