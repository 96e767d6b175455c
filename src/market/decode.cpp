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
#include <utility>

namespace qw {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

// Value readers, one per stored type: false when the value does not fit it.

bool read_value(element value, std::string& out) {
    std::string_view s;
    if (value.get_string().get(s)) return false;
    out.assign(s.data(), s.size());
    return true;
}

bool read_value(element value, double& out) {
    switch (value.type()) {
    case element_type::DOUBLE: out = value.get_double().value_unsafe(); return true;
    case element_type::INT64: out = static_cast<double>(value.get_int64().value_unsafe()); return true;
    case element_type::UINT64: out = static_cast<double>(value.get_uint64().value_unsafe()); return true;
    default: return false;
    }
}

// Integers must be written without fraction or exponent: simdjson types those
// as DOUBLE, and integers beyond the signed range as UINT64.
bool read_value(element value, std::int64_t& out) {
    if (value.type() != element_type::INT64) return false;
    out = value.get_int64().value_unsafe();
    return true;
}

bool read_value(element value, std::uint32_t& out) {
    if (value.type() != element_type::INT64) return false;
    std::int64_t v = value.get_int64().value_unsafe();
    if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

// Only optional fields take null; the plain readers above refuse it.
template <class T>
bool read_value(element value, std::optional<T>& out) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    T v{};
    if (!read_value(value, v)) return false;
    out = std::move(v);
    return true;
}

// Finding a key's index in a row schema runs for every field of every row, so
// each schema gets a small collision-free hash of its keys (checked when the
// table is built at compile time) and a key costs one probe and one short
// compare. The required fields' bits come from the schema too.
template <std::size_t N>
struct KeyTable {
    static_assert(N <= 32, "the seen and required sets are 32-bit masks");

    std::array<std::string_view, N> keys{};
    std::uint32_t required = 0;
    std::array<std::int8_t, 32> slots{};

    static constexpr std::size_t slot_of(std::string_view k) {
        return (2u * static_cast<unsigned char>(k[0]) + 2u * static_cast<unsigned char>(k[1]) + k.size()) & 31u;
    }

    template <class Row>
    constexpr explicit KeyTable(const std::array<Field<Row>, N>& fields) {
        slots.fill(-1);
        for (std::size_t i = 0; i < N; ++i) {
            keys[i] = fields[i].key;
            if (fields[i].required()) required |= 1u << i;
            if (keys[i].size() < 2) throw "keys of one byte do not hash: change slot_of";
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

// Reads field I of the schema into its member; the member and its reader are
// fixed at compile time, so each field reads as if written out by hand.
template <const auto& FIELDS, std::size_t I, class Row>
bool read_field(element value, Row& row) {
    constexpr auto member = std::get<FIELDS[I].member.index()>(FIELDS[I].member);
    return read_value(value, row.*member);
}

// Reads the field of a run-time index; the compiler makes the chain a jump table.
template <const auto& FIELDS, class Row, std::size_t... I>
bool read_field_at(int index, element value, Row& row, std::index_sequence<I...>) {
    bool ok = false;
    (void)((index == static_cast<int>(I) && ((ok = read_field<FIELDS, I>(value, row)), true)) || ...);
    return ok;
}

// The whole array form, in schema order.
template <const auto& FIELDS, class Row, std::size_t... I>
bool read_fields_in_order(array values, Row& row, std::index_sequence<I...>) {
    auto it = values.begin();
    return ((read_field<FIELDS, I>(*it, row) && (++it, true)) && ...);
}

// A row is an object keyed by the schema's keys, or an array of exactly all
// of its values in schema order.
// Required fields refuse null in their readers, so the array form needs no
// separate presence check.
template <const auto& FIELDS, class Row>
bool read_row(element value, Row& row) {
    constexpr std::size_t N = FIELDS.size();
    static constexpr KeyTable<N> table{FIELDS};
    constexpr auto indices = std::make_index_sequence<N>{};

    if (value.type() == element_type::ARRAY) {
        array values = value.get_array().value_unsafe();
        if (values.size() != N) return false;
        return read_fields_in_order<FIELDS>(values, row, indices);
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
        if (!read_field_at<FIELDS>(index, field.value, row, indices)) return false;
    }
    return (seen & table.required) == table.required;
}

bool read_symbol_row(element value, SymbolRow& row) { return read_row<SYMBOL_FIELDS>(value, row); }

bool read_ah_row(element value, AhRow& row) { return read_row<AH_FIELDS>(value, row); }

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
