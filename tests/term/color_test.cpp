// Colours brought to the terminal's depth: the nearest xterm-256 and palette
// colours against a brute-force search written here on its own, the stripe
// rule at 16 colours, contrast, the colour parser, and what the terminal
// writes at each depth.
#include "term.hpp"

#include <gtest/gtest.h>

#include "pipe_terminal.hpp"
#include "testkit/process.hpp"

#include <array>
#include <cmath>
#include <string>

#include <fcntl.h>
#include <unistd.h>

using namespace term;

namespace {

// --- The reference: xterm's table and CIELAB distance, written out anew. ---

std::array<double, 3> reference_rgb(int index) {
    static const int palette[16][3] = {{0, 0, 0},       {205, 0, 0},   {0, 205, 0},   {205, 205, 0},
                                       {0, 0, 238},     {205, 0, 205}, {0, 205, 205}, {229, 229, 229},
                                       {127, 127, 127}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                       {92, 92, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    if (index < 16) return {double(palette[index][0]), double(palette[index][1]), double(palette[index][2])};
    if (index >= 232) {
        const double grey = 8 + (index - 232) * 10;
        return {grey, grey, grey};
    }
    const int n = index - 16;
    const auto level = [](int step) { return step == 0 ? 0.0 : 55.0 + 40.0 * step; };
    return {level(n / 36), level((n / 6) % 6), level(n % 6)};
}

std::array<double, 3> reference_lab(std::array<double, 3> rgb) {
    double lin[3];
    for (int i = 0; i < 3; ++i) {
        const double v = rgb[i] / 255.0;
        lin[i] = v > 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92;
    }
    // sRGB (D65) to XYZ, each over the white point.
    const double xyz[3] = {(0.4124 * lin[0] + 0.3576 * lin[1] + 0.1805 * lin[2]) / 0.95047,
                           0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2],
                           (0.0193 * lin[0] + 0.1192 * lin[1] + 0.9505 * lin[2]) / 1.08883};
    double f[3];
    for (int i = 0; i < 3; ++i) {
        const double epsilon = 0.008856451679;  // (6/29)^3
        f[i] = xyz[i] > epsilon ? std::cbrt(xyz[i]) : xyz[i] * 7.787037037 + 16.0 / 116.0;
    }
    return {116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])};
}

int reference_nearest(std::array<double, 3> rgb, int first, int last) {
    const auto target = reference_lab(rgb);
    int best = -1;
    double best_d = 1e300;
    for (int i = first; i <= last; ++i) {
        const auto lab = reference_lab(reference_rgb(i));
        const double d = std::hypot(target[0] - lab[0], target[1] - lab[1], target[2] - lab[2]);
        if (d < best_d - 1e-9) best = i, best_d = d;
    }
    return best;
}

TEST(Colour, XtermTableIsXterms) {
    for (int i = 0; i < 256; ++i) {
        const Rgb got = xterm_rgb(static_cast<std::uint8_t>(i));
        const auto want = reference_rgb(i);
        EXPECT_EQ((std::array<double, 3>{double(got.r), double(got.g), double(got.b)}), want) << i;
    }
}

// Colours the screen uses, and ones where index arithmetic would go wrong
// (a dark blue-grey is nearest a grey, not the cube's blue), each with the
// 256-colour and 16-colour results, and the reference's.
TEST(Colour, NearestXterm256AndPaletteColours) {
    struct Case {
        Rgb rgb;
        int want256, want16;
    };
    const Case cases[] = {
        {{20, 20, 28}, 233, 0},     // the dark stripe: a near-black grey
        {{232, 232, 236}, 254, 7},  // the light stripe
        {{0, 0, 0}, 16, 0},        {{255, 255, 255}, 231, 15}, {{255, 0, 0}, 196, 9},
        {{128, 128, 128}, 244, 8}, {{90, 160, 255}, 75, 12},   {{255, 150, 30}, 208, 1},
        {{0, 120, 30}, 22, 2},     {{150, 70, 0}, 130, 1},     {{0, 100, 140}, 24, 8},
    };
    for (const Case& c : cases) {
        const std::array<double, 3> rgb{double(c.rgb.r), double(c.rgb.g), double(c.rgb.b)};
        EXPECT_EQ(nearest_xterm256(c.rgb), c.want256) << int(c.rgb.r) << "," << int(c.rgb.g) << "," << int(c.rgb.b);
        EXPECT_EQ(reference_nearest(rgb, 16, 255), c.want256);
        EXPECT_EQ(nearest_palette16(c.rgb), c.want16) << int(c.rgb.r) << "," << int(c.rgb.g) << "," << int(c.rgb.b);
        EXPECT_EQ(reference_nearest(rgb, 0, 15), c.want16);
    }
    // A grid over the whole cube, against the reference alone; an exact
    // palette or cube colour maps to itself.
    for (int r = 0; r < 256; r += 51)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 15) {
                const Rgb c{std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)};
                const std::array<double, 3> rgb{double(r), double(g), double(b)};
                ASSERT_EQ(nearest_xterm256(c), reference_nearest(rgb, 16, 255)) << r << "," << g << "," << b;
                ASSERT_EQ(nearest_palette16(c), reference_nearest(rgb, 0, 15)) << r << "," << g << "," << b;
            }
    for (int i = 16; i < 256; ++i) EXPECT_EQ(nearest_xterm256(xterm_rgb(std::uint8_t(i))), i);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(nearest_palette16(xterm_rgb(std::uint8_t(i))), i);
}

TEST(Colour, ContrastRatio) {
    EXPECT_NEAR(contrast_ratio({0, 0, 0}, {255, 255, 255}), 21.0, 1e-9);
    EXPECT_NEAR(contrast_ratio({255, 255, 255}, {0, 0, 0}), 21.0, 1e-9);
    EXPECT_NEAR(contrast_ratio({119, 119, 119}, {119, 119, 119}), 1.0, 1e-9);
    EXPECT_NEAR(contrast_ratio({118, 118, 118}, {255, 255, 255}), 4.54, 0.01);  // the WCAG AA boundary grey
}

// What each depth makes of each kind of colour, as foreground and as
// background; a colour asked for twice comes out the same (from the cache).
TEST(Colour, MapToEachDepth) {
    struct Case {
        ColorDepth depth;
        Color in;
        bool background;
        Color want;
    };
    const Color stripe = Color::rgb(20, 20, 28);
    const Case cases[] = {
        {ColorDepth::TrueColor, stripe, true, stripe},
        {ColorDepth::TrueColor, Color::palette(200), false, Color::palette(200)},
        {ColorDepth::Indexed256, stripe, true, Color::palette(233)},
        {ColorDepth::Indexed256, Color::rgb(255, 150, 30), false, Color::palette(208)},
        {ColorDepth::Indexed256, colors::Yellow, false, colors::Yellow},  // palette colours stay
        {ColorDepth::Indexed256, Color::palette(200), true, Color::palette(200)},
        {ColorDepth::Palette16, Color::rgb(255, 150, 30), false, colors::Red},
        {ColorDepth::Palette16, Color::palette(196), false, Color::palette(9)},  // an index too
        {ColorDepth::Palette16, colors::Cyan, true, colors::Cyan},
        {ColorDepth::Palette16, colors::White, true, colors::White},  // a palette background stays
        // Backgrounds nearest a neutral palette colour are dropped, coloured ones kept.
        {ColorDepth::Palette16, stripe, true, Color{}},
        {ColorDepth::Palette16, stripe, false, colors::Black},
        {ColorDepth::Palette16, Color::rgb(232, 232, 236), true, Color{}},
        {ColorDepth::Palette16, Color::palette(244), true, Color{}},
        {ColorDepth::Palette16, Color::rgb(0, 0, 230), true, colors::Blue},
        {ColorDepth::None, colors::Red, false, Color{}},
        {ColorDepth::None, stripe, true, Color{}},
        {ColorDepth::None, Color{}, true, Color{}},
    };
    for (const Case& c : cases) {
        ColorMap map(c.depth);
        for (int twice = 0; twice < 2; ++twice) {
            const Color got = c.background ? map.background(c.in) : map.foreground(c.in);
            EXPECT_EQ(got, c.want) << "depth " << int(c.depth) << " colour " << int(c.in.kind) << "/" << int(c.in.index)
                                   << "/" << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b)
                                   << (c.background ? " bg" : " fg");
        }
    }
    // Many colours through one map: the cache never mixes them up.
    ColorMap map(ColorDepth::Indexed256);
    for (int round = 0; round < 2; ++round)
        for (int v = 0; v < 256; v += 3) {
            const Rgb rgb{std::uint8_t(v), std::uint8_t(255 - v), std::uint8_t(v / 2)};
            ASSERT_EQ(map.foreground(Color::rgb(rgb.r, rgb.g, rgb.b)), Color::palette(nearest_xterm256(rgb))) << v;
        }
}

TEST(Colour, ParseAColourValue) {
    struct Good {
        const char* text;
        Color want;
    };
    const Good good[] = {
        {"red", colors::Red},
        {"RED", colors::Red},
        {"darkgray", colors::DarkGray},
        {"lightcyan", Color::palette(14)},
        {"white", colors::White},
        {"default", Color{}},
        {"#14141c", Color::rgb(20, 20, 28)},
        {"#FFa500", Color::rgb(255, 165, 0)},
        {"0", Color::palette(0)},
        {"15", colors::White},
        {"255", Color::palette(255)},
        {"007", Color::palette(7)},
    };
    for (const Good& g : good) {
        Result<Color> got = parse_color(g.text);
        ASSERT_TRUE(got) << g.text << ": " << got.error().message;
        EXPECT_EQ(*got, g.want) << g.text;
    }
    for (const char* bad : {"", "256", "1000", "-1", "+5", "#fff", "#1234567", "#12345g", "# 12345", "rgb(1,2,3)",
                            " red", "red ", "grey", "#", "0x10", "99999999999999999999"}) {
        Result<Color> got = parse_color(bad);
        EXPECT_FALSE(got) << "'" << bad << "'";
    }
}

// --- What the terminal writes at each depth. ---

struct DepthTerminal : PipeTerminal {
    std::string frame(const Color& fg, const Color& bg) {
        return PipeTerminal::frame(Size{4, 1}, [&](Buffer& buf) {
            buf.set_string(0, 0, "ab", Style{}.foreground(fg).background(bg));
            buf.set_string(2, 0, "c", Style{}.foreground(colors::Green));
        });
    }
};

TEST_F(DepthTerminal, EachDepthWritesItsOwnForm) {
    const Color orange = Color::rgb(255, 150, 30), stripe = Color::rgb(20, 20, 28);
    struct Case {
        ColorDepth depth;
        const char* want;
    };
    const Case cases[] = {
        {ColorDepth::TrueColor, "\x1b[1;1H\x1b[0;38;2;255;150;30;48;2;20;20;28mab\x1b[32;49mc\x1b[0m"},
        {ColorDepth::Indexed256, "\x1b[1;1H\x1b[0;38;5;208;48;5;233mab\x1b[32;49mc\x1b[0m"},
        {ColorDepth::Palette16, "\x1b[1;1H\x1b[0;31mab\x1b[32mc\x1b[0m"},  // the stripe dropped
        {ColorDepth::None, "\x1b[1;1H\x1b[0mabc"},
    };
    for (const Case& c : cases) {
        terminal->set_color_depth(c.depth);
        EXPECT_EQ(terminal->color_depth(), c.depth);
        EXPECT_EQ(terminal->colors(), c.depth != ColorDepth::None);
        (void)terminal->begin_frame_with_size(Size{1, 1});  // a new size: the next frame is whole
        EXPECT_TRUE(terminal->end_frame());
        (void)qw::testkit::read_available(fds[0]);
        const std::string out = frame(orange, stripe);
        EXPECT_NE(out.find(c.want), std::string::npos) << int(c.depth) << ": " << out;
    }
}

// The comparison is of what is written: at 256 colours two shades that map
// to the same index are the same cell, and nothing is written again.
TEST_F(DepthTerminal, ShadesThatWriteAlikeAreNotWrittenAgain) {
    terminal->set_color_depth(ColorDepth::Indexed256);
    frame(Color::rgb(255, 150, 30), Color::rgb(20, 20, 28));
    EXPECT_EQ(frame(Color::rgb(254, 151, 29), Color::rgb(19, 19, 27)), "");
    EXPECT_NE(frame(Color::rgb(0, 0, 255), Color::rgb(19, 19, 27)), "");
}

}  // namespace
