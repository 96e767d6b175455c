// The bytes that ask for the user's attention.
#include <gtest/gtest.h>

#include "term.hpp"

namespace {

TEST(Attention, NotificationInBothForms) {
    EXPECT_EQ(term::BELL, "\a");
    EXPECT_EQ(term::notification_bytes("quotewall", "quotewall: ABCD #2 in HOD (+12.3%, 4x HOD)"),
              "\x1b]777;notify;quotewall;quotewall: ABCD #2 in HOD (+12.3%, 4x HOD)\x1b\\"
              "\x1b]9;quotewall: ABCD #2 in HOD (+12.3%, 4x HOD)\x1b\\");
}

// Nothing in the texts can end the escape early or start another one.
TEST(Attention, ControlsAreLeftOut) {
    EXPECT_EQ(term::notification_bytes("a;b\x1b", "x\x07y\x1b]0;z\xc2\x9c\x7f;é"),
              "\x1b]777;notify;ab;xy]0;z;é\x1b\\"
              "\x1b]9;xy]0;z;é\x1b\\");
}

}  // namespace

// OSC 52 carries the text in base64 with its padding, whatever bytes it holds.
TEST(Attention, Osc52CopiesTheTextInBase64) {
    const struct {
        const char* text;
        const char* base64;
    } cases[] = {
        {"ABCD", "QUJDRA=="}, {"ABC", "QUJD"}, {"AB", "QUI="}, {"", ""}, {"a;b\x1b\\", "YTtiG1w="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(term::osc52_bytes(c.text), std::string("\x1b]52;c;") + c.base64 + "\x1b\\") << c.text;
}
