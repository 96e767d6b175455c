// health: the feed connection's course, as the feed line shows it: its
// endpoint, attempts, when the connection came up or went down, when the next
// attempt is due, the message rate and the age of the last message. The feed
// task writes the counters; the screen reads a snapshot. Whether the
// connection is up is not kept here but in the market state (`connected`),
// the one place the header reads it too: a snapshot takes it from there.
// Never any error text (it may quote the URL, key and all): of the way the
// last attempt ended only its kind and the number its words take are kept,
// shown as those words (`failure_words`). Depends on base alone (the
// endpoint, the kinds of failure and their words).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "base.hpp"

namespace qw {

using FeedClock = std::chrono::steady_clock;

enum class FeedPhase : std::uint8_t {
    Connecting,  // an attempt is under way (or about to start)
    Up,          // connected (for QUIC: logged in): the state's `connected`
    Waiting,     // the last attempt or connection ended; the next one is due at `next_attempt`
};

// Why the last attempt or connection ended: its kind, and the number its
// words take (error_words: a close code, seconds of silence, a limit).
struct FeedFailure {
    ErrorKind kind = ErrorKind::other;
    std::uint64_t number = 0;

    bool operator==(const FeedFailure&) const = default;
};

// The few words a person reads for `failure`: "login refused", "closed by
// server (1008)". The one text of a failure that the feed line, --once and
// any other output show.
std::string failure_words(const FeedFailure& failure);

// One consistent reading of the counters at a given moment.
struct FeedHealthSnapshot {
    Endpoint endpoint;  // where the feed connects
    FeedPhase phase = FeedPhase::Connecting;
    bool ever_up = false;
    std::uint32_t attempts = 0;            // attempts since the start, or since the connection last ended
    FeedClock::time_point since{};         // Up: when it came up; otherwise, once ever up, when it went down
    FeedClock::time_point next_attempt{};  // Waiting only
    std::optional<FeedClock::time_point> last_message;
    double messages_per_second = 0;  // over the last RATE_WINDOW whole seconds
    // Why the last attempt or connection ended; none before the first end, nor
    // from the time the connection last came up until it ends.
    std::optional<FeedFailure> last_failure;

    bool operator==(const FeedHealthSnapshot&) const = default;
};

// Messages per second are averaged over this many whole seconds before the current one.
inline constexpr std::chrono::seconds FEED_RATE_WINDOW{5};

// Written by the one feed task, read by the UI thread. A message costs a clock
// reading and a few relaxed atomic operations, no lock; the rare connection
// events take a small mutex of its own that is never held while anything else
// is done, so it nests safely inside the state lock.
class FeedHealth {
public:
    // Set once, before the feed task starts.
    void set_endpoint(Endpoint endpoint);

    void attempt_started();
    // The connection came up (and the last failure is history). Recorded
    // before the state's `connected` is set, so that a reader who sees it set
    // finds the time it came up here.
    void connected(FeedClock::time_point now = FeedClock::now());
    // The attempt failed or the connection ended, as `why` says; the next
    // attempt is due `retry_after` from now.
    void disconnected(FeedFailure why, FeedClock::duration retry_after, FeedClock::time_point now = FeedClock::now());
    // One message received. Only the feed task calls this: the per-second
    // buckets assume a single writer.
    void message_received(FeedClock::time_point now = FeedClock::now()) noexcept;

    // The reading at `now`, with `connected` as the state has it.
    FeedHealthSnapshot snapshot(FeedClock::time_point now, bool connected) const;

private:
    // Messages counted per whole second of the clock; more buckets than the
    // window, so the second being filled never overwrites one still read.
    struct Bucket {
        std::atomic<std::int64_t> second{-1};
        std::atomic<std::uint32_t> count{0};
    };
    static constexpr std::size_t BUCKETS = 8;
    static_assert(BUCKETS > static_cast<std::size_t>(FEED_RATE_WINDOW.count()));

    mutable std::mutex mutex_;
    Endpoint endpoint_;
    bool waiting_ = false;  // between the end of an attempt and the start of the next
    bool ever_up_ = false;
    std::uint32_t attempts_ = 0;
    FeedClock::time_point came_up_{};    // the last time the connection came up
    FeedClock::time_point went_down_{};  // the end of the last connection that was up
    FeedClock::time_point next_attempt_{};
    std::optional<FeedFailure> last_failure_;

    std::array<Bucket, BUCKETS> buckets_{};
    std::atomic<FeedClock::rep> last_message_{NO_MESSAGE};
    static constexpr FeedClock::rep NO_MESSAGE = std::numeric_limits<FeedClock::rep>::min();
};

}  // namespace qw
