// The shared state record, its lock, and applying feed messages to it.
#include "market.hpp"

#include <exception>
#include <type_traits>

namespace qw {

SharedState make_shared_state(std::uint64_t max_rows) {
    auto cell = std::make_shared<StateCell>();
    cell->state.max_rows = max_rows;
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
    if (shared->poisoned) return Error{"internal error: the state lock was left broken by a failed holder"};
    return guard;
}

namespace {

using SymbolMap = std::unordered_map<std::string, SymbolRow>;

void insert_rows(SymbolMap& symbols, std::vector<SymbolRow>& rows) {
    for (SymbolRow& row : rows) {
        std::string key = row.sym;
        symbols.insert_or_assign(std::move(key), std::move(row));
    }
}

// A snapshot empties the map and inserts its rows in order. The old map is
// moved out whole, so its rows are freed after the lock is released, and the
// new one starts with the old bucket count: the re-insertion never rehashes.
SymbolMap replace_rows(SymbolMap& symbols, std::vector<SymbolRow>& rows) {
    SymbolMap old = std::exchange(symbols, SymbolMap(symbols.bucket_count()));
    insert_rows(symbols, rows);
    return old;
}

}  // namespace

Status apply_feed_message(const SharedState& shared, std::string_view text) {
    if (shared->feed_tap) shared->feed_tap(text);
    std::optional<WsMessage> message = decode_message(text);
    if (!message || std::holds_alternative<Ping>(*message)) return {};

    // Declared before the guard: what the message displaces is freed after unlocking.
    SymbolMap displaced;
    std::vector<AhRow> old_ah_rows;
    auto guard = lock_state(shared);
    if (!guard) return guard.error();
    AppState& state = **guard;
    std::visit(
        [&](auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, Snapshot>) {
                displaced = replace_rows(state.symbols, m.symbols);
                ++state.snapshots;
            } else if constexpr (std::is_same_v<M, Update>) {
                insert_rows(state.symbols, m.symbols);
            } else if constexpr (std::is_same_v<M, AfterHoursGainers>) {
                old_ah_rows = std::exchange(state.ah_rows, std::move(m.symbols));
            }
        },
        *message);
    return {};
}

Status set_connected(const SharedState& shared, bool connected) {
    auto guard = lock_state(shared);
    if (!guard) return guard.error();
    (*guard)->connected = connected;
    return {};
}

}  // namespace qw
