// The waker across threads, with the real wake-up and the real wait: a child
// process waits for events on a pseudo-terminal while its own threads wake it,
// and the test plays the terminal from the master side.
#include "term.hpp"

#include <gtest/gtest.h>

#include "testkit/process.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace term;
using namespace std::chrono_literals;

namespace {

using qw::testkit::child_fail;
using qw::testkit::child_say;

// Long enough never to run out on a loaded machine: a wait that should end
// early and does not is seen by its result, Timeout, not by a clock.
constexpr auto LONG = 10s;

void expect_end(const Waker& waker, std::chrono::milliseconds timeout, PollEnd expected, const char* step) {
    Result<PollEnd> end = poll_event(timeout, waker);
    if (!end || *end != expected) child_fail(step);
}

[[noreturn]] void run_child() {
    if (!enable_raw_mode()) child_fail("raw on");
    Result<Waker> opened = Waker::open();
    if (!opened) child_fail("open");
    const Waker waker = *opened;

    // Nothing pending: the wait runs out.
    expect_end(waker, 0ms, PollEnd::Timeout, "no wake");
    expect_end(waker, 20ms, PollEnd::Timeout, "no wake, a short wait");

    // A wake before the wait ends the next wait, once.
    waker.wake();
    expect_end(waker, LONG, PollEnd::Woken, "wake before the wait");
    expect_end(waker, 0ms, PollEnd::Timeout, "the wake is used up");

    // Many wakes from several threads while nobody waits: one return.
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&waker] {
                for (int i = 0; i < 1000; ++i) waker.wake();
            });
        }
        for (std::thread& thread : threads) thread.join();
    }
    expect_end(waker, LONG, PollEnd::Woken, "many wakes");
    expect_end(waker, 0ms, PollEnd::Timeout, "many wakes, one return");

    // A wake during the wait, from a copy on another thread, ends it.
    {
        std::thread later([copy = waker] {
            std::this_thread::sleep_for(50ms);
            copy.wake();
        });
        expect_end(waker, LONG, PollEnd::Woken, "wake during the wait");
        later.join();
        expect_end(waker, 0ms, PollEnd::Timeout, "the wake during the wait is used up");
    }

    // The wait without the waker neither ends for a wake nor uses it up.
    waker.wake();
    Result<bool> plain = poll_event(0ms);
    if (!plain || *plain) child_fail("the plain wait ignores the wake");
    expect_end(waker, 0ms, PollEnd::Woken, "the wake stays for a wait with the waker");

    // A key and a wake ready together: the key first, the wake after.
    waker.wake();
    child_say("SEND-KEY\r\n");
    pollfd input{0, POLLIN, 0};
    if (::poll(&input, 1, 10000) != 1) child_fail("the key arrives");
    expect_end(waker, LONG, PollEnd::Event, "the key before the wake");
    Result<Event> key = read_event();
    if (!key || !std::holds_alternative<KeyEvent>(*key) || std::get<KeyEvent>(*key).ch != U'x') child_fail("the key");
    expect_end(waker, 0ms, PollEnd::Woken, "the wake after the key");
    expect_end(waker, 0ms, PollEnd::Timeout, "nothing after the key and the wake");

    // No wake is lost: a producer publishes a count and wakes after each
    // step; whatever the interleaving, a wait returns after the last step.
    {
        constexpr int steps = 200000;
        std::atomic<int> published{0};
        std::thread producer([&] {
            for (int i = 1; i <= steps; ++i) {
                published.store(i);
                waker.wake();
            }
        });
        int seen = 0;
        while (seen < steps) {
            expect_end(waker, LONG, PollEnd::Woken, "a wake after the last change");
            seen = published.load();
        }
        producer.join();
    }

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
