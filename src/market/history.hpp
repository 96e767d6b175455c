// What the client keeps of each symbol beside its row, by the table's slot:
// its price minute by minute since the first row arrived (the last hour's
// one-minute closes, and ten-minute closes for eight hours before them), and
// when its row, its price and its high of day last moved. Written as the
// feed's rows are applied, under the state's lock; read by the fields the
// client works out (fields.hpp), the screen's flashes and the detail view's
// chart. Time is the arrival clock of the rows, given by the caller.
// A part of the market module (market.hpp).
//
// The closes are kept time-major, one column of every slot per minute, so
// that applying a row writes one cell, a minute's end copies one column, and
// a filter on a change over N minutes reads two columns in order. A close is
// 16 bits: the logarithm of the price over the slot's first price, in steps
// of 2e-4 (0.02 %), which holds prices from 1/700 to 700 times the first.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rows.hpp"
#include "table.hpp"

namespace qw {

using MarketClock = std::chrono::steady_clock;

class SymbolHistory {
public:
    static constexpr std::size_t MINUTES = 60;  // one-minute closes kept, beside the current minute's
    static constexpr std::chrono::minutes TAIL_STEP{10};
    static constexpr std::size_t TAIL = 48;  // TAIL_STEP closes kept before them: eight hours

    // A row applied at `now`; `row` is what its slot holds now.
    void applied(const Exchanged& what, const SymbolRow& row, MarketClock::time_point now);

    // The table `to` of a snapshot replaces `from` at `now`: each symbol of
    // `to` keeps what `from`'s slot of it had; the others start afresh.
    void replaced(const SymbolTable& from, const SymbolTable& to, MarketClock::time_point now);

    // The minutes since the first row, at `now` (the current minute's index);
    // none before any row arrived.
    std::optional<std::int64_t> minute_at(MarketClock::time_point now) const;

    // The slot's price at the close of minute `minute` (a minute_at index; the
    // current minute's close so far is its latest price). None before the
    // slot's first price, beyond what is kept, or in the future.
    std::optional<double> close(std::uint32_t slot, std::int64_t minute) const;

    // The percent change from that close to `price`, both taken to the
    // closes' step, so that an unchanged price is a change of exactly 0.
    std::optional<double> change_since(std::uint32_t slot, std::int64_t minute, double price) const;

    // The slot's prices at `count` evenly spaced times from `from` to `to`
    // (both included), from the closes kept: the nearest close at or before
    // each time. None where nothing is kept.
    std::vector<std::optional<double>> series(std::uint32_t slot, MarketClock::time_point from,
                                              MarketClock::time_point to, std::size_t count) const;

    // When the first row arrived: the start of the history.
    std::optional<MarketClock::time_point> origin() const { return origin_; }
    // When the slot's row last changed, its price last moved (and which
    // way: +1 up, -1 down), and its high-of-day count last went up.
    std::optional<MarketClock::time_point> changed_at(std::uint32_t slot) const;
    std::optional<MarketClock::time_point> moved_at(std::uint32_t slot) const;
    int moved_which_way(std::uint32_t slot) const;
    std::optional<MarketClock::time_point> hod_rose_at(std::uint32_t slot) const;

    // Bytes held per slot, at full length (every column there).
    static constexpr std::size_t BYTES_PER_SLOT = 2 * (MINUTES + 1 + TAIL) + 4 + 3 * 4 + 1;

private:
    using Close = std::int16_t;
    static constexpr Close NO_CLOSE = INT16_MIN;
    static constexpr std::uint32_t NO_TIME = 0xFFFFFFFF;

    Close encode(std::uint32_t slot, double price) const;
    Close close_code(std::uint32_t slot, std::int64_t minute) const;
    double decode(std::uint32_t slot, Close close) const;
    // Rolls the columns forward to the minute of `now`, carrying each close.
    void advance(MarketClock::time_point now);
    void grow(std::size_t slots);  // to at least `slots`
    void fit(std::size_t slots);   // to exactly `slots`
    std::uint32_t millis(MarketClock::time_point now) const;
    std::optional<MarketClock::time_point> time_of(std::uint32_t ms) const;
    std::vector<Close>& minute_column(std::int64_t minute) {
        return minutes_[static_cast<std::size_t>(minute) % minutes_.size()];
    }
    const std::vector<Close>& minute_column(std::int64_t minute) const {
        return minutes_[static_cast<std::size_t>(minute) % minutes_.size()];
    }

    std::optional<MarketClock::time_point> origin_;
    std::int64_t minute_ = 0;  // the current minute's index
    std::size_t slots_ = 0;
    std::vector<float> base_;                  // each slot's first price: the closes' unit
    std::vector<std::vector<Close>> minutes_;  // MINUTES + 1 columns, the current one among them
    std::vector<std::vector<Close>> tail_;     // TAIL columns, the close of every TAIL_STEP block
    std::vector<std::uint32_t> changed_ms_;    // since the origin
    std::vector<std::uint32_t> moved_ms_;
    std::vector<std::int8_t> moved_way_;
    std::vector<std::uint32_t> hod_rose_ms_;
};

}  // namespace qw
