// The shared state record, its lock, and applying feed messages to it.
#include "state.hpp"

#include <malloc.h>

#include <exception>
#include <utility>

namespace qw {

SharedState make_shared_state(std::uint64_t max_rows, TabSetup setup) {
    auto cell = std::make_shared<StateCell>();
    cell->state.max_rows = max_rows;
    if (setup != TabSetup{}) cell->state.setup = std::make_shared<const TabSetup>(std::move(setup));
    return cell;
}

StateGuard::StateGuard(StateCell& cell)
    : cell_(&cell), lock_(cell.mutex), uncaught_at_entry_(std::uncaught_exceptions()) {}

StateGuard::StateGuard(StateGuard&& other) noexcept
    : cell_(other.cell_), lock_(std::move(other.lock_)), uncaught_at_entry_(other.uncaught_at_entry_) {}

StateGuard::~StateGuard() {
    if (lock_.owns_lock() && std::uncaught_exceptions() > uncaught_at_entry_) cell_->poisoned = true;
}

Result<StateGuard> lock_state(const SharedState& shared) {
    StateGuard guard(*shared);
    if (shared->poisoned) {
        return Error{"internal error: the state lock was left broken by a failed holder", ErrorKind::broken_state};
    }
    return guard;
}

namespace {

// A message larger than this is unusual (a snapshot of some 20,000 symbols
// or more); after one, the allocator is asked to give its free room back.
constexpr std::size_t LARGE_MESSAGE = 4 * 1024 * 1024;

Status decode_and_apply(const SharedState& shared, std::string_view text, MarketClock::time_point arrival) {
    std::optional<WsMessage> message = decode_message(text);
    if (!message || std::holds_alternative<Ping>(*message)) return {};

    // Each kind of message on a road of its own: a one-row update, by far the
    // most frequent, pays for nothing the others need. A snapshot's new table
    // is built before the lock is taken; under it the tables only change
    // places, and an update's rows are written over the stored ones without
    // allocating. What the message displaces (the old table, texts that did
    // not fit in place, the old after-hours list) is freed, or kept for the
    // next update's rows, after unlocking.
    const auto under_lock = [&shared](auto&& change) -> Status {
        {
            auto guard = lock_state(shared);
            if (!guard) return guard.error();
            change(**guard);
        }
        if (shared->on_change) shared->on_change();
        return {};
    };
    if (auto* update = std::get_if<Update>(&*message)) {
        Status status = under_lock([update, arrival](AppState& state) {
            state.clock = std::max(state.clock, arrival);
            for (SymbolRow& row : update->symbols) {
                const Exchanged what = state.symbols.exchange(row);
                state.history.applied(what, state.symbols.rows()[what.slot], arrival);
            }
        });
        // The update's rows, with whatever texts they now hold, go back to
        // the decoder.
        reuse_rows(std::move(update->symbols));
        return status;
    }
    if (auto* snapshot = std::get_if<Snapshot>(&*message)) {
        SymbolTable table(std::move(snapshot->symbols));
        return under_lock([&table, arrival](AppState& state) {
            state.clock = std::max(state.clock, arrival);
            state.history.replaced(state.symbols, table, arrival);
            std::swap(state.symbols, table);
            ++state.snapshots;
        });
    }
    std::vector<AhRow> old_ah_rows;
    return under_lock([&](AppState& state) {
        old_ah_rows = std::exchange(state.ah_rows, std::move(std::get<AfterHoursGainers>(*message).symbols));
        ++state.ah_version;
    });
}

}  // namespace

Status apply_feed_message(const SharedState& shared, std::string_view text, MarketClock::time_point arrival) {
    Status status = decode_and_apply(shared, text, arrival);  // everything displaced is freed by now
#ifdef __GLIBC__
    if (text.size() > LARGE_MESSAGE) malloc_trim(0);
#endif
    return status;
}

Status set_connected(const SharedState& shared, bool connected) {
    bool changed = false;
    {
        auto guard = lock_state(shared);
        if (!guard) return guard.error();
        changed = std::exchange((*guard)->connected, connected) != connected;
    }
    if (changed && shared->on_change) shared->on_change();
    return {};
}

}  // namespace qw
