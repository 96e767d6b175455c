// The waker's checks, with the real wake-up and the real wait, for a program
// whose standard input is a terminal in raw mode: a child on a pseudo-terminal
// (waker_test.cpp) or a Windows console (waker_console.cpp, run under Wine).
#pragma once

#include "term.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <variant>
#include <vector>

namespace waker_steps {

using namespace std::chrono_literals;
using term::PollEnd;
using term::Waker;

// Long enough never to run out on a loaded machine: a wait that should end
// early and does not is seen by its result, Timeout, not by a clock.
constexpr auto LONG = std::chrono::milliseconds(10s);

// Runs every check; gives the first step that failed, or nullptr.
// `send_key` makes the key `x` ready on the terminal's input and says
// whether it is there.
inline const char* run(const Waker& waker, const std::function<bool()>& send_key) {
    auto ends = [&](std::chrono::milliseconds timeout, PollEnd expected) {
        term::Result<PollEnd> end = term::poll_event(timeout, waker);
        return end && *end == expected;
    };

    // Nothing pending: the wait runs out.
    if (!ends(0ms, PollEnd::Timeout)) return "no wake";
    if (!ends(20ms, PollEnd::Timeout)) return "no wake, a short wait";

    // A wake before the wait ends the next wait, once.
    waker.wake();
    if (!ends(LONG, PollEnd::Woken)) return "wake before the wait";
    if (!ends(0ms, PollEnd::Timeout)) return "the wake is used up";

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
    if (!ends(LONG, PollEnd::Woken)) return "many wakes";
    if (!ends(0ms, PollEnd::Timeout)) return "many wakes, one return";

    // A wake during the wait, from a copy on another thread, ends it.
    {
        std::thread later([copy = waker] {
            std::this_thread::sleep_for(50ms);
            copy.wake();
        });
        const bool woken = ends(LONG, PollEnd::Woken);
        later.join();
        if (!woken) return "wake during the wait";
        if (!ends(0ms, PollEnd::Timeout)) return "the wake during the wait is used up";
    }

    // The wait without the waker neither ends for a wake nor uses it up.
    waker.wake();
    term::Result<bool> plain = term::poll_event(0ms);
    if (!plain || *plain) return "the plain wait ignores the wake";
    if (!ends(0ms, PollEnd::Woken)) return "the wake stays for a wait with the waker";

    // A key and a wake ready together: the key first, the wake after.
    waker.wake();
    if (!send_key()) return "the key arrives";
    if (!ends(LONG, PollEnd::Event)) return "the key before the wake";
    term::Result<term::Event> key = term::read_event();
    if (!key || !std::holds_alternative<term::KeyEvent>(*key) || std::get<term::KeyEvent>(*key).ch != U'x')
        return "the key";
    if (!ends(0ms, PollEnd::Woken)) return "the wake after the key";
    if (!ends(0ms, PollEnd::Timeout)) return "nothing after the key and the wake";

    // No wake is lost: a producer publishes a count and wakes after each
    // step; whatever the interleaving, a wait returns after the last step.
    constexpr int steps = 200000;
    std::atomic<int> published{0};
    std::thread producer([&] {
        for (int i = 1; i <= steps; ++i) {
            published.store(i);
            waker.wake();
        }
    });
    const char* failed = nullptr;
    for (int seen = 0; seen < steps && failed == nullptr; seen = published.load()) {
        if (!ends(LONG, PollEnd::Woken)) failed = "a wake after the last change";
    }
    producer.join();
    return failed;
}

}  // namespace waker_steps
