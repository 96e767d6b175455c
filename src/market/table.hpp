// The symbol table, laid out for scanning, and the header's figures worked
// out over it in one pass. A part of the market module (market.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rows.hpp"

namespace qw {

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

// What storing one row did to the table.
struct Exchanged {
    std::uint32_t slot = 0;
    bool added = false;      // a symbol new to the table
    bool changed = false;    // any field differs from what the slot held
    double last_before = 0;  // the slot's price before (0 when added)
    std::uint32_t hodc_before = 0;
};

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
    // or reuses later, outside the lock. Says what it did.
    Exchanged exchange(SymbolRow& row);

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
    // The columns of a slot's row, but its symbol's prefix: a slot keeps its symbol.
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

// Starts loading the index entry under which the table this thread changed
// last would find `sym`. The decoder calls it as soon as an update's symbol
// is read: the entry, far from cache in a large table, then arrives while the
// rest of the row is read, instead of when the update is applied. Only a
// hint: nothing is read, and a table that has moved or gone since costs a
// wasted load at most.
void prefetch_index_entry(std::string_view sym);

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

}  // namespace qw
