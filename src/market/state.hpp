// The one shared state record, `AppState`, in its two parts (the market data
// the feed writes, and the view state the keys drive), the results kept
// beside it per data version, its lock, and the two ways the feed writes it:
// `apply_feed_message` and `set_connected`. A part of the market module
// (market.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history.hpp"
#include "result.hpp"
#include "rows.hpp"
#include "scan.hpp"
#include "table.hpp"

namespace qw {

// ---------------------------------------------------------------------------
// What is worked out from the state and kept while what it depends on stays
// the same: the current view's rows, the search matches behind it and the
// header figures. Guarded by the state's lock like the rest of the record;
// a copy of the state starts without any of it (`Kept`).

// One kept result. A copy starts empty: a kept view points into the rows of
// the state it was worked out from, never into a copy's.
template <class T>
struct Kept {
    std::optional<T> value;
    Kept() = default;
    Kept(const Kept&) {}
    Kept& operator=(const Kept&) {
        value.reset();
        return *this;
    }
};

struct ViewKey {
    std::uint64_t version = 0;
    std::size_t tab = 0;
    std::string search;
    std::uint64_t max_rows = 0;
    std::optional<SortChoice> sort;   // the user's sort of the tab, if any
    const TabSetup* setup = nullptr;  // the scans the tab numbers stand for
    std::int64_t time_step = 0;       // of the fields that change with time alone, when the view reads any
    bool operator==(const ViewKey&) const = default;
};

struct KeptView {
    ViewKey key;
    std::size_t count = 0;               // rows in the view
    bool has_rows = false;               // `rows` is filled (a count alone may be kept)
    std::vector<const SymbolRow*> rows;  // sorted and cut to max_rows
};

struct KeptMatches {
    std::string lower_search;
    std::uint64_t text_epoch = 0;
    std::size_t changes_seen = 0;       // entries of the table's text changes taken in
    std::vector<std::uint8_t> matches;  // per slot
};

struct KeptFigures {
    std::uint64_t version = 0;
    MarketFigures figures;
};

struct KeptResults {
    Kept<KeptView> view;
    Kept<KeptMatches> matches;
    Kept<KeptFigures> figures;
    Kept<std::vector<std::uint32_t>> scratch;  // room reused by every view pass
};

// ---------------------------------------------------------------------------
// The shared state.

// Whether the market data changed since it was last read, at a glance: the
// versions of the two row collections and the connection flag. Whatever
// shows the data (a frame) holds this whole; a field added to MarketData
// that shows needs its line here.
struct DataVersions {
    std::uint64_t symbols = 0;
    std::uint64_t ah_rows = 0;
    bool connected = false;

    bool operator==(const DataVersions&) const = default;
};

// What the feed writes: the rows, the connection flag, and the numbers that
// tell whatever is computed from them whether it is still current.
struct MarketData {
    SymbolTable symbols;  // its version moves with every change
    // Each symbol's price over time and when its row last moved, by the
    // table's slot: written with the rows, moved with them by a snapshot.
    SymbolHistory history;
    std::vector<AhRow> ah_rows;
    std::uint64_t ah_version = 0;  // moves whenever `ah_rows` is replaced
    // True while the feed connection is up: the one place this is known.
    // The header and the feed line both read it.
    bool connected = false;
    // The time the views and the fields are read at: the latest message's
    // arrival, moved on by whoever reads them (a frame, a key) to their now.
    MarketClock::time_point clock{};
    // Snapshots applied so far. A new connection starts with one, and until
    // it arrives the old rows stay: this, not `connected`, tells alerts when
    // every symbol is "new".
    std::uint64_t snapshots = 0;

    mutable KeptResults kept;

    DataVersions versions() const { return {symbols.version(), ah_version, connected}; }
    // What the fields are read against at `now` (fields.hpp).
    FieldSource field_source(MarketClock::time_point now) const { return {&symbols, &history, now}; }
};

// A symbol sent out of the program by a key: copied to the clipboard (`y`)
// or opened with the configured command (`o`).
struct SymbolSend {
    enum class Way : std::uint8_t { Copy, Open };
    Way way = Way::Copy;
    std::string sym;
    std::uint64_t number = 0;  // moves with each key press

    bool operator==(const SymbolSend&) const = default;
};

// What the keys drive: which view is shown and how. A plain value: a frame
// depends on all of it, so the frame key holds it whole, and a field added
// here is in the key without another line.
struct ViewState {
    // 0..7 a tab of TABS, AH_TAB the after-hours view, FIRST_SCAN_TAB + i
    // the scan i of `setup`.
    std::size_t tab = 0;
    std::uint64_t scroll = 0;
    std::string search;
    bool search_mode = false;
    std::uint64_t max_rows = 50;    // the row limit of the tab views; set at start-up only
    bool show_feed_health = false;  // the feed line in place of the key-help line
    // The scans and the tables' columns, fixed at start-up; none: no scans
    // and the default columns everywhere.
    std::shared_ptr<const TabSetup> setup;
    // The user's sort of each tab, by tab number, in place of the tab's own
    // for the session; an entry beyond the list, or an empty one, is none.
    std::vector<std::optional<SortChoice>> sorts;
    // The symbol whose detail view is in the table's place; none: the table.
    std::optional<std::string> detail;
    // With the cursor on (set at start-up): the highlighted row, an index
    // into the current view's rows that the scroll follows. The state owns
    // which row; the table only draws it.
    std::optional<std::uint64_t> cursor;
    // The last symbol a key sent out (copied or opened), numbered so that
    // whoever carries it out after the frame takes each one once.
    std::optional<SymbolSend> send;

    bool operator==(const ViewState&) const = default;
};

// The one shared record: both parts under one lock, their fields read as
// the record's own (`state.symbols`, `state.tab`).
struct AppState : MarketData, ViewState {
    const MarketData& market() const { return *this; }
    const ViewState& view() const { return *this; }
};

// Told that the state changed, on the feed task's thread and after the lock
// is released: a message was applied or the connection flag changed. The
// screen follows at once instead of on its next tick. It must not wait on
// anything.
using ChangeNotice = std::function<void()>;

// The record behind the shared handle: one mutex guards all of `state`.
// `poisoned` is set when a holder fails while holding the lock. `on_change`
// is set before the feed task starts and never changed after, so it needs no
// lock.
struct StateCell {
    std::mutex mutex;
    bool poisoned = false;
    AppState state;
    ChangeNotice on_change;
};

using SharedState = std::shared_ptr<StateCell>;

// The state before any feed data: `max_rows` and the tabs set up (none of
// it: no scans, the default columns).
SharedState make_shared_state(std::uint64_t max_rows, TabSetup setup = {});

// Exclusive access to the state for as long as the guard lives. A guard that
// is destroyed while an exception unwinds through its holder marks the lock
// as broken, so that nobody goes on with a half-changed record.
class StateGuard {
public:
    explicit StateGuard(StateCell& cell);
    ~StateGuard();
    StateGuard(StateGuard&& other) noexcept;
    StateGuard(const StateGuard&) = delete;
    StateGuard& operator=(const StateGuard&) = delete;
    StateGuard& operator=(StateGuard&&) = delete;

    AppState& operator*() const { return cell_->state; }
    AppState* operator->() const { return &cell_->state; }

private:
    StateCell* cell_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_at_entry_;
};

// Takes the lock; an error when a previous holder failed while holding it.
Result<StateGuard> lock_state(const SharedState& shared);

// Decodes `text` outside the lock, then applies the whole message under one
// hold and, once the lock is released, tells `on_change`. A text that does
// not decode, or a ping, changes nothing and tells nobody. `arrival` is when
// the text came, for the symbols' history. The only error is a broken lock,
// after which the caller must stop.
Status apply_feed_message(const SharedState& shared, std::string_view text,
                          MarketClock::time_point arrival = MarketClock::now());

// Writes the connection flag under the lock; tells `on_change` after the
// release when the flag changed.
Status set_connected(const SharedState& shared, bool connected);

}  // namespace qw
