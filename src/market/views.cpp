// Tab views: filter, last-price test, search, sort and row limit.
#include "market.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>

namespace qw {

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
        utf8proc_ssize_t len = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(n - i), &cp);
        if (len <= 0) {  // not UTF-8: keep the byte
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        utf8proc_uint8_t buf[4];
        utf8proc_ssize_t written = utf8proc_encode_char(utf8proc_tolower(cp), buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(written));
        i += static_cast<std::size_t>(len);
    }
    return out;
}

namespace {

bool contains_lowered(std::string_view text, std::string_view lower_search) {
    // Most symbols and names are ASCII; lower-case without allocating when so.
    bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        if (lower_search.size() > text.size()) return false;
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
        auto it = std::search(text.begin(), text.end(), lower_search.begin(), lower_search.end(),
                              [&](char a, char b) { return lower(a) == b; });
        return it != text.end() || lower_search.empty();
    }
    return to_lower(text).find(lower_search) != std::string::npos;
}

bool passes_filter(const SymbolRow& row, TabFilter filter) {
    switch (filter) {
    case TabFilter::All: return true;
    case TabFilter::Gainers: return row.chg && *row.chg > 0;
    case TabFilter::Losers: return row.chg && *row.chg < 0;
    case TabFilter::HodBreaks: return row.hodc != 0;
    }
    return false;
}

// "a goes first": greater key on descending tabs, smaller on ascending ones.
// NaN compares false both ways and so counts as equal.
template <class Key>
auto order_by(Key key, bool ascending) {
    return [key, ascending](const SymbolRow* a, const SymbolRow* b) {
        return ascending ? key(*a) < key(*b) : key(*b) < key(*a);
    };
}

// Sorts `rows` by the tab's key and cuts to `limit`. Rows past the cut are not
// ordered among themselves; ties keep no particular order, as the map's own
// order is unspecified.
template <class Less>
void sort_and_cut(std::vector<const SymbolRow*>& rows, std::size_t limit, Less less) {
    if (limit < rows.size()) {
        std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(limit), rows.end(), less);
        rows.resize(limit);
    } else {
        std::stable_sort(rows.begin(), rows.end(), less);
    }
}

void sort_rows(std::vector<const SymbolRow*>& rows, const TabSpec& spec, std::size_t limit) {
    const bool asc = spec.ascending;
    const bool abs = spec.absolute;
    auto value_or_zero = [abs](const std::optional<double>& v) {
        double x = v.value_or(0.0);
        return abs ? std::fabs(x) : x;
    };
    switch (spec.sort_key) {
    case SortKey::Volume: return sort_and_cut(rows, limit, order_by([](const SymbolRow& r) { return r.vol; }, asc));
    case SortKey::Change:
        return sort_and_cut(rows, limit, order_by([=](const SymbolRow& r) { return value_or_zero(r.chg); }, asc));
    case SortKey::Gap:
        return sort_and_cut(rows, limit, order_by([=](const SymbolRow& r) { return value_or_zero(r.gap); }, asc));
    case SortKey::Activity: return sort_and_cut(rows, limit, order_by([](const SymbolRow& r) { return r.tc; }, asc));
    case SortKey::HodCount: return sort_and_cut(rows, limit, order_by([](const SymbolRow& r) { return r.hodc; }, asc));
    case SortKey::VolumePerMinute:
        return sort_and_cut(rows, limit, order_by([](const SymbolRow& r) { return r.vpm; }, asc));
    case SortKey::Symbol:
        return sort_and_cut(rows, limit, order_by([](const SymbolRow& r) { return std::string_view(r.sym); }, asc));
    }
}

}  // namespace

bool row_matches_search(std::string_view sym, const std::optional<std::string>& name, std::string_view lower_search) {
    if (lower_search.empty()) return true;
    if (contains_lowered(sym, lower_search)) return true;
    return name && contains_lowered(*name, lower_search);
}

std::vector<const SymbolRow*> tab_row_refs(const AppState& state) { return tab_row_refs(state, state.tab); }

std::vector<const SymbolRow*> tab_row_refs(const AppState& state, std::size_t tab) {
    const TabSpec& spec = TABS.at(tab);
    const std::string lower_search = to_lower(state.search);
    std::vector<const SymbolRow*> rows;
    rows.reserve(state.symbols.size());
    for (const auto& [sym, row] : state.symbols) {
        if (!passes_filter(row, spec.filter) || !(row.last > 0)) continue;
        if (!row_matches_search(row.sym, row.name, lower_search)) continue;
        rows.push_back(&row);
    }
    std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(state.max_rows, rows.size()));
    sort_rows(rows, spec, limit);
    return rows;
}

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
    return state.tab == AH_TAB ? ah_view_row_refs(state).size() : tab_row_refs(state).size();
}

}  // namespace qw
