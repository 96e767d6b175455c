// The escapes that ask for the user's attention.
#include "term.hpp"

#include <algorithm>
#include <cstdint>

namespace term {

namespace {

// `text` without controls (C0, DEL, and C1 as UTF-8: an ESC, BEL or ST
// would end the escape early), nor the characters in `also`.
std::string printable(std::string_view text, std::string_view also = {}) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        // C1 controls encode as C2 80 to C2 9F, so both bytes go: this step skips the second and
        // the loop's own step the first. C2 A0 and above are printable characters and stay.
        if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0 &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            ++i;
            continue;
        }
        if (byte < 0x20 || byte == 0x7f || also.find(c) != std::string_view::npos) continue;
        out += c;
    }
    return out;
}

constexpr std::string_view OSC = "\x1b]";
constexpr std::string_view ST = "\x1b\\";

}  // namespace

std::string notification_bytes(std::string_view title, std::string_view body) {
    const std::string clean_body = printable(body);
    std::string out;
    // A ";" ends the title field, so the title loses its semicolons; the body comes last and may
    // keep them.
    out.append(OSC).append("777;notify;").append(printable(title, ";")).append(";").append(clean_body).append(ST);
    out.append(OSC).append("9;").append(clean_body).append(ST);
    return out;
}

std::string osc52_bytes(std::string_view text) {
    static constexpr std::string_view DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The 5 is the length of "52;c;". Each started group of three bytes takes four digits, so 4
    // bytes need 8.
    out.reserve(OSC.size() + 5 + (text.size() + 2) / 3 * 4 + ST.size());
    out.append(OSC).append("52;c;");
    for (std::size_t i = 0; i < text.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, text.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k) group = group << 8 | (k < n ? static_cast<unsigned char>(text[i + k]) : 0u);
        // A group of n bytes gives n + 1 digits, then "=" up to four. "A" (0x41) makes the group
        // 0x410000, digits 16 and 16, hence "QQ==".
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? DIGITS[group >> (18 - 6 * k) & 0x3F] : '=';
    }
    out.append(ST);
    return out;
}

}  // namespace term
