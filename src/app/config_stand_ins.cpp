// toml++ 3.3's whitespace test reaches an "unreachable" branch (undefined
// behaviour) for U+00A1-U+0499, U+2C5E-U+2FFF, U+3001-U+3057 and
// U+FB26-U+FEFE, and it tests characters in more places than TOML allows
// whitespace (after a backslash, after a malformed value, ...). So toml++
// never sees them: each stands in the text it reads as U+F0000 plus itself
// (plane 15, for private use, which the test passes by), and the strings read
// back, and the messages, hold the character again. Columns, counted in code
// points, stay the same. A file holding plane 15 itself is refused.
#include "config_text.hpp"

namespace qw::config {

namespace {

constexpr std::uint32_t STAND_IN_BASE = 0xF0000;

bool mishandled_by_toml_reader(std::uint32_t code) {
    return (code >= 0xA1 && code <= 0x499) || (code >= 0x2C5E && code <= 0x2FFF) ||
        (code >= 0x3001 && code <= 0x3057) || (code >= 0xFB26 && code <= 0xFEFE);
}

}  // namespace

Result<std::string, TextMistake> with_stand_ins(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    Place at;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = [&](std::size_t k) {
            return static_cast<unsigned char>(i + k < text.size() ? text[i + k] : 0);
        };
        const auto continues = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
        std::size_t length = 1;
        std::uint32_t code = byte(0);
        if (byte(0) >= 0xC2 && byte(0) <= 0xDF && continues(1)) {
            length = 2, code = ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
        } else if (byte(0) >= 0xE0 && byte(0) <= 0xEF && continues(1) && continues(2)) {
            length = 3, code = ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
        } else if (byte(0) == 0xF3 && byte(1) >= 0xB0 && byte(1) <= 0xBF) {
            return TextMistake{at, "characters of plane 15 (U+F0000 to U+FFFFF) are not accepted"};
        }
        if (length > 1 && mishandled_by_toml_reader(code)) {
            append_utf8(out, static_cast<char32_t>(STAND_IN_BASE + code));
        } else {
            out.append(text.substr(i, length));
        }
        if (byte(0) == '\n') {
            ++at.line, at.column = 1;
        } else if ((byte(0) & 0xC0) != 0x80) {
            ++at.column;
        }
        i += length;
    }
    return out;
}

std::string without_stand_ins(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = [&](std::size_t k) {
            return static_cast<unsigned char>(i + k < text.size() ? text[i + k] : 0);
        };
        if (byte(0) == 0xF3 && byte(1) >= 0xB0 && byte(1) <= 0xBF && i + 4 <= text.size()) {
            const std::uint32_t code =
                ((byte(0) & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) | (byte(3) & 0x3Fu);
            append_utf8(out, static_cast<char32_t>(code - STAND_IN_BASE));
            i += 4;
            continue;
        }
        out += text[i++];
    }
    return out;
}

}  // namespace qw::config
