// The feed's health counters.
#include "health.hpp"

namespace qw {

namespace {

std::int64_t whole_second(FeedClock::time_point t) {
    return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

std::string failure_words(const FeedFailure& failure) { return error_words(failure.kind, failure.number); }

void FeedHealth::set_endpoint(Endpoint endpoint) {
    std::lock_guard lock(mutex_);
    endpoint_ = std::move(endpoint);
}

void FeedHealth::attempt_started() {
    std::lock_guard lock(mutex_);
    waiting_ = false;
    ++attempts_;
}

void FeedHealth::connected(FeedClock::time_point now) {
    std::lock_guard lock(mutex_);
    ever_up_ = true;
    attempts_ = 0;
    came_up_ = now;
    last_failure_.reset();
}

void FeedHealth::disconnected(FeedFailure why, FeedClock::duration retry_after, FeedClock::time_point now) {
    std::lock_guard lock(mutex_);
    last_failure_ = why;
    // Down since the connection ended; a failed retry does not restart that
    // clock. The connection was up when it came up after it last went down.
    if (ever_up_ && came_up_ > went_down_) went_down_ = now;
    waiting_ = true;
    next_attempt_ = now + retry_after;
}

void FeedHealth::message_received(FeedClock::time_point now) noexcept {
    const std::int64_t second = whole_second(now);
    Bucket& bucket = buckets_[static_cast<std::size_t>(second) % BUCKETS];
    // One writer: a bucket is taken over for a new second by this thread only.
    // A reader that meets it half-reset sees one second slightly off, once.
    if (bucket.second.load(std::memory_order_relaxed) != second) {
        bucket.count.store(0, std::memory_order_relaxed);
        bucket.second.store(second, std::memory_order_relaxed);
    }
    bucket.count.store(bucket.count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    last_message_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
}

FeedHealthSnapshot FeedHealth::snapshot(FeedClock::time_point now, bool connected) const {
    FeedHealthSnapshot s;
    {
        std::lock_guard lock(mutex_);
        s.endpoint = endpoint_;
        s.phase = connected ? FeedPhase::Up : waiting_ ? FeedPhase::Waiting : FeedPhase::Connecting;
        s.ever_up = ever_up_;
        s.attempts = attempts_;
        s.next_attempt = next_attempt_;
        s.last_failure = last_failure_;
        if (connected) {
            s.since = came_up_;
        } else if (ever_up_ && came_up_ > went_down_) {
            // Down, but the feed task has not come round to saying when (a
            // connection being torn down): down since now, as far as is known.
            s.since = now;
        } else {
            s.since = went_down_;
        }
    }
    const FeedClock::rep last = last_message_.load(std::memory_order_relaxed);
    if (last != NO_MESSAGE) s.last_message = FeedClock::time_point(FeedClock::duration(last));

    // The window's whole seconds, the current (partial) one left out.
    const std::int64_t current = whole_second(now);
    const std::int64_t window = FEED_RATE_WINDOW.count();
    std::uint64_t messages = 0;
    for (const Bucket& bucket : buckets_) {
        const std::int64_t second = bucket.second.load(std::memory_order_relaxed);
        if (second >= current - window && second < current) messages += bucket.count.load(std::memory_order_relaxed);
    }
    s.messages_per_second = static_cast<double>(messages) / static_cast<double>(window);
    return s;
}

}  // namespace qw
