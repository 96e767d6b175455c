// The configuration file read: TOML read with toml++, its keys checked
// against the table of options (options.hpp), the tabs, the scans and the
// theme's slots, each value as the option it sets checks it; and a key and
// its value written as TOML, for --print-config.
//
// toml++ is compiled into this file alone, header-only and without exceptions
// (TOML_EXCEPTIONS=0, set by the build): a syntax error is a value here, and
// nothing of the library leaves this file. The characters it mishandles never
// reach it (config_stand_ins.cpp).

#include "config.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <utility>

#include <toml++/toml.h>

#include "base.hpp"
#include "config_text.hpp"
#include "options.hpp"
#include "views.hpp"

namespace qw {

namespace {

using config::Place;
using config::without_stand_ins;

constexpr std::string_view CONFIG_FOLDER = "quotewall";
constexpr std::string_view CONFIG_FILE = "config.toml";

// Far more than any hand-written settings take.
constexpr std::size_t CONFIG_SIZE_MAX = 1 << 20;

// A scan's name is a tab label and the TAB of --alert TAB:N.
constexpr std::size_t SCAN_NAME_MAX = 32;

// These lists are both what check_keys accepts and, in this order, what its message offers.
constexpr std::string_view SCAN_KEYS[] = {"name", "filter", "sort", "columns"};
constexpr std::string_view TAB_KEYS[] = {"columns"};
constexpr std::string_view STYLE_KEYS[] = {"fg", "bg", "bold", "underline"};

// Edit distance with a swap of two neighbours as one edit (optimal string
// alignment), for "did you mean": "flaot" is one edit from "float".
std::size_t edit_distance(std::string_view a, std::string_view b) {
    // d[i][j] is the cost of turning the first i characters of `a` into the first j of `b`. Row 0
    // and column 0 are the cases with one side empty, which cost as many edits as the other side
    // has characters.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The cheapest of dropping a character of `a`, adding one of `b`, or pairing the two,
            // which is free when they are equal.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // The swap. For "flaot" and "float" at i = 4, j = 4 the last two characters cross
            // over, so the cost is d[2][2] + 1 = 1, and the "t" that follows adds nothing. The
            // tests on i and j come first because the others look two characters back.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The message for a name not in `known`: one suggestion when a known name is near, else the whole
// list. The name is lower-cased for measuring but quoted as written; the known names are compared
// as they are, so they are expected in lower case.
template <class Names>
std::string unknown_name_message(std::string_view what, std::string_view name, const Names& known) {
    std::string_view nearest;
    std::size_t best = std::numeric_limits<std::size_t>::max();
    std::string list;
    for (std::string_view candidate : known) {
        const std::size_t d = edit_distance(to_lower(name), candidate);
        // Strictly less, so that of two equally near names the earlier one in `known` is
        // suggested.
        if (d < best) best = d, nearest = candidate;
        list += (list.empty() ? "" : ", ") + std::string(candidate);
    }
    // The limit grows with the suggested name: 2 edits for a name of up to 8 characters, 4 for the
    // 12 of "api_key_file". With no known names `best` keeps its huge start value, and the list
    // form is used.
    std::string message = "unknown " + std::string(what) + " \"" + std::string(name) + "\"";
    // Close enough to be a slip of the keyboard.
    if (best <= std::max<std::size_t>(2, nearest.size() / 3))
        return message + "; did you mean \"" + std::string(nearest) + "\"?";
    return message + " (one of " + list + ")";
}

// The article is part of the text, as wrong_type puts it straight into "expected ..., not ...".
std::string_view type_name(toml::node_type type) {
    switch (type) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a floating-point number";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
    case toml::node_type::none: break;
    }
    return "nothing";
}

// The file being read, for the places in its errors.
struct Source {
    // Both are views: the path and the text must outlive the Source.
    std::string_view path;
    std::string_view text;
};

Place place_of(const toml::source_region& region) {
    return {std::max<std::uint32_t>(region.begin.line, 1), std::max<std::uint32_t>(region.begin.column, 1)};
}

Error error_at(const Source& source, Place at, std::string_view key, std::string_view what) {
    // The key and the message may quote the file: with its own characters.
    return Error{std::string(source.path) + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " +
                 without_stand_ins(key) + ": " + without_stand_ins(what)};
}

// The place is the value's, not the key's, since the value is what has to change.
Error wrong_type(const Source& source, const toml::node& node, std::string_view key, std::string_view expected) {
    return error_at(source, place_of(node.source()), key,
                    "expected " + std::string(expected) + ", not " + std::string(type_name(node.type())));
}

// The entries of a table in the order they are written, so that the first
// mistake reported is the first in the file.
std::vector<std::pair<const toml::key*, const toml::node*>> in_file_order(const toml::table& table) {
    // toml++ keeps a table sorted by key, so the written order has to be recovered from the keys'
    // places. The pairs point into `table` and hold only as long as it does.
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (auto&& [key, node] : table) entries.emplace_back(&key, &node);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const auto& p = a.first->source().begin;
        const auto& q = b.first->source().begin;
        // Line first, then column, so that the entries of an inline table, which share a line, are
        // ordered too.
        return std::pair(p.line, p.column) < std::pair(q.line, q.column);
    });
    return entries;
}

Result<std::string> string_of(const Source& source, const toml::node& node, std::string_view key) {
    if (const auto* value = node.as_string()) return without_stand_ins(value->get());
    return wrong_type(source, node, key, "a string");
}

// Both ends of the range are allowed. A floating-point value is refused even when it is whole,
// such as 3.0.
Result<std::int64_t> integer_of(const Source& source, const toml::node& node, std::string_view key, std::int64_t low,
                                std::int64_t high) {
    const auto* value = node.as_integer();
    if (value == nullptr) return wrong_type(source, node, key, "an integer");
    if (value->get() < low || value->get() > high) {
        // The largest 64-bit integer as `high` means there is no upper limit, so the message says
        // "1 or more" instead of showing that number.
        const std::string range = high == std::numeric_limits<std::int64_t>::max()
            ? std::to_string(low) + " or more"
            : "from " + std::to_string(low) + " to " + std::to_string(high);
        return error_at(source, place_of(node.source()), key,
                        "expected " + range + ", not " + std::to_string(value->get()));
    }
    return value->get();
}

// A boolean in quotes is a string to TOML, and is refused here.
Result<bool> boolean_of(const Source& source, const toml::node& node, std::string_view key) {
    if (const auto* value = node.as_boolean()) return value->get();
    return wrong_type(source, node, key, "true or false");
}

// In UTF-8 the bytes after the first of a character have 10 as their top two bits: "é" is C3 A9,
// and A9 & C0 is 80. The cast keeps the sign of a plain char out of the comparison.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The place in the file of the character `offset` characters (code points)
// into the string value that begins (its opening quote) at `at`. Escapes are
// followed in a one-line basic string; a multi-line string gives its own start.
Place place_inside_string(const Source& source, Place at, std::size_t offset) {
    // Finds the byte where line `at.line` begins by stepping over the line breaks before it. If
    // the text has fewer lines, the string's own start is the answer.
    std::size_t line_start = 0;
    for (std::uint32_t line = 1; line < at.line; ++line) {
        const std::size_t end = source.text.find('\n', line_start);
        if (end == std::string_view::npos) return at;
        line_start = end + 1;
    }
    // On a last line without a line break `find` gives npos; the length is then larger than what
    // is left, and substr cuts it to the end of the text.
    const std::string_view line = source.text.substr(line_start, source.text.find('\n', line_start) - line_start);
    // toml++ counts columns in code points, as parse_filter counts characters.
    const auto next = [&line](std::size_t i) {
        // Steps from the first byte of a character to the first byte of the next, stopping at the
        // end of the line.
        for (++i; i < line.size() && is_continuation(line[i]);) ++i;
        return i;
    };
    // Turns the column, which counts characters, into the byte index of the opening quote. With
    // "é" earlier on the line the two differ.
    std::size_t quote = 0;
    for (std::uint32_t column = 1; column < at.column && quote < line.size(); ++column) quote = next(quote);
    if (quote >= line.size() || line.substr(quote).starts_with("\"\"\"") || line.substr(quote).starts_with("'''"))
        return at;
    // A string in single quotes has no escapes, so a backslash in it counts as one plain
    // character.
    const bool literal = line[quote] == '\'';
    // `raw` is a byte index in the line and `decoded` counts characters of the value. In "a\"b>"
    // offset 3 is the ">": the steps are 1 byte for a, 2 for \" and 1 for b, so `raw` ends 4 bytes
    // after the opening quote's neighbour.
    std::size_t raw = quote + 1;
    for (std::size_t decoded = 0; decoded < offset && raw < line.size(); ++decoded) {
        if (literal || line[raw] != '\\') {
            raw = next(raw);
            continue;
        }
        const char escape = raw + 1 < line.size() ? line[raw + 1] : '\0';
        raw += 2 + (escape == 'u' ? 4 : escape == 'U' ? 8 : 0);
    }
    // Back from bytes to a column: one more than the number of characters before `raw`. The min
    // matters when an escape cut off by the end of the line has carried `raw` past it.
    std::uint32_t column = 1;
    for (std::size_t i = 0; i < std::min(raw, line.size()); i = next(i)) ++column;
    return {at.line, column};
}

// A list that is returned has at least one column and no repeats, in the order written. That is
// what lets an empty vector elsewhere mean that no columns were set.
Result<std::vector<FieldId>> columns_of(const Source& source, const toml::node& node, const std::string& key) {
    const auto* array = node.as_array();
    if (array == nullptr) return wrong_type(source, node, key, "an array of field keys");
    if (array->empty()) return error_at(source, place_of(node.source()), key, "at least one column");
    std::vector<FieldId> columns;
    for (const toml::node& element : *array) {
        Result<std::string> text = string_of(source, element, key);
        if (!text) return text.error();
        const std::optional<FieldId> field = field_by_key(*text);
        // A real field that cannot be a column gets the same answer as an unknown one, and the
        // names offered below leave such fields out.
        if (!field || !field_takes(*field, AS_COLUMN)) {
            std::vector<std::string_view> keys;
            for (const FieldSpec& spec : FIELDS)
                if ((spec.uses & AS_COLUMN) != 0) keys.push_back(spec.key);
            return error_at(source, place_of(element.source()), key, unknown_name_message("column", *text, keys));
        }
        if (std::find(columns.begin(), columns.end(), *field) != columns.end())
            return error_at(source, place_of(element.source()), key, "\"" + *text + "\" is listed twice");
        columns.push_back(*field);
    }
    return columns;
}

// Reports the first key in the file that is not in `known`, compared exactly, case included; the
// values are not looked at. `prefix` brings its own dot: "scan[1]." and "colunms" give
// "scan[1].colunms", with "columns" suggested.
template <class Keys>
Status check_keys(const Source& source, const toml::table& table, const Keys& known, std::string_view prefix) {
    for (const auto& [key, node] : in_file_order(table)) {
        const std::string_view name = key->str();
        if (std::find(std::begin(known), std::end(known), name) != std::end(known)) continue;
        return error_at(source, place_of(key->source()), std::string(prefix) + std::string(name),
                        unknown_name_message("key", name, known));
    }
    return {};
}

// Names a scan may not take: every name a built-in tab or the after-hours
// view is called by.
bool is_reserved_name(const std::string& lower) {
    // The name must come in lower case, as it is compared with the tabs' names exactly.
    for (const TabEntry& tab : tab_list(ViewState{}))
        if (std::find(tab.names.begin(), tab.names.end(), lower) != tab.names.end()) return true;
    return false;
}

Result<ScanSpec> scan_of(const Source& source, const toml::node& node, std::size_t index,
                         const std::vector<ScanSpec>& earlier) {
    // `index` counts from 0 and the messages from 1, so the first [[scan]] is "scan[1]".
    const std::string prefix = "scan[" + std::to_string(index + 1) + "]";
    const toml::table* table = node.as_table();
    if (table == nullptr) return wrong_type(source, node, prefix, "a [[scan]] table");
    if (Status keys = check_keys(source, *table, SCAN_KEYS, prefix + "."); !keys) return keys.error();

    // Filter, sort and columns are optional: a key left out keeps what a new ScanSpec holds.
    ScanSpec scan;
    const toml::node* name = table->get("name");
    if (name == nullptr)
        return error_at(source, place_of(node.source()), prefix, "a scan needs a name (name = \"Runners\")");
    Result<std::string> name_text = string_of(source, *name, prefix + ".name");
    if (!name_text) return name_text.error();
    scan.name = *name_text;
    // The built-in names and the earlier scans are checked in lower case, so "Runners" and
    // "runners" clash, while scan.name keeps its capitals for display.
    const std::string lower = to_lower(scan.name);
    // Errors about the name point at its value rather than at the [[scan]] header.
    const auto bad_name = [&](std::string_view why) {
        return error_at(source, place_of(name->source()), prefix + ".name", why);
    };
    if (scan.name.empty()) return bad_name("a scan's name is not empty");
    // The size is in bytes, not characters: a name of two-byte letters may have 16 of them.
    if (scan.name.size() > SCAN_NAME_MAX) return bad_name("a scan's name is at most 32 bytes long");
    if (scan.name.find(':') != std::string::npos) return bad_name("a scan's name has no colon (--alert NAME:N)");
    // Without the cast, the bytes of a non-ASCII letter would be negative where char is signed,
    // and would pass for control characters.
    if (std::any_of(scan.name.begin(), scan.name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return bad_name("a scan's name has no control characters");
    if (is_reserved_name(lower)) return bad_name("\"" + scan.name + "\" is the name of a built-in tab");
    for (const ScanSpec& other : earlier)
        if (to_lower(other.name) == lower) return bad_name("a scan named \"" + other.name + "\" comes before");

    if (const toml::node* filter = table->get("filter")) {
        Result<std::string> text = string_of(source, *filter, prefix + ".filter");
        if (!text) return text.error();
        Result<Filter, FilterError> parsed = parse_filter(*text);
        if (!parsed) {
            // parse_filter counts characters from 1, hence the - 1. With filter = "..." at the
            // start of a line the quote is at column 10, so a mistake at character 4 has offset 3
            // and is reported at column 10 + 1 + 3 = 14.
            const Place at = place_inside_string(source, place_of(filter->source()), parsed.error().character - 1);
            return error_at(source, at, prefix + ".filter", filter_error_text(parsed.error()));
        }
        scan.filter = std::move(*parsed);
    }
    // A mistake in the sort is placed at the start of its value, as parse_sort's error is used for
    // its message alone.
    if (const toml::node* sort = table->get("sort")) {
        Result<std::string> text = string_of(source, *sort, prefix + ".sort");
        if (!text) return text.error();
        Result<SortChoice> parsed = parse_sort(*text);
        if (!parsed) return error_at(source, place_of(sort->source()), prefix + ".sort", parsed.error().message);
        scan.sort = *parsed;
    }
    if (const toml::node* columns = table->get("columns")) {
        Result<std::vector<FieldId>> parsed = columns_of(source, *columns, prefix + ".columns");
        if (!parsed) return parsed.error();
        scan.columns = std::move(*parsed);
    }
    return scan;
}

// The scans keep the file's order. A single [scan] header makes a table, not an array, and is
// refused with the form expected.
Result<std::vector<ScanSpec>> scans_of(const Source& source, const toml::node& node) {
    const auto* array = node.as_array();
    if (array == nullptr) return wrong_type(source, node, "scan", "[[scan]] tables");
    std::vector<ScanSpec> scans;
    for (std::size_t i = 0; i < array->size(); ++i) {
        const toml::node& element = *array->get(i);
        // Tested before the scan is read, so one scan too many is reported as such even if it has
        // mistakes of its own.
        if (scans.size() == MAX_SCANS)
            return error_at(source, place_of(element.source()), "scan[" + std::to_string(i + 1) + "]",
                            "more than " + std::to_string(MAX_SCANS) + " scans");
        // The scans read so far go along, so that scan_of can refuse a name already taken.
        Result<ScanSpec> scan = scan_of(source, element, i, scans);
        if (!scan) return scan.error();
        scans.push_back(std::move(*scan));
    }
    return scans;
}

// Fills setup.tab_columns for the tabs named and leaves the others as they were. After an error
// `setup` may be partly filled, so the caller must give it up.
Status read_tabs(const Source& source, const toml::node& node, TabSetup& setup) {
    const toml::table* tabs = node.as_table();
    if (tabs == nullptr) return wrong_type(source, node, "tab", "a table of [tab.NAME] tables");
    // The built-in tabs, by every name they answer to ("vol/min" needs quotes
    // as a TOML key, so its field "vpm" names it too). The after-hours view's
    // columns are its own; a scan's are set in its [[scan]].
    const std::vector<TabEntry> builtin = [] {
        std::vector<TabEntry> list = tab_list(ViewState{});
        std::erase_if(list, [](const TabEntry& tab) { return tab.kind != TabKind::Builtin; });
        return list;
    }();
    // The key that first named each tab, null until then. TOML refuses the same key twice but
    // cannot know that "vol/min" and "vpm" are one tab, and the second would silently replace the
    // first's columns.
    std::array<const toml::key*, TABS.size()> named_by{};
    for (const auto& [key, tab_node] : in_file_order(*tabs)) {
        const std::string name(key->str());
        const std::string path = "tab." + name;
        const std::optional<std::size_t> tab = find_tab(ViewState{}, name);
        // This test comes before `named_by` is indexed, as that array has places for the tabs of
        // TABS alone.
        if (tab && tab_kind(ViewState{}, *tab) == TabKind::AfterHours)
            return error_at(source, place_of(key->source()), path,
                            "the after-hours view's columns are its own; [tab.NAME] sets a built-in tab's");
        if (!tab) {
            // The views point into the strings of `builtin`, which lives until the function
            // returns.
            std::vector<std::string_view> names;
            for (const TabEntry& candidate : builtin)
                for (const std::string& candidate_name : candidate.names) names.push_back(candidate_name);
            return error_at(source, place_of(key->source()), path, unknown_name_message("tab", name, names));
        }
        if (named_by[*tab] != nullptr)
            return error_at(source, place_of(key->source()), path,
                            "the same tab as tab." + std::string(named_by[*tab]->str()));
        named_by[*tab] = key;
        const toml::table* table = tab_node->as_table();
        if (table == nullptr) return wrong_type(source, *tab_node, path, "a table");
        if (Status keys = check_keys(source, *table, TAB_KEYS, path + "."); !keys) return keys.error();
        // A [tab.NAME] table without columns is accepted and changes nothing.
        if (const toml::node* columns = table->get("columns")) {
            Result<std::vector<FieldId>> parsed = columns_of(source, *columns, path + ".columns");
            if (!parsed) return parsed.error();
            setup.tab_columns[*tab] = std::move(*parsed);
        }
    }
    return {};
}

// term::parse_color has its own result type and knows nothing of the file, so its message is
// wrapped here with the place and the key.
Result<term::Color> color_of(const Source& source, const toml::node& node, const std::string& key) {
    Result<std::string> text = string_of(source, node, key);
    if (!text) return text.error();
    term::Result<term::Color> color = term::parse_color(*text);
    if (!color) return error_at(source, place_of(node.source()), key, color.error().message);
    return *color;
}

// A style slot is the whole style: colours left out are the cell's own.
Result<term::Style> style_of(const Source& source, const toml::node& node, const std::string& key) {
    const toml::table* table = node.as_table();
    if (table == nullptr) return wrong_type(source, node, key, "a table of fg, bg, bold and underline");
    if (Status keys = check_keys(source, *table, STYLE_KEYS, key + "."); !keys) return keys.error();
    term::Style style;
    // Pairing a key with a pointer to its member lets one loop read both colours, with the same
    // checks.
    for (const auto& [name, member] : {std::pair{"fg", &term::Style::fg}, std::pair{"bg", &term::Style::bg}}) {
        if (const toml::node* color = table->get(name)) {
            Result<term::Color> parsed = color_of(source, *color, key + "." + name);
            if (!parsed) return parsed.error();
            style.*member = *parsed;
        }
    }
    for (const auto& [name, modifier] : {std::pair{"bold", term::Bold}, std::pair{"underline", term::Underline}}) {
        if (const toml::node* flag = table->get(name)) {
            Result<bool> on = boolean_of(source, *flag, key + "." + name);
            if (!on) return on.error();
            // false adds nothing, so bold = false means the same as leaving the key out.
            if (*on) style.add_modifiers |= modifier;
        }
    }
    return style;
}

// A [theme] table: its base theme, and the slots it sets over it.
Result<ui::Theme> theme_of(const Source& source, const toml::table& table) {
    // The dark theme is the base when the table names none.
    ui::Theme theme = ui::DARK_THEME;
    // The base is read first, wherever it stands in the table: assigning it after a slot would
    // wipe what that slot had set.
    if (const toml::node* base = table.get("base")) {
        Result<std::string> text = string_of(source, *base, "theme.base");
        if (!text) return text.error();
        Result<ui::Theme> found = parse_theme(*text);
        if (!found) return error_at(source, place_of(base->source()), "theme.base", found.error().message);
        theme = *found;
    }
    for (const auto& [key, slot_node] : in_file_order(table)) {
        const std::string name(key->str());
        if (name == "base") continue;
        const std::string path = "theme." + name;
        bool known = false;
        // Colour and style slots are kept in two lists, so a key is looked up in both, and `known`
        // records whether either had it.
        for (const ui::ThemeColorSlot& slot : ui::THEME_COLOR_SLOTS) {
            if (slot.key != name) continue;
            Result<term::Color> color = color_of(source, *slot_node, path);
            if (!color) return color.error();
            theme.*slot.member = *color;
            known = true;
        }
        for (const ui::ThemeStyleSlot& slot : ui::THEME_STYLE_SLOTS) {
            if (slot.key != name) continue;
            Result<term::Style> style = style_of(source, *slot_node, path);
            if (!style) return style.error();
            // The style takes the slot's place entirely; nothing of the base theme's style for it
            // is kept.
            theme.*slot.member = *style;
            known = true;
        }
        if (!known) {
            std::vector<std::string_view> keys = {"base"};
            for (const ui::ThemeColorSlot& slot : ui::THEME_COLOR_SLOTS) keys.push_back(slot.key);
            for (const ui::ThemeStyleSlot& slot : ui::THEME_STYLE_SLOTS) keys.push_back(slot.key);
            return error_at(source, place_of(key->source()), path, unknown_name_message("key", name, keys));
        }
    }
    return theme;
}

// The top-level keys as a mistake lists them ("one of url, protocol, ..."):
// the options' keys, these first and in this order, then any other in the
// table's order; then the tables'.
constexpr std::string_view LISTED_FIRST[] = {"url",    "protocol", "quic_url", "max_rows", "mouse",
                                             "alerts", "colors",   "theme",    "max_fps",  "api_key_file"};

std::vector<std::string_view> top_keys() {
    std::vector<std::string_view> keys(std::begin(LISTED_FIRST), std::end(LISTED_FIRST));
    for (const OptionSpec& option : option_table()) {
        // A key the file may not set is left out, so that a message does not suggest it.
        const bool read = option.form != FileForm::None && option.form != FileForm::Refused;
        if (read && std::find(keys.begin(), keys.end(), option.key) == keys.end()) keys.push_back(option.key);
    }
    // These two have no row in the table of options; read_top_level handles them by name.
    keys.insert(keys.end(), {"scan", "tab"});
    return keys;
}

// What `option`'s `set` makes of a value of the file, on settings that hold
// the file's tabs (a value may name its scans): the reason when it is not one.
Status check_as_set(const OptionSpec& option, std::string_view text, const TabSetup& tabs) {
    // Without a `set` there is nothing to try; merge_settings passes over such rows too.
    if (option.set == nullptr) return {};
    // The trial settings are thrown away: the call is made for its status, and the value itself is
    // set later, in merge_settings.
    Args trial;
    trial.tabs = tabs;
    return option.set(trial, text);
}

// A string value of `option` at `node`, checked as the option's value.
Result<std::string> option_text(const Source& source, const OptionSpec& option, const toml::node& node,
                                const TabSetup& tabs) {
    Result<std::string> text = string_of(source, node, option.key);
    if (!text) return text.error();
    // The file's own check comes before `set`, so its message is the one shown when both would
    // refuse the value.
    if (option.file_check != nullptr) {
        if (Status checked = option.file_check(*text); !checked)
            return error_at(source, place_of(node.source()), option.key, checked.error().message);
    }
    if (Status checked = check_as_set(option, *text, tabs); !checked)
        return error_at(source, place_of(node.source()), option.key, checked.error().message);
    return text;
}

// The value of `option` at `node`, in the form the table says, into `settings`.
Status read_option(const Source& source, const OptionSpec& option, const toml::node& node, ConfigSettings& settings) {
    // Whatever its TOML type, a value is kept as text, so that merge_settings can hand it to the
    // same `set` as a value from the command line. An integer 30 becomes "30", a boolean "true" or
    // "false".
    FileSetting setting{option.key, {}};
    switch (option.form) {
    case FileForm::Text: {
        Result<std::string> text = option_text(source, option, node, settings.tabs);
        if (!text) return text.error();
        setting.texts.push_back(std::move(*text));
        break;
    }
    case FileForm::Integer: {
        // The limits come from the option's row and both are allowed values.
        Result<std::int64_t> number = integer_of(source, node, option.key, option.low, option.high);
        if (!number) return number.error();
        setting.texts.push_back(std::to_string(*number));
        break;
    }
    case FileForm::Boolean: {
        Result<bool> on = boolean_of(source, node, option.key);
        if (!on) return on.error();
        setting.texts.emplace_back(*on ? "true" : "false");
        break;
    }
    case FileForm::Texts: {
        const auto* array = node.as_array();
        if (array == nullptr)
            return wrong_type(source, node, option.key, "an array of \"" + std::string(option.value_name) + "\" texts");
        // Where the row allows it, an empty array is stored as a setting without texts, and
        // merge_settings then calls `set` for no value.
        if (option.not_empty && array->empty())
            return error_at(source, place_of(node.source()), option.key, "at least one value");
        for (const toml::node& element : *array) {
            // Elements are checked one by one, so a mistake is placed at the element and not at
            // the start of the array.
            Result<std::string> text = option_text(source, option, element, settings.tabs);
            if (!text) return text.error();
            setting.texts.push_back(std::move(*text));
        }
        break;
    }
    case FileForm::Theme: {
        // A string is a theme's name and takes the usual road as text; a table is built into a
        // whole theme.
        if (node.is_string()) {
            Result<std::string> name = option_text(source, option, node, settings.tabs);
            if (!name) return name.error();
            setting.texts.push_back(std::move(*name));
            break;
        }
        const toml::table* table = node.as_table();
        if (table == nullptr) return wrong_type(source, node, option.key, "a theme's name or a [theme] table");
        Result<ui::Theme> theme = theme_of(source, *table);
        if (!theme) return theme.error();
        settings.theme = *theme;
        // Returns before the push below: with no "theme" entry in settings.options, file_texts
        // gives null and merge_settings looks at settings.theme instead.
        return {};
    }
    case FileForm::None:
    case FileForm::Refused: return {};  // never read
    }
    settings.options.push_back(std::move(setting));
    return {};
}

Status read_top_level(const Source& source, const toml::table& root, ConfigSettings& settings) {
    // Read once the scans, which they may name, are known.
    std::vector<std::pair<const OptionSpec*, const toml::node*>> later;
    // Mistakes come out in the file's order, except in options that name scans, which are read
    // after the rest.
    for (const auto& [key, node_pointer] : in_file_order(root)) {
        const toml::node& node = *node_pointer;
        const std::string name(key->str());
        const Place at = place_of(key->source());
        if (name == "scan") {
            Result<std::vector<ScanSpec>> scans = scans_of(source, node);
            if (!scans) return scans.error();
            settings.tabs.scans = std::move(*scans);
            continue;
        }
        if (name == "tab") {
            if (Status tabs = read_tabs(source, node, settings.tabs); !tabs) return tabs.error();
            continue;
        }
        const OptionSpec* option = option_with_key(name);
        // Never echoed: the message names the key, not its value.
        if (option != nullptr && option->form == FileForm::Refused) return error_at(source, at, name, option->refusal);
        if (option == nullptr) return error_at(source, at, name, unknown_name_message("key", name, top_keys()));
        // In TOML a top-level key stands above the first table header, so such a key is met before
        // the [[scan]] tables it may name. Checked at once, a scan's name would be refused as
        // unknown.
        if (option->names_scans) {
            later.emplace_back(option, &node);
            continue;
        }
        if (Status read = read_option(source, *option, node, settings); !read) return read.error();
    }
    // The pointers in `later` lead into `root` and the table of options, and are used while both
    // are still there.
    for (const auto& [option, node] : later)
        if (Status read = read_option(source, *option, *node, settings); !read) return read.error();
    return {};
}

// "key = value" and a line break, as toml++ writes a table of that one key.
template <class Value>
std::string key_value(std::string_view key, Value&& value) {
    // Going through a toml++ table leaves quoting and escaping to the library, so that a quote or
    // a backslash in a value reads back as it was. The formatter ends without a line break, hence
    // the one added.
    toml::table one;
    one.insert(key, std::forward<Value>(value));
    std::ostringstream out;
    out << toml::toml_formatter(one);
    return out.str() + "\n";
}

}  // namespace

std::optional<std::string> default_config_path(const Environment& env) {
    std::optional<std::string> path;  // none where the environment names no folder for it
#ifdef _WIN32
    // %APPDATA%\quotewall\config.toml, where Windows programs keep a user's settings.
    if (env.appdata && !env.appdata->empty())
        path = *env.appdata + "\\" + std::string(CONFIG_FOLDER) + "\\" + std::string(CONFIG_FILE);
#else
    // A config_home of "/x" gives "/x/quotewall/config.toml". One that is missing, empty or
    // relative falls back to the home folder: "/home/me/.config/quotewall/config.toml".
    const std::string tail = std::string(CONFIG_FOLDER) + "/" + std::string(CONFIG_FILE);
    // As the XDG base directory rules say, a relative XDG_CONFIG_HOME is ignored.
    if (env.config_home && env.config_home->starts_with('/'))
        path = *env.config_home + "/" + tail;
    else if (env.home && !env.home->empty())
        path = *env.home + "/.config/" + tail;
#endif
    // The path is built from the environment alone; whether a file is there is not looked at.
    return path;
}

Result<ConfigSettings> parse_config(std::string_view text, std::string_view path) {
    const Source source{path, text};
    Result<std::string, config::TextMistake> readable = config::with_stand_ins(text);
    // A mistake found before the parser runs is reported under "syntax", like the parser's own.
    if (!readable) return error_at(source, readable.error().at, "syntax", readable.error().what);
    toml::parse_result parsed = toml::parse(*readable, path);
    if (!parsed) {
        const toml::parse_error& error = parsed.error();
        return error_at(source, place_of(error.source()), "syntax", error.description());
    }
    ConfigSettings settings;
    // The first mistake ends the reading, and the half-filled settings are dropped with it. The
    // parsed tree must live through this call, which works with pointers into it.
    if (Status read = read_top_level(source, parsed.table(), settings); !read) return read.error();
    return settings;
}

Result<ConfigSettings> read_config_file(const std::string& path) {
    // With `ec` the folder test does not throw; a path that is missing counts as no folder, and
    // opening it below gives the reason.
    std::error_code ec;
    // Some systems open a folder as if it were a file and fail at the first read, so it is caught
    // here with a clear message.
    if (std::filesystem::is_directory(path, ec)) return Error{"cannot read " + path + ": it is a folder"};
    // Binary mode keeps the bytes as they are, line endings included.
    std::ifstream file(path, std::ios::binary);
    if (!file) return Error{"cannot read " + path + ": " + std::strerror(errno)};
    // Read up to one byte past the limit, so that a device or a pipe that
    // never ends is not read for ever.
    std::string text(CONFIG_SIZE_MAX + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the end and fail flags, which is the normal case; `bad`
    // alone marks a real read error.
    if (file.bad()) return Error{"cannot read " + path + ": " + std::strerror(errno)};
    // Cuts the buffer to the bytes read, so that its zero filling does not reach the parser.
    text.resize(static_cast<std::size_t>(file.gcount()));
    // A file of exactly 1048576 bytes passes; the one extra byte asked for is what shows that a
    // file is larger.
    if (text.size() > CONFIG_SIZE_MAX) return Error{"cannot read " + path + ": it is larger than 1 MiB"};
    return parse_config(text, path);
}

// Null means the file does not set the key, which differs from a key set to an empty array. The
// pointer leads into `settings` and holds as long as its options are not changed.
const std::vector<std::string>* file_texts(const ConfigSettings& settings, std::string_view key) {
    for (const FileSetting& setting : settings.options)
        if (setting.key == key) return &setting.texts;
    return nullptr;
}

namespace config {

std::string toml_text_line(std::string_view key, std::string_view value) { return key_value(key, std::string(value)); }

std::string toml_integer_line(std::string_view key, std::int64_t value) { return key_value(key, value); }

std::string toml_boolean_line(std::string_view key, bool value) { return key_value(key, value); }

// Order and repeats are kept, and an empty list is written as an empty array, not left out.
std::string toml_array_line(std::string_view key, const std::vector<std::string>& values) {
    toml::array array;
    for (const std::string& value : values) array.push_back(value);
    return key_value(key, std::move(array));
}

}  // namespace config

}  // namespace qw
