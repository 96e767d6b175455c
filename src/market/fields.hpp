// The one table of a symbol's fields: for each, once, its key (the feed's,
// and the name filters, sorts, columns, the configuration and `--once` use),
// its column's title, width and alignment, its kind and colour rule, the
// direction it sorts in first, what accepts it, and how it is read: from the
// row's member the feed writes and the table's column that mirrors it, or,
// for a field the client works out, by an accessor of its own. Everything
// that names a field reads this table: the decoder and the demo feed's
// encoder (through SYMBOL_FIELDS, the feed's part of it), the filter parser
// and evaluator, the views' sorts, the screen's columns, `--once`, the
// configuration reader and alerts. A part of the market module (market.hpp).
//
// A new field is one row here (its name in FieldId, in the same place) and,
// when the feed does not send it, its accessor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "history.hpp"
#include "rows.hpp"
#include "table.hpp"

namespace qw {

// The fields by name, in the table's order.
enum class FieldId : std::uint8_t {
    Sym,
    Name,
    Last,
    Chg,
    Vol,
    Rvol,
    Float,
    Gap,
    Hod,
    Hodc,
    Dvol,
    Mcap,
    Sector,
    Tc,
    Vpm,
    FromHod,
    Rot,
    Chg1m,
    Chg5m,
    Chg15m,
    Age,
    Spark,
};

// What a value is, which says how it is shown: a price ("4.23"), a percent
// ("+2.3%"), a ratio ("1.9x"), a volume or other large count ("1.2M"), a
// plain count ("7"), dollars ("$2.5M"), text, an age in seconds ("3s",
// "2m", "1h"), or a sparkline of the last minutes' closes (a column only:
// no value).
enum class FieldKind : std::uint8_t { Text, Price, Percent, Ratio, Volume, Count, Dollars, Age, Spark };

// How a cell is coloured: not at all, as a symbol, as a rise or fall, as a
// relative volume, as a count of high-of-day breaks. An absent value is dim
// whatever the rule.
enum class FieldTint : std::uint8_t { Plain, Symbol, Change, Rvol, HodCount };

enum class CellAlign : std::uint8_t { Left, Right };

// What takes the field, as bits of FieldSpec::uses.
inline constexpr std::uint8_t IN_FILTERS = 1;  // the filter language compares it
inline constexpr std::uint8_t AS_COLUMN = 2;   // a table shows it
inline constexpr std::uint8_t AS_SORT = 4;     // a tab sorts by it
inline constexpr std::uint8_t EVERY_USE = IN_FILTERS | AS_COLUMN | AS_SORT;

// One field's value in one row: absent, a number (a float or an exact
// integer) or a text (pointing into the row).
struct FieldValue {
    enum class Type : std::uint8_t { Absent, Number, Integer, Text };
    Type type = Type::Absent;
    double number = 0;
    std::int64_t integer = 0;
    std::string_view text;

    bool present() const { return type != Type::Absent; }
    bool is_text() const { return type == Type::Text; }
    // A number or an integer as a double; none otherwise.
    std::optional<double> as_number() const {
        if (type == Type::Number) return number;
        if (type == Type::Integer) return static_cast<double>(integer);
        return std::nullopt;
    }
};

// What a row's fields are read against beside the row itself: the table
// that holds it, what the client keeps of each symbol beside it, and the
// time. Empty for a bare row (a copy made outside the lock), whose fields
// that need more than the row then read as absent.
struct FieldSource {
    const SymbolTable* table = nullptr;
    const SymbolHistory* history = nullptr;
    MarketClock::time_point now{};

    // The slot of `row` in the table, if it is one of its rows.
    std::optional<std::uint32_t> slot_of(const SymbolRow& row) const;
};

// A row's field from its member, as the schema says it is held.
template <class Row>
FieldValue member_value(const Row& row, const FieldMember<Row>& member) {
    return std::visit(
        [&row]<class T>(T Row::*m) -> FieldValue {
            const T& value = row.*m;
            FieldValue out;
            if constexpr (std::is_same_v<T, std::string>) {
                out.type = FieldValue::Type::Text, out.text = value;
            } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
                if (value) out.type = FieldValue::Type::Text, out.text = *value;
            } else if constexpr (std::is_same_v<T, double>) {
                out.type = FieldValue::Type::Number, out.number = value;
            } else if constexpr (std::is_same_v<T, std::optional<double>>) {
                if (value) out.type = FieldValue::Type::Number, out.number = *value;
            } else if constexpr (IS_OPTIONAL<T>) {
                if (value) out.type = FieldValue::Type::Integer, out.integer = static_cast<std::int64_t>(*value);
            } else {
                out.type = FieldValue::Type::Integer, out.integer = static_cast<std::int64_t>(value);
            }
            return out;
        },
        member);
}

// A worked-out field's accessor.
using FieldReader = FieldValue (*)(const SymbolRow& row, const FieldSource& source);

// The accessors of the fields the client works out.
namespace worked_out {
FieldValue from_hod(const SymbolRow& row, const FieldSource& source);  // (last / hod - 1) x 100
FieldValue rotation(const SymbolRow& row, const FieldSource& source);  // vol / float
template <int MINUTES>
FieldValue change_over(const SymbolRow& row, const FieldSource& source);  // last over the close MINUTES ago
FieldValue age(const SymbolRow& row, const FieldSource& source);          // seconds since the row changed
FieldValue none(const SymbolRow& row, const FieldSource& source);         // a column without a value
}  // namespace worked_out

// How many one-minute closes a sparkline column shows: one a column of its
// width, the current minute's last.
inline constexpr std::size_t SPARK_MINUTES = 12;

// The table's column that holds a field (SymbolColumns), for the loops that
// scan every row: a number column, or for `sym` the prefixes its order is
// decided by.
using FieldColumn =
    std::variant<std::monostate, std::vector<double> SymbolColumns::*, std::vector<std::int64_t> SymbolColumns::*,
                 std::vector<std::uint32_t> SymbolColumns::*, std::vector<std::uint64_t> SymbolColumns::*>;

struct FieldSpec {
    FieldId id;
    std::string_view key;
    std::string_view title;  // the column's title
    std::uint16_t width;     // the column's width, its leading space included
    CellAlign align;         // of the cells; titles are always left-aligned
    FieldKind kind;
    FieldTint tint;
    bool descending;  // the direction a sort by it starts in: numbers high first, texts A first
    std::uint8_t uses = EVERY_USE;
    // The feed's field: the row's member; the feed's fields come first, in
    // the feed's order (a row's array form). None for a worked-out field.
    std::optional<FieldMember<SymbolRow>> member = std::nullopt;
    // A worked-out field's value.
    FieldReader read = nullptr;
    // The column that mirrors the member, if the table keeps one.
    FieldColumn column = {};
    // The column holds 0 for an absent value: only a 0 there needs the row.
    bool column_zero_if_absent = false;
    // How often its value changes with time alone, the row unchanged: never
    // (0) for what the row holds, each minute for a change over minutes,
    // each second for an age.
    std::chrono::seconds ticks{0};
};

inline constexpr std::array<FieldSpec, 22> FIELDS = {{
    {FieldId::Sym, "sym", "Sym", 7, CellAlign::Left, FieldKind::Text, FieldTint::Symbol, false, EVERY_USE,
     &SymbolRow::sym, nullptr, &SymbolColumns::sym_prefix},
    {FieldId::Name, "name", "Name", 20, CellAlign::Left, FieldKind::Text, FieldTint::Plain, false, EVERY_USE,
     &SymbolRow::name},
    {FieldId::Last, "last", "Last", 8, CellAlign::Right, FieldKind::Price, FieldTint::Plain, true, EVERY_USE,
     &SymbolRow::last, nullptr, &SymbolColumns::last},
    {FieldId::Chg, "chg", "Chg%", 8, CellAlign::Right, FieldKind::Percent, FieldTint::Change, true, EVERY_USE,
     &SymbolRow::chg, nullptr, &SymbolColumns::chg, true},
    {FieldId::Vol, "vol", "Vol", 8, CellAlign::Right, FieldKind::Volume, FieldTint::Plain, true, EVERY_USE,
     &SymbolRow::vol, nullptr, &SymbolColumns::vol},
    {FieldId::Rvol, "rvol", "RVol", 7, CellAlign::Right, FieldKind::Ratio, FieldTint::Rvol, true, EVERY_USE,
     &SymbolRow::rvol},
    {FieldId::Float, "float", "Float", 8, CellAlign::Right, FieldKind::Volume, FieldTint::Plain, true, EVERY_USE,
     &SymbolRow::float_},
    {FieldId::Gap, "gap", "Gap%", 8, CellAlign::Right, FieldKind::Percent, FieldTint::Change, true, EVERY_USE,
     &SymbolRow::gap, nullptr, &SymbolColumns::gap, true},
    {FieldId::Hod, "hod", "HOD", 8, CellAlign::Right, FieldKind::Price, FieldTint::Plain, true, EVERY_USE,
     &SymbolRow::hod},
    {FieldId::Hodc, "hodc", "HOD#", 7, CellAlign::Right, FieldKind::Count, FieldTint::HodCount, true, EVERY_USE,
     &SymbolRow::hodc, nullptr, &SymbolColumns::hodc},
    {FieldId::Dvol, "dvol", "$Vol", 8, CellAlign::Right, FieldKind::Dollars, FieldTint::Plain, true, EVERY_USE,
     &SymbolRow::dvol, nullptr, &SymbolColumns::dvol},
    {FieldId::Mcap, "mcap", "MCap", 9, CellAlign::Right, FieldKind::Dollars, FieldTint::Plain, true, EVERY_USE,
     &SymbolRow::mcap},
    {FieldId::Sector, "sector", "Sector", 12, CellAlign::Left, FieldKind::Text, FieldTint::Plain, false, EVERY_USE,
     &SymbolRow::sector},
    {FieldId::Tc, "tc", "Trades", 8, CellAlign::Right, FieldKind::Volume, FieldTint::Plain, true, EVERY_USE,
     &SymbolRow::tc, nullptr, &SymbolColumns::tc},
    {FieldId::Vpm, "vpm", "VPM", 7, CellAlign::Right, FieldKind::Volume, FieldTint::Plain, true, EVERY_USE,
     &SymbolRow::vpm, nullptr, &SymbolColumns::vpm},
    // Worked out by the client.
    {FieldId::FromHod, "fromhod", "OffHOD", 8, CellAlign::Right, FieldKind::Percent, FieldTint::Plain, true, EVERY_USE,
     std::nullopt, worked_out::from_hod},
    {FieldId::Rot, "rot", "Rot", 7, CellAlign::Right, FieldKind::Ratio, FieldTint::Plain, true, EVERY_USE, std::nullopt,
     worked_out::rotation},
    {FieldId::Chg1m,
     "chg1m",
     "1m%",
     7,
     CellAlign::Right,
     FieldKind::Percent,
     FieldTint::Change,
     true,
     EVERY_USE,
     std::nullopt,
     worked_out::change_over<1>,
     {},
     false,
     std::chrono::minutes(1)},
    {FieldId::Chg5m,
     "chg5m",
     "5m%",
     7,
     CellAlign::Right,
     FieldKind::Percent,
     FieldTint::Change,
     true,
     EVERY_USE,
     std::nullopt,
     worked_out::change_over<5>,
     {},
     false,
     std::chrono::minutes(1)},
    {FieldId::Chg15m,
     "chg15m",
     "15m%",
     7,
     CellAlign::Right,
     FieldKind::Percent,
     FieldTint::Change,
     true,
     EVERY_USE,
     std::nullopt,
     worked_out::change_over<15>,
     {},
     false,
     std::chrono::minutes(1)},
    {FieldId::Age,
     "age",
     "Age",
     6,
     CellAlign::Right,
     FieldKind::Age,
     FieldTint::Plain,
     false,
     EVERY_USE,
     std::nullopt,
     worked_out::age,
     {},
     false,
     std::chrono::seconds(1)},
    {FieldId::Spark,
     "spark",
     "Last 12m",
     SPARK_MINUTES + 1,
     CellAlign::Left,
     FieldKind::Spark,
     FieldTint::Plain,
     false,
     AS_COLUMN,
     std::nullopt,
     worked_out::none,
     {},
     false,
     std::chrono::minutes(1)},
}};

inline constexpr std::size_t FIELD_COUNT = FIELDS.size();

// Each row stands at its name's place; the feed's fields come first. (That
// each has one way to be read, a member or an accessor, is the table test's:
// a sanitizing build does not compare the accessors' addresses at compile time.)
static_assert([] {
    bool feed_part = true;
    for (std::size_t i = 0; i < FIELDS.size(); ++i) {
        if (static_cast<std::size_t>(FIELDS[i].id) != i) return false;
        if (FIELDS[i].member && !feed_part) return false;
        feed_part = FIELDS[i].member.has_value();
    }
    return true;
}());

constexpr const FieldSpec& field_spec(FieldId field) { return FIELDS[static_cast<std::size_t>(field)]; }

// The feed's part of the table as the row's schema, in the feed's order: what
// the decoder and the demo feed's encoder walk.
inline constexpr std::size_t FEED_FIELD_COUNT = [] {
    std::size_t n = 0;
    for (const FieldSpec& f : FIELDS) n += f.member ? 1 : 0;
    return n;
}();
inline constexpr std::array<Field<SymbolRow>, FEED_FIELD_COUNT> SYMBOL_FIELDS = [] {
    std::array<Field<SymbolRow>, FEED_FIELD_COUNT> out{};
    std::size_t n = 0;
    for (const FieldSpec& f : FIELDS)
        if (f.member) out[n++] = Field<SymbolRow>{f.key, *f.member};
    return out;
}();

// The ten columns of the tables when nothing else is chosen.
inline constexpr std::array<FieldId, 10> DEFAULT_COLUMNS = {
    FieldId::Sym, FieldId::Last, FieldId::Chg,  FieldId::Vol,  FieldId::Rvol,
    FieldId::Gap, FieldId::Hod,  FieldId::Hodc, FieldId::Dvol, FieldId::Vpm,
};

// "sym", "float", ...: the field's key.
constexpr std::string_view field_key(FieldId field) { return field_spec(field).key; }
// The field with that key, exactly as written.
std::optional<FieldId> field_by_key(std::string_view key);
// A field that holds text (`sym`, `name`, `sector`); the others hold numbers.
constexpr bool is_text_field(FieldId field) { return field_spec(field).kind == FieldKind::Text; }
// Whether `use` (IN_FILTERS, AS_COLUMN, AS_SORT) takes the field.
constexpr bool field_takes(FieldId field, std::uint8_t use) { return (field_spec(field).uses & use) != 0; }
// The keys of the fields `use` takes, in the table's order: "sym, name, last, ...".
std::string field_keys_text(std::uint8_t use);

// The field's value in `row`. `row` is one of `source`'s table's rows, or a
// bare row when the source is empty.
FieldValue read_field(FieldId field, const SymbolRow& row, const FieldSource& source = {});

// The same for the row in `slot` of the source's table, from the table's
// column where it keeps the field: what a pass over every row reads.
FieldValue read_stored(FieldId field, const FieldSource& source, std::uint32_t slot);

// Which step of time `now` is in, for a value that changes every `ticks`
// (fields' ticks) since the history's origin: what is worked out from such
// a value holds while the step is the same. 0 when nothing ticks.
std::int64_t time_step(std::chrono::seconds ticks, const FieldSource& source);

}  // namespace qw
