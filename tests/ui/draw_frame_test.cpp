// draw_frame on a real pseudo-terminal: what it writes, what it leaves out
// when nothing changed, and how its two kinds of failure come back.
#include "ui.hpp"

#include <gtest/gtest.h>

#include "testkit/process.hpp"

#include <cerrno>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

namespace qw::ui {
namespace {

using qw::testkit::read_available;  // everything written so far to the other end, without waiting

constexpr std::string_view VERSION_TEXT = "0.9.175 (0123abcd)";

struct PseudoTerminal : ::testing::Test {
    int master = -1, slave = -1;

    void SetUp() override {
        winsize ws{};
        ws.ws_col = 100;
        ws.ws_row = 20;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
        ASSERT_EQ(::fcntl(master, F_SETFL, O_NONBLOCK), 0);
    }
    void TearDown() override {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
};

TEST_F(PseudoTerminal, DrawsTheStateAndThenOnlyWhatChanged) {
    SharedState shared = make_shared_state(50);
    {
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
    EXPECT_EQ(terminal->bytes_written(), before);

    ASSERT_TRUE(set_connected(shared, true).ok());
    ASSERT_TRUE(draw_frame(*terminal, shared, VERSION_TEXT));
    const std::string second = read_available(master);
    EXPECT_NE(second.find("32m●"), std::string::npos) << "the dot turns green";
    EXPECT_LT(second.size(), first.size() / 4) << "only the status line's changed cells";
}

TEST_F(PseudoTerminal, BrokenStateIsNotATerminalError) {
    SharedState shared = make_shared_state(50);
    shared->poisoned = true;  // as left by a holder that failed
    auto terminal = term::Terminal::open(slave);
    ASSERT_TRUE(terminal);
    const FrameStatus status = draw_frame(*terminal, shared, VERSION_TEXT);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind, FrameError::Kind::BrokenState);
    EXPECT_FALSE(status.error().message.empty());
    EXPECT_EQ(terminal->bytes_written(), 0u) << "nothing is written from a broken state";
    EXPECT_TRUE(shared->mutex.try_lock()) << "the lock is released";
    shared->mutex.unlock();
}

TEST(DrawFrame, TerminalFailureIsATerminalError) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        auto terminal = term::Terminal::open(fds[1]);  // a pipe has no size to sync with
        ASSERT_TRUE(terminal);
        const FrameStatus status = draw_frame(*terminal, make_shared_state(50), VERSION_TEXT);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().kind, FrameError::Kind::Terminal);
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace qw::ui
