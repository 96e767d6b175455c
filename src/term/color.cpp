// Colours brought to what the terminal shows: the depth a terminal announces,
// the nearest xterm-256 or palette colour by perceived difference, contrast,
// and a colour as a user writes it.
#include "term.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace term {

namespace {

// xterm's default 16-colour palette.
constexpr std::array<Rgb, 16> XTERM_PALETTE = {{{0, 0, 0},
                                                {205, 0, 0},
                                                {0, 205, 0},
                                                {205, 205, 0},
                                                {0, 0, 238},
                                                {205, 0, 205},
                                                {0, 205, 205},
                                                {229, 229, 229},
                                                {127, 127, 127},
                                                {255, 0, 0},
                                                {0, 255, 0},
                                                {255, 255, 0},
                                                {92, 92, 255},
                                                {255, 0, 255},
                                                {0, 255, 255},
                                                {255, 255, 255}}};

// The levels of each axis of the 6x6x6 cube.
constexpr std::array<std::uint8_t, 6> CUBE_LEVELS = {0, 95, 135, 175, 215, 255};

// White comes out near l = 100 with a and b near 0, and black as l = 0; a and b can be negative.
struct Lab {
    double l = 0, a = 0, b = 0;
};

// Undoes the sRGB transfer curve, giving linear light from 0 to 1, the only scale on which
// channels can be weighted and summed. Channels 0 to 10 fall on the straight segment; 128 gives
// about 0.216, not 0.5.
double linear(std::uint8_t channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// sRGB to CIELAB under D65.
Lab lab_of(Rgb c) {
    const double r = linear(c.r), g = linear(c.g), b = linear(c.b);
    // Dividing x and z by the D65 white point brings white to about 1 on all three axes, so that
    // grays end up with a and b near 0.
    const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
    // Close to black a straight line replaces the cube root, whose slope there grows without
    // bound. For t = 0 it gives 16/116, which makes l exactly 0.
    const auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
    const double fx = f(x), fy = f(y), fz = f(z);
    return Lab{116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// The square root is left out because callers only compare distances, and squaring keeps their
// order.
double distance2(const Lab& p, const Lab& q) {
    const double dl = p.l - q.l, da = p.a - q.a, db = p.b - q.b;
    return dl * dl + da * da + db * db;
}

// Every indexed colour in CIELAB, worked out once.
const std::array<Lab, 256>& xterm_labs() {
    // Filled on the first call; the language makes this initialisation run once even when threads
    // race for it.
    static const std::array<Lab, 256> labs = [] {
        std::array<Lab, 256> out{};
        for (unsigned i = 0; i < 256; ++i) out[i] = lab_of(xterm_rgb(static_cast<std::uint8_t>(i)));
        return out;
    }();
    return labs;
}

// Searches the indices from first up to but not including end, which may be at most 256. The
// result is an index into the full 256 colours, not an offset from first.
std::uint8_t nearest_in(Rgb c, unsigned first, unsigned end) {
    const Lab target = lab_of(c);
    const std::array<Lab, 256>& labs = xterm_labs();
    unsigned best = first;
    double best_distance = std::numeric_limits<double>::infinity();
    for (unsigned i = first; i < end; ++i) {
        const double d = distance2(target, labs[i]);
        if (d < best_distance) best = i, best_distance = d;  // the first of equals wins
    }
    return static_cast<std::uint8_t>(best);
}

// The weights add up to 1, so the result runs from 0 for black to 1 for white.
double relative_luminance(Rgb c) { return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b); }

// Black, gray, dark gray, white: the palette colours terminal themes use for
// their own background and text.
bool is_neutral_palette(std::uint8_t index) { return index == 0 || index == 7 || index == 8 || index == 15; }

Rgb rgb_of(const Color& c) { return c.kind == Color::Kind::Rgb ? Rgb{c.r, c.g, c.b} : xterm_rgb(c.index); }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    // The casts matter too: std::tolower is undefined for a negative char.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// COLORTERM is asked first, so "truecolor" there wins even over a TERM of "dumb". A missing or
// unknown TERM ends at 16 colours, while "xterm-256color" gives 256.
ColorDepth detect_color_depth(std::optional<std::string_view> colorterm, std::optional<std::string_view> term) {
    if (colorterm && (*colorterm == "truecolor" || *colorterm == "24bit")) return ColorDepth::TrueColor;
    const std::string_view name = term.value_or("");
    if (name.ends_with("-direct") || name.ends_with("-truecolor")) return ColorDepth::TrueColor;
    if (name.find("256color") != std::string_view::npos) return ColorDepth::Indexed256;
    if (name == "dumb") return ColorDepth::None;
    return ColorDepth::Palette16;
}

Rgb xterm_rgb(std::uint8_t index) {
    if (index < 16) return XTERM_PALETTE[index];
    if (index < 232) {
        // The offset is read as three base-6 digits, red first. Index 196 gives i = 180, digits 5,
        // 0, 0, and so {255, 0, 0}.
        const unsigned i = index - 16u;
        return Rgb{CUBE_LEVELS[i / 36], CUBE_LEVELS[i / 6 % 6], CUBE_LEVELS[i % 6]};
    }
    // The gray ramp runs from 8 at index 232 to 238 at index 255, so it never reaches pure black
    // or white.
    const auto level = static_cast<std::uint8_t>(8 + 10 * (index - 232));
    return Rgb{level, level, level};
}

// The search starts at 16 because themes commonly redefine the first 16 colours, while the cube
// and gray ramp are normally fixed.
std::uint8_t nearest_xterm256(Rgb c) { return nearest_in(c, 16, 256); }

std::uint8_t nearest_palette16(Rgb c) { return nearest_in(c, 0, 16); }

// The order of the arguments does not matter. The result runs from 1 for equal luminance to 21 for
// black on white, and the 0.05 keeps the divisor above zero for black.
double contrast_ratio(Rgb a, Rgb b) {
    const double la = relative_luminance(a), lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Result<Color> parse_color(std::string_view text) {
    if (equal_ignoring_case(text, "default")) return Color{};
    for (std::size_t i = 0; i < PALETTE_NAMES.size(); ++i)
        if (equal_ignoring_case(text, PALETTE_NAMES[i])) return Color::palette(static_cast<std::uint8_t>(i));
    if (text.starts_with('#')) {
        // This check must come before the loop, which reads text[1] to text[6].
        if (text.size() != 7) return Error{"a colour in hex is # and six hex digits"};
        std::array<std::uint8_t, 3> channels{};
        for (std::size_t i = 0; i < 3; ++i) {
            const int high = hex_digit(text[1 + 2 * i]), low = hex_digit(text[2 + 2 * i]);
            if (high < 0 || low < 0) return Error{"a colour in hex is # and six hex digits"};
            channels[i] = static_cast<std::uint8_t>(high * 16 + low);
        }
        return Color::rgb(channels[0], channels[1], channels[2]);
    }
    // The test for empty text is needed because std::all_of is true for an empty range, which
    // would make "" index 0.
    if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        unsigned value = 0;
        for (char c : text) {
            value = value * 10 + static_cast<unsigned>(c - '0');
            // Checked after every digit, so value never exceeds 2559 and a long run of digits
            // cannot overflow. Leading zeros are accepted: "007" is 7.
            if (value > 255) return Error{"a colour index is at most 255"};
        }
        return Color::palette(static_cast<std::uint8_t>(value));
    }
    return Error{"not a colour: a name such as red or lightblue, #rrggbb, or an index 0-255"};
}

Color ColorMap::lookup(const Color& c, bool background) {
    // The background flag is part of the key because the same colour can map differently as
    // background and as text. The depth is not, so an entry holds only for the depth it was
    // computed under.
    const std::uint32_t key =
        (c.kind == Color::Kind::Rgb ? (1u << 24) | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b
                                    : (2u << 24) | c.index) |
        (background ? 4u << 24 : 0u);
    // The product wraps at 32 bits and the shift keeps its top six, giving a slot from 0 to 63.
    Entry& entry = cache_[(key * 2654435761u) >> 26];  // Fibonacci hashing into 64 slots
    // Two keys may share a slot: the full key is compared, and the newcomer replaces the old
    // entry.
    if (entry.key != key) entry = Entry{key, compute(c, background)};
    return entry.mapped;
}

Color ColorMap::compute(const Color& c, bool background) const {
    switch (depth_) {
    case ColorDepth::None: return Color{};
    case ColorDepth::TrueColor: return c;
    case ColorDepth::Indexed256:
        if (c.kind != Color::Kind::Rgb) return c;
        return Color::palette(nearest_xterm256(rgb_of(c)));
    case ColorDepth::Palette16: {
        // A colour already in the palette passes unchanged, even a neutral background; only
        // approximated colours reach the test below.
        if (c.kind == Color::Kind::Palette && c.index < 16) return c;
        const std::uint8_t index = nearest_palette16(rgb_of(c));
        // A near-black background such as {30, 30, 30} lands on index 0 and becomes the terminal's
        // own background instead of a palette black that may differ from it.
        if (background && is_neutral_palette(index)) return Color{};
        return Color::palette(index);
    }
    }
    return c;
}

}  // namespace term
