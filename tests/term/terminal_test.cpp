// What the double-buffered terminal writes: captured from a pipe, and from a
// pseudo-terminal for the size handling.
#include "term.hpp"

#include <gtest/gtest.h>

#include "pipe_terminal.hpp"
#include "testkit/process.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using namespace term;

namespace {

using qw::testkit::read_available;  // everything written so far to the other end, without waiting

// Six columns by two rows, enough to leave blank cells beside the text in both rows.
const Size SMALL{6, 2};

// Row 0 holds `ab` in columns 1 and 2; row 1 holds the wide character in columns 0 and 1, then `x`
// in column 2. Positions count from zero here and from one in the escapes, so column 1, row 0 is
// written as `\x1b[1;2H`.
void scene(Buffer& b) {
    b.set_string(1, 0, "ab", Style{}.foreground(colors::Green));
    b.set_string(0, 1, "日x", Style{}.background(Color::rgb(20, 20, 28)).bold());
}

}  // namespace

TEST_F(PipeTerminal, FirstFrameClearsHidesCursorAndDrawsInOneSynchronizedUpdate) {
    // Cells left blank aren't written, as the clear already made them so. The second style starts
    // with `1;39` and no `0`: only differences from the green text are sent, and 39 takes the
    // green back.
    EXPECT_EQ(frame(SMALL, scene),
              "\x1b[?2026h\x1b[?25l\x1b[0m\x1b[2J"
              "\x1b[1;2H\x1b[0;32mab"
              "\x1b[2;1H\x1b[1;39;48;2;20;20;28m日x"  // the wide character moves the cursor two cells
              "\x1b[0m\x1b[?2026l");
}

TEST_F(PipeTerminal, UnchangedFrameWritesNothing) {
    frame(SMALL, scene);
    // The counter is compared as well as the pipe, so an unchanged frame may not send even the
    // synchronized update markers.
    const auto before = terminal->bytes_written();
    EXPECT_EQ(frame(SMALL, scene), "");
    EXPECT_EQ(terminal->bytes_written(), before);
}

TEST_F(PipeTerminal, ChangedCellsOnly) {
    frame(SMALL, scene);
    // One cell.
    EXPECT_EQ(frame(SMALL,
                    [](Buffer& b) {
                        scene(b);
                        // Column 4, row 1 becomes `2;5H`. The frame ends in the default style, so
                        // no closing reset follows.
                        b.set_string(4, 1, "Z", Style{});
                    }),
              "\x1b[?2026h\x1b[2;5H\x1b[0mZ\x1b[?2026l");
    // Back again, plus a style change on an unchanged character, on the same row:
    // one move, then only the attributes that differ.
    EXPECT_EQ(frame(SMALL,
                    [](Buffer& b) {
                        // Each frame is drawn whole from blank. `Z` isn't drawn again, so its cell
                        // must be overwritten with a space at `2;5H`.
                        scene(b);
                        // Covers just the `b`, so the move goes to column 3 and skips the
                        // unchanged `a`. The new `c` is right beside it and needs no move of its
                        // own.
                        b.set_style(Rect{2, 0, 1, 1}, Style{}.underline());
                        b.set_string(3, 0, "c", Style{}.foreground(colors::Green).underline());
                    }),
              "\x1b[?2026h\x1b[1;3H\x1b[0;4;32mbc\x1b[2;5H\x1b[24;39m \x1b[?2026l");
    // A wide character replaced by two narrow ones (keeping the styles under them).
    EXPECT_EQ(frame(SMALL,
                    [](Buffer& b) {
                        scene(b);
                        // `p` and `q` land on the two halves of the wide character. An empty
                        // `Style{}` leaves what the scene set there, so both are written bold on
                        // its background. The `x` after them is unchanged and not sent.
                        b.set_string(0, 1, "p", Style{});
                        b.set_string(1, 1, "q", Style{});
                    }),
              "\x1b[?2026h\x1b[1;3H\x1b[0;32mb\x1b[39m \x1b[2;1H\x1b[1;48;2;20;20;28mpq\x1b[0m\x1b[?2026l");
}

TEST_F(PipeTerminal, ResizeClearsAndRedraws) {
    frame(SMALL, scene);
    // The clear is sent again but the cursor escape isn't: the first frame already hid it.
    const std::string out = frame(Size{4, 1}, [](Buffer& b) { b.set_string(0, 0, "ab", Style{}); });
    EXPECT_EQ(out, "\x1b[?2026h\x1b[0m\x1b[2J\x1b[1;1H\x1b[0mab\x1b[?2026l");
    // A blank frame after a resize still clears.
    EXPECT_EQ(frame(Size{3, 1}, [](Buffer&) {}), "\x1b[?2026h\x1b[0m\x1b[2J\x1b[?2026l");
}

TEST_F(PipeTerminal, PaletteColours) {
    const std::string out = frame(Size{4, 1}, [](Buffer& b) {
        // Dark gray uses the bright foreground range, 90, and cyan the normal background range,
        // 46.
        b.set_string(0, 0, "a", Style{}.foreground(colors::DarkGray).background(colors::Cyan));
        b.set_string(1, 0, "b", Style{}.foreground(colors::Black).background(colors::White));
        // Sets no background, so the white one of the cell before has to be taken back with 49.
        b.set_string(2, 0, "c", Style{}.foreground(colors::Red));
    });
    EXPECT_NE(out.find("\x1b[0;90;46ma\x1b[30;107mb\x1b[31;49mc\x1b[0m"), std::string::npos) << out;
}

// Without colours the same scene keeps its characters, bold included, and
// a change of colour alone writes nothing.
TEST_F(PipeTerminal, WithoutColoursOnlyBoldAndUnderlineAreWritten) {
    // Set before the first frame, so no colour code is ever sent in this test.
    terminal->set_color_depth(ColorDepth::None);
    EXPECT_EQ(frame(SMALL, scene),
              "\x1b[?2026h\x1b[?25l\x1b[0m\x1b[2J"
              "\x1b[1;2H\x1b[0mab"
              "\x1b[2;1H\x1b[1m日x"
              "\x1b[0m\x1b[?2026l");
    EXPECT_EQ(frame(SMALL,
                    [](Buffer& b) {
                        scene(b);
                        // Recolours all twelve cells. The bold of row 1 stays, since this style
                        // doesn't mention it, and nothing visible differs.
                        b.set_style(Rect{0, 0, 6, 2}, Style{}.foreground(colors::Red).background(colors::Cyan));
                    }),
              "");
    EXPECT_EQ(frame(SMALL,
                    [](Buffer& b) {
                        scene(b);
                        b.set_string(0, 0, "u", Style{}.foreground(colors::Red).underline());
                    }),
              "\x1b[?2026h\x1b[1;1H\x1b[0;4mu\x1b[0m\x1b[?2026l");
}

TEST_F(PipeTerminal, ReleaseShowsTheCursorOnlyIfItHidIt) {
    frame(SMALL, scene);
    // Destroying the terminal sends the escape but leaves the descriptor open: the same one is
    // opened again below.
    terminal.reset();
    EXPECT_EQ(read_available(fds[0]), "\x1b[?25h");

    auto t = Terminal::open(fds[1]);
    ASSERT_TRUE(t);
    t->begin_frame_with_size(SMALL);
    ASSERT_TRUE(t->end_frame());
    // The cursor is visible again from here, so destruction has nothing left to undo.
    ASSERT_TRUE(t->show_cursor());
    // Empties the pipe, so that the last check sees only what destruction writes.
    read_available(fds[0]);
    { Terminal gone = std::move(*t); }
    EXPECT_EQ(read_available(fds[0]), "");
}

TEST(Terminal, WriteErrorsCarryTheSystemMessage) {
    // A valid descriptor that can't be written to: opening a terminal on it works, and the first
    // write fails with EBADF.
    int read_only = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(read_only, 0);
    {
        auto t = Terminal::open(read_only);
        ASSERT_TRUE(t);
        t->begin_frame_with_size(Size{2, 1});
        Status s = t->end_frame();
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message, std::strerror(EBADF));
    }
    ::close(read_only);
    // The number no longer names an open file, so this time opening itself must fail.
    auto closed = Terminal::open(read_only);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message, std::strerror(EBADF));
}

TEST(Terminal, TellsATerminalFromOtherDescriptors) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A character device like a terminal, yet not one, so the file type alone can't decide.
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_TRUE(is_terminal(slave));
    EXPECT_FALSE(is_terminal(fds[0]));
    EXPECT_FALSE(is_terminal(fds[1]));
    EXPECT_FALSE(is_terminal(null));
    for (int fd : {master, slave, fds[0], fds[1], null}) ::close(fd);
    EXPECT_FALSE(is_terminal(null));  // closed
}

TEST(Terminal, FollowsThePseudoTerminalSize) {
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_col = 20;
    ws.ws_row = 5;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    // Lets the test read what has been written without blocking once the master side is empty.
    ASSERT_EQ(::fcntl(master, F_SETFL, O_NONBLOCK), 0);
    {
        auto t = Terminal::open(slave);
        ASSERT_TRUE(t);
        // Takes the size from the descriptor, unlike `begin_frame_with_size()` in the pipe tests.
        auto buf = t->begin_frame();
        ASSERT_TRUE(buf);
        EXPECT_EQ((*buf)->area(), (Rect{0, 0, 20, 5}));
        (*buf)->set_string(0, 0, "x", Style{});
        ASSERT_TRUE(t->end_frame());
        // The alternate screen starts blank: no clear for the first frame.
        EXPECT_EQ(read_available(master).find("\x1b[2J"), std::string::npos);

        // Only the width changes; `begin_frame()` has to notice it by itself, as the test passes
        // no size or resize event.
        ws.ws_col = 30;
        ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &ws), 0);
        buf = t->begin_frame();
        ASSERT_TRUE(buf);
        EXPECT_EQ((*buf)->area(), (Rect{0, 0, 30, 5}));
        (*buf)->set_string(0, 0, "x", Style{});
        ASSERT_TRUE(t->end_frame());
        // Read once and kept, because reading uses the output up and two checks need it. The `x`
        // is the same as in the frame before, but the clear wiped it, so it must be sent again.
        const std::string out = read_available(master);
        EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
        EXPECT_NE(out.find("\x1b[1;1H\x1b[0mx"), std::string::npos) << "redrawn after the clear";
    }
    ::close(slave);
    ::close(master);
}
