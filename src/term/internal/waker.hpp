// What the copies of one Waker share. For the module's own sources only.
#pragma once

#include <atomic>

#include "platform.hpp"
#include "term.hpp"

namespace term {

// The platform's wake-up, and whether a signal is in it that no wait has
// taken yet: while one is, further wakes need no system call. The wait takes
// the signal out of the wake-up first and clears the flag after, so that a
// wake in between, which found the flag still set, happened before the wait
// returned and is covered by whatever follows that return.
struct Waker::Shared {
    platform::WakeSource* source = nullptr;
    std::atomic<bool> pending{false};

    explicit Shared(platform::WakeSource* s) : source(s) {}
    ~Shared() { platform::close_wake_source(source); }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
};

struct WakerAccess {
    static Waker::Shared& shared(const Waker& waker) { return *waker.shared_; }
};

}  // namespace term
