// draw_frame on a real pseudo-terminal: what it writes, what it leaves out
// when nothing changed, and how its two kinds of failure come back.
#include "ui.hpp"

#include <gtest/gtest.h>

#include "pseudo_terminal.hpp"
#include "testkit/process.hpp"

#include <cerrno>
#include <functional>

#include <unistd.h>

namespace qw::ui {
namespace {

using namespace std::chrono_literals;

using qw::testkit::read_available;  // everything written so far to the other end, without waiting

// Draws frames into the slave side of a pseudo-terminal and reads at the master side what arrived.
// Each test changes the shared state, calls draw_frame and then checks the text that came through
// or the terminal's own count of bytes written. Reading the master after a draw also empties it,
// so the next read holds only later output. Passing a FrameMemo lets draw_frame skip a frame equal
// to the last. The last two tests check that a broken state and a failing terminal come back as
// different error kinds.
constexpr std::string_view VERSION_TEXT = "0.9.175 (0123abcd)";

using qw::test::PseudoTerminal;

TEST_F(PseudoTerminal, DrawsTheStateAndThenOnlyWhatChanged) {
    SharedState shared = make_shared_state(50);
    {
        // The guard lives in its own block, because draw_frame needs the same lock and must find
        // it free.
        auto guard = lock_state(shared);
        ASSERT_TRUE(guard);
        SymbolRow row;
        row.sym = "AAPL";
        row.last = 189.25;
        row.chg = 1.34;
        row.vol = 52'345'678;
        (*guard)->symbols.put(row);
    }
    auto terminal = term::Terminal::open(slave);
    ASSERT_TRUE(terminal);

    ASSERT_TRUE(draw_frame(*terminal, shared, VERSION_TEXT));
    const std::string first = read_available(master);
    for (std::string_view piece :
         {"kestrune", "Scanner", "Disconnected", "[1:Volume]", " AAPL ", "189.25", "+1.3%", "52.3M", ":quit", "1/1"})
        EXPECT_NE(first.find(piece), std::string::npos) << piece;
    EXPECT_NE(first.find(std::string(" v") + std::string(VERSION_TEXT) + " "), std::string::npos);

    // Nothing changed: nothing written.
    const std::uint64_t before = terminal->bytes_written();
    ASSERT_TRUE(draw_frame(*terminal, shared, VERSION_TEXT));
    // The byte count shows that nothing was sent, without relying on what the other end has
    // received.
    EXPECT_EQ(terminal->bytes_written(), before);

    ASSERT_TRUE(set_connected(shared, true).ok());
    ASSERT_TRUE(draw_frame(*terminal, shared, VERSION_TEXT));
    const std::string second = read_available(master);
    // 32m ends the escape sequence for a green foreground, so the dot must follow it directly.
    EXPECT_NE(second.find("32m●"), std::string::npos) << "the dot turns green";
    EXPECT_LT(second.size(), first.size() / 4) << "only the status line's changed cells";
}

// With the memo, a frame equal to the last one is skipped; every change of
// what the screen shows must still reach it.
TEST_F(PseudoTerminal, WithTheMemoEveryChangeIsDrawnAndNothingElse) {
    SharedState shared = make_shared_state(50);
    std::string rows;
    // Thirty rows give the scroll step something to move past; each row but the first is preceded
    // by a comma to keep the JSON valid.
    for (int i = 0; i < 30; ++i)
        rows += std::string(i ? "," : "") + R"({"sym":"S)" + std::to_string(i) + R"(","last":1,"vol":)" +
            std::to_string(i) + R"(,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1})";
    ASSERT_TRUE(apply_feed_message(shared, R"({"type":"snapshot","symbols":[)" + rows + "]}").ok());
    auto terminal = term::Terminal::open(slave);
    ASSERT_TRUE(terminal);
    FrameMemo memo;
    ASSERT_TRUE(draw_frame(*terminal, shared, VERSION_TEXT, memo));
    // The first frame's output is thrown away. Emptying the master after the draws also keeps the
    // pseudo-terminal's buffer from filling up, which could block a later write.
    read_available(master);

    // Holds the lock only for the edit and releases it on return, before the next draw.
    const auto change = [&](auto&& edit) {
        auto guard = lock_state(shared);
        edit(**guard);
    };
    struct Step {
        const char* what;
        // An ASSERT inside a step returns from that lambda only, so the loop below still draws and
        // checks the step.
        std::function<void()> act;
    };
    // The steps build on each other and nothing is reset. The update touches S12, and the
    // after-hours row is S1, because the search "s1" is still set and other symbols would be
    // filtered out. The after-hours step switches the tab and draws once itself, so that the
    // arriving list is the only change left to measure.
    const Step steps[] = {
        {"connected", [&] { ASSERT_TRUE(set_connected(shared, true).ok()); }},
        {"tab", [&] { change([](AppState& s) { s.tab = 7; }); }},
        {"scroll", [&] { change([](AppState& s) { s.scroll = 3; }); }},
        {"search mode", [&] { change([](AppState& s) { s.search_mode = true; }); }},
        {"search", [&] { change([](AppState& s) { s.search = "s1"; }); }},
        {"update",
         [&] {
             ASSERT_TRUE(apply_feed_message(shared,
                                            R"({"type":"update","symbols":[{"sym":"S12","last":2,"vol":5,)"
                                            R"("hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1}]})")
                             .ok());
         }},
        {"after-hours list",
         [&] {
             change([](AppState& s) { s.tab = AH_TAB; });
             ASSERT_TRUE(draw_frame(*terminal, shared, VERSION_TEXT, memo));
             read_available(master);
             ASSERT_TRUE(apply_feed_message(shared,
                                            R"({"type":"afterhours","symbols":[{"sym":"S1","last":1,)"
                                            R"("prev":1,"chg":1,"vol":1,"dvol":1}]})")
                             .ok());
         }},
        {"colours off", [&] { terminal->set_color_depth(term::ColorDepth::None); }},
    };
    for (const Step& step : steps) {
        step.act();
        // Taken after act, since a step may draw on its own and those bytes must not count.
        const std::uint64_t before = terminal->bytes_written();
        ASSERT_TRUE(draw_frame(*terminal, shared, VERSION_TEXT, memo));
        EXPECT_GT(terminal->bytes_written(), before) << step.what << " is drawn";
        read_available(master);
        const std::uint64_t after = terminal->bytes_written();
        // The second draw checks that the memo has taken in the new frame; a change it failed to
        // record would be written again here.
        ASSERT_TRUE(draw_frame(*terminal, shared, VERSION_TEXT, memo));
        EXPECT_EQ(terminal->bytes_written(), after) << "nothing after " << step.what;
    }

    // A new size: the whole screen again.
    winsize ws{};
    ws.ws_col = 90;
    ws.ws_row = 20;
    // Setting the size on the master changes what the slave side reports as well.
    ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &ws), 0);
    const std::uint64_t before = terminal->bytes_written();
    ASSERT_TRUE(draw_frame(*terminal, shared, VERSION_TEXT, memo));
    // The bound is 900 bytes, half of the 1800 cells of a 90 by 20 screen, which a patch of a few
    // cells would not reach.
    EXPECT_GT(terminal->bytes_written(), before + 90 * 10) << "a resize redraws the screen";
}

// The theme and the colour depth are part of what the memo compares: a new
// one draws the frame again, and the light stripe reaches the terminal.
TEST_F(PseudoTerminal, ANewThemeOrColourDepthIsDrawnWithTheMemo) {
    SharedState shared = make_shared_state(50);
    std::string rows;
    for (int i = 0; i < 4; ++i)
        rows += std::string(i ? "," : "") + R"({"sym":"S)" + std::to_string(i) + R"(","last":1,"chg":1,"vol":)" +
            std::to_string(i) + R"(,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1})";
    ASSERT_TRUE(apply_feed_message(shared, R"({"type":"snapshot","symbols":[)" + rows + "]}").ok());
    auto terminal = term::Terminal::open(slave);
    ASSERT_TRUE(terminal);
    FrameMemo memo;
    // The two inputs differ in the theme alone, so only the theme can make the memo draw again.
    FrameInputs dark, light;
    dark.theme = DARK_THEME;
    light.theme = LIGHT_THEME;
    ASSERT_TRUE(draw_frame(*terminal, shared, VERSION_TEXT, memo, dark));
    // 48;2 followed by red, green and blue sets a 24-bit background; these numbers are the dark
    // theme's row stripe.
    EXPECT_NE(read_available(master).find("48;2;20;20;28m"), std::string::npos);

    ASSERT_TRUE(draw_frame(*terminal, shared, VERSION_TEXT, memo, light));
    EXPECT_NE(read_available(master).find("48;2;232;232;236m"), std::string::npos) << "the light stripe";
    ASSERT_TRUE(draw_frame(*terminal, shared, VERSION_TEXT, memo, light));
    EXPECT_EQ(read_available(master), "");

    // The depth belongs to the terminal, not to the state or the inputs, and must still defeat the
    // memo. At this depth a background is 48;5 and a palette number.
    terminal->set_color_depth(term::ColorDepth::Indexed256);
    ASSERT_TRUE(draw_frame(*terminal, shared, VERSION_TEXT, memo, light));
    const std::string indexed = read_available(master);
    EXPECT_NE(indexed.find("48;5;254m"), std::string::npos) << "the light stripe at 256 colours";
    // "8;2;" is the common part of 38;2; and 48;2;, so one search covers foreground and
    // background.
    EXPECT_EQ(indexed.find("8;2;"), std::string::npos) << "no 24-bit colour at 256";
    ASSERT_TRUE(draw_frame(*terminal, shared, VERSION_TEXT, memo, light));
    EXPECT_EQ(read_available(master), "");
}

TEST_F(PseudoTerminal, BrokenStateIsNotATerminalError) {
    SharedState shared = make_shared_state(50);
    // Set directly, which gives the state a failed holder leaves without needing a second thread.
    shared->poisoned = true;  // as left by a holder that failed
    auto terminal = term::Terminal::open(slave);
    ASSERT_TRUE(terminal);
    const Status status = draw_frame(*terminal, shared, VERSION_TEXT);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind, ErrorKind::broken_state);
    EXPECT_FALSE(status.error().message.empty());
    EXPECT_EQ(terminal->bytes_written(), 0u) << "nothing is written from a broken state";
    // A successful try_lock takes the mutex, so the next line has to give it back.
    EXPECT_TRUE(shared->mutex.try_lock()) << "the lock is released";
    shared->mutex.unlock();
}

TEST(DrawFrame, TerminalFailureIsATerminalError) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        // Opening succeeds on the pipe, so the error checked below comes from draw_frame. The
        // inner block ends the terminal's life before its descriptor is closed.
        auto terminal = term::Terminal::open(fds[1]);  // a pipe has no size to sync with
        ASSERT_TRUE(terminal);
        const Status status = draw_frame(*terminal, make_shared_state(50), VERSION_TEXT);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().kind, ErrorKind::terminal_failed);
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace qw::ui
