// The escapes that ask for the user's attention.
#include "term.hpp"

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
    out.append(OSC).append("777;notify;").append(printable(title, ";")).append(";").append(clean_body).append(ST);
    out.append(OSC).append("9;").append(clean_body).append(ST);
    return out;
}

}  // namespace term
