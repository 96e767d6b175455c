// The fields by key, and reading one field of one row.
#include "fields.hpp"

#include <algorithm>
#include <cmath>

namespace qw {

// The row is found by its address, not by its symbol, so a copy of a table row lies outside the
// array and has no slot.
std::optional<std::uint32_t> FieldSource::slot_of(const SymbolRow& row) const {
    if (table == nullptr) return std::nullopt;
    const std::span<const SymbolRow> rows = table->rows();
    if (rows.empty() || &row < rows.data() || &row >= rows.data() + rows.size()) return std::nullopt;
    return static_cast<std::uint32_t>(&row - rows.data());
}

namespace worked_out {

namespace {

// Turns an infinite or NaN result into an absent value, so the accessors need not check their
// quotients.
FieldValue number(double x) {
    FieldValue out;
    if (std::isfinite(x)) out.type = FieldValue::Type::Number, out.number = x;
    return out;
}

}  // namespace

FieldValue from_hod(const SymbolRow& row, const FieldSource&) {
    // Written as `!(x > 0)` so that NaN is refused along with zero and negatives. With last 9 and
    // hod 10 the result is -10.
    if (!(row.hod > 0) || !(row.last > 0)) return {};
    return number((row.last / row.hod - 1) * 100);
}

FieldValue rotation(const SymbolRow& row, const FieldSource&) {
    // 3,000,000 traded over a float of 2,000,000 gives 1.5.
    if (!row.float_ || *row.float_ <= 0) return {};
    return number(static_cast<double>(row.vol) / static_cast<double>(*row.float_));
}

template <int MINUTES>
FieldValue change_over(const SymbolRow& row, const FieldSource& source) {
    const std::optional<std::uint32_t> slot = source.slot_of(row);
    if (!slot || source.history == nullptr || !(row.last > 0)) return {};
    const std::optional<std::int64_t> minute = source.history->minute_at(source.now);
    if (!minute) return {};
    // In minute 3 the five-minute change asks for minute -2, for which the history has no close,
    // so the field stays absent until enough minutes have passed.
    const std::optional<double> change = source.history->change_since(*slot, *minute - MINUTES, row.last);
    if (!change) return {};
    return number(*change);
}
// The template's body stands here and not in the header, so each length the field table uses needs
// its own line, or the program does not link.
template FieldValue change_over<1>(const SymbolRow&, const FieldSource&);
template FieldValue change_over<5>(const SymbolRow&, const FieldSource&);
template FieldValue change_over<15>(const SymbolRow&, const FieldSource&);

FieldValue age(const SymbolRow& row, const FieldSource& source) {
    const std::optional<std::uint32_t> slot = source.slot_of(row);
    if (!slot || source.history == nullptr) return {};
    const std::optional<MarketClock::time_point> changed = source.history->changed_at(*slot);
    if (!changed) return {};
    FieldValue out;
    out.type = FieldValue::Type::Integer;
    // Whole seconds, rounded down; a change later than `source.now` counts as 0, not as a negative
    // age.
    out.integer =
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(source.now - *changed).count());
    return out;
}

// Gives `spark` something to call, since read_field calls `read` for every field without a member.
FieldValue none(const SymbolRow&, const FieldSource&) { return {}; }

}  // namespace worked_out

std::optional<FieldId> field_by_key(std::string_view key) {
    for (const FieldSpec& field : FIELDS)
        if (field.key == key) return field.id;
    return std::nullopt;
}

std::string field_keys_text(std::uint8_t use) {
    std::string out;
    for (const FieldSpec& field : FIELDS)
        if ((field.uses & use) != 0) out += (out.empty() ? "" : ", ") + std::string(field.key);
    return out;
}

FieldValue read_field(FieldId field, const SymbolRow& row, const FieldSource& source) {
    const FieldSpec& spec = field_spec(field);
    if (spec.member) return member_value(row, *spec.member);
    return spec.read(row, source);
}

FieldValue read_stored(FieldId field, const FieldSource& source, std::uint32_t slot) {
    const FieldSpec& spec = field_spec(field);
    // The source must have a table and `slot` must be one of its rows; neither is checked here.
    const SymbolTable& table = *source.table;
    const SymbolColumns& c = table.columns();
    FieldValue out;
    if (const auto* column = std::get_if<std::vector<double> SymbolColumns::*>(&spec.column)) {
        out.type = FieldValue::Type::Number, out.number = (c.**column)[slot];
    } else if (const auto* column = std::get_if<std::vector<std::int64_t> SymbolColumns::*>(&spec.column)) {
        out.type = FieldValue::Type::Integer, out.integer = (c.**column)[slot];
    } else if (const auto* column = std::get_if<std::vector<std::uint32_t> SymbolColumns::*>(&spec.column)) {
        out.type = FieldValue::Type::Integer, out.integer = (c.**column)[slot];
    } else {
        // `sym` ends up here although it has a column: that holds only prefixes, so the text comes
        // from the row.
        return read_field(field, table.rows()[slot], source);
    }
    // For `chg` and `gap` a 0 in the column is ambiguous; the row tells a true 0 from an absent
    // value.
    if (spec.column_zero_if_absent && out.number == 0) return read_field(field, table.rows()[slot], source);
    return out;
}

std::int64_t time_step(std::chrono::seconds ticks, const FieldSource& source) {
    if (ticks.count() == 0 || source.history == nullptr || !source.history->origin()) return 0;
    // Counted from the history's origin, so minute steps turn with its minutes, not the wall
    // clock's. The added 1 keeps the first step apart from the 0 of "nothing ticks": 90 seconds
    // in, a one-minute tick gives 90 / 60 + 1 = 2.
    return (source.now - *source.history->origin()) / ticks + 1;
}

}  // namespace qw
