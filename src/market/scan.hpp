// The trader's own view of the rows: filter expressions over the stored rows,
// sort choices, column lists, and the scans (named tabs) made of them, all
// naming the fields of the one table (fields.hpp). Parsed once at load,
// evaluated per row without parsing again. A part of the market module
// (market.hpp).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fields.hpp"
#include "result.hpp"

namespace qw {

class SymbolTable;

// ---------------------------------------------------------------------------
// Filter expressions.
//
//   expr   := or
//   or     := and ("or" and)*
//   and    := unary ("and" unary)*
//   unary  := "not" unary | "(" expr ")" | compare
//   compare:= FIELD OP value
//   OP     := < <= > >= == != ~
//   value  := NUMBER[K|M|B|T] | "double-quoted text"
//
// Numbers compare with number fields (`chg` and `gap` in percent, as shown);
// texts with text fields, exactly with == / !=, or `~` for "contains",
// case-insensitive by the search's rules. A comparison with an absent value
// is false (and `not` of it true).

// The parsed form: a small program over the row's stored values. `source` is
// the text it was parsed from.
struct FilterStep;  // defined beside the evaluator
struct Filter {
    std::string source;
    std::shared_ptr<const std::vector<FilterStep>> steps;  // shared: a filter is copied with the view state
    // The shortest `ticks` of the fields it compares: how often its outcome
    // may change with time alone (0: never).
    std::chrono::seconds ticks{0};

    bool operator==(const Filter& other) const { return source == other.source; }
};

// Where an expression goes wrong, and why: the place as a value, so that a
// caller that shows the text elsewhere (a configuration file) places it
// there without reading it back out of the message.
struct FilterError {
    std::size_t character = 1;  // counted from 1 in characters (code points), as an editor shows them
    std::string reason;         // what was wrong there

    bool operator==(const FilterError&) const = default;
};

// "at character N: reason": the error as it is shown.
std::string filter_error_text(const FilterError& error);

// Parses `text`.
Result<Filter, FilterError> parse_filter(std::string_view text);

// Whether the row in `slot` of the source's table passes. Given a table
// alone, the fields worked out from more than the row read as absent.
bool filter_passes(const Filter& filter, const FieldSource& source, std::uint32_t slot);
inline bool filter_passes(const Filter& filter, const SymbolTable& table, std::uint32_t slot) {
    return filter_passes(filter, FieldSource{&table}, slot);
}

// The same for `count` slots at once, given in increasing order (as a pass
// over the table gives them): moves those that pass to the front of `slots`,
// in their order, and returns how many they are. Each comparison is one pass
// over the slots still in question, reading the table's columns where it
// has them.
std::size_t keep_passing(const Filter& filter, const FieldSource& source, std::uint32_t* slots, std::size_t count);
inline std::size_t keep_passing(const Filter& filter, const SymbolTable& table, std::uint32_t* slots,
                                std::size_t count) {
    return keep_passing(filter, FieldSource{&table}, slots, count);
}

// ---------------------------------------------------------------------------
// Sorting.

struct SortChoice {
    FieldId field = FieldId::Vol;
    bool descending = true;

    bool operator==(const SortChoice&) const = default;
};

// "chg desc", "sym asc", or a key alone: descending for numbers, ascending
// for texts. The error is the reason alone.
Result<SortChoice> parse_sort(std::string_view text);
// The text parse_sort reads back: "chg desc".
std::string sort_text(SortChoice sort);

// ---------------------------------------------------------------------------
// Scans and the tables' columns.

inline constexpr std::size_t MAX_SCANS = 32;

struct ScanSpec {
    std::string name;              // the tab's label; unique, and none of the built-in tabs' names
    Filter filter;                 // empty source: every row
    SortChoice sort;               // the scan's own order
    std::vector<FieldId> columns;  // empty: DEFAULT_COLUMNS

    bool operator==(const ScanSpec&) const = default;
};

// What the configuration sets of the tabs: the scans, in the tab bar's order
// after the built-in views, and the columns of the eight built-in tabs
// (empty: DEFAULT_COLUMNS). Fixed at start-up.
struct TabSetup {
    std::vector<ScanSpec> scans;
    std::array<std::vector<FieldId>, 8> tab_columns{};

    bool operator==(const TabSetup&) const = default;
};

}  // namespace qw
