// The frame diff: which cells change, grouped into runs, and a replay of the
// bytes the terminal writes on a small terminal model, against a full redraw.
#include "frame_diff.hpp"
#include "term.hpp"

#include <gtest/gtest.h>

#include "testkit/process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace term;

namespace {

// --- Runs ---------------------------------------------------------------------

struct RunView {
    unsigned x, y;
    std::string text;  // the texts of the run's cells
    // Counted in cells, so it can exceed the number of characters: "日x" is 3 wide, because the
    // continuation cell belongs to the run but adds no text.
    std::size_t width;
    CellStyle style;
    bool operator==(const RunView&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const RunView& r) {
        return out << "(" << r.x << "," << r.y << ") '" << r.text << "' width " << r.width << " fg "
                   << int(r.style.fg.kind) << "/" << int(r.style.fg.index) << " mod " << int(r.style.modifiers);
    }
};

// Flattens runs into values that own their text, so that a whole list can be compared with a
// written-out expectation and printed when it differs.
std::vector<RunView> view(const std::vector<CellRun>& runs) {
    std::vector<RunView> out;
    for (const CellRun& run : runs) {
        std::string text;
        for (const Cell& cell : run.cells) text += cell.text;
        out.push_back({run.x, run.y, text, run.cells.size(), run.style});
    }
    return out;
}

const CellStyle PLAIN{};
const CellStyle GREEN{colors::Green, {}, 0};
const CellStyle BOLD{{}, {}, Bold};

// Both functions paint their own blank buffer. `after` does not start from what `before` painted,
// so whatever should stay unchanged must be painted by both.
struct RunCase {
    const char* name;
    std::function<void(Buffer&)> before;
    std::function<void(Buffer&)> after;
    std::vector<RunView> runs;
};

TEST(FrameDiff, ChangedCellsFormRunsOfOneStyle) {
    const auto nothing = [](Buffer&) {};
    const RunCase cases[] = {
        {"no change", nothing, nothing, {}},
        {"one cell", nothing, [](Buffer& b) { b.set_string(2, 1, "x", Style{}); }, {{2, 1, "x", 1, PLAIN}}},
        {"side by side in one style",
         nothing,
         [](Buffer& b) { b.set_string(1, 0, "abc", Style{}.foreground(colors::Green)); },
         {{1, 0, "abc", 3, GREEN}}},
        {"a style change splits",
         nothing,
         [](Buffer& b) {
             b.set_string(0, 0, "ab", Style{});
             b.set_string(2, 0, "cd", Style{}.bold());
         },
         {{0, 0, "ab", 2, PLAIN}, {2, 0, "cd", 2, BOLD}}},
        {"an unchanged cell splits",
         [](Buffer& b) { b.set_string(0, 0, "xyz", Style{}); },
         [](Buffer& b) { b.set_string(0, 0, "ayc", Style{}); },
         {{0, 0, "a", 1, PLAIN}, {2, 0, "c", 1, PLAIN}}},
        {"a style-only change is a change",
         [](Buffer& b) { b.set_string(0, 0, "ab", Style{}); },
         [](Buffer& b) { b.set_string(0, 0, "ab", Style{}.foreground(colors::Green)); },
         {{0, 0, "ab", 2, GREEN}}},
        {"a wide character covers its continuation",
         nothing,
         [](Buffer& b) { b.set_string(0, 0, "日x", Style{}); },
         {{0, 0, "日x", 3, PLAIN}}},
        {"rows never share a run",
         nothing,
         [](Buffer& b) {
             // Column 4 is the last of a 5-cell row, so these two cells are neighbours in
             // row-major order (4 and 5). They must still form two runs.
             b.set_string(4, 0, "a", Style{});
             b.set_string(0, 1, "b", Style{});
         },
         {{4, 0, "a", 1, PLAIN}, {0, 1, "b", 1, PLAIN}}},
        {"a restyled continuation alone is no change",
         [](Buffer& b) { b.set_string(0, 0, "日", Style{}); },
         [](Buffer& b) {
             // Painting the same character again and then making just its second column bold
             // leaves the first column equal. A continuation is drawn together with its wide
             // character, so there is nothing to write.
             b.set_string(0, 0, "日", Style{});
             b.set_style(Rect{1, 0, 1, 1}, Style{}.bold());
         },
         {}},
    };
    for (const RunCase& c : cases) {
        // Fresh buffers for each case, both 5 by 2, so that nothing leaks from one case into the
        // next.
        Buffer before(Rect{0, 0, 5, 2});
        Buffer after(Rect{0, 0, 5, 2});
        c.before(before);
        c.after(after);
        EXPECT_EQ(view(diff_frames(before, after)), c.runs) << c.name;
    }
}

TEST(FrameDiff, RunsAreWrittenWithMovesOnlyWhereTheCursorIsNot) {
    Buffer before(Rect{0, 0, 6, 2});
    Buffer after(Rect{0, 0, 6, 2});
    after.set_string(0, 0, "ab", Style{});
    after.set_string(2, 0, "c", Style{}.bold());
    after.set_string(4, 0, "d", Style{}.bold());
    after.set_string(0, 1, "e", Style{}.foreground(colors::Green));
    std::string out;
    append_runs(out, diff_frames(before, after));
    // Positions are sent row first and counted from 1. After "ab" the cursor already stands at
    // column 2, so "c" needs no move, just bold. "d" skips a column and gets a move but no
    // rendition, since bold is still on. "e" turns bold off with 22 and green on with 32, and the
    // closing 0 leaves the rendition reset.
    EXPECT_EQ(out, "\x1b[1;1H\x1b[0mab\x1b[1mc\x1b[1;5Hd\x1b[2;1H\x1b[22;32me\x1b[0m");

    // With no runs even the closing reset is left out, so an unchanged frame adds no bytes here.
    std::string nothing;
    append_runs(nothing, {});
    EXPECT_EQ(nothing, "");
}

// --- Replay -------------------------------------------------------------------

// A small terminal: a grid of cells, a cursor and the current rendition. It
// takes exactly what the frame writer may send (cursor moves, SGR, erase of
// the screen, the synchronized-update and cursor-visibility modes, UTF-8
// text) and notes anything else, and any write past the right edge, as a
// failure.
struct TerminalModel {
    Size size;
    // Row by row: the cell at column x of row y is at y * columns + x.
    std::vector<Cell> cells;
    unsigned x = 0, y = 0;
    Cell pen;                     // its style is the rendition
    std::size_t last = SIZE_MAX;  // the cell the last character went to
    // Empty while all is well. Once set, feed stops reading, and the test checks it before
    // comparing grids.
    std::string failure;

    // A new size shows whatever the terminal likes until it is cleared.
    void resize(Size new_size) {
        size = new_size;
        // A filler the editor cannot produce, as none of its pieces holds a question mark. A cell
        // the writer forgets to clear or draw after a change of size then shows up in the
        // comparison.
        cells.assign(std::size_t{size.columns} * size.rows, Cell{"?", colors::Red, colors::Blue, Bold});
        x = y = 0;
        last = SIZE_MAX;
    }

    void fail(const std::string& why) {
        // Keeps the first reason, since later ones may just follow from it.
        if (failure.empty()) failure = why;
    }

    // Keeps no partial sequence between calls, so the bytes of a frame must be passed whole: an
    // escape or a character cut at the end counts as a failure.
    void feed(std::string_view bytes) {
        std::size_t i = 0;
        while (i < bytes.size() && failure.empty()) {
            const auto lead = static_cast<unsigned char>(bytes[i]);
            if (lead == 0x1b) {
                i = control(bytes, i);
                continue;
            }
            // The lead byte's top bits give the length: 0xE6 shifted right by 4 is 14, so three
            // bytes. A stray continuation byte matches none of the patterns and gets 0, which
            // fails below.
            const std::size_t length = lead < 0x80 ? 1
                : lead >> 5 == 6                   ? 2
                : lead >> 4 == 14                  ? 3
                : lead >> 3 == 30                  ? 4
                                                   : 0;
            if (length == 0 || i + length > bytes.size()) return fail("not UTF-8");
            // The mask keeps the payload bits of the lead byte, and each further byte adds six.
            // For 日, E6 97 A5, the value goes from 6 to 0x197 to 0x65E5.
            char32_t cp = length == 1 ? lead : lead & (0x7f >> length);
            for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3f);
            put(bytes.substr(i, length), cp);
            i += length;
        }
    }

    // Handles the escape sequence starting at `i` and returns the index just after it, or the end
    // of the bytes when the sequence is malformed.
    std::size_t control(std::string_view bytes, std::size_t i) {
        if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
            fail("an escape that is not CSI");
            return bytes.size();
        }
        std::size_t end = i + 2;
        while (end < bytes.size() &&
               (std::isdigit(static_cast<unsigned char>(bytes[end])) || bytes[end] == ';' || bytes[end] == '?'))
            ++end;
        if (end >= bytes.size()) {
            fail("an unfinished CSI");
            return bytes.size();
        }
        const std::string params(bytes.substr(i + 2, end - i - 2));
        const char final = bytes[end];
        // Synchronized update and cursor visibility do not alter the grid, so both are accepted
        // and have no effect on the model.
        if (params == "?2026" || params == "?25") {
            if (final != 'h' && final != 'l') fail("unknown mode sequence");
        } else if (final == 'H') {
            const std::vector<unsigned> n = numbers(params);
            // Row comes first and both count from 1. Stricter than a real terminal, which would
            // clamp or fill in defaults: the writer is expected to send two numbers inside the
            // screen.
            if (n.size() != 2 || n[0] < 1 || n[1] < 1 || n[0] > size.rows || n[1] > size.columns)
                fail("cursor move to " + params);
            else {
                y = n[0] - 1;
                x = n[1] - 1;
                // A combining mark sent right after a move must not join the character written
                // before it.
                last = SIZE_MAX;
            }
        } else if (final == 'J' && params == "2") {
            // Erased cells take the pen's background, as on terminals that erase with the current
            // colour. A writer that clears while a coloured background is set therefore leaves a
            // grid that differs.
            for (Cell& cell : cells) cell = Cell{" ", Color{}, pen.bg, 0};
        } else if (final == 'm') {
            sgr(numbers(params));
        } else {
            fail("unknown sequence CSI " + params + final);
        }
        return end + 1;
    }

    // Empty items count as 0, and an empty string gives a single 0, so a bare CSI m is a reset.
    // "22;32" gives 22 and 32.
    static std::vector<unsigned> numbers(const std::string& params) {
        std::vector<unsigned> out;
        std::stringstream in(params);
        std::string item;
        while (std::getline(in, item, ';')) out.push_back(item.empty() ? 0 : static_cast<unsigned>(std::stoul(item)));
        if (out.empty()) out.push_back(0);
        return out;
    }

    // Applies the codes from left to right, so in "0;38;5;208" the reset comes first and the
    // colour survives it.
    void sgr(const std::vector<unsigned>& n) {
        for (std::size_t k = 0; k < n.size(); ++k) {
            const unsigned p = n[k];
            // Reads the rest of a 38 or 48 code and moves `k` past it: two more numbers for
            // 5;index, four more for 2;r;g;b. Without the skip the index or the colour parts would
            // be taken as codes of their own, such as a 1 turning on bold.
            auto extended = [&](Color& target) {
                if (k + 2 < n.size() && n[k + 1] == 5) {
                    target = Color::palette(static_cast<std::uint8_t>(n[k + 2]));
                    k += 2;
                } else if (k + 4 < n.size() && n[k + 1] == 2) {
                    target = Color::rgb(static_cast<std::uint8_t>(n[k + 2]), static_cast<std::uint8_t>(n[k + 3]),
                                        static_cast<std::uint8_t>(n[k + 4]));
                    k += 4;
                } else {
                    fail("a bad extended colour");
                }
            };
            if (p == 0) {
                pen = Cell{};
            } else if (p == 1) {
                pen.modifiers |= Bold;
            } else if (p == 4) {
                pen.modifiers |= Underline;
            } else if (p == 22) {
                // Takes away just the bold bit; underline stays. The cast is there because ~
                // widens its operand to int.
                pen.modifiers &= static_cast<std::uint8_t>(~Bold);
            } else if (p == 24) {
                pen.modifiers &= static_cast<std::uint8_t>(~Underline);
            } else if (p >= 30 && p <= 37) {
                pen.fg = Color::palette(static_cast<std::uint8_t>(p - 30));
            } else if (p >= 90 && p <= 97) {
                // The bright half of the palette: 92 becomes index 10.
                pen.fg = Color::palette(static_cast<std::uint8_t>(p - 90 + 8));
            } else if (p == 39) {
                pen.fg = Color{};
            } else if (p >= 40 && p <= 47) {
                pen.bg = Color::palette(static_cast<std::uint8_t>(p - 40));
            } else if (p >= 100 && p <= 107) {
                pen.bg = Color::palette(static_cast<std::uint8_t>(p - 100 + 8));
            } else if (p == 49) {
                pen.bg = Color{};
            } else if (p == 38) {
                extended(pen.fg);
            } else if (p == 48) {
                extended(pen.bg);
            } else {
                // Failing here instead of ignoring the code, as a terminal might, shows up a
                // writer that sends a rendition the model cannot check.
                fail("unknown SGR " + std::to_string(p));
            }
        }
    }

    // One character at the cursor. Overwriting half of a wide character
    // blanks its other half, as terminals do.
    void put(std::string_view text, char32_t cp) {
        if (cp < 0x20 || cp == 0x7f) return fail("a control character");
        const auto w = static_cast<unsigned>(char_width(cp));
        if (w == 0) {
            if (last == SIZE_MAX) return fail("a combining mark with nothing to join");
            // The mark joins the cell recorded in `last`, not the one left of the cursor. After a
            // wide character these differ: 日 at column 0 leaves the cursor at 2, and the cell left
            // of it is the empty continuation.
            cells[last].text += text;
            return;
        }
        // The model does not wrap. After the last column is filled, x equals the width, which is
        // fine as long as a move comes before the next character. A wide character in the last
        // column fails as well.
        if (y >= size.rows || x + w > size.columns) return fail("a write past the right edge");
        const std::size_t row = std::size_t{y} * size.columns;
        // The cursor stands on the second half of a wide character, so the first half, one cell to
        // the left, becomes a space.
        if (cells[row + x].is_continuation() && x > 0) cells[row + x - 1].text = " ";
        // The mirror case: the new character covers the first half of a wide one, and the half
        // left over just behind it becomes a space. Its colours stay as they were.
        if (x + w < size.columns && cells[row + x + w].is_continuation()) cells[row + x + w].text = " ";
        cells[row + x] = Cell{std::string(text), pen.fg, pen.bg, pen.modifiers};
        // The second half is an empty cell in the same style, which is how the grid comparison
        // sees a wide character.
        if (w == 2) cells[row + x + 1] = Cell{"", pen.fg, pen.bg, pen.modifiers};
        last = row + x;
        x += w;
    }

    // Rows joined by newlines, with continuations adding nothing. The test compares this with
    // Buffer::to_chars, so the two layouts have to agree.
    std::string chars() const {
        std::string out;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0 && i % size.columns == 0) out += '\n';
            out += cells[i].text;
        }
        return out;
    }
};

using qw::testkit::read_available;  // everything written so far to the other end, without waiting

// A terminal writing into a pipe that the test reads.
struct PipedTerminal {
    int fds[2] = {-1, -1};
    std::optional<Terminal> terminal;

    PipedTerminal() {
        // The read end must not block, because the write end stays open and a read on an empty
        // pipe would wait forever. If anything fails here `terminal` stays empty, so users have to
        // check it before drawing.
        if (::pipe(fds) != 0 || ::fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) return;
        if (auto t = Terminal::open(fds[1])) terminal.emplace(std::move(*t));
    }
    ~PipedTerminal() {
        // The terminal was opened on fds[1], so it goes before that descriptor is closed.
        terminal.reset();
        ::close(fds[0]);
        ::close(fds[1]);
    }

    // Writes `screen` as the next frame and returns the bytes written.
    std::string frame(const Buffer& screen) {
        // The frame takes the screen's own size, so a resized screen reaches the terminal as a
        // change of size. Nothing reads the pipe until end_frame returns, so the bytes of one
        // frame must fit into what the pipe can hold.
        const Rect area = screen.area();
        *terminal->begin_frame_with_size(Size{area.width, area.height}) = screen;
        const Status written = terminal->end_frame();
        EXPECT_TRUE(written) << written.error().message;
        return read_available(fds[0]);
    }
};

// What a fresh terminal shows after drawing `screen` as its first frame.
TerminalModel full_redraw(const Buffer& screen) {
    TerminalModel model;
    model.resize(Size{screen.area().width, screen.area().height});
    PipedTerminal fresh;
    if (!fresh.terminal) {
        // Reported through the model, as a gtest ASSERT cannot be used in a function that returns
        // a value. The caller sees it in `failure`.
        model.fail("no terminal");
        return model;
    }
    model.feed(fresh.frame(screen));
    return model;
}

// Random edits of a screen, from one seed.
struct Editor {
    // Every choice is drawn from this one generator, so a seed named in a failure brings back the
    // same edits with the same standard library. Adding or reordering draws changes what each seed
    // tests.
    std::mt19937 random;

    // A number from 0 to n - 1. `n` must be at least 1, since 0 would wrap around to the largest
    // unsigned value.
    unsigned below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random); }

    // No colour at all is different from Color{}, which is a colour value, the default one. The
    // other cases cover each form the model reads: indexes 0 to 7, 8 to 15, 16 to 255, and direct
    // RGB.
    std::optional<Color> color() {
        switch (below(6)) {
        case 0: return std::nullopt;
        case 1: return Color{};
        case 2: return Color::palette(static_cast<std::uint8_t>(below(8)));
        case 3: return Color::palette(static_cast<std::uint8_t>(8 + below(8)));
        case 4: return Color::palette(static_cast<std::uint8_t>(16 + below(240)));
        default:
            return Color::rgb(static_cast<std::uint8_t>(below(256)), static_cast<std::uint8_t>(below(256)),
                              static_cast<std::uint8_t>(below(256)));
        }
    }

    Style style() {
        Style s;
        s.fg = color();
        s.bg = color();
        // Values 0 to 3 mix the two lowest modifier bits. The model knows just bold and underline,
        // so a wider range would need new codes in sgr.
        s.add_modifiers = static_cast<std::uint8_t>(below(4));
        return s;
    }

    std::string text() {
        // Narrow and wide characters, a precomposed and a combining accent.
        static const char* const PIECES[] = {"a", "Z", "7", " ", "-", "日", "本", "😀", "é", "e\u0301", "€", "╭"};
        std::string out;
        for (unsigned n = 1 + below(6); n > 0; --n) out += PIECES[below(std::size(PIECES))];
        return out;
    }

    void edit(Buffer& screen) {
        const Rect area = screen.area();
        // Reaches past the screen on purpose: with a width of 7, x runs from 0 to 8, and y may
        // equal the height. Edits that start outside or run over an edge are thus part of the
        // test.
        const auto x = static_cast<std::uint16_t>(below(area.width + 2u));
        const auto y = static_cast<std::uint16_t>(below(area.height + 1u));
        switch (below(8)) {
        case 0:
            screen.set_style(Rect{x, y, static_cast<std::uint16_t>(below(area.width + 1u)),
                                  static_cast<std::uint16_t>(below(area.height + 1u))},
                             style());
            break;
        case 1: screen.set_string(x, y, text(), style(), static_cast<std::uint16_t>(below(4))); break;
        default: screen.set_string(x, y, text(), style()); break;
        }
    }
};

// Frame after frame of random edits: the bytes written for each frame, on top
// of what the terminal showed before, leave the same grid as a full redraw of
// that frame, and the full redraw shows every cell of the frame.
TEST(FrameDiff, ReplayedChangesMatchAFullRedraw) {
    // One column has no room for a wide character and two have room for exactly one, so the edge
    // cases come up often.
    const Size SIZES[] = {{1, 1}, {2, 1}, {7, 3}, {20, 6}, {40, 12}};
    for (unsigned seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Editor editor{std::mt19937(seed)};
        // Lives through all frames of a seed, as does `shown`: the terminal writes against its
        // previous frame, and the model must still hold what that frame left.
        PipedTerminal piped;
        ASSERT_TRUE(piped.terminal);
        TerminalModel shown;
        Buffer screen;
        for (int frame = 0; frame < 40; ++frame) {
            if (frame == 0 || editor.below(12) == 0) {
                const Size size = SIZES[editor.below(std::size(SIZES))];
                // Checked before the screen is resized, while its area is still the old one. If
                // the same size is drawn again the model must keep its contents, because the
                // terminal sees no change of size and need not repaint.
                if (size != Size{screen.area().width, screen.area().height}) shown.resize(size);
                screen.resize(Rect{0, 0, size.columns, size.rows});
            }
            if (editor.below(20) == 0) screen.reset();
            // Every fifth frame gets up to 39 edits and the others up to 5. None at all is
            // possible too, which covers a frame without changes.
            for (unsigned edits = editor.below(frame % 5 == 0 ? 40 : 6); edits > 0; --edits) editor.edit(screen);

            shown.feed(piped.frame(screen));
            const TerminalModel redrawn = full_redraw(screen);
            // Failures are checked first, since a model that stopped reading halfway holds a grid
            // not worth comparing.
            ASSERT_EQ(shown.failure, "") << "frame " << frame;
            ASSERT_EQ(redrawn.failure, "") << "frame " << frame;
            ASSERT_EQ(shown.chars(), redrawn.chars()) << "frame " << frame;
            ASSERT_TRUE(shown.cells == redrawn.cells) << "frame " << frame << ": the styles differ";
            // The two models could agree and both be wrong, so the full redraw is also held
            // against the screen itself, first its text and then each cell's style.
            ASSERT_EQ(redrawn.chars(), screen.to_chars()) << "frame " << frame;
            for (std::size_t i = 0; i < screen.cells().size(); ++i) {
                const Cell& want = screen.cells()[i];
                if (want.is_continuation()) continue;  // drawn in its wide character's style
                ASSERT_EQ(redrawn.cells[i], want) << "frame " << frame << ", cell " << i;
            }
        }
    }
}

}  // namespace
