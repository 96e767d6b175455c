// Market data: the feed's message records, their field tables and decoding,
// the JSON string writer the feed's texts share, the symbol table laid out
// for scanning, the one shared state record (`AppState`) with the operation
// that applies feed messages to it, and what is computed from it: the tab
// views and the header's figures, kept beside the state until their inputs
// change. Beside that record, the feed's health counters (feed_health.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "feed_health.hpp"
#include "result.hpp"

namespace qw {

// ---------------------------------------------------------------------------
// Feed message records.

// One symbol's live scanner row.
struct SymbolRow {
    std::string sym;
    std::optional<std::string> name;
    double last = 0;
    std::optional<double> chg;
    std::int64_t vol = 0;
    std::optional<double> rvol;
    std::optional<std::int64_t> float_;  // JSON key "float"
    std::optional<double> gap;
    double hod = 0;
    std::uint32_t hodc = 0;
    double dvol = 0;
    std::optional<double> mcap;
    std::optional<std::string> sector;
    std::int64_t tc = 0;
    std::int64_t vpm = 0;

    bool operator==(const SymbolRow&) const = default;
};

// One after-hours gainer.
struct AhRow {
    std::string sym;
    std::optional<std::string> name;
    double last = 0;
    double prev = 0;
    double chg = 0;
    std::int64_t vol = 0;
    double dvol = 0;

    bool operator==(const AhRow&) const = default;
};

// ---------------------------------------------------------------------------
// Row schemas: each row type's fields in feed order (the order of a row's
// array form), each with its JSON key and the member that holds it. The
// member's type says the rest: std::string is text, double a float,
// std::int64_t and std::uint32_t integers of that range; wrapped in
// std::optional the field may be null or left out, otherwise it is required.
// The decoder and the demo feed's encoder both walk these tables, so a new
// field is a member and one line here.

template <class Row>
using FieldMember =
    std::variant<std::string Row::*, std::optional<std::string> Row::*, double Row::*, std::optional<double> Row::*,
                 std::int64_t Row::*, std::optional<std::int64_t> Row::*, std::uint32_t Row::*>;

template <class T>
inline constexpr bool IS_OPTIONAL = false;
template <class T>
inline constexpr bool IS_OPTIONAL<std::optional<T>> = true;

template <class Row>
struct Field {
    std::string_view key;
    FieldMember<Row> member;

    constexpr bool required() const {
        return std::visit([]<class T>(T Row::*) { return !IS_OPTIONAL<T>; }, member);
    }
};

inline constexpr std::array<Field<SymbolRow>, 15> SYMBOL_FIELDS = {{
    {"sym", &SymbolRow::sym},
    {"name", &SymbolRow::name},
    {"last", &SymbolRow::last},
    {"chg", &SymbolRow::chg},
    {"vol", &SymbolRow::vol},
    {"rvol", &SymbolRow::rvol},
    {"float", &SymbolRow::float_},
    {"gap", &SymbolRow::gap},
    {"hod", &SymbolRow::hod},
    {"hodc", &SymbolRow::hodc},
    {"dvol", &SymbolRow::dvol},
    {"mcap", &SymbolRow::mcap},
    {"sector", &SymbolRow::sector},
    {"tc", &SymbolRow::tc},
    {"vpm", &SymbolRow::vpm},
}};

inline constexpr std::array<Field<AhRow>, 7> AH_FIELDS = {{
    {"sym", &AhRow::sym},
    {"name", &AhRow::name},
    {"last", &AhRow::last},
    {"prev", &AhRow::prev},
    {"chg", &AhRow::chg},
    {"vol", &AhRow::vol},
    {"dvol", &AhRow::dvol},
}};

// ---------------------------------------------------------------------------
// Feed messages.

struct Snapshot {
    std::vector<SymbolRow> symbols;
};
struct Update {
    std::vector<SymbolRow> symbols;
};
struct AfterHoursGainers {
    std::vector<AhRow> symbols;
};
struct Ping {};

using WsMessage = std::variant<Snapshot, Update, AfterHoursGainers, Ping>;

// Decodes one feed text. Any failure anywhere fails the whole text; the
// reason is of no use to anyone, so none is given.
std::optional<WsMessage> decode_message(std::string_view text);

// Gives the rows of an applied update (the rows it displaced) to this
// thread's decoder, which writes the next update's rows over them, reusing
// the room of their texts. Large lists are not kept: they are freed with
// `rows` as usual.
void reuse_rows(std::vector<SymbolRow>&& rows);

// Appends `text` as a JSON string literal, quotes included: `"`, `\` and the
// control characters escaped, every other byte as it is. The demo feed's
// messages and the QUIC login line are written with it.
void append_json_string(std::string& out, std::string_view text);

// ---------------------------------------------------------------------------
// The symbol table.

// The fields of the stored rows that filters, sorts and the header read, one
// array per field in slot order, so that a pass over all symbols reads only
// what it needs, in memory order.
struct SymbolColumns {
    std::vector<double> last;
    std::vector<double> chg;  // 0 when absent: only a present change is above or below 0
    std::vector<double> gap;  // 0 when absent, as the Gaps tab sorts it
    std::vector<double> dvol;
    std::vector<std::int64_t> vol;
    std::vector<std::int64_t> tc;
    std::vector<std::int64_t> vpm;
    std::vector<std::uint32_t> hodc;
    // The row's sector id when it counts in a sector mean (sector and change
    // both present), else NO_SECTOR.
    std::vector<std::uint32_t> mean_sector;
    // The symbol's first 8 bytes, big-endian, zero-padded: ordering these
    // orders the symbols by their bytes, up to ties that need the whole text.
    std::vector<std::uint64_t> sym_prefix;
};

inline constexpr std::uint32_t NO_SECTOR = 0xFFFFFFFF;

// The symbol map: rows in contiguous slots, a symbol → slot index beside
// them, and the columns above. A row is only ever replaced whole (put) or
// all of them at once (a new table). Every change gives the table a version
// number that no other content of any table in the process ever has, so
// whatever is computed from a table can be kept until its version moves.
// Slots are stable between changes; their order is the table's iteration
// order and carries no meaning. A copy is a table of its own, with its own
// version.
class SymbolTable {
public:
    SymbolTable();
    // A snapshot's table: its rows in order, the later of two rows with one
    // symbol replacing the earlier.
    explicit SymbolTable(std::vector<SymbolRow> rows);

    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    std::span<const SymbolRow> rows() const { return rows_; }
    auto begin() const { return rows_.begin(); }
    auto end() const { return rows_.end(); }
    const SymbolColumns& columns() const { return columns_; }
    std::uint64_t version() const { return stamp_.version; }

    const SymbolRow* find(std::string_view sym) const;
    const SymbolRow& at(std::string_view sym) const;  // std::out_of_range when absent
    bool contains(std::string_view sym) const { return find(sym) != nullptr; }
    std::size_t count(std::string_view sym) const { return contains(sym) ? 1 : 0; }

    // Stores `row` under its symbol, replacing the row stored there or adding one.
    void put(SymbolRow row) { exchange(row); }
    // The same, taking what it can from `row` without allocating or freeing:
    // afterwards `row` holds whatever is left to free (texts of the displaced
    // row, the new values, or nothing after an add), which the caller frees
    // or reuses later, outside the lock.
    void exchange(SymbolRow& row);

    // The sector names the columns' ids stand for.
    std::string_view sector_name(std::uint32_t id) const { return sector_names_[id]; }
    std::size_t sector_count() const { return sector_names_.size(); }

    // For the search results kept beside the table: slots whose name changed
    // since the epoch began, in order. A new epoch (a new table, or a log that
    // grew long) means every slot may have changed.
    std::uint64_t text_epoch() const { return stamp_.text_epoch; }
    const std::vector<std::uint32_t>& text_changes() const { return stamp_.text_changes; }

    // The same symbols with equal rows, in whatever slots.
    bool operator==(const SymbolTable& other) const;

private:
    std::uint32_t find_slot(std::string_view sym, std::uint64_t hash) const;
    void index_slot(std::uint32_t slot, std::uint64_t hash);
    void grow_index();
    void set_columns(std::uint32_t slot, std::uint32_t sector_hint);
    std::uint32_t sector_id(const std::optional<std::string>& sector);
    void reintern_sectors();

    std::vector<SymbolRow> rows_;
    SymbolColumns columns_;
    // Open addressing, linear probing: (hash's high 32 bits << 32) | (slot + 1); 0 is empty.
    std::vector<std::uint64_t> index_;
    std::vector<std::string> sector_names_;
    std::unordered_map<std::string, std::uint32_t> sector_ids_;
    // The numbers the kept results are tied to. A copy gets numbers of its
    // own (copies changed apart must never share one), and a moved-from
    // table too.
    struct Stamp {
        std::uint64_t version;
        std::uint64_t text_epoch;
        std::vector<std::uint32_t> text_changes;
        Stamp();
        Stamp(const Stamp&);
        Stamp(Stamp&& other) noexcept;
        Stamp& operator=(const Stamp& other);
        Stamp& operator=(Stamp&& other) noexcept;
    };
    Stamp stamp_;
};

// ---------------------------------------------------------------------------
// Tab views.

inline constexpr std::size_t AH_TAB = 8;

enum class TabFilter { All, Gainers, Losers, HodBreaks };
enum class SortKey { Volume, Change, Gap, Activity, HodCount, VolumePerMinute, Symbol };

struct TabSpec {
    std::string_view label;
    TabFilter filter;
    SortKey sort_key;
    bool ascending;
    bool absolute;
};

inline constexpr std::array<TabSpec, 8> TABS = {{
    {"1:Volume", TabFilter::All, SortKey::Volume, false, false},
    {"2:Gainers", TabFilter::Gainers, SortKey::Change, false, false},
    {"3:Losers", TabFilter::Losers, SortKey::Change, true, false},
    {"4:Gaps", TabFilter::All, SortKey::Gap, false, true},
    {"5:Active", TabFilter::All, SortKey::Activity, false, false},
    {"6:HOD", TabFilter::HodBreaks, SortKey::HodCount, false, false},
    {"7:Vol/Min", TabFilter::All, SortKey::VolumePerMinute, false, false},
    {"8:All", TabFilter::All, SortKey::Symbol, true, false},
}};

// ---------------------------------------------------------------------------
// The header's figures over all symbols: the status counts and the summary's
// three top-three lists. Leaders are slots of the table they were computed
// from, sectors its sector ids.

struct MarketFigures {
    std::uint64_t symbols = 0;     // `last` > 0
    std::uint64_t advancers = 0;   // `chg` > 0
    std::uint64_t decliners = 0;   // `chg` < 0
    std::uint64_t hod_breaks = 0;  // `hodc` >= 1

    struct Sector {
        std::uint32_t id = NO_SECTOR;
        double mean = 0;
    };
    struct Leader {
        std::uint32_t slot = 0;
        double key = 0;  // dvol or hodc
    };
    std::array<Sector, 3> sectors{};
    std::size_t sector_count = 0;
    std::array<Leader, 3> dollar_leaders{};
    std::size_t dollar_leader_count = 0;
    std::array<Leader, 3> hod_leaders{};
    std::size_t hod_leader_count = 0;
};

// One pass over the columns. Ties keep slot order (the earlier stays in
// front); a sector's mean is its plain sum over its count, or, when that sum
// would overflow, the same mean taken in steps that cannot.
MarketFigures market_figures(const SymbolTable& symbols);

// ---------------------------------------------------------------------------
// What is worked out from the state and kept while what it depends on stays
// the same: the current view's rows, the search matches behind it and the
// header figures. Guarded by the state's lock like the rest of the record;
// a copy of the state starts without any of it.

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

struct DerivedState {
    Kept<KeptView> view;
    Kept<KeptMatches> matches;
    Kept<KeptFigures> figures;
    Kept<std::vector<std::uint32_t>> scratch;  // room reused by every view pass
};

// ---------------------------------------------------------------------------
// The shared state.

struct AppState {
    SymbolTable symbols;
    std::vector<AhRow> ah_rows;
    std::uint64_t ah_version = 0;  // moves whenever `ah_rows` is replaced
    bool connected = false;
    std::size_t tab = 0;
    std::uint64_t scroll = 0;
    std::string search;
    bool search_mode = false;
    std::uint64_t max_rows = 50;
    bool show_feed_health = false;  // the feed line in place of the key-help line
    // Snapshots applied so far. A new connection starts with one, and until
    // it arrives the old rows stay: this, not `connected`, tells alerts when
    // every symbol is "new".
    std::uint64_t snapshots = 0;

    mutable DerivedState derived;
};

// Sees every feed text that reaches `apply_feed_message`, before it is
// decoded, on the feed task's thread and without the lock: a recording of the
// feed, when one is asked for. It must not wait on anything.
using FeedTap = std::function<void(std::string_view text)>;

// Told that the state changed, on the feed task's thread and after the lock
// is released: a message was applied or the connection flag changed. The
// screen follows at once instead of on its next tick. It must not wait on
// anything.
using ChangeNotice = std::function<void()>;

// The record behind the shared handle: one mutex guards all of `state`.
// `poisoned` is set when a holder fails while holding the lock. `feed_tap` and
// `on_change` are set before the feed task starts and never changed after, so
// they need no lock.
// `health` is outside that lock too: the feed updates it without taking it.
struct StateCell {
    std::mutex mutex;
    bool poisoned = false;
    AppState state;
    FeedTap feed_tap;
    ChangeNotice on_change;
    FeedHealth health;
};

using SharedState = std::shared_ptr<StateCell>;

SharedState make_shared_state(std::uint64_t max_rows);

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

// Offers `text` to the feed tap, decodes it outside the lock, then applies
// the whole message under one hold and, once the lock is released, tells
// `on_change`. A text that does not decode, or a ping, changes nothing and
// tells nobody. The only error is a broken lock, after which the caller must
// stop.
Status apply_feed_message(const SharedState& shared, std::string_view text);

// Writes the connection flag under the lock; tells `on_change` after the
// release when the flag changed.
Status set_connected(const SharedState& shared, bool connected);

// ---------------------------------------------------------------------------
// Views of the state. Each is what a fresh computation from the state gives;
// the state keeps the results (see DerivedState) until their inputs change.

// Unicode lower-case mapping of a UTF-8 text (invalid bytes are kept as they are).
std::string to_lower(std::string_view text);

// True when `lower_search` is empty or occurs in the lower-cased `sym` or `name`.
bool row_matches_search(std::string_view sym, const std::optional<std::string>& name, std::string_view lower_search);

// The rows of the current tab (`tab` 0..7), filtered, sorted and cut to
// `max_rows`, as pointers into `state.symbols`: valid while the lock is held
// and the symbols do not change. Rows with equal keys come in no particular order.
const std::vector<const SymbolRow*>& current_tab_rows(const AppState& state);
std::vector<const SymbolRow*> tab_row_refs(const AppState& state);
// The same for tab `tab` (0..7) whatever the current one is; a tab other
// than the current one is worked out on each call, not kept.
std::vector<const SymbolRow*> tab_row_refs(const AppState& state, std::size_t tab);

// The after-hours rows matching the search, in feed order; valid while the lock is held.
std::vector<const AhRow*> ah_view_row_refs(const AppState& state);

// Copies of the above.
std::vector<SymbolRow> tab_rows(const AppState& state);
std::vector<AhRow> ah_view_rows(const AppState& state);

// Number of rows in the current view (the after-hours view when `tab` is
// AH_TAB), without sorting anything when the view is not at hand.
std::size_t view_row_count(const AppState& state);

// The header's figures over `state.symbols`.
const MarketFigures& current_market_figures(const AppState& state);

}  // namespace qw
