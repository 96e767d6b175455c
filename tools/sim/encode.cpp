// Feed message texts, written straight into one string: no DOM, no
// allocation per field. Numbers use the shortest form that reads back exactly.
#include "base.hpp"
#include "sim.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <variant>

namespace qw::sim {

// JSON has no form for NaN or the infinities, so those go out as 0. The shortest form of a double
// is at most 24 characters, which the buffer holds.
void append_json_number(std::string& out, double value) {
    if (!std::isfinite(value)) value = 0;
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, ec == std::errc{} ? end : buf);
}

namespace {

// The longest 64-bit value, -9223372036854775808, takes 20 characters, so the buffer is large
// enough.
void append_int(std::string& out, std::int64_t value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, ec == std::errc{} ? end : buf);
}

// `"key":` with the separating comma before every key but the first.
void append_key(std::string& out, std::string_view key, bool& first) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += key;
    out += "\":";
}

// append_field picks one of these overloads by the field's static type. The uint32_t one is
// needed: without it the call would be ambiguous between double and int64_t.
void append_value(std::string& out, const std::string& value) { append_json_string(out, value); }
void append_value(std::string& out, double value) { append_json_number(out, value); }
void append_value(std::string& out, std::int64_t value) { append_int(out, value); }
void append_value(std::string& out, std::uint32_t value) { append_int(out, value); }

// For plain fields, which have a value whatever the row's omit flag says. Optional fields match
// the more specialized overload below.
template <class T>
void append_field(std::string& out, std::string_view key, const T& value, bool /*omit_absent*/, bool& first) {
    append_key(out, key, first);
    append_value(out, value);
}

template <class T>
void append_field(std::string& out, std::string_view key, const std::optional<T>& value, bool omit_absent,
                  bool& first) {
    // Returning before append_key leaves `first` untouched, so an omitted leading field does not
    // put a stray comma before the next key.
    if (!value && omit_absent) return;
    append_key(out, key, first);
    if (value)
        append_value(out, *value);
    else
        out += "null";
}

// One row as an object with the schema's keys in schema order.
template <class Row, std::size_t N>
void append_row(std::string& out, const Row& row, const std::array<Field<Row>, N>& fields, bool omit_absent) {
    bool first = true;
    out += '{';
    // The variant holds a pointer to a member of the row; visiting it gives row.*member its real
    // type, which selects the append_field overload.
    for (const Field<Row>& field : fields)
        std::visit([&](auto member) { append_field(out, field.key, row.*member, omit_absent, first); }, field.member);
    out += '}';
}

// `rows` is a function that receives an emit callback and calls it once per row; what it emits is
// passed on to `append_one` after the output string. This lets rows come from a whole market, an
// index list or a plain vector.
template <class Rows, class AppendRow>
std::string encode_list(std::string_view type, std::size_t count, std::size_t row_bytes, const Rows& rows,
                        AppendRow append_one) {
    std::string out;
    // An estimate that saves regrowth, not a limit: 1000 rows at 280 bytes reserve 280,040. The
    // frame around the rows takes 34 bytes with the longest type, "afterhours", so 40 covers it.
    out.reserve(40 + count * row_bytes);
    out += "{\"type\":";
    append_json_string(out, type);
    out += ",\"symbols\":[";
    bool first = true;
    rows([&](auto&&... row) {
        if (!first) out += ',';
        first = false;
        append_one(out, row...);
    });
    out += "]}";
    return out;
}

}  // namespace

void append_symbol_row(std::string& out, const SymbolRow& row, bool omit_absent) {
    append_row(out, row, SYMBOL_FIELDS, omit_absent);
}

// Absent after-hours fields are written as null rather than left out.
void append_ah_row(std::string& out, const AhRow& row) { append_row(out, row, AH_FIELDS, false); }

std::string encode_snapshot(const Market& m) {
    return encode_list(
        "snapshot", m.symbols.size(), 280,
        [&](auto emit) {
            for (const SimSymbol& s : m.symbols) emit(s.row, s.omit_absent);
        },
        append_symbol_row);
}

// The first part is a snapshot and later ones are updates, so a client must apply them in order.
// An empty market still gives one snapshot, with an empty list.
std::vector<std::string> encode_snapshot_parts(const Market& m, std::size_t max_bytes) {
    static constexpr std::string_view ending = "]}";
    std::vector<std::string> parts;
    std::string row;
    const auto start = [&](std::string_view type) {
        std::string& text = parts.emplace_back();
        text += "{\"type\":";
        append_json_string(text, type);
        text += ",\"symbols\":[";
    };
    start("snapshot");
    bool empty = true;
    for (const SimSymbol& s : m.symbols) {
        row.clear();
        append_symbol_row(row, s.row, s.omit_absent);
        // A message holds at least one row, whatever the limit.
        if (!empty && parts.back().size() + 1 + row.size() + ending.size() > max_bytes) {
            // The size test counts the comma, the new row and the ending. With a limit of 1024 and
            // rows of 280 bytes, three rows make 30 + 840 + 2 = 872 bytes; a fourth would close at
            // 872 + 1 + 280 + 2 = 1155, so it opens the next part.
            parts.back() += ending;
            start("update");
            empty = true;
        }
        if (!empty) parts.back() += ',';
        parts.back() += row;
        empty = false;
    }
    parts.back() += ending;
    return parts;
}

// Rows follow the order of `indices`. Each index must be below m.symbols.size(), as it is not
// checked here.
std::string encode_update(const Market& m, std::span<const std::size_t> indices) {
    return encode_list(
        "update", indices.size(), 280,
        [&](auto emit) {
            for (std::size_t i : indices) emit(m.symbols[i].row, m.symbols[i].omit_absent);
        },
        append_symbol_row);
}

std::string encode_after_hours(const std::vector<AhRow>& rows) {
    return encode_list(
        "afterhours", rows.size(), 120,
        [&](auto emit) {
            for (const AhRow& r : rows) emit(r);
        },
        append_ah_row);
}

std::string encode_ping() { return "{\"type\":\"ping\"}"; }

}  // namespace qw::sim
