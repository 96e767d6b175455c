// The feed's message records and their decoding: the two row types, the
// schema of a row, the four messages and the decoder.
// A part of the market module (market.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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
// The decoder and the demo feed's encoder both walk these tables: a symbol
// row's is the feed's part of the table of fields (SYMBOL_FIELDS in
// fields.hpp), an after-hours row's is AH_FIELDS below.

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

}  // namespace qw
