// The fields by key, and reading one field of one row.
#include "fields.hpp"

namespace qw {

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

FieldValue read_stored(FieldId field, const SymbolTable& table, std::uint32_t slot) {
    const FieldSpec& spec = field_spec(field);
    const SymbolColumns& c = table.columns();
    FieldValue out;
    if (const auto* column = std::get_if<std::vector<double> SymbolColumns::*>(&spec.column)) {
        out.type = FieldValue::Type::Number, out.number = (c.**column)[slot];
    } else if (const auto* column = std::get_if<std::vector<std::int64_t> SymbolColumns::*>(&spec.column)) {
        out.type = FieldValue::Type::Integer, out.integer = (c.**column)[slot];
    } else if (const auto* column = std::get_if<std::vector<std::uint32_t> SymbolColumns::*>(&spec.column)) {
        out.type = FieldValue::Type::Integer, out.integer = (c.**column)[slot];
    } else {
        return read_field(field, table.rows()[slot], FieldSource{&table});
    }
    if (spec.column_zero_if_absent && out.number == 0)
        return read_field(field, table.rows()[slot], FieldSource{&table});
    return out;
}

}  // namespace qw
