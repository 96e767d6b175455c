// The one UTF-8 check of texts from outside: a table of the edges RFC 3629
// draws, and the same answers as simdjson's validator (which the transports
// used before) over every short sequence, alone and inside ASCII runs that
// take the check's eight-byte path.
#include "base.hpp"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <random>
#include <string>
#include <string_view>

namespace qw {
namespace {

bool reference(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

TEST(Utf8, Table) {
    const struct {
        const char* what;
        std::string text;
        bool valid;
        std::size_t first;  // utf8_sequence_length of the text
    } cases[] = {
        {"empty", "", true, 0},
        {"ASCII", "{\"type\":\"update\"}", true, 1},
        {"NUL is ASCII", std::string("a\0b", 3), true, 1},
        {"two bytes", "\xC3\xA9", true, 2},
        {"three bytes", "\xE2\x82\xAC", true, 3},
        {"four bytes", "\xF0\x9F\x93\x88", true, 4},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", true, 4},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, 0},
        {"F5 lead", "\xF5\x80\x80\x80", false, 0},
        {"overlong two", "\xC0\xAF", false, 0},
        {"overlong C1", "\xC1\xBF", false, 0},
        {"overlong three", "\xE0\x9F\xBF", false, 0},
        {"overlong four", "\xF0\x8F\xBF\xBF", false, 0},
        {"surrogate", "\xED\xA0\x80", false, 0},
        {"last before surrogates", "\xED\x9F\xBF", true, 3},
        {"lone continuation", "\x80", false, 0},
        {"cut short", "\xE2\x82", false, 0},
        {"bad continuation", "\xE2\x28\xA1", false, 0},
        {"FF", "\xFF", false, 0},
        {"bad byte after eight ASCII", "abcdefgh\xFF", false, 1},
        {"bad byte at the eighth", "abcdefg\xFF", false, 1},
        {"sequence across the eight", "abcdefg\xC3\xA9xyz", true, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_utf8(c.text), c.valid) << c.what;
        EXPECT_EQ(reference(c.text), c.valid) << c.what << " (simdjson)";
        EXPECT_EQ(utf8_sequence_length(c.text), c.first) << c.what;
    }
}

// Every one- and two-byte text, every three-byte text after a lead byte of
// E0 or above, and four-byte texts of every lead byte from F0 with the edges
// of each continuation range; each alone, after seven ASCII bytes and before
// nine, so that it straddles the eight-byte steps.
TEST(Utf8, AgreesWithSimdjson) {
    const auto check = [](const std::string& text) {
        for (const std::string& t : {text, "abcdefg" + text, text + "hijklmnop", "abcdefg" + text + "hijklmnop"}) {
            if (is_utf8(t) != reference(t)) {
                ADD_FAILURE() << "disagree on " << ::testing::PrintToString(t);
                return false;
            }
        }
        return true;
    };
    std::string text;
    for (int a = 0; a < 256; ++a) {
        text.assign(1, static_cast<char>(a));
        if (!check(text)) return;
        for (int b = 0; b < 256; ++b) {
            text.assign({static_cast<char>(a), static_cast<char>(b)});
            if (!check(text)) return;
            if (a < 0xE0) continue;
            for (int c = 0; c < 256; ++c) {
                text.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
                if (is_utf8(text) != reference(text)) {
                    ADD_FAILURE() << "disagree on " << ::testing::PrintToString(text);
                    return;
                }
            }
        }
    }
    const unsigned char edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    for (int a = 0xF0; a < 0x100; ++a) {
        for (unsigned char b : edges) {
            for (unsigned char c : edges) {
                for (unsigned char d : edges) {
                    text.assign(
                        {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
                    if (!check(text)) return;
                }
            }
        }
    }
}

// Longer texts, mostly ASCII with a few multi-byte sequences and now and then
// one stray byte, as feed texts might come.
TEST(Utf8, AgreesWithSimdjsonOnLongTexts) {
    std::mt19937 random(20240613);
    const std::string pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x93\x88", "\xED\x9F\xBF", "\xF4\x8F\xBF\xBF"};
    for (int round = 0; round < 20'000; ++round) {
        std::string text;
        const std::size_t length = random() % 200;
        while (text.size() < length) {
            const unsigned pick = random() % 64;
            if (pick < 5) {
                text += pieces[pick];
            } else if (pick == 5) {
                text += static_cast<char>(0x80 + random() % 128);
            } else {
                text += static_cast<char>(0x20 + random() % 95);
            }
        }
        ASSERT_EQ(is_utf8(text), reference(text)) << ::testing::PrintToString(text);
    }
}

}  // namespace
}  // namespace qw
