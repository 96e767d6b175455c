// The decoder as it was before it moved to simdjson's On Demand API, kept as
// the reference the decoder is compared with: simdjson's validating DOM
// parser builds the whole tree first, so every rule is checked by plain code
// here, with nothing skipped.
//
// The parser validates the whole text (JSON grammar, UTF-8, a single value with
// only whitespace around it) before we walk the tree, so the walk only checks
// shapes and types. simdjson refuses integers that do not fit 64 bits; the feed
// allows them wherever a float is expected, so such texts are retried once with
// those integers rewritten as decimals of the same value (see widen_big_integers).
#include "reference_decode.hpp"

#include <simdjson.h>

#include <limits>
#include <utility>

namespace qw::reference {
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

// The index of `key` in the schema, or -1.
template <class Row, std::size_t N>
int index_of(const std::array<Field<Row>, N>& fields, std::string_view key) {
    for (std::size_t i = 0; i < N; ++i)
        if (fields[i].key == key) return static_cast<int>(i);
    return -1;
}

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
        int index = index_of(FIELDS, field.key);
        if (index < 0) continue;
        std::uint32_t bit = 1u << index;
        if (seen & bit) return false;
        seen |= bit;
        if (!read_field_at<FIELDS>(index, field.value, row, indices)) return false;
    }
    for (std::size_t i = 0; i < N; ++i)
        if (FIELDS[i].required() && !(seen & (1u << i))) return false;
    return true;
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

// An integer token outside both the signed and the unsigned 64-bit range.
bool beyond_64_bits(std::string_view token) {
    const bool negative = token.front() == '-';
    const std::string_view digits = negative ? token.substr(1) : token;
    const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
    if (digits.size() != limit.size()) return digits.size() > limit.size();
    return digits > limit;
}

// Rewrites every integer token beyond 64 bits outside strings as a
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
            while (j < n && text[j] >= '0' && text[j] <= '9') ++j;
            bool plain_integer = j >= n || (text[j] != '.' && text[j] != 'e' && text[j] != 'E');
            out.append(text.substr(i, j - i));
            if (plain_integer && beyond_64_bits(text.substr(i, j - i))) {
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

std::optional<WsMessage> decode(std::string_view text) {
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

}  // namespace qw::reference
