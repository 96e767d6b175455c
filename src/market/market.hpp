// Market data: the feed's message records, their field tables and decoding,
// the JSON string writer the feed's texts share, the one shared
// state record (`AppState`) with the operation that applies feed messages to
// it, and the tab views computed from it. Beside that record, the feed's
// health counters (feed_health.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

// Appends `text` as a JSON string literal, quotes included: `"`, `\` and the
// control characters escaped, every other byte as it is. The demo feed's
// messages and the QUIC login line are written with it.
void append_json_string(std::string& out, std::string_view text);

// ---------------------------------------------------------------------------
// The shared state.

inline constexpr std::size_t AH_TAB = 8;

struct AppState {
    std::unordered_map<std::string, SymbolRow> symbols;
    std::vector<AhRow> ah_rows;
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
};

// Sees every feed text that reaches `apply_feed_message`, before it is
// decoded, on the feed task's thread and without the lock: a recording of the
// feed, when one is asked for. It must not wait on anything.
using FeedTap = std::function<void(std::string_view text)>;

// The record behind the shared handle: one mutex guards all of `state`.
// `poisoned` is set when a holder fails while holding the lock. `feed_tap` is
// set before the feed task starts and never changed after, so it needs no lock.
// `health` is outside that lock too: the feed updates it without taking it.
struct StateCell {
    std::mutex mutex;
    bool poisoned = false;
    AppState state;
    FeedTap feed_tap;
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
// the whole message under one hold. A text that does not decode changes
// nothing. The only error is a broken lock, after which the caller must stop.
Status apply_feed_message(const SharedState& shared, std::string_view text);

// Writes the connection flag under the lock.
Status set_connected(const SharedState& shared, bool connected);

// ---------------------------------------------------------------------------
// Tab views.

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

// Unicode lower-case mapping of a UTF-8 text (invalid bytes are kept as they are).
std::string to_lower(std::string_view text);

// True when `lower_search` is empty or occurs in the lower-cased `sym` or `name`.
bool row_matches_search(std::string_view sym, const std::optional<std::string>& name, std::string_view lower_search);

// The rows of the current tab (`tab` 0..7), filtered, sorted and cut to
// `max_rows`, as pointers into `state.symbols`: valid while the lock is held.
std::vector<const SymbolRow*> tab_row_refs(const AppState& state);
// The same for tab `tab` (0..7) whatever the current one is.
std::vector<const SymbolRow*> tab_row_refs(const AppState& state, std::size_t tab);

// The after-hours rows matching the search, in feed order; valid while the lock is held.
std::vector<const AhRow*> ah_view_row_refs(const AppState& state);

// Copies of the above.
std::vector<SymbolRow> tab_rows(const AppState& state);
std::vector<AhRow> ah_view_rows(const AppState& state);

// Number of rows in the current view (the after-hours view when `tab` is AH_TAB).
std::size_t view_row_count(const AppState& state);

}  // namespace qw
