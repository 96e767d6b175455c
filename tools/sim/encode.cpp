// Feed message texts, written straight into one string: no DOM, no
// allocation per field. Numbers use the shortest form that reads back exactly.
#include "sim.hpp"

#include <charconv>
#include <cmath>

namespace qw::sim {

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;  // start of the run of bytes that need no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    out.append(text, plain, text.size() - plain);
    out += '"';
}

void append_json_number(std::string& out, double value) {
    if (!std::isfinite(value)) value = 0;
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, ec == std::errc{} ? end : buf);
}

namespace {

void append_int(std::string& out, std::int64_t value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, ec == std::errc{} ? end : buf);
}

// `"key":` with the separating comma before every key but the first.
void key(std::string& out, std::string_view name, bool& first) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += name;
    out += "\":";
}

template <class T, class Append>
void optional_field(std::string& out, std::string_view name, const std::optional<T>& value, bool omit_absent,
                    bool& first, Append append) {
    if (!value && omit_absent) return;
    key(out, name, first);
    if (value)
        append(out, *value);
    else
        out += "null";
}

void text(std::string& out, const std::string& value) { append_json_string(out, value); }
void number(std::string& out, double value) { append_json_number(out, value); }
void integer(std::string& out, std::int64_t value) { append_int(out, value); }

template <class Rows, class AppendRow>
std::string encode_list(std::string_view type, std::size_t count, std::size_t row_bytes, const Rows& rows,
                        AppendRow append_row) {
    std::string out;
    out.reserve(40 + count * row_bytes);
    out += "{\"type\":";
    append_json_string(out, type);
    out += ",\"symbols\":[";
    bool first = true;
    rows([&](auto&&... row) {
        if (!first) out += ',';
        first = false;
        append_row(out, row...);
    });
    out += "]}";
    return out;
}

}  // namespace

void append_symbol_row(std::string& out, const SymbolRow& r, bool omit_absent) {
    bool first = true;
    out += '{';
    key(out, "sym", first);
    append_json_string(out, r.sym);
    optional_field(out, "name", r.name, omit_absent, first, text);
    key(out, "last", first);
    append_json_number(out, r.last);
    optional_field(out, "chg", r.chg, omit_absent, first, number);
    key(out, "vol", first);
    append_int(out, r.vol);
    optional_field(out, "rvol", r.rvol, omit_absent, first, number);
    optional_field(out, "float", r.float_, omit_absent, first, integer);
    optional_field(out, "gap", r.gap, omit_absent, first, number);
    key(out, "hod", first);
    append_json_number(out, r.hod);
    key(out, "hodc", first);
    append_int(out, r.hodc);
    key(out, "dvol", first);
    append_json_number(out, r.dvol);
    optional_field(out, "mcap", r.mcap, omit_absent, first, number);
    optional_field(out, "sector", r.sector, omit_absent, first, text);
    key(out, "tc", first);
    append_int(out, r.tc);
    key(out, "vpm", first);
    append_int(out, r.vpm);
    out += '}';
}

void append_ah_row(std::string& out, const AhRow& r) {
    bool first = true;
    out += '{';
    key(out, "sym", first);
    append_json_string(out, r.sym);
    optional_field(out, "name", r.name, false, first, text);
    key(out, "last", first);
    append_json_number(out, r.last);
    key(out, "prev", first);
    append_json_number(out, r.prev);
    key(out, "chg", first);
    append_json_number(out, r.chg);
    key(out, "vol", first);
    append_int(out, r.vol);
    key(out, "dvol", first);
    append_json_number(out, r.dvol);
    out += '}';
}

std::string encode_snapshot(const Market& m) {
    return encode_list(
        "snapshot", m.symbols.size(), 280,
        [&](auto emit) {
            for (const SimSymbol& s : m.symbols) emit(s.row, s.omit_absent);
        },
        append_symbol_row);
}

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
