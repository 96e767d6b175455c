// Feed message decoding on simdjson's validating DOM parser.
//
// The parser validates the whole text (JSON grammar, UTF-8, a single value with
// only whitespace around it) before we walk the tree, so the walk only checks
// shapes and types. simdjson refuses integers that do not fit 64 bits; the feed
// allows them wherever a float is expected, so such texts are retried once with
// those integers rewritten as decimals of the same value (see widen_big_integers).
#include "market.hpp"

#include <simdjson.h>

#include <limits>

namespace qw {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

// Field readers: false when the value does not fit the stored type.

bool read_text(element value, std::string& out) {
    std::string_view s;
    if (value.get_string().get(s)) return false;
    out.assign(s.data(), s.size());
    return true;
}

bool read_float(element value, double& out) {
    switch (value.type()) {
    case element_type::DOUBLE: out = value.get_double().value_unsafe(); return true;
    case element_type::INT64: out = static_cast<double>(value.get_int64().value_unsafe()); return true;
    case element_type::UINT64: out = static_cast<double>(value.get_uint64().value_unsafe()); return true;
    default: return false;
    }
}

// Integers must be written without fraction or exponent: simdjson types those
// as DOUBLE, and integers beyond the signed range as UINT64.
bool read_int64(element value, std::int64_t& out) {
    if (value.type() != element_type::INT64) return false;
    out = value.get_int64().value_unsafe();
    return true;
}

bool read_uint32(element value, std::uint32_t& out) {
    if (value.type() != element_type::INT64) return false;
    std::int64_t v = value.get_int64().value_unsafe();
    if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

template <class T, class Read>
bool read_optional(element value, std::optional<T>& out, Read read) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    T v{};
    if (!read(value, v)) return false;
    out = std::move(v);
    return true;
}

bool opt_text(element v, std::optional<std::string>& out) { return read_optional(v, out, read_text); }
bool opt_float(element v, std::optional<double>& out) { return read_optional(v, out, read_float); }
bool opt_int64(element v, std::optional<std::int64_t>& out) { return read_optional(v, out, read_int64); }

// Row field tables: the JSON keys in declaration order, and which are required.
// Finding a key's index runs for every field of every row, so each table
// carries a small collision-free hash of its keys (checked when the table is
// built at compile time) and a key costs one probe and one short compare.
template <std::size_t N>
struct KeyTable {
    std::array<std::string_view, N> keys;
    std::uint32_t required;
    std::array<std::int8_t, 32> slots{};

    static constexpr std::size_t slot_of(std::string_view k) {
        return (2u * static_cast<unsigned char>(k[0]) + 2u * static_cast<unsigned char>(k[1]) + k.size()) & 31u;
    }

    constexpr KeyTable(std::array<std::string_view, N> k, std::uint32_t req) : keys(k), required(req) {
        slots.fill(-1);
        for (std::size_t i = 0; i < N; ++i) {
            if (slots[slot_of(keys[i])] != -1) throw "two keys share a slot: change slot_of";
            slots[slot_of(keys[i])] = static_cast<std::int8_t>(i);
        }
    }

    int index_of(std::string_view key) const {
        if (key.size() < 2) return -1;
        const int i = slots[slot_of(key)];
        if (i < 0) return -1;
        const std::string_view k = keys[static_cast<std::size_t>(i)];
        if (k.size() != key.size()) return -1;
        for (std::size_t j = 0; j < k.size(); ++j)
            if (k[j] != key[j]) return -1;
        return i;
    }
};

constexpr KeyTable<15> SYMBOL_KEYS{
    {"sym", "name", "last", "chg", "vol", "rvol", "float", "gap", "hod", "hodc", "dvol", "mcap", "sector", "tc", "vpm"},
    (1u << 0) | (1u << 2) | (1u << 4) | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 13) | (1u << 14)};

constexpr KeyTable<7> AH_KEYS{{"sym", "name", "last", "prev", "chg", "vol", "dvol"}, 0b1111101};

bool read_symbol_field(SymbolRow& row, int index, element v) {
    switch (index) {
    case 0: return read_text(v, row.sym);
    case 1: return opt_text(v, row.name);
    case 2: return read_float(v, row.last);
    case 3: return opt_float(v, row.chg);
    case 4: return read_int64(v, row.vol);
    case 5: return opt_float(v, row.rvol);
    case 6: return opt_int64(v, row.float_);
    case 7: return opt_float(v, row.gap);
    case 8: return read_float(v, row.hod);
    case 9: return read_uint32(v, row.hodc);
    case 10: return read_float(v, row.dvol);
    case 11: return opt_float(v, row.mcap);
    case 12: return opt_text(v, row.sector);
    case 13: return read_int64(v, row.tc);
    case 14: return read_int64(v, row.vpm);
    default: return false;
    }
}

bool read_ah_field(AhRow& row, int index, element v) {
    switch (index) {
    case 0: return read_text(v, row.sym);
    case 1: return opt_text(v, row.name);
    case 2: return read_float(v, row.last);
    case 3: return read_float(v, row.prev);
    case 4: return read_float(v, row.chg);
    case 5: return read_int64(v, row.vol);
    case 6: return read_float(v, row.dvol);
    default: return false;
    }
}

// A row is an object keyed by the table's keys, or an array of exactly all of
// its values in declaration order.
// Required fields refuse null in their readers, so the array form needs no
// separate presence check.
template <class Row, std::size_t N, class ReadField>
bool read_row(element value, Row& row, const KeyTable<N>& table, ReadField read_field) {
    if (value.type() == element_type::ARRAY) {
        array values = value.get_array().value_unsafe();
        if (values.size() != N) return false;
        int index = 0;
        for (element v : values)
            if (!read_field(row, index++, v)) return false;
        return true;
    }
    if (value.type() != element_type::OBJECT) return false;
    std::uint32_t seen = 0;
    object fields = value.get_object().value_unsafe();
    for (auto field : fields) {
        int index = table.index_of(field.key);
        if (index < 0) continue;
        std::uint32_t bit = 1u << index;
        if (seen & bit) return false;
        seen |= bit;
        if (!read_field(row, index, field.value)) return false;
    }
    return (seen & table.required) == table.required;
}

bool read_symbol_row(element value, SymbolRow& row) { return read_row(value, row, SYMBOL_KEYS, read_symbol_field); }

bool read_ah_row(element value, AhRow& row) { return read_row(value, row, AH_KEYS, read_ah_field); }

template <class Row, class ReadRow>
bool read_rows(element value, std::vector<Row>& rows, ReadRow read) {
    array list;
    if (value.get_array().get(list)) return false;
    rows.resize(list.size());
    std::size_t i = 0;
    for (element item : list)
        if (!read(item, rows[i++])) return false;
    return true;
}

enum class Tag { Snapshot, Update, AfterHours, Ping, Unknown };

Tag tag_of(element value) {
    std::string_view s;
    if (value.get_string().get(s)) return Tag::Unknown;
    if (s == "snapshot") return Tag::Snapshot;
    if (s == "update") return Tag::Update;
    if (s == "afterhours") return Tag::AfterHours;
    if (s == "ping") return Tag::Ping;
    return Tag::Unknown;
}

std::optional<WsMessage> build_message(Tag tag, element symbols) {
    switch (tag) {
    case Tag::Snapshot: {
        Snapshot m;
        if (!read_rows(symbols, m.symbols, read_symbol_row)) return std::nullopt;
        return WsMessage{std::move(m)};
    }
    case Tag::Update: {
        Update m;
        if (!read_rows(symbols, m.symbols, read_symbol_row)) return std::nullopt;
        return WsMessage{std::move(m)};
    }
    case Tag::AfterHours: {
        AfterHoursGainers m;
        if (!read_rows(symbols, m.symbols, read_ah_row)) return std::nullopt;
        return WsMessage{std::move(m)};
    }
    default: return std::nullopt;
    }
}

std::optional<WsMessage> read_message(element root) {
    if (root.type() == element_type::ARRAY) {
        array parts = root.get_array().value_unsafe();
        if (parts.size() == 0) return std::nullopt;
        Tag tag = tag_of(parts.at(0).value_unsafe());
        if (tag == Tag::Unknown) return std::nullopt;
        if (tag == Tag::Ping) {
            if (parts.size() != 1) return std::nullopt;
            return WsMessage{Ping{}};
        }
        if (parts.size() != 2) return std::nullopt;
        return build_message(tag, parts.at(1).value_unsafe());
    }
    if (root.type() != element_type::OBJECT) return std::nullopt;

    std::optional<element> type_value;
    std::optional<element> symbols_value;
    int symbols_count = 0;
    object fields = root.get_object().value_unsafe();
    for (auto field : fields) {
        if (field.key == "type") {
            if (type_value) return std::nullopt;
            type_value = field.value;
        } else if (field.key == "symbols") {
            ++symbols_count;
            symbols_value = field.value;
        }
    }
    if (!type_value) return std::nullopt;
    Tag tag = tag_of(*type_value);
    if (tag == Tag::Unknown) return std::nullopt;
    if (tag == Tag::Ping) return WsMessage{Ping{}};
    if (symbols_count != 1) return std::nullopt;
    return build_message(tag, *symbols_value);
}

// Rewrites every integer token of more than 18 digits outside strings as a
// decimal ("123...9" -> "123...9.0"), which simdjson reads as the nearest
// double. Integer fields still refuse them, as they refuse any fraction.
// Returns false when there was nothing to rewrite.
bool widen_big_integers(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size() + 16);
    bool changed = false;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        char c = text[i];
        if (c == '"') {
            std::size_t j = i + 1;
            while (j < n && text[j] != '"') j += (text[j] == '\\') ? 2 : 1;
            j = std::min(j + 1, n);
            out.append(text.substr(i, j - i));
            i = j;
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t j = i + (c == '-' ? 1 : 0);
            std::size_t digits_start = j;
            while (j < n && text[j] >= '0' && text[j] <= '9') ++j;
            std::size_t digits = j - digits_start;
            bool plain_integer = j >= n || (text[j] != '.' && text[j] != 'e' && text[j] != 'E');
            out.append(text.substr(i, j - i));
            if (plain_integer && digits > 18) {
                out.append(".0");
                changed = true;
            }
            // Copy the rest of a non-integer number unchanged.
            while (j < n &&
                   (text[j] == '.' || text[j] == 'e' || text[j] == 'E' || text[j] == '+' || text[j] == '-' ||
                    (text[j] >= '0' && text[j] <= '9')))
                out.push_back(text[j++]);
            i = j;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return changed;
}

simdjson::dom::parser& thread_parser() {
    thread_local simdjson::dom::parser parser;
    return parser;
}

}  // namespace

std::optional<WsMessage> decode_message(std::string_view text) {
    auto& parser = thread_parser();
    element root;
    auto error = parser.parse(text.data(), text.size(), true).get(root);
    if (error == simdjson::NUMBER_ERROR) {
        std::string widened;
        if (!widen_big_integers(text, widened)) return std::nullopt;
        if (parser.parse(widened.data(), widened.size(), true).get(root)) return std::nullopt;
        return read_message(root);
    }
    if (error) return std::nullopt;
    return read_message(root);
}

}  // namespace qw
