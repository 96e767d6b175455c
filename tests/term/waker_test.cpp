// The waker across threads, with the real wake-up and the real wait: a child
// process waits for events on a pseudo-terminal while its own threads wake it
// (waker_steps.hpp), and the test plays the terminal from the master side.
#include "term.hpp"

#include <gtest/gtest.h>

#include "testkit/process.hpp"
#include "waker_steps.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace term;
using namespace std::chrono_literals;

namespace {

using qw::testkit::child_fail;
using qw::testkit::child_say;

[[noreturn]] void run_child() {
    if (!enable_raw_mode()) child_fail("raw on");
    Result<Waker> opened = Waker::open();
    if (!opened) child_fail("open");
    const char* failed = waker_steps::run(*opened, [] {
        child_say("SEND-KEY\r\n");
        pollfd input{0, POLLIN, 0};
        return ::poll(&input, 1, 10000) == 1;
    });
    if (failed != nullptr) child_fail(failed);
    if (!disable_raw_mode()) child_fail("raw off");
    child_say("DONE\r\n");
    ::_exit(0);
}

using qw::testkit::read_until;

}  // namespace

TEST(Waker, EndsTheEventWaitAcrossThreads) {
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 24;
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, &ws);
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) run_child();

    std::string seen;
    ASSERT_TRUE(read_until(master, seen, "SEND-KEY", 30s)) << seen;
    ASSERT_EQ(::write(master, "x", 1), 1);
    ASSERT_TRUE(read_until(master, seen, "DONE", 60s)) << seen;

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    ::close(master);
}
