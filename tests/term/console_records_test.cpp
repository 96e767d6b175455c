// Console input records through their translation and then the same input
// decoder that reads a terminal's bytes: the events must be those a terminal
// gives for the same keys and mouse actions.
#include "console_records.hpp"
#include "term.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events.hpp"

using namespace term;
namespace con = term::console;

namespace {

// The defaults describe one plain press: no modifiers, a repeat count of 1, key down. The
// parameters are ordered for short calls, while the record's own fields go down, repeat, vk, ch,
// state, so the braces below rearrange them.
con::Record key(std::uint16_t vk, char16_t ch, std::uint32_t state = 0, std::uint16_t repeat = 1, bool down = true) {
    con::Record r;
    r.kind = con::Record::Kind::Key;
    r.key = {down, repeat, vk, ch, state};
    return r;
}
con::Record up(std::uint16_t vk, char16_t ch) { return key(vk, ch, 0, 1, false); }
// `buttons` is the whole set held at that moment, not the button that changed. A release is
// therefore a record with that bit gone, such as `mouse(9, 4, 0)` after `mouse(9, 4, LEFT)`, and
// the translation has to remember the previous set to name the button.
con::Record mouse(std::int16_t x, std::int16_t y, std::uint32_t buttons, std::uint32_t flags = 0,
                  std::uint32_t state = 0) {
    con::Record r;
    r.kind = con::Record::Kind::Mouse;
    r.mouse = {x, y, buttons, state, flags};
    return r;
}
// The signed distance travels in the upper 16 bits of `buttons`: 120 becomes 0x00780000 and -120
// becomes 0xFF880000. The position is fixed at column 3, row 2, which the wheel case expects back.
con::Record wheel(std::int16_t distance, std::uint32_t flags = con::WHEELED) {
    return mouse(3, 2, static_cast<std::uint32_t>(static_cast<std::uint16_t>(distance)) << 16, flags);
}
con::Record resize() {
    con::Record r;
    r.kind = con::Record::Kind::Resize;
    return r;
}

using MK = MouseEvent::Kind;
Event m(MK kind, std::uint8_t button, std::uint16_t col, std::uint16_t row, std::uint8_t mods = 0) {
    return MouseEvent{kind, button, col, row, mods};
}

constexpr std::uint32_t CTRL = con::LEFT_CTRL;
constexpr std::uint32_t ALT = con::LEFT_ALT;
constexpr std::uint32_t SHIFT = con::SHIFT;
// AltGr arrives as right Alt with left Ctrl. The cases expect its character without modifiers, so
// `@` comes out plain, while left Alt with left Ctrl on Q must still give q with both modifiers.
constexpr std::uint32_t ALT_GR = con::RIGHT_ALT | con::LEFT_CTRL;
constexpr std::uint32_t ENHANCED = 0x0100;  // arrows and the like outside the keypad
constexpr std::uint16_t KEY_SHIFT = 0x10;
constexpr std::uint16_t KEY_SPACE = 0x20;
constexpr std::uint32_t LEFT = con::LEFT_BUTTON;

// One input sequence and the events it must decode to. The records of a case share one
// RecordState, so their order matters: held buttons and half a surrogate pair carry over from one
// record to the next.
struct Case {
    const char* name;
    std::vector<con::Record> records;
    std::vector<Event> events;
    bool flush = false;  // a lone Esc is the key once nothing followed it in time
    // Buffer row shown at the top of the window; mouse rows are counted from it. With 100, a click
    // at buffer row 105 is row 5, and one at row 90, above the window, comes out as row 0.
    std::int16_t window_top = 0;
};

const std::vector<Case>& cases() {
    using namespace con;
    // In the surrogate case 0xD83D and 0xDE00 join into U+1F600. The second 0xDE00 has no first
    // half and is dropped; the next 0xD83D is dropped because x follows it, and the last pair is
    // broken by the Left key between its halves. In the two-button case one record clears both
    // buttons, and the releases must come in the order left, then right.
    static const std::vector<Case> all = {
        {"letters, shifted, key-up records ignored",
         {key('A', u'a'), up('A', u'a'), key('Z', u'Z', SHIFT), key(KEY_SHIFT, 0, SHIFT), up(KEY_SHIFT, 0)},
         {ch('a'), ch('Z')}},
        {"repeat counts",
         {key('J', u'j', 0, 3), key(KEY_DOWN, 0, ENHANCED, 2)},
         {ch('j'), ch('j'), ch('j'), k(KeyName::Down), k(KeyName::Down)}},
        {"characters beyond ascii", {key(0, u'é'), key(0, u'日')}, {ch(U'é'), ch(U'日')}},
        {"surrogate pairs, and halves without their partner dropped",
         {key(0, 0xD83D), key(0, 0xDE00), key(0, 0xDE00), key(0, 0xD83D), key('X', u'x'), key(0, 0xD83D),
          key(KEY_LEFT, 0), key(0, 0xDE00)},
         {ch(U'😀'), ch('x'), k(KeyName::Left)}},
        {"navigation keys",
         {key(KEY_UP, 0), key(KEY_DOWN, 0), key(KEY_LEFT, 0), key(KEY_RIGHT, 0), key(KEY_HOME, 0), key(KEY_END, 0),
          key(KEY_PRIOR, 0), key(KEY_NEXT, 0), key(KEY_INSERT, 0), key(KEY_DELETE, 0, ENHANCED)},
         {k(KeyName::Up), k(KeyName::Down), k(KeyName::Left), k(KeyName::Right), k(KeyName::Home), k(KeyName::End),
          k(KeyName::PageUp), k(KeyName::PageDown), k(KeyName::Insert), k(KeyName::Delete)}},
        {"navigation keys with modifiers",
         {key(KEY_UP, 0, CTRL), key(KEY_LEFT, 0, SHIFT), key(KEY_RIGHT, 0, RIGHT_ALT),
          key(KEY_DOWN, 0, SHIFT | ALT | CTRL), key(KEY_NEXT, 0, CTRL), key(KEY_DELETE, 0, SHIFT)},
         {k(KeyName::Up, Control), k(KeyName::Left, Shift), k(KeyName::Right, Alt),
          k(KeyName::Down, Shift | Alt | Control), k(KeyName::PageDown, Control), k(KeyName::Delete, Shift)}},
        {"enter, tab, back-tab, backspace",
         {key(KEY_RETURN, u'\r'), key(KEY_RETURN, u'\r', ENHANCED), key(KEY_TAB, u'\t'), key(KEY_TAB, u'\t', SHIFT),
          key(KEY_BACK, 0x08), key(KEY_BACK, 0x7F, CTRL), key(KEY_BACK, 0x08, ALT)},
         {k(KeyName::Enter), k(KeyName::Enter), k(KeyName::Tab), k(KeyName::BackTab), k(KeyName::Backspace),
          k(KeyName::Backspace), k(KeyName::Backspace, Alt)}},
        {"esc", {key(KEY_ESCAPE, 0x1B)}, {k(KeyName::Esc)}, true},
        {"esc then a key", {key(KEY_ESCAPE, 0x1B), up(KEY_ESCAPE, 0x1B), key('Q', u'q')}, {ch('q', Alt)}},
        {"control letters, with alt, control space",
         {key('C', 0x03, CTRL), key('Z', 0x1A, con::RIGHT_CTRL), key('Q', 0, CTRL | ALT), key(KEY_SPACE, u' ', CTRL),
          key(KEY_SPACE, 0, CTRL)},
         {ch('c', Control), ch('z', Control), ch('q', Alt | Control), ch(' ', Control), ch(' ', Control)}},
        {"alt with characters; altgr types plain ones",
         {key('X', u'x', ALT), key(0, u'é', ALT), key('Q', u'@', ALT_GR), key('E', u'€', ALT_GR)},
         {ch('x', Alt), ch(U'é', Alt), ch('@'), ch(U'€')}},
        {"function keys",
         {key(KEY_F1, 0), key(KEY_F1 + 3, 0), key(KEY_F1 + 4, 0), key(KEY_F1 + 9, 0), key(KEY_F12, 0),
          key(KEY_F1, 0, CTRL), key(KEY_F1 + 4, 0, SHIFT)},
         {f(1), f(4), f(5), f(10), f(12), f(1, Control), f(5, Shift)}},
        {"alt and the keypad: the character comes with alt's release",
         {key(KEY_MENU, 0, ALT), key(0x62, 0, ALT), up(0x62, 0), up(KEY_MENU, u'€')},
         {ch(U'€')}},
        {"clicks: press and release of each button, with modifiers",
         {mouse(9, 4, LEFT), mouse(9, 4, 0), mouse(0, 0, con::RIGHT_BUTTON), mouse(0, 0, 0),
          mouse(5, 6, con::MIDDLE_BUTTON, 0, CTRL), mouse(5, 6, 0, 0, CTRL)},
         {m(MK::Down, 0, 9, 4), m(MK::Up, 0, 9, 4), m(MK::Down, 2, 0, 0), m(MK::Up, 2, 0, 0),
          m(MK::Down, 1, 5, 6, Control), m(MK::Up, 1, 5, 6, Control)}},
        {"a double click is a second press",
         {mouse(1, 1, LEFT), mouse(1, 1, 0), mouse(1, 1, LEFT, DOUBLE_CLICKED), mouse(1, 1, 0)},
         {m(MK::Down, 0, 1, 1), m(MK::Up, 0, 1, 1), m(MK::Down, 0, 1, 1), m(MK::Up, 0, 1, 1)}},
        {"drag with a button held; moves without one unreported",
         {mouse(2, 2, 0, MOVED), mouse(2, 2, LEFT), mouse(3, 2, LEFT, MOVED), mouse(4, 3, LEFT, MOVED), mouse(4, 3, 0),
          mouse(7, 7, 0, MOVED)},
         {m(MK::Down, 0, 2, 2), m(MK::Drag, 0, 3, 2), m(MK::Drag, 0, 4, 3), m(MK::Up, 0, 4, 3)}},
        {"two buttons: each change its own report",
         {mouse(1, 1, LEFT), mouse(1, 1, LEFT | con::RIGHT_BUTTON), mouse(1, 1, 0)},
         {m(MK::Down, 0, 1, 1), m(MK::Down, 2, 1, 1), m(MK::Up, 0, 1, 1), m(MK::Up, 2, 1, 1)}},
        {"wheel both ways; sideways and still wheels ignored",
         {wheel(120), wheel(-120), wheel(0), wheel(120, WHEELED_SIDEWAYS)},
         {m(MK::ScrollUp, 0, 3, 2), m(MK::ScrollDown, 0, 3, 2)}},
        {"positions are the window's, not the buffer's",
         {mouse(4, 105, LEFT), mouse(4, 105, 0), mouse(0, 90, LEFT)},
         {m(MK::Down, 0, 4, 5), m(MK::Up, 0, 4, 5), m(MK::Down, 0, 0, 0)},
         false,
         100},
    };
    return all;
}

// What came out of one sequence: the decoded events, and how many records translate_record
// answered with true, its sign for a changed size.
struct Translated {
    std::vector<Event> events;
    int resizes = 0;
};

// Runs every record through one state into a single byte string and decodes that in one go. An Esc
// directly before another key therefore reads as Alt with that key, as in the "esc then a key"
// case.
Translated translate(const std::vector<con::Record>& records, bool flush, std::int16_t window_top) {
    con::RecordState state;
    state.window_top = window_top;
    std::string bytes;
    Translated out;
    for (const con::Record& r : records)
        if (con::translate_record(state, r, bytes)) ++out.resizes;
    InputDecoder decoder;
    decoder.feed(bytes);
    // Has to come after feed and before the events are taken out: a lone 0x1B could still begin a
    // sequence, so without the flush it would stay pending instead of becoming the Esc key.
    if (flush) decoder.flush_pending();
    while (auto e = decoder.next()) out.events.push_back(*e);
    // Catches a translation that ends in an incomplete sequence, which the list of events alone
    // would not show.
    EXPECT_FALSE(decoder.has_pending()) << "bytes held back: " << testing::PrintToString(bytes);
    return out;
}

}  // namespace

TEST(ConsoleRecords, DecodeAsTheTerminalsBytes) {
    for (const Case& c : cases()) {
        const Translated t = translate(c.records, c.flush, c.window_top);
        EXPECT_EQ(t.events, c.events) << c.name;
        // Key and mouse records must not be taken for a change of size.
        EXPECT_EQ(t.resizes, 0) << c.name;
    }
}

TEST(ConsoleRecords, ResizeRecordsSayTheSizeChangedAndSendNothing) {
    // The default-constructed record in the middle must add neither an event nor a resize, so just
    // the two resize records count, and the letters around them still arrive in order.
    const Translated t = translate({key('A', u'a'), resize(), con::Record{}, resize(), key('B', u'b')}, false, 0);
    EXPECT_EQ(t.resizes, 2);
    EXPECT_EQ(t.events, (std::vector<Event>{ch('a'), ch('b')}));
}
