// The input decoder against byte sequences as terminals send them, whole, split
// at every byte position, and one byte at a time.
#include "term.hpp"

#include <gtest/gtest.h>

#include "events.hpp"

using namespace term;

namespace {

// Columns and rows are counted from zero here, while the SGR reports in the table count from one:
// `\x1b[<0;10;5M` is expected as column 9, row 4.
Event mouse(MouseEvent::Kind kind, std::uint8_t button, std::uint16_t col, std::uint16_t row, std::uint8_t mods = 0) {
    return MouseEvent{kind, button, col, row, mods};
}

using MK = MouseEvent::Kind;

// One input with the events it must give in total. The same list is expected however the bytes are
// cut, so a case can't depend on where a read happens to end.
struct Case {
    const char* name;
    std::string bytes;
    std::vector<Event> events;
    bool flush = false;  // no more bytes came in time
    // The default leaves paste reporting off, so a case without this field expects paste markers
    // to be dropped like other unknown sequences.
    PasteSettings paste = {};
};

constexpr PasteSettings PASTE_ON{true};
// With a bound of 4, `abcd` still fits whole. From `abcdefq` the paste takes `abcd`, then `e`, `f`
// and `q` come out as keys and the late end marker is dropped.
constexpr PasteSettings PASTE_ON_4_BYTES{true, 4};

const std::vector<Case>& cases() {
    // Two spellings matter when adding rows. Input holding a NUL needs `std::string` with an
    // explicit length, or it ends at the NUL. A literal is broken after a hex escape when the next
    // character is a hex digit, as `\x1b` before `a`, because the escape would otherwise take that
    // digit in. In the case with 70 digits, 8 of them come back as keys, so ESC, `[` and 62
    // digits, 64 bytes in all, are dropped.
    static const std::vector<Case> all = {
        {"ascii and shifted", "aZ~", {ch('a'), ch('Z'), ch('~')}},
        {"utf-8", "é日😀", {ch(U'é'), ch(U'日'), ch(U'😀')}},
        {"enter", "\r\n", {k(KeyName::Enter), k(KeyName::Enter)}},
        {"backspace both ways", "\x7f\x08", {k(KeyName::Backspace), k(KeyName::Backspace)}},
        {"tab and backtab", "\t\x1b[Z", {k(KeyName::Tab), k(KeyName::BackTab)}},
        {"control letters",
         std::string("\x01\x03\x1a\x00", 4),
         {ch('a', Control), ch('c', Control), ch('z', Control), ch(' ', Control)}},
        {"arrows csi",
         "\x1b[A\x1b[B\x1b[C\x1b[D",
         {k(KeyName::Up), k(KeyName::Down), k(KeyName::Right), k(KeyName::Left)}},
        {"arrows ss3", "\x1bOA\x1bOD", {k(KeyName::Up), k(KeyName::Left)}},
        {"arrows with modifiers",
         "\x1b[1;5A\x1b[1;2D\x1b[1;3C\x1b[1;8B",
         {k(KeyName::Up, Control), k(KeyName::Left, Shift), k(KeyName::Right, Alt),
          k(KeyName::Down, Shift | Alt | Control)}},
        {"home variants",
         "\x1b[H\x1bOH\x1b[1~\x1b[7~",
         {k(KeyName::Home), k(KeyName::Home), k(KeyName::Home), k(KeyName::Home)}},
        {"end variants",
         "\x1b[F\x1bOF\x1b[4~\x1b[8~",
         {k(KeyName::End), k(KeyName::End), k(KeyName::End), k(KeyName::End)}},
        {"editing keys",
         "\x1b[2~\x1b[3~\x1b[3;5~\x1b[5~\x1b[6~",
         {k(KeyName::Insert), k(KeyName::Delete), k(KeyName::Delete, Control), k(KeyName::PageUp),
          k(KeyName::PageDown)}},
        {"function keys",
         "\x1bOP\x1bOS\x1b[11~\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~\x1b[1;5P\x1b[[A\x1b[[E",
         {f(1), f(4), f(1), f(5), f(6), f(10), f(11), f(12), f(1, Control), f(1), f(5)}},
        {"alt with characters and keys",
         "\x1bx\x1b\xc3\xa9\x1b\x01\x1b\x7f\x1b\x1b[A",
         {ch('x', Alt), ch(U'é', Alt), ch('a', Alt | Control), k(KeyName::Backspace, Alt), k(KeyName::Up, Alt)}},
        {"lone esc", "\x1b", {k(KeyName::Esc)}, true},
        {"two escs", "\x1b\x1b", {k(KeyName::Esc), k(KeyName::Esc)}, true},
        {"esc then a sequence",
         "\x1b\x1b"
         "a",
         {k(KeyName::Esc), ch('a', Alt)}},
        {"alt bracket", "\x1b[", {ch('[', Alt)}, true},
        {"sgr mouse",
         "\x1b[<0;10;5M\x1b[<0;10;5m\x1b[<2;1;1M\x1b[<32;3;4M\x1b[<35;3;4M\x1b[<64;1;1M\x1b[<65;7;8M\x1b[<18;2;2M",
         {mouse(MK::Down, 0, 9, 4), mouse(MK::Up, 0, 9, 4), mouse(MK::Down, 2, 0, 0), mouse(MK::Drag, 0, 2, 3),
          mouse(MK::Moved, 0, 2, 3), mouse(MK::ScrollUp, 0, 0, 0), mouse(MK::ScrollDown, 0, 6, 7),
          mouse(MK::Down, 2, 1, 1, Control)}},
        {"legacy mouse",
         "\x1b[M !!\x1b[M#*+\x1b[Ma!!",
         {mouse(MK::Down, 0, 0, 0), mouse(MK::Up, 0, 9, 10), mouse(MK::ScrollDown, 0, 0, 0)}},
        {"focus", "\x1b[I\x1b[O", {FocusEvent{true}, FocusEvent{false}}},
        {"bracketed paste keeps its bytes",
         "\x1b[200~hi\x1b[A\r\nthere\x1b[201~q",
         {PasteEvent{"hi\x1b[A\r\nthere"}, ch('q')},
         false,
         PASTE_ON},
        {"empty paste", "\x1b[200~\x1b[201~", {PasteEvent{""}}, false, PASTE_ON},
        {"paste holding part of the end marker",
         "\x1b[200~a\x1b[20b\x1b[201~",
         {PasteEvent{"a\x1b[20b"}},
         false,
         PASTE_ON},
        // Paste reporting is never asked for: a stray marker must not swallow the keys after it.
        {"paste markers unknown while paste reporting is off",
         "\x1b[200~q\x1b[A\x03\x1b[201~x",
         {ch('q'), k(KeyName::Up), ch('c', Control), ch('x')}},
        {"paste at its size bound", "\x1b[200~abcd\x1b[201~x", {PasteEvent{"abcd"}, ch('x')}, false, PASTE_ON_4_BYTES},
        {"paste over its size bound ends there, then keys",
         "\x1b[200~abcdefq\x1b[201~",
         {PasteEvent{"abcd"}, ch('e'), ch('f'), ch('q')},
         false,
         PASTE_ON_4_BYTES},
        {"unknown sequences dropped", "\x1b[?1;2c\x1b[99~\x1b[1;5X\x1bO5\x1b[201~\x1b[<0;1M\x1b[<66;1;1Mq", {ch('q')}},
        {"broken csi resyncs at the breaking byte",
         "\x1b[12\x01"
         "b",
         {ch('a', Control), ch('b')}},
        // Parameters past the length limit are garbage: the limit's worth is dropped, the rest read as keys.
        {"garbage csi does not swallow the stream",
         "\x1b[" + std::string(70, '1') + "x",
         {ch('1'), ch('1'), ch('1'), ch('1'), ch('1'), ch('1'), ch('1'), ch('1'), ch('x')}},
        {"bad utf-8 dropped",
         "\x80"
         "a\xc3(\xed\xa0\x80"
         "b\xff",
         {ch('a'), ch('('), ch('b')}},
    };
    return all;
}

// Takes events until `next()` gives none. That can also mean a sequence is still incomplete; its
// bytes stay in the decoder for the next feed.
std::vector<Event> drain(InputDecoder& d) {
    std::vector<Event> out;
    while (auto e = d.next()) out.push_back(*e);
    return out;
}

// One decoder sees all the parts, so a sequence cut between two of them has to be finished from
// what the decoder kept. Events are taken after every part, as a reader would between two reads,
// and once more at the end for what the flush releases.
std::vector<Event> decode_in_parts(const std::vector<std::string>& parts, bool flush, PasteSettings paste) {
    InputDecoder d(paste);
    std::vector<Event> out;
    for (const std::string& part : parts) {
        d.feed(part);
        for (Event& e : drain(d)) out.push_back(e);
    }
    // A lone ESC may be the start of a longer sequence, so it becomes a key only here. Cases
    // without `flush` must be complete from their bytes alone.
    if (flush) d.flush_pending();
    for (Event& e : drain(d)) out.push_back(e);
    // Holds for every case: bytes left waiting would show as a failure even if the events match.
    // Being an EXPECT, it still lets the events be returned and compared.
    EXPECT_FALSE(d.has_pending());
    return out;
}

}  // namespace

TEST(InputDecoder, WholeAndSplitAtEveryByte) {
    for (const Case& c : cases()) {
        EXPECT_EQ(decode_in_parts({c.bytes}, c.flush, c.paste), c.events) << c.name;
        // Both parts are non-empty: `\x1b[H` is cut at 1 and at 2, and a one-byte input skips the
        // loop.
        for (std::size_t cut = 1; cut < c.bytes.size(); ++cut)
            EXPECT_EQ(decode_in_parts({c.bytes.substr(0, cut), c.bytes.substr(cut)}, c.flush, c.paste), c.events)
                << c.name << ", split at " << cut;
        std::vector<std::string> bytes;
        // Count and character build a one-byte string, which keeps a NUL byte that a C string
        // would lose.
        for (char b : c.bytes) bytes.emplace_back(1, b);
        EXPECT_EQ(decode_in_parts(bytes, c.flush, c.paste), c.events) << c.name << ", byte by byte";
    }
}

TEST(InputDecoder, IncompleteInputWaitsForMoreOrTheTimeout) {
    InputDecoder d(PASTE_ON);
    // Parameters without a final byte: nothing can be decoded yet, and nothing may be given up
    // either.
    d.feed("\x1b[1;5");
    EXPECT_FALSE(d.next());
    EXPECT_TRUE(d.has_pending());
    d.flush_pending();  // a cut-off sequence is dropped, not turned into keys
    EXPECT_FALSE(d.next());
    EXPECT_FALSE(d.has_pending());

    // Follows the flush on the same decoder, so it also shows that the dropped sequence left
    // nothing behind to spoil the next character.
    d.feed("\xe6\x97");  // two bytes of 日
    EXPECT_TRUE(d.has_pending());
    d.feed("\xa5");
    EXPECT_EQ(d.next(), ch(U'日'));

    // A paste is not cut short by the escape timeout.
    d.feed("\x1b[200~abc");
    // An open paste doesn't count as pending, unlike the cut-off sequence above. The flush after
    // it must neither end the paste nor lose `abc`, which comes out once the marker arrives.
    EXPECT_FALSE(d.has_pending());
    d.flush_pending();
    EXPECT_FALSE(d.next());
    d.feed("\x1b[201~");
    EXPECT_EQ(d.next(), Event(PasteEvent{"abc"}));
}

// A paste whose end marker does not come within its time limit ends there:
// what follows is keys again, whether more bytes come or only the timeout.
TEST(InputDecoder, PasteEndsAtItsTimeLimit) {
    using namespace std::chrono_literals;
    // Times are passed in by hand, so the limit is tested to the millisecond without sleeping.
    const InputDecoder::Clock::time_point start{};
    for (bool more_bytes : {true, false}) {
        InputDecoder d(PASTE_ON);
        d.feed("\x1b[200~abc", start);
        // Joins the paste but doesn't extend it: the limit runs from the start of the paste, so it
        // still ends at 1s, only 1ms after this byte.
        d.feed("q", start + 999ms);
        d.flush_pending(start + 999ms);
        EXPECT_FALSE(d.next()) << "still within the limit";
        if (more_bytes) {
            // Exactly 1s is already past the limit. The paste closes as `abcq` before this byte is
            // taken in, and this second `q` becomes a key.
            d.feed("q", start + 1s);
        } else {
            // With no further input, the flush alone has to close the paste and hand it out.
            d.flush_pending(start + 1s);
        }
        EXPECT_EQ(d.next(), Event(PasteEvent{"abcq"}));
        if (more_bytes) {
            EXPECT_EQ(d.next(), ch('q'));
        }
        EXPECT_FALSE(d.next());
        // The decoder must be back to reading keys: inside a paste, these bytes would be kept as
        // text instead of giving Up.
        d.feed("\x1b[A", start + 2s);
        EXPECT_EQ(d.next(), k(KeyName::Up));
    }
}
