// Each symbol's price history and the times its row last moved.
#include "history.hpp"

#include <algorithm>
#include <cmath>

namespace qw {

namespace {

// One unit is about 0.02% of the price, whatever its size.
constexpr double STEP = 2e-4;  // of the logarithm, per unit of a close
constexpr std::int64_t MINUTES_PER_BLOCK = SymbolHistory::TAIL_STEP.count();

}  // namespace

// A close is kept as the rounded number of steps between the price and the slot's base. With base
// 10, a price of 10.5 gives ln(1.05) / 0.0002 = 243.95, stored as 244. The base must be set first,
// or there is no close.
SymbolHistory::Close SymbolHistory::encode(std::uint32_t slot, double price) const {
    if (!(price > 0) || !std::isfinite(price) || !(base_[slot] > 0)) return NO_CLOSE;
    const double steps = std::round(std::log(price / base_[slot]) / STEP);
    // The limit is reached at roughly 700 times the base, or a 700th of it; prices beyond that are
    // all stored as the limit.
    return static_cast<Close>(std::clamp(steps, -32767.0, 32767.0));
}

// The caller rules out NO_CLOSE first, as it would be decoded like any other number. Code 244 on
// base 10 comes back as about 10.5001.
double SymbolHistory::decode(std::uint32_t slot, Close close) const {
    return static_cast<double>(base_[slot]) * std::exp(static_cast<double>(close) * STEP);
}

// Needs an origin, so callers run advance() first. The upper limit stops one below NO_TIME, so a
// real time is never taken for a missing one.
std::uint32_t SymbolHistory::millis(MarketClock::time_point now) const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *origin_).count();
    // Forty-nine days of milliseconds; a time before the origin counts as it.
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, NO_TIME - 1));
}

std::optional<MarketClock::time_point> SymbolHistory::time_of(std::uint32_t ms) const {
    if (ms == NO_TIME || !origin_) return std::nullopt;
    return *origin_ + std::chrono::milliseconds(ms);
}

std::optional<std::int64_t> SymbolHistory::minute_at(MarketClock::time_point now) const {
    if (!origin_) return std::nullopt;
    if (now <= *origin_) return 0;
    return std::chrono::duration_cast<std::chrono::minutes>(now - *origin_).count();
}

// Only ever adds slots; fit() can also cut them, which replaced() uses when a snapshot has fewer
// symbols.
void SymbolHistory::grow(std::size_t slots) {
    if (slots > slots_) fit(slots);
}

void SymbolHistory::fit(std::size_t slots) {
    slots_ = slots;
    // A base of 0 marks a slot that has had no usable price yet.
    base_.resize(slots, 0.0f);
    // Every minute column is in use from the start; a block's column only
    // once the block has ended.
    for (std::vector<Close>& column : minutes_) column.resize(slots, NO_CLOSE);
    for (std::vector<Close>& column : tail_)
        if (!column.empty()) column.resize(slots, NO_CLOSE);
    changed_ms_.resize(slots, NO_TIME);
    moved_ms_.resize(slots, NO_TIME);
    moved_way_.resize(slots, 0);
    hod_rose_ms_.resize(slots, NO_TIME);
}

void SymbolHistory::advance(MarketClock::time_point now) {
    if (!origin_) {
        origin_ = now;
        minute_ = 0;
        // One column more than MINUTES: the current minute and the MINUTES before it.
        minutes_.assign(MINUTES + 1, std::vector<Close>(slots_, NO_CLOSE));
        tail_.assign(TAIL, {});
        return;
    }
    const std::int64_t target = *minute_at(now);
    // A time earlier than the current minute changes nothing, so the history never runs backwards.
    if (target <= minute_) return;
    // Nothing was applied since the current minute began: every minute up to
    // the target closes as it did.
    const std::vector<Close>& current = minute_column(minute_);
    for (std::int64_t m = minute_; m < target; ++m) {
        // Only a block's last minute is kept in the tail. With blocks of 5 minutes, say, minutes
        // 4, 9 and 14 fill blocks 0, 1 and 2.
        if (m % MINUTES_PER_BLOCK != MINUTES_PER_BLOCK - 1) continue;
        tail_[static_cast<std::size_t>(m / MINUTES_PER_BLOCK) % TAIL] = current;
        // After a long silence, earlier blocks would only be overwritten as the tail comes round,
        // so the loop jumps ahead to the last TAIL blocks' worth of minutes.
        if (target - m > static_cast<std::int64_t>(TAIL * MINUTES_PER_BLOCK)) m = target - TAIL * MINUTES_PER_BLOCK - 1;
    }
    // Goes back no further than the columns reach. After a long gap one of these minutes falls on
    // the current column itself, which already holds the right closes and is skipped.
    const std::int64_t first = std::max(minute_ + 1, target - static_cast<std::int64_t>(MINUTES));
    for (std::int64_t m = first; m <= target; ++m) {
        if (&minute_column(m) != &current) minute_column(m) = current;
    }
    minute_ = target;
}

void SymbolHistory::applied(const Exchanged& what, const SymbolRow& row, MarketClock::time_point now) {
    // Comes before anything is written: it copies the old prices into the minutes that have ended,
    // which would otherwise close at the new price. It also sets the origin that millis() needs.
    advance(now);
    grow(std::size_t{what.slot} + 1);
    const std::uint32_t slot = what.slot;
    const std::uint32_t ms = millis(now);
    if (what.added || what.changed) changed_ms_[slot] = ms;
    // A new row has no earlier price or count to compare with, so it counts as changed but not as
    // moved or risen.
    if (!what.added) {
        if (row.last != what.last_before) {
            moved_ms_[slot] = ms;
            moved_way_[slot] = row.last > what.last_before ? 1 : -1;
        }
        if (row.hodc > what.hodc_before) hod_rose_ms_[slot] = ms;
    }
    // The first usable price becomes the base and then stays, because every stored close of the
    // slot is measured from it. It must be set before encode() runs below.
    if (!(base_[slot] > 0) && row.last > 0 && std::isfinite(row.last)) base_[slot] = static_cast<float>(row.last);
    if (what.added || row.last != what.last_before) minute_column(minute_)[slot] = encode(slot, row.last);
}

// The history is kept by slot, so when a snapshot puts symbols in other slots, their columns must
// move with them. `from` must still hold the old rows, which are used both to find the slots and
// to tell what changed.
void SymbolHistory::replaced(const SymbolTable& from, const SymbolTable& to, MarketClock::time_point now) {
    advance(now);
    constexpr std::uint32_t NONE = 0xFFFFFFFF;
    // Where each new slot's symbol stood: mostly the same slot, as a feed
    // sends its symbols in one order.
    const std::span<const SymbolRow> old_rows = from.rows(), new_rows = to.rows();
    std::vector<std::uint32_t> was(new_rows.size(), NONE);
    bool same_slots = old_rows.size() == new_rows.size();
    for (std::size_t j = 0; j < new_rows.size(); ++j) {
        if (j < old_rows.size() && old_rows[j].sym == new_rows[j].sym) {
            was[j] = static_cast<std::uint32_t>(j);
        } else if (const SymbolRow* old = from.find(new_rows[j].sym)) {
            was[j] = static_cast<std::uint32_t>(old - old_rows.data());
            same_slots = false;
        } else {
            same_slots = false;
        }
    }
    if (!same_slots) {
        const std::size_t n = new_rows.size();
        // Rebuilds one column in the new order. Old symbols A, B, C and new ones C, A, D give
        // `was` = 2, 0, NONE: C and A take their history along, and D starts empty. The size check
        // covers a history with fewer slots than the old table.
        const auto remap = [&](auto& column, auto none) {
            if (column.empty()) return;
            std::remove_reference_t<decltype(column)> moved(n, none);
            for (std::size_t j = 0; j < n; ++j)
                if (was[j] != NONE && was[j] < column.size()) moved[j] = column[was[j]];
            column.swap(moved);
        };
        remap(base_, 0.0f);
        for (std::vector<Close>& column : minutes_) remap(column, NO_CLOSE);
        for (std::vector<Close>& column : tail_) remap(column, NO_CLOSE);
        remap(changed_ms_, NO_TIME);
        remap(moved_ms_, NO_TIME);
        remap(moved_way_, std::int8_t{0});
        remap(hod_rose_ms_, NO_TIME);
        // Runs after the remapping: cutting the columns first could drop values that still had to
        // move to a lower slot.
        fit(n);
    }
    grow(new_rows.size());
    // The snapshot's rows, as at their arrival: a row that differs has
    // changed; its price goes into the current minute. It is no tick, so
    // nothing moves or rises.
    const std::uint32_t ms = millis(now);
    std::vector<Close>& current = minute_column(minute_);
    for (std::size_t j = 0; j < new_rows.size(); ++j) {
        const auto slot = static_cast<std::uint32_t>(j);
        const SymbolRow& row = new_rows[j];
        if (was[j] == NONE || !(old_rows[was[j]] == row)) changed_ms_[slot] = ms;
        if (!(base_[slot] > 0) && row.last > 0 && std::isfinite(row.last)) base_[slot] = static_cast<float>(row.last);
        // Written for every row, so a symbol that arrives without a usable price has no close for
        // this minute.
        current[slot] = encode(slot, row.last);
    }
}

std::optional<double> SymbolHistory::close(std::uint32_t slot, std::int64_t minute) const {
    const Close close = close_code(slot, minute);
    if (close == NO_CLOSE) return std::nullopt;
    return decode(slot, close);
}

// Both prices are measured from the same base, so it cancels out and the difference of the codes
// is enough: 244 against 0 gives expm1(0.0488) x 100, about 5.0%. Prices that round to the same
// code read as no change.
std::optional<double> SymbolHistory::change_since(std::uint32_t slot, std::int64_t minute, double price) const {
    const Close then = close_code(slot, minute);
    if (then == NO_CLOSE) return std::nullopt;
    const Close now = encode(slot, price);
    if (now == NO_CLOSE) return std::nullopt;
    if (now == then) return 0.0;
    return std::expm1(static_cast<double>(now - then) * STEP) * 100;
}

SymbolHistory::Close SymbolHistory::close_code(std::uint32_t slot, std::int64_t minute) const {
    if (!origin_ || slot >= slots_ || minute < 0) return NO_CLOSE;
    Close close = NO_CLOSE;
    // A minute still to come is answered with the latest price too.
    if (minute >= minute_) {
        close = minute_column(minute_)[slot];  // no row since: the latest price
    } else if (minute >= minute_ - static_cast<std::int64_t>(MINUTES)) {
        const std::vector<Close>& column = minute_column(minute);
        if (column.empty()) return NO_CLOSE;
        close = column[slot];
    } else {
        // Before the last hour: the close of the last whole block at or before it.
        const std::int64_t block = (minute + 1) / MINUTES_PER_BLOCK - 1;
        // With blocks of 5 minutes, say, minute 12 gives 13 / 5 - 1 = block 1, which closed at
        // minute 9, while minute 3 gives -1 and has no close. A block TAIL behind the current one
        // shares its column, so it and older ones are refused.
        if (block < 0 || block <= minute_ / MINUTES_PER_BLOCK - static_cast<std::int64_t>(TAIL)) return NO_CLOSE;
        const std::vector<Close>& column = tail_[static_cast<std::size_t>(block) % TAIL];
        if (column.empty()) return NO_CLOSE;
        close = column[slot];
    }
    return close;
}

std::vector<std::optional<double>> SymbolHistory::series(std::uint32_t slot, MarketClock::time_point from,
                                                         MarketClock::time_point to, std::size_t count) const {
    // Points start out absent, and those before the origin stay so.
    std::vector<std::optional<double>> out(count);
    if (!origin_ || count == 0) return out;
    const auto span = to - from;
    for (std::size_t i = 0; i < count; ++i) {
        // The points are evenly spaced with both ends included; a single point is `to`, which also
        // avoids dividing by zero.
        const MarketClock::time_point at =
            count == 1 ? to : from + span * static_cast<std::int64_t>(i) / static_cast<std::int64_t>(count - 1);
        if (at < *origin_) continue;
        // The close of the minute before `at`'s is the price at its start;
        // the last point is the latest price.
        const std::int64_t minute = *minute_at(at);
        out[i] = close(slot, i + 1 == count ? minute : minute - 1);
        // In the first minute there is no minute before, so its own close is used. Four points
        // from minute 0 to 60 read the closes of minutes 0, 19, 39 and 60.
        if (!out[i] && i + 1 != count) out[i] = close(slot, minute);
    }
    return out;
}

std::optional<MarketClock::time_point> SymbolHistory::changed_at(std::uint32_t slot) const {
    // A slot the history has not reached yet has no time, just like one where nothing has
    // happened.
    return slot < slots_ ? time_of(changed_ms_[slot]) : std::nullopt;
}

std::optional<MarketClock::time_point> SymbolHistory::moved_at(std::uint32_t slot) const {
    return slot < slots_ ? time_of(moved_ms_[slot]) : std::nullopt;
}

// The direction of the last price change stays until the next one; 0 means that no tick has moved
// the price yet.
int SymbolHistory::moved_which_way(std::uint32_t slot) const { return slot < slots_ ? moved_way_[slot] : 0; }

std::optional<MarketClock::time_point> SymbolHistory::hod_rose_at(std::uint32_t slot) const {
    return slot < slots_ ? time_of(hod_rose_ms_[slot]) : std::nullopt;
}

}  // namespace qw
