// A colour value as a user writes it (a palette name, #rrggbb, an index), then
// that colour at every colour depth.
//
// Input: the text, as it is.
//
// Checked:
// - a colour read back from its own plain form is the same colour;
// - an error says why;
// - at 256 colours no 24-bit colour is left, at 16 only palette colours, at
//   none only the default; the mapping gives the same answer twice.
#include "term.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

std::string plain_form(const term::Color& c) {
    if (c.kind == term::Color::Kind::Default) return "default";
    if (c.kind == term::Color::Kind::Palette) return std::to_string(c.index);
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", c.r, c.g, c.b);
    return hex;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    term::Result<term::Color> color = term::parse_color(text);
    if (!color) {
        check(!color.error().message.empty(), "an error without a reason");
        return 0;
    }
    term::Result<term::Color> again = term::parse_color(plain_form(*color));
    check(again && *again == *color, "the plain form reads back as another colour");

    for (const term::ColorDepth depth : {term::ColorDepth::None, term::ColorDepth::Palette16,
                                         term::ColorDepth::Indexed256, term::ColorDepth::TrueColor}) {
        term::ColorMap map(depth);
        for (const bool background : {false, true}) {
            const term::Color mapped = background ? map.background(*color) : map.foreground(*color);
            const term::Color twice = background ? map.background(*color) : map.foreground(*color);
            check(mapped == twice, "the cache changed a colour");
            if (depth == term::ColorDepth::None) check(mapped == term::Color{}, "a colour left at none");
            if (depth == term::ColorDepth::Indexed256 || depth == term::ColorDepth::Palette16)
                check(mapped.kind != term::Color::Kind::Rgb, "a 24-bit colour left");
            if (depth == term::ColorDepth::Palette16)
                check(mapped.kind == term::Color::Kind::Default || mapped.index < 16, "an index above 15 at 16");
            if (depth == term::ColorDepth::TrueColor) check(mapped == *color, "a colour changed at 24-bit");
        }
    }
    return 0;
}
