// Tab views: filter, last-price test, search, sort and row limit, over the
// table's columns; and the kept results the state holds beside it.
#include "views.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace qw {

// Turns the symbol table into the rows a tab shows, and answers questions about tabs, their sorts
// and the symbol under the cursor. compute_view collects the slots that pass the filter, price
// test and search, cuts and orders them through a bounded heap, and turns them into row pointers.
// Search matches, scratch slots, the current tab's view and the header figures live in state.kept,
// which is written even through a const state. Each kept result carries the version, epoch or key
// it was made from and is redone when that no longer fits. Returned row pointers point into the
// table or the after-hours rows, so they must not be used once those change.
bool contains_lowered(std::string_view text, std::string_view lower_search) {
    // Most symbols and names are ASCII; lower-case without allocating when so.
    bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // One byte of 0x80 or more is enough to leave this path, since in UTF-8 every byte of a
    // non-ASCII character is that high.
    if (ascii) {
        // ASCII lower-casing keeps the length, so a longer search cannot fit. The other path
        // cannot use this test: lower-casing there may change the byte length.
        if (lower_search.size() > text.size()) return false;
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
        // Only the text's side is lowered, so the search must arrive lowered already: "Ap" would
        // find nothing in "APPLE", while "ap" does.
        auto it = std::search(text.begin(), text.end(), lower_search.begin(), lower_search.end(),
                              [&](char a, char b) { return lower(a) == b; });
        // For an empty text std::search returns end() even when the search is empty too, so the
        // empty search needs its own test to match.
        return it != text.end() || lower_search.empty();
    }
    return to_lower(text).find(lower_search) != std::string::npos;
}

// Works code point by code point with one-to-one lower-casing. The result can be longer or shorter
// in bytes than the input, so the reserve is a first guess and offsets into one do not carry over
// to the other.
std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        unsigned char c = bytes[i];
        if (c < 0x80) {  // ASCII fast path
            out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
            ++i;
            continue;
        }
        utf8proc_int32_t cp = 0;
        // Passing the bytes left, n - i, keeps a character cut off at the end of the text from
        // being read past it; it comes back as an error instead.
        utf8proc_ssize_t len = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(n - i), &cp);
        // Moving on by a single byte lets decoding pick up again at the next valid character: the
        // bytes 41 FF 42 become 61 FF 62.
        if (len <= 0) {  // not UTF-8: keep the byte
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // Four bytes is the longest UTF-8 form of a code point.
        utf8proc_uint8_t buf[4];
        utf8proc_ssize_t written = utf8proc_encode_char(utf8proc_tolower(cp), buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(written));
        // Advances by the bytes read, not those written, as the two can differ: the Kelvin sign
        // takes three bytes and its lower case, k, takes one.
        i += static_cast<std::size_t>(len);
    }
    return out;
}

namespace {

std::uint8_t match_of(const SymbolRow& row, std::string_view lower_search) {
    return row_matches_search(row.sym, row.name, lower_search) ? 1 : 0;
}

// The current search's result per slot, kept beside the table: when the
// table changed, only slots whose name changed and new slots are checked
// again; when the search grew at its end (the user typed on), only the slots
// that matched before can still match.
const std::vector<std::uint8_t>& search_matches(const AppState& state, const std::string& lower_search) {
    const SymbolTable& table = state.symbols;
    const std::span<const SymbolRow> rows = table.rows();
    std::optional<KeptMatches>& kept = state.kept.matches.value;
    // Within one text epoch a slot's match can only go stale through the change log or by being
    // new, so the kept array can be repaired. In another epoch every slot is checked afresh below.
    if (kept && kept->text_epoch == table.text_epoch()) {
        KeptMatches& k = *kept;
        const std::vector<std::uint32_t>& changes = table.text_changes();
        // Repairs are made with the kept search, not the new one, so that the whole array answers
        // one search before it is narrowed. Logged slots beyond the array are skipped because the
        // next loop adds them: with 100 kept matches and 102 rows, a logged slot 101 is left to
        // it.
        for (std::size_t j = k.changes_seen; j < changes.size(); ++j)
            if (changes[j] < k.matches.size()) k.matches[changes[j]] = match_of(rows[changes[j]], k.lower_search);
        // Remembers how far the log has been read, so the next call starts with the entries added
        // since.
        k.changes_seen = changes.size();
        k.matches.reserve(rows.size());
        for (std::size_t i = k.matches.size(); i < rows.size(); ++i)
            k.matches.push_back(match_of(rows[i], k.lower_search));
        if (k.lower_search == lower_search) return k.matches;
        // Going from "ap" to "app", a text without "ap" cannot contain "app", so zeros stay zeros
        // and only the ones are tested again. A shortened or different search falls through to the
        // full pass.
        if (lower_search.starts_with(k.lower_search)) {
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (k.matches[i]) k.matches[i] = match_of(rows[i], lower_search);
            k.lower_search = lower_search;
            return k.matches;
        }
    }
    // Replaces whatever was kept. The array returned from here stays in use by the caller through
    // a raw pointer, so it must not be rebuilt until that use is over.
    KeptMatches& k = kept.emplace();
    k.lower_search = lower_search;
    k.text_epoch = table.text_epoch();
    k.changes_seen = table.text_changes().size();
    k.matches.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) k.matches[i] = match_of(rows[i], lower_search);
    return k.matches;
}

// Writes the slots of the rows that pass the tab's filter, the last-price
// test and the search, in slot order; returns how many.
template <class Filter>
std::size_t collect(const SymbolColumns& c, std::size_t n, const std::uint8_t* matches, Filter filter,
                    std::uint32_t* out) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Writes the slot first and moves on only if it passes, which avoids a branch per row; a
        // rejected slot is overwritten by the next. With slots 0 to 4 of which 1 and 3 pass, out
        // starts with 1, 3 and the count is 2, while out[2] holds a leftover 4.
        out[kept] = static_cast<std::uint32_t>(i);
        // A NaN price fails the > 0 test as well, so such a row is in no view.
        const bool passes = c.last[i] > 0 && filter(i) && (matches == nullptr || matches[i] != 0);
        kept += passes;
    }
    return kept;
}

std::size_t collect_rows(const AppState& state, TabFilter filter, const std::uint8_t* matches,
                         std::vector<std::uint32_t>& out) {
    const SymbolColumns& c = state.symbols.columns();
    const std::size_t n = state.symbols.size();
    // Room for every slot is needed because collect writes before it tests. The vector keeps this
    // size, so only the returned count says how much of it is valid.
    out.resize(n);
    switch (filter) {
    case TabFilter::All:
        return collect(
            c, n, matches, [](std::size_t) { return true; }, out.data());
    case TabFilter::Gainers:
        return collect(
            c, n, matches, [&](std::size_t i) { return c.chg[i] > 0; }, out.data());
    case TabFilter::Losers:
        return collect(
            c, n, matches, [&](std::size_t i) { return c.chg[i] < 0; }, out.data());
    case TabFilter::HodBreaks:
        return collect(
            c, n, matches, [&](std::size_t i) { return c.hodc[i] != 0; }, out.data());
    }
    return 0;
}

// The first `limit` of `slots` in the order `first` gives ("a goes before
// b"), through a heap of the best `limit` seen so far: most rows are turned
// away by one comparison with the heap's last. Equal keys come out in no
// particular order.
template <class KeyOf, class First>
void select_top(std::span<const std::uint32_t> slots, std::size_t limit, KeyOf key_of, First first,
                std::vector<std::uint32_t>& out) {
    using Key = decltype(key_of(std::uint32_t{}));
    // The key is stored beside its slot so that comparisons in the heap never have to work it out
    // again.
    struct Entry {
        Key key;
        std::uint32_t slot;
    };
    // With this as the heap's "less", the front is the entry that would be shown last, which is
    // the one a better row must push out.
    const auto entry_first = [&](const Entry& a, const Entry& b) { return first(a.key, a.slot, b.key, b.slot); };
    std::vector<Entry> heap;
    heap.reserve(std::min(limit, slots.size()));
    for (const std::uint32_t slot : slots) {
        const Entry e{key_of(slot), slot};
        // Fills up to the limit first. A limit of 0 leaves the heap empty, which is why the other
        // branch tests for that before reading front().
        if (heap.size() < limit) {
            heap.push_back(e);
            std::push_heap(heap.begin(), heap.end(), entry_first);
        } else if (!heap.empty() && entry_first(e, heap.front())) {
            // pop_heap moves the worst entry to the back, where it is overwritten, and push_heap
            // restores the order. With limit 2 and descending keys 5, 9, 7, the 7 displaces the 5
            // and the result is 9, 7.
            std::pop_heap(heap.begin(), heap.end(), entry_first);
            heap.back() = e;
            std::push_heap(heap.begin(), heap.end(), entry_first);
        }
    }
    // Sorts by entry_first, so the row to be shown first comes out first.
    std::sort_heap(heap.begin(), heap.end(), entry_first);
    out.clear();
    for (const Entry& e : heap) out.push_back(e.slot);
}

template <class KeyOf>
void select_by(std::span<const std::uint32_t> slots, std::size_t limit, KeyOf key_of, bool ascending,
               std::vector<std::uint32_t>& out) {
    // The direction is chosen once here, giving each direction its own comparison, so no flag is
    // tested per row.
    if (ascending)
        select_top(
            slots, limit, key_of, [](auto a, std::uint32_t, auto b, std::uint32_t) { return a < b; }, out);
    else
        select_top(
            slots, limit, key_of, [](auto a, std::uint32_t, auto b, std::uint32_t) { return b < a; }, out);
}

// A comparison with NaN counts as equal; decoding never yields one, and
// keys that order totally keep the heap sound.
double sort_value(double x, bool absolute) {
    // Only NaN differs from itself. It becomes the key 0 and sorts among real zeros; left in, it
    // would break the consistent order the heap functions require.
    if (x != x) return 0;
    return absolute ? std::fabs(x) : x;
}

// How often tab `tab`'s rows may change with time alone: the shortest ticks
// of the fields its filter and its orders read.
std::chrono::seconds view_ticks(const AppState& state, std::size_t tab) {
    std::chrono::seconds ticks{0};
    const auto take = [&ticks](std::chrono::seconds t) {
        // Zero ticks mean no dependence on time and are passed over; otherwise the shortest wins:
        // 60 s, 0 s and 1 s give 1 s.
        if (t.count() > 0 && (ticks.count() == 0 || t < ticks)) ticks = t;
    };
    if (const ScanSpec* scan = scan_of(state, tab)) take(scan->filter.ticks);
    if (const std::optional<SortChoice> own = own_sort(state, tab)) take(field_spec(own->field).ticks);
    if (const std::optional<SortChoice> user = sort_override(state, tab)) take(field_spec(user->field).ticks);
    return ticks;
}

// Holds everything compute_view's result depends on; a new input there must be added here too, or
// stale rows will be served. The setup counts by its address, so one altered in place would go
// unnoticed. The time step makes the key move with the clock only when the filter or a sort reads
// a field that ticks.
ViewKey view_key(const AppState& state, std::size_t tab) {
    return ViewKey{state.symbols.version(),
                   tab,
                   state.search,
                   state.max_rows,
                   sort_override(state, tab),
                   state.setup.get(),
                   time_step(view_ticks(state, tab), state.field_source(state.clock))};
}

// The fresh key is built for the current tab, so a view kept for another tab fails as well. It
// does not tell whether rows were worked out; has_rows does.
bool is_current(const ViewKey& key, const AppState& state) { return key == view_key(state, state.tab); }

// ---------------------------------------------------------------------------
// Sorting by one field, as the user chose or a scan says.

// The value a row is sorted by: a number, or a text; either may be absent.
struct SortValue {
    bool present = false;
    double number = 0;
    std::string_view text;
};

// A text leaves the number at 0, and a value that is neither text nor number comes back as absent.
SortValue sort_value_of(const FieldSource& source, FieldId field, std::uint32_t s) {
    const FieldValue value = read_stored(field, source, s);
    if (value.is_text()) return SortValue{true, 0, value.text};
    if (const std::optional<double> number = value.as_number()) return SortValue{true, *number, {}};
    return {};
}

// How `a` and `b` compare in `sort`: below 0 when `a` goes first, above
// when `b` does, 0 for a tie. Absent values go last either way; NaN ties.
int compare_values(const SortValue& a, const SortValue& b, bool descending) {
    // Settled before the direction is applied, so that descending order does not bring the absent
    // values to the front.
    if (a.present != b.present) return a.present ? -1 : 1;
    if (!a.present) return 0;
    int order = 0;
    // One non-empty text is enough to compare as texts, which puts an empty text before "A" when
    // ascending. Two empty texts take the number branch, where both hold 0 and tie.
    if (!a.text.empty() || !b.text.empty())
        order = a.text < b.text ? -1 : (b.text < a.text ? 1 : 0);
    else
        order = a.number < b.number ? -1 : (b.number < a.number ? 1 : 0);
    return descending ? -order : order;
}

// One field's order, as the built-in tabs' own orders are too (the Gaps
// tab's by the size of the gap).
struct FieldOrder {
    FieldId field;
    bool descending;
    bool absolute = false;
};

SortValue order_value(const FieldSource& source, const FieldOrder& order, std::uint32_t s) {
    SortValue v = sort_value_of(source, order.field, s);
    // Sorts by size, so -3.5 counts as 3.5 and goes before 2 in descending order. Texts are
    // unaffected, as their number is 0.
    if (order.absolute) v.number = std::fabs(v.number);
    return v;
}

// The first `limit` of `slots` by `first`, then the tab's own order, then
// the symbols. The first order's value is taken once per slot; the others
// only for ties.
void select_by_field(const FieldSource& source, std::span<const std::uint32_t> slots, std::size_t limit,
                     const FieldOrder& first, const std::optional<FieldOrder>& own, std::vector<std::uint32_t>& out) {
    const std::span<const SymbolRow> rows = source.table->rows();
    const auto key_of = [&](std::uint32_t s) { return order_value(source, first, s); };
    const auto goes_first = [&](const SortValue& a, std::uint32_t sa, const SortValue& b, std::uint32_t sb) {
        // Only a non-zero result decides; a tie falls through to the tab's own order and then to
        // the symbol.
        if (const int c = compare_values(a, b, first.descending)) return c < 0;
        if (own) {
            const int c = compare_values(order_value(source, *own, sa), order_value(source, *own, sb), own->descending);
            if (c != 0) return c < 0;
        }
        // Symbols are unique in the table, so two different slots never tie here and the order
        // does not depend on where rows are stored.
        return rows[sa].sym < rows[sb].sym;
    };
    select_top(slots, limit, key_of, goes_first, out);
}

// A built-in tab's own order, from the column of its field: the keys are
// the column's values (0 for an absent change or gap, as the tab shows it),
// by size where the tab says so.
void sort_and_cut(const AppState& state, const TabSpec& spec, std::span<const std::uint32_t> slots, std::size_t limit,
                  std::vector<std::uint32_t>& out) {
    const SymbolColumns& c = state.symbols.columns();
    const bool asc = !spec.descending;
    const bool abs = spec.absolute;
    const FieldColumn& column = field_spec(spec.sort).column;
    // The field's column is a variant holding a pointer to a member of SymbolColumns. The first
    // star reads it out of the variant, and .* applies it to this table's columns.
    if (const auto* doubles = std::get_if<std::vector<double> SymbolColumns::*>(&column)) {
        const std::vector<double>& values = c.**doubles;
        return select_by(
            slots, limit, [&](std::uint32_t i) { return sort_value(values[i], abs); }, asc, out);
    }
    if (const auto* integers = std::get_if<std::vector<std::int64_t> SymbolColumns::*>(&column)) {
        // Integer and count columns are compared as stored; the by-size option is applied to the
        // double columns and in select_by_field.
        const std::vector<std::int64_t>& values = c.**integers;
        return select_by(
            slots, limit, [&](std::uint32_t i) { return values[i]; }, asc, out);
    }
    if (const auto* counts = std::get_if<std::vector<std::uint32_t> SymbolColumns::*>(&column)) {
        const std::vector<std::uint32_t>& values = c.**counts;
        return select_by(
            slots, limit, [&](std::uint32_t i) { return values[i]; }, asc, out);
    }
    if (const auto* prefixes = std::get_if<std::vector<std::uint64_t> SymbolColumns::*>(&column)) {
        // The 8-byte prefixes decide almost every comparison; equal ones
        // fall back to the whole texts.
        const std::vector<std::uint64_t>& values = c.**prefixes;
        const std::span<const SymbolRow> rows = state.symbols.rows();
        const FieldId field = spec.sort;
        // "ABCDEFGHI" and "ABCDEFGHJ" share their first 8 bytes, so their prefixes are equal and
        // only the whole texts can order them.
        const auto first = [&](std::uint64_t a, std::uint32_t sa, std::uint64_t b, std::uint32_t sb) {
            if (a != b) return asc ? a < b : b < a;
            const std::string_view x = read_field(field, rows[sa]).text, y = read_field(field, rows[sb]).text;
            return asc ? x < y : y < x;
        };
        return select_top(
            slots, limit, [&](std::uint32_t i) { return values[i]; }, first, out);
    }
    // Reached when the field has none of the columns above: its values are read through the field
    // source. No second order is passed, since the tab's own order is already the first; ties go
    // by symbol.
    select_by_field(state.field_source(state.clock), slots, limit,
                    FieldOrder{spec.sort, spec.descending, spec.absolute}, std::nullopt, out);
}

// Tab `tab`'s view into `view`: its row count, and its rows when asked for.
void compute_view(const AppState& state, std::size_t tab, bool with_rows, KeptView& view) {
    const ScanSpec* scan = scan_of(state, tab);
    if (tab_kind(state, tab) != TabKind::Builtin &&
        scan == nullptr) {  // no such tab (a scan of another setup): no rows
        // The empty view still gets its key, so it is kept and found current like any other.
        view = KeptView{};
        view.key = view_key(state, tab);
        view.has_rows = with_rows;
        return;
    }
    // For a scan the reference merely needs something to bind to; each later use of spec is made
    // only when scan is null.
    const TabSpec& spec = scan != nullptr ? TABS[0] : TABS[tab];
    const std::string lower_search = to_lower(state.search);
    // A null pointer switches the search test off in collect. Otherwise it points into the kept
    // matches, which nothing below rebuilds.
    const std::uint8_t* matches = lower_search.empty() ? nullptr : search_matches(state, lower_search).data();
    // The slot buffer is kept between calls to spare an allocation for each view.
    std::optional<std::vector<std::uint32_t>>& scratch = state.kept.scratch.value;
    if (!scratch) scratch.emplace();
    // A scan starts from every row with a price that matches the search, and keep_passing then
    // narrows the same buffer in place.
    std::size_t passing = collect_rows(state, scan != nullptr ? TabFilter::All : spec.filter, matches, *scratch);
    if (scan != nullptr)
        passing = keep_passing(scan->filter, state.field_source(state.clock), scratch->data(), passing);
    // The row count follows from the limit without sorting: 250 passing rows with a maximum of 100
    // give 100.
    const auto limit = static_cast<std::size_t>(std::min<std::uint64_t>(state.max_rows, passing));

    const std::optional<SortChoice> user_sort = sort_override(state, tab);
    view.key = view_key(state, tab);
    view.count = limit;
    view.has_rows = with_rows;
    // Old pointers are dropped even when only the count is wanted, so a view without rows never
    // carries those of an earlier table.
    view.rows.clear();
    if (!with_rows) return;
    std::vector<std::uint32_t> order;
    const std::span<const std::uint32_t> slots(scratch->data(), passing);
    // A built-in tab in its own order can be sorted straight from the columns. A scan or a user's
    // choice may name any field and takes the general way.
    if (scan == nullptr && !user_sort) {
        sort_and_cut(state, spec, slots, limit, order);
    } else {
        const FieldOrder own = scan != nullptr ? FieldOrder{scan->sort.field, scan->sort.descending}
                                               : FieldOrder{spec.sort, spec.descending, spec.absolute};
        // The user's choice goes first and the tab's own order then breaks its ties. Without a
        // choice the own order is first and there is no second.
        const FieldOrder first = user_sort ? FieldOrder{user_sort->field, user_sort->descending} : own;
        select_by_field(state.field_source(state.clock), slots, limit, first,
                        user_sort ? std::optional<FieldOrder>(own) : std::nullopt, order);
    }
    const std::span<const SymbolRow> rows = state.symbols.rows();
    view.rows.reserve(order.size());
    // The pointers hold only while the table's rows stay put; a change to the table moves its
    // version and so outdates the view's key.
    for (const std::uint32_t slot : order) view.rows.push_back(&rows[slot]);
}
}  // namespace

namespace {

std::size_t scan_count(const ViewState& view) { return view.setup ? view.setup->scans.size() : 0; }

}  // namespace

std::size_t tab_count(const ViewState& view) { return FIRST_SCAN_TAB + scan_count(view); }

// Built-in tabs come first, then the after-hours tab and the scans up to tab_count. A tab below
// tab_count always has a kind, which callers rely on when they dereference tab_entry without a
// test.
std::optional<TabKind> tab_kind(const ViewState& view, std::size_t tab) {
    if (tab < TABS.size()) return TabKind::Builtin;
    if (tab == AH_TAB) return TabKind::AfterHours;
    if (tab < tab_count(view)) return TabKind::Scan;
    return std::nullopt;
}

// The kind test also guards the index: Scan is given only below tab_count, so the setup exists and
// the scan is within its list. The pointer lasts as long as the setup does.
const ScanSpec* scan_of(const ViewState& view, std::size_t tab) {
    if (tab_kind(view, tab) != TabKind::Scan) return nullptr;
    return &view.setup->scans[tab - FIRST_SCAN_TAB];
}

std::span<const FieldId> tab_columns(const ViewState& view, std::size_t tab) {
    std::span<const FieldId> chosen;
    // A tab that does not exist is treated like the after-hours tab and gets no columns.
    switch (tab_kind(view, tab).value_or(TabKind::AfterHours)) {
    case TabKind::Builtin:
        if (view.setup) chosen = view.setup->tab_columns[tab];
        break;
    case TabKind::Scan: chosen = scan_of(view, tab)->columns; break;
    case TabKind::AfterHours: return {};
    }
    // An empty choice, or no setup at all, means the default columns rather than none.
    return chosen.empty() ? std::span<const FieldId>(DEFAULT_COLUMNS) : chosen;
}

std::optional<TabEntry> tab_entry(const ViewState& view, std::size_t tab) {
    const std::optional<TabKind> kind = tab_kind(view, tab);
    if (!kind) return std::nullopt;
    TabEntry entry;
    entry.tab = tab;
    entry.kind = *kind;
    entry.name = tab_name(view, tab);
    entry.columns = tab_columns(view, tab);
    switch (*kind) {
    case TabKind::Builtin:
        entry.index = tab;
        // Digits run from 1 while tabs run from 0: tab 2 gets the key '3', and tab 8 the last one,
        // '9'.
        if (tab < 9) entry.key = static_cast<char>('1' + tab);
        // Names are stored lowered because find_tab lowers what it is given. The alias is taken as
        // written, so it has to be lower-case in the table to be found.
        entry.names.push_back(to_lower(entry.name));
        if (!TABS[tab].alias.empty()) entry.names.emplace_back(TABS[tab].alias);
        break;
    case TabKind::AfterHours:
        if (tab < 9) entry.key = static_cast<char>('1' + tab);
        entry.names = {to_lower(AH_LABEL), std::string(AH_ALIAS)};
        break;
    case TabKind::Scan:
        // The first scan is the one `0` selects; the others go by name.
        entry.index = tab - FIRST_SCAN_TAB;
        if (entry.index == 0) entry.key = '0';
        entry.names.push_back(to_lower(entry.name));
        break;
    }
    // A tab with a key shows it in front, as in "3:Name"; one without shows its name alone.
    entry.label = entry.key ? std::string(1, *entry.key) + ":" + entry.name : entry.name;
    return entry;
}

std::string_view tab_name(const ViewState& view, std::size_t tab) {
    // An unknown tab is sent to the built-in case, where the range test turns it into an empty
    // name.
    switch (tab_kind(view, tab).value_or(TabKind::Builtin)) {
    case TabKind::Builtin: return tab < TABS.size() ? TABS[tab].label : std::string_view{};
    case TabKind::AfterHours: return AH_LABEL;
    case TabKind::Scan: return scan_of(view, tab)->name;
    }
    return {};
}

std::vector<TabEntry> tab_list(const ViewState& view) {
    std::vector<TabEntry> tabs;
    tabs.reserve(tab_count(view));
    for (std::size_t tab = 0; tab < tab_count(view); ++tab) tabs.push_back(*tab_entry(view, tab));
    return tabs;
}

// The first tab that fits wins, and its key is tried before its names, so a scan named "2" loses
// to an earlier tab whose key is 2.
std::optional<std::size_t> find_tab(const ViewState& view, std::string_view name) {
    const std::string lower = to_lower(name);
    for (const TabEntry& entry : tab_list(view)) {
        if (entry.key && lower.size() == 1 && lower[0] == *entry.key) return entry.tab;
        if (std::find(entry.names.begin(), entry.names.end(), lower) != entry.names.end()) return entry.tab;
    }
    return std::nullopt;
}

std::optional<std::size_t> tab_for_key(const ViewState& view, char32_t key) {
    for (std::size_t tab = 0; tab < tab_count(view); ++tab) {
        const std::optional<TabEntry> entry = tab_entry(view, tab);
        if (entry->key && static_cast<char32_t>(*entry->key) == key) return tab;
    }
    return std::nullopt;
}

// A SortChoice carries only field and direction; a built-in tab's ordering by size stays in its
// TabSpec.
std::optional<SortChoice> own_sort(const ViewState& view, std::size_t tab) {
    if (const ScanSpec* scan = scan_of(view, tab)) return scan->sort;
    if (tab_kind(view, tab) != TabKind::Builtin) return std::nullopt;
    return SortChoice{TABS[tab].sort, TABS[tab].descending};
}

// The list may be shorter than the number of tabs; a tab beyond its end simply has no choice.
std::optional<SortChoice> sort_override(const ViewState& view, std::size_t tab) {
    return tab < view.sorts.size() ? view.sorts[tab] : std::nullopt;
}

void set_sort_override(ViewState& view, std::size_t tab, std::optional<SortChoice> sort) {
    // Clearing a choice that was never stored must not grow the list.
    if (!sort && tab >= view.sorts.size()) return;
    // With a choice for tab 0 only, setting tab 3 grows the list to 4 with two empty places
    // between; clearing tab 3 again trims it back to 1. This matters because view keys are built
    // from these choices.
    if (tab >= view.sorts.size()) view.sorts.resize(tab + 1);
    view.sorts[tab] = sort;
    // An empty tail says nothing: drop it, so that "no sorts" is one value.
    while (!view.sorts.empty() && !view.sorts.back()) view.sorts.pop_back();
}

std::optional<SortChoice> tab_sort(const ViewState& view, std::size_t tab) {
    if (std::optional<SortChoice> sort = sort_override(view, tab)) return sort;
    return own_sort(view, tab);
}

bool row_matches_search(std::string_view sym, const std::optional<std::string>& name, std::string_view lower_search) {
    if (lower_search.empty()) return true;
    if (contains_lowered(sym, lower_search)) return true;
    // Without a name the symbol alone decides.
    return name && contains_lowered(*name, lower_search);
}

const std::vector<const SymbolRow*>& tab_row_refs(const AppState& state) {
    std::optional<KeptView>& kept = state.kept.view.value;
    // has_rows must be tested too: view_row_count may have kept a view under this very key with
    // only its count. The returned reference is to the kept rows and changes with the next
    // recomputation.
    if (kept && kept->has_rows && is_current(kept->key, state)) return kept->rows;
    if (!kept) kept.emplace();
    compute_view(state, state.tab, true, *kept);
    return kept->rows;
}

std::vector<const SymbolRow*> tab_row_refs(const AppState& state, std::size_t tab) {
    if (tab == state.tab) return tab_row_refs(state);
    // Another tab's view is worked out and not kept: the kept one stays the
    // current tab's, which every frame reads.
    KeptView view;
    compute_view(state, tab, true, view);
    // The move must be written out, because a member of a local object is not moved from by itself
    // on return.
    return std::move(view.rows);
}

// Worked out on each call, in the stored order of the after-hours rows; neither the sort choices
// nor the row limit apply here.
std::vector<const AhRow*> ah_view_row_refs(const AppState& state) {
    const std::string lower_search = to_lower(state.search);
    std::vector<const AhRow*> rows;
    rows.reserve(state.ah_rows.size());
    for (const AhRow& row : state.ah_rows)
        if (row_matches_search(row.sym, row.name, lower_search)) rows.push_back(&row);
    return rows;
}

std::vector<SymbolRow> tab_rows(const AppState& state) {
    std::vector<SymbolRow> out;
    for (const SymbolRow* row : tab_row_refs(state)) out.push_back(*row);
    return out;
}

std::vector<AhRow> ah_view_rows(const AppState& state) {
    std::vector<AhRow> out;
    for (const AhRow* row : ah_view_row_refs(state)) out.push_back(*row);
    return out;
}

std::size_t view_row_count(const AppState& state) {
    if (state.tab == AH_TAB) return ah_view_row_refs(state).size();
    std::optional<KeptView>& kept = state.kept.view.value;
    // The count is set with or without rows, so has_rows does not matter here.
    if (kept && is_current(kept->key, state)) return kept->count;
    if (!kept) kept.emplace();
    // Leaves out the sorting, which the count does not need; the rows are worked out when
    // tab_row_refs next asks for them.
    compute_view(state, state.tab, false, *kept);
    return kept->count;
}

// Returns a copy of the symbol, which stays valid when the kept rows are replaced.
std::optional<std::string> view_symbol_at(const AppState& state, std::size_t index) {
    std::optional<std::string> sym;  // none beyond the rows
    if (state.tab == AH_TAB) {
        const std::vector<const AhRow*> rows = ah_view_row_refs(state);
        if (index < rows.size()) sym = rows[index]->sym;
    } else {
        const std::vector<const SymbolRow*>& rows = tab_row_refs(state);
        if (index < rows.size()) sym = rows[index]->sym;
    }
    return sym;
}

std::optional<std::size_t> view_index_of(const AppState& state, std::string_view sym) {
    const auto find = [sym](const auto& rows) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i]->sym == sym) return i;
        return std::nullopt;
    };
    // The temporary list lives until the call ends, and only an index leaves it.
    if (state.tab == AH_TAB) return find(ah_view_row_refs(state));
    return find(tab_row_refs(state));
}

// Clamps to the last row: with 10 rows, scroll 25 gives 9 and scroll 4 gives 4. With no rows it
// gives 0, which is not a valid row, so callers still need a range check.
std::size_t first_shown_row(std::size_t count, std::uint64_t scroll) {
    const std::size_t last = count > 0 ? count - 1 : 0;
    return scroll < last ? static_cast<std::size_t>(scroll) : last;
}

std::optional<std::size_t> cursor_row(const AppState& state) {
    if (!state.cursor) return std::nullopt;
    const std::size_t count = view_row_count(state);
    // Without this, count - 1 would wrap around to a huge number. Otherwise a cursor at 12 in a
    // view of 5 rows lands on row 4.
    if (count == 0) return std::nullopt;
    return static_cast<std::size_t>(std::min<std::uint64_t>(*state.cursor, count - 1));
}

std::optional<std::string> current_symbol(const AppState& state) {
    // The open detail comes first, then the cursor's row, then the first row shown.
    if (state.detail) return state.detail;
    if (state.cursor) {
        const std::optional<std::size_t> row = cursor_row(state);
        return row ? view_symbol_at(state, *row) : std::nullopt;
    }
    // In an empty view this asks for row 0, and view_symbol_at answers with none.
    return view_symbol_at(state, first_shown_row(view_row_count(state), state.scroll));
}

std::vector<TabPlace> tab_places(const AppState& state, std::string_view sym) {
    std::vector<TabPlace> places;
    const SymbolRow* row = state.symbols.find(sym);
    if (row == nullptr) return places;
    for (std::size_t tab = 0; tab < tab_count(state); ++tab) {
        if (tab == AH_TAB) continue;
        // These are the rows as shown, so the search and the row limit count: a symbol cut off by
        // the limit has no place in that tab. For a tab other than the current one the whole view
        // is worked out anew.
        const std::vector<const SymbolRow*> rows = tab_row_refs(state, tab);
        // Comparing addresses is enough, since find and the views both point into the same table's
        // rows.
        const auto at = std::find(rows.begin(), rows.end(), row);
        // Places count from 1, so the top row is place 1.
        if (at != rows.end()) places.push_back({tab, static_cast<std::size_t>(at - rows.begin()) + 1});
    }
    return places;
}

const MarketFigures& current_market_figures(const AppState& state) {
    std::optional<KeptFigures>& kept = state.kept.figures.value;
    // A version belongs to one table content only, so an equal number is proof that the kept
    // figures still hold.
    if (!kept || kept->version != state.symbols.version())
        kept = KeptFigures{state.symbols.version(), market_figures(state.symbols)};
    return kept->figures;
}

}  // namespace qw
