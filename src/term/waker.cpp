// The waker: another thread's way to end a wait for terminal events early.
#include "waker.hpp"

namespace term {

Result<Waker> Waker::open() {
    Result<platform::WakeSource*> source = platform::open_wake_source();
    if (!source) return source.error();
    return Waker(std::make_shared<Shared>(*source));
}

void Waker::wake() const noexcept {
    if (!shared_->pending.exchange(true)) platform::signal_wake_source(*shared_->source);
}

}  // namespace term
