// The terminal session on a real pseudo-terminal: a child process runs the
// session on it while the test plays the terminal from the master side.
#include "term.hpp"

#include <gtest/gtest.h>

#include "testkit/process.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace term;
using namespace std::chrono_literals;

namespace {

using qw::testkit::child_fail;
using qw::testkit::child_say;

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
        std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

template <class T>
T expect_event(const char* step) {
    auto e = read_event();
    if (!e || !std::holds_alternative<T>(*e)) child_fail(step);
    return std::get<T>(*e);
}

[[noreturn]] void run_session() {
    termios before{}, now{};
    if (::tcgetattr(0, &before) != 0) child_fail("tcgetattr");
    if (!enable_raw_mode()) child_fail("raw on");
    if (::tcgetattr(0, &now) != 0) child_fail("tcgetattr raw");
    if ((now.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) || (now.c_iflag & (ICRNL | IXON)) || (now.c_oflag & OPOST))
        child_fail("raw settings");
    if (!enter_alternate_screen_and_capture_mouse()) child_fail("screen on");
    child_say("READY\r\n");

    KeyEvent up = expect_event<KeyEvent>("key up");
    if (up.name != KeyName::Up || up.modifiers != 0) child_fail("up");
    KeyEvent ctrl_c = expect_event<KeyEvent>("ctrl-c");  // raw mode: a key, not a signal
    if (ctrl_c.ch != U'c' || ctrl_c.modifiers != Control) child_fail("ctrl-c value");
    KeyEvent esc = expect_event<KeyEvent>("lone esc");
    if (esc.name != KeyName::Esc) child_fail("esc value");
    auto poll = poll_event(0ms);
    if (!poll || *poll) child_fail("nothing more yet");
    child_say("RESIZE\r\n");
    ResizeEvent resized = expect_event<ResizeEvent>("resize");
    if (resized.columns != 100 || resized.rows != 40) child_fail("resize value");
    auto size = terminal_size();
    if (!size || size->columns != 100 || size->rows != 40) child_fail("terminal size");

    if (!leave_alternate_screen_and_release_mouse()) child_fail("screen off");
    if (!disable_raw_mode()) child_fail("raw off");
    if (::tcgetattr(0, &now) != 0 || !same_settings(before, now)) child_fail("settings restored");

    // The best-effort restore for exit paths gives back the same settings.
    if (!enable_raw_mode()) child_fail("raw on again");
    restore_terminal_best_effort();
    if (::tcgetattr(0, &now) != 0 || !same_settings(before, now)) child_fail("settings restored best effort");
    child_say("DONE\r\n");
    ::_exit(0);
}

// Parent side: reads the child's output until a marker shows up.
using qw::testkit::read_until;

void send(int master, std::string_view bytes) {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

}  // namespace

TEST(Session, RawModeScreenAndEventsOnAPseudoTerminal) {
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 24;
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, &ws);
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) run_session();

    std::string seen;
    ASSERT_TRUE(read_until(master, seen, "READY", 5s)) << seen;
    EXPECT_NE(seen.find("\x1b[?1049h\x1b[?1000h\x1b[?1002h\x1b[?1006h"), std::string::npos);
    // The Up key, Control+C and a lone ESC, in separate writes as a typist sends them.
    send(master, "\x1b[A");
    send(master, "\x03");
    send(master, "\x1b");
    ASSERT_TRUE(read_until(master, seen, "RESIZE", 5s)) << seen;
    ws.ws_col = 100;
    ws.ws_row = 40;
    ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &ws), 0);  // the child gets SIGWINCH
    ASSERT_TRUE(read_until(master, seen, "DONE", 5s)) << seen;
    EXPECT_NE(seen.find("\x1b[?1049l\x1b[?1006l\x1b[?1002l\x1b[?1000l"), std::string::npos);
    EXPECT_NE(seen.find("\x1b[?25h"), std::string::npos);  // the best-effort restore shows the cursor

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    ::close(master);
}
