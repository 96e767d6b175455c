// The symbol table: contiguous rows, a symbol → slot index by open
// addressing, and the columns that the views and the header scan.
#include "table.hpp"

#include "fields.hpp"

#include <atomic>
#include <bit>
#include <cstring>
#include <random>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace qw {
namespace {

// Slots are 32-bit: four billion rows would need a terabyte first.
constexpr std::uint32_t NO_SLOT = 0xFFFFFFFF;

// Versions and text epochs come from one counter, so that no two contents
// of any tables in the process share a number. Each thread takes a block of
// numbers at a time: an update then bumps its table's version without a
// locked instruction, which would wait for the row's writes to land.
std::uint64_t next_version() {
    constexpr std::uint64_t BLOCK = 1 << 16;
    static std::atomic<std::uint64_t> counter{1};
    thread_local std::uint64_t next = 0, end = 0;
    if (next == end) {
        next = counter.fetch_add(BLOCK, std::memory_order_relaxed);
        end = next + BLOCK;
    }
    return next++;
}

// Seeded once per process, so that a feed cannot pick symbols that collide.
std::uint64_t hash_seed() {
    static const std::uint64_t seed = [] {
        std::random_device device;
        return (std::uint64_t{device()} << 32) ^ device() ^ 0x243F6A8885A308D3ULL;
    }();
    return seed;
}

// splitmix64's finaliser: every input bit reaches every output bit.
std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// The last 1 to 8 bytes of a text as one word, in loads of a fixed size
// rather than a copy of n bytes (a call): two that may overlap, or three
// single bytes. Texts of one length give different words.
std::uint64_t tail_word(const char* p, std::size_t n) {
    if (n >= 4) {
        std::uint32_t low, high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + n - 4, 4);
        return low | (std::uint64_t{high} << 32);
    }
    if (n == 0) return 0;
    const auto byte = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
    return byte(0) | (byte(n / 2) << 8) | (byte(n - 1) << 16);
}

// Symbols are short: most take one step. The length is in the hash, so the
// tail's word need only tell apart texts of one length.
std::uint64_t hash_sym(std::string_view sym) {
    const char* p = sym.data();
    std::size_t n = sym.size();
    std::uint64_t h = hash_seed() ^ (n * 0x9E3779B97F4A7C15ULL);
    while (n > 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        h = mix(h ^ word);
        p += 8;
        n -= 8;
    }
    return mix(h ^ tail_word(p, n));
}

// Equality of two short texts (symbols, names, sectors) without a call:
// eight bytes at a time, the last word overlapping the one before.
bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const std::size_t n = a.size();
    if (n < 8) {
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    std::uint64_t x, y;
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) return false;
    }
    std::memcpy(&x, a.data() + n - 8, 8);
    std::memcpy(&y, b.data() + n - 8, 8);
    return x == y;
}

bool same_optional_text(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || same_text(std::string_view(*a), std::string_view(*b));
}

// Where the table this thread changed last keeps its index, for
// prefetch_index_entry. Never read through: only prefetched, as the table
// may have moved or gone since.
struct IndexHint {
    const std::uint64_t* entries = nullptr;
    std::size_t mask = 0;
};
thread_local IndexHint index_hint;

std::uint64_t sym_prefix(std::string_view sym) {
    unsigned char bytes[8] = {};
    std::memcpy(bytes, sym.data(), std::min<std::size_t>(sym.size(), 8));
    std::uint64_t key = 0;
    for (unsigned char b : bytes) key = (key << 8) | b;
    return key;
}

// Moves a text's value from `from` into `to` without freeing or allocating:
// copied when `to` has room for it, swapped otherwise, so that a text that
// must be freed ends in `from` (freed by the caller, outside the lock).
void take_text(std::string& to, std::string& from) {
    if (from.size() <= to.capacity())
        to.assign(from.data(), from.size());
    else
        std::swap(to, from);
}

void take_text(std::optional<std::string>& to, std::optional<std::string>& from) {
    if (to && from)
        take_text(*to, *from);
    else
        std::swap(to, from);
}

// Every field of `from` but the symbol and the name into `stored`, by the
// schema, so that a field added there is taken here too. True when any of
// them differed.
template <std::size_t... I>
bool take_fields(SymbolRow& stored, SymbolRow& from, std::index_sequence<I...>) {
    bool changed = false;
    const auto take = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
        constexpr auto member = std::get<SYMBOL_FIELDS[J].member.index()>(SYMBOL_FIELDS[J].member);
        using T = std::remove_reference_t<decltype(stored.*member)>;
        if constexpr (SYMBOL_FIELDS[J].key == "sym" || SYMBOL_FIELDS[J].key == "name") {
            // the symbol is the same (found by it); the name is the caller's
        } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>) {
            changed |= !(stored.*member == from.*member);
            take_text(stored.*member, from.*member);
        } else {
            changed |= !(stored.*member == from.*member);
            stored.*member = from.*member;
        }
    };
    (take(std::integral_constant<std::size_t, I>{}), ...);
    return changed;
}

bool take_values(SymbolRow& stored, SymbolRow& from) {
    return take_fields(stored, from, std::make_index_sequence<SYMBOL_FIELDS.size()>{});
}

template <class T>
void resize_column(std::vector<T>& column, std::size_t size, std::size_t capacity) {
    column.reserve(capacity);
    column.resize(size);
}

}  // namespace

SymbolTable::Stamp::Stamp() : version(next_version()), text_epoch(next_version()) {}

SymbolTable::Stamp::Stamp(const Stamp&) : Stamp() {}

SymbolTable::Stamp::Stamp(Stamp&& other) noexcept : Stamp() { *this = std::move(other); }

SymbolTable::Stamp& SymbolTable::Stamp::operator=(const Stamp& other) {
    if (this != &other) {
        version = next_version();
        text_epoch = next_version();
        text_changes.clear();
    }
    return *this;
}

SymbolTable::Stamp& SymbolTable::Stamp::operator=(Stamp&& other) noexcept {
    if (this != &other) {
        version = std::exchange(other.version, next_version());
        text_epoch = std::exchange(other.text_epoch, next_version());
        text_changes = std::move(other.text_changes);
        other.text_changes.clear();
    }
    return *this;
}

SymbolTable::SymbolTable() = default;

SymbolTable::SymbolTable(std::vector<SymbolRow> rows) : rows_(std::move(rows)) {
    const std::size_t n = rows_.size();
    index_.assign(std::bit_ceil(std::max<std::size_t>(16, 2 * n)), 0);

    // Later rows replace earlier ones of the same symbol; the survivors move
    // down over the gaps so that the slots stay contiguous.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t hash = hash_sym(rows_[i].sym);
        const std::uint32_t earlier = find_slot(rows_[i].sym, hash);
        if (earlier != NO_SLOT) {
            std::swap(rows_[earlier], rows_[i]);
            continue;
        }
        if (kept != i) rows_[kept] = std::move(rows_[i]);
        index_slot(static_cast<std::uint32_t>(kept), hash);
        ++kept;
    }
    rows_.resize(kept);

    // Room for as many rows as the vector already holds, so that updates
    // adding symbols after a snapshot rarely move the columns.
    const std::size_t capacity = rows_.capacity();
    resize_column(columns_.last, kept, capacity);
    resize_column(columns_.chg, kept, capacity);
    resize_column(columns_.gap, kept, capacity);
    resize_column(columns_.dvol, kept, capacity);
    resize_column(columns_.vol, kept, capacity);
    resize_column(columns_.tc, kept, capacity);
    resize_column(columns_.vpm, kept, capacity);
    resize_column(columns_.hodc, kept, capacity);
    resize_column(columns_.mean_sector, kept, capacity);
    resize_column(columns_.sym_prefix, kept, capacity);
    for (std::size_t slot = 0; slot < kept; ++slot) {
        set_columns(static_cast<std::uint32_t>(slot), NO_SECTOR);
        columns_.sym_prefix[slot] = sym_prefix(rows_[slot].sym);
    }
}

std::uint32_t SymbolTable::find_slot(std::string_view sym, std::uint64_t hash) const {
    if (index_.empty()) return NO_SLOT;
    const std::size_t mask = index_.size() - 1;
    const std::uint64_t tag = hash >> 32;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const std::uint64_t entry = index_[i];
        if (entry == 0) return NO_SLOT;
        if ((entry >> 32) == tag) {
            const auto slot = static_cast<std::uint32_t>(entry) - 1;
            if (same_text(rows_[slot].sym, sym)) return slot;
        }
    }
}

void SymbolTable::index_slot(std::uint32_t slot, std::uint64_t hash) {
    const std::size_t mask = index_.size() - 1;
    std::size_t i = hash & mask;
    while (index_[i] != 0) i = (i + 1) & mask;
    index_[i] = ((hash >> 32) << 32) | (std::uint64_t{slot} + 1);
}

// Keeps the index at most half full.
void SymbolTable::grow_index() {
    if (2 * (rows_.size() + 1) <= index_.size()) return;
    index_.assign(std::max<std::size_t>(16, 2 * index_.size()), 0);
    for (std::size_t slot = 0; slot < rows_.size(); ++slot)
        index_slot(static_cast<std::uint32_t>(slot), hash_sym(rows_[slot].sym));
}

std::uint32_t SymbolTable::sector_id(const std::optional<std::string>& sector) {
    // A market has a dozen sectors or so: comparing with each costs less
    // than hashing the name.
    if (sector_names_.size() <= 16) {
        for (std::size_t id = 0; id < sector_names_.size(); ++id)
            if (same_text(std::string_view(sector_names_[id]), std::string_view(*sector)))
                return static_cast<std::uint32_t>(id);
    }
    auto [it, added] = sector_ids_.try_emplace(*sector, static_cast<std::uint32_t>(sector_names_.size()));
    if (added) sector_names_.push_back(*sector);
    return it->second;
}

void SymbolTable::set_columns(std::uint32_t slot, std::uint32_t sector_hint) {
    const SymbolRow& r = rows_[slot];
    columns_.last[slot] = r.last;
    columns_.chg[slot] = r.chg.value_or(0.0);
    columns_.gap[slot] = r.gap.value_or(0.0);
    columns_.dvol[slot] = r.dvol;
    columns_.vol[slot] = r.vol;
    columns_.tc[slot] = r.tc;
    columns_.vpm[slot] = r.vpm;
    columns_.hodc[slot] = r.hodc;
    std::uint32_t sector = NO_SECTOR;
    if (r.sector && r.chg) {
        // An update mostly keeps the row's sector: no need to look it up.
        const bool same = sector_hint != NO_SECTOR &&
            same_text(std::string_view(sector_names_[sector_hint]), std::string_view(*r.sector));
        sector = same ? sector_hint : sector_id(r.sector);
    }
    columns_.mean_sector[slot] = sector;
}

// Names no row uses any more pile up when updates keep bringing new sector
// names; once they outnumber the rows, the ids are given out afresh.
void SymbolTable::reintern_sectors() {
    sector_names_.clear();
    sector_ids_.clear();
    for (std::size_t slot = 0; slot < rows_.size(); ++slot)
        if (columns_.mean_sector[slot] != NO_SECTOR) columns_.mean_sector[slot] = sector_id(rows_[slot].sector);
}

void prefetch_index_entry(std::string_view sym) {
    const IndexHint hint = index_hint;
    if (hint.entries != nullptr) __builtin_prefetch(hint.entries + (hash_sym(sym) & hint.mask));
}

Exchanged SymbolTable::exchange(SymbolRow& row) {
    const std::uint64_t hash = hash_sym(row.sym);
    const std::uint32_t slot = find_slot(row.sym, hash);
    Exchanged what;
    if (slot != NO_SLOT) {
        what.slot = slot;
        what.last_before = columns_.last[slot];
        what.hodc_before = columns_.hodc[slot];
        SymbolRow& stored = rows_[slot];
        // The stored name's bytes are likely far from cache: their load
        // starts now and overlaps the copying below.
        if (stored.name) __builtin_prefetch(stored.name->data());
        // Written over in place rather than swapped: the stored row's lines
        // are written once, and `row`, warm from decoding, goes back to the
        // decoder for the next update instead of the cold displaced row.
        what.changed = take_values(stored, row);
        const bool text_changed = !same_optional_text(stored.name, row.name);
        what.changed |= text_changed;
        if (text_changed) take_text(stored.name, row.name);
        set_columns(slot, columns_.mean_sector[slot]);
        if (text_changed) {
            stamp_.text_changes.push_back(slot);
            // A long log costs more to replay than a fresh search.
            if (stamp_.text_changes.size() > std::max<std::size_t>(1024, rows_.size() / 4)) {
                stamp_.text_changes.clear();
                stamp_.text_epoch = next_version();
            }
        }
    } else {
        grow_index();
        const auto added = static_cast<std::uint32_t>(rows_.size());
        what = {added, true, true, 0, 0};
        rows_.push_back(std::move(row));
        row = SymbolRow{};
        for (auto* column : {&columns_.last, &columns_.chg, &columns_.gap, &columns_.dvol}) column->emplace_back();
        for (auto* column : {&columns_.vol, &columns_.tc, &columns_.vpm}) column->emplace_back();
        for (auto* column : {&columns_.hodc, &columns_.mean_sector}) column->emplace_back();
        columns_.sym_prefix.push_back(sym_prefix(rows_[added].sym));
        set_columns(added, NO_SECTOR);
        index_slot(added, hash);
    }
    if (sector_names_.size() > 2 * rows_.size() + 64) reintern_sectors();
    index_hint = {index_.data(), index_.size() - 1};
    stamp_.version = next_version();
    return what;
}

const SymbolRow* SymbolTable::find(std::string_view sym) const {
    const std::uint32_t slot = find_slot(sym, hash_sym(sym));
    return slot == NO_SLOT ? nullptr : &rows_[slot];
}

const SymbolRow& SymbolTable::at(std::string_view sym) const {
    const SymbolRow* row = find(sym);
    if (row == nullptr) throw std::out_of_range("no such symbol");
    return *row;
}

bool SymbolTable::operator==(const SymbolTable& other) const {
    if (size() != other.size()) return false;
    for (const SymbolRow& row : rows_) {
        const SymbolRow* theirs = other.find(row.sym);
        if (theirs == nullptr || !(*theirs == row)) return false;
    }
    return true;
}

}  // namespace qw
