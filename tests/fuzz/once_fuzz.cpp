// What --once reads and writes: the view's name and the timeout as typed,
// and the rows of every view printed as CSV, JSON and the plain table after
// any feed texts.
//
// Input: a name (tried as a view's name and as a timeout), a line feed, the
// search text, a line feed, then feed messages separated by line feeds; the
// last byte is the row limit, taken off the end before the split.
//
// Checked: a name found is a view there is; a timeout read is more than 0 and
// at most a day. For every view, tabs and scans and the after-hours view:
// the CSV reads back by RFC 4180's grammar (quoted fields with doubled
// quotes, no quote, CR or LF outside them, CRLF after each record) as a
// header of the columns' keys and one record of as many fields per row, its
// symbol first; the JSON parses as an array of one object per row with the
// columns' keys, its symbol the row's; the table has a line for the titles
// and one per row.
#include "app.hpp"

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "once fuzz: %s\n", what);
    std::abort();
}

using Record = std::vector<std::string>;

// RFC 4180, strictly, with CRLF line ends: nothing when `text` breaks it.
std::optional<std::vector<Record>> read_csv(std::string_view text) {
    std::vector<Record> records;
    Record record;
    std::size_t i = 0;
    while (i < text.size()) {
        std::string field;
        if (text[i] == '"') {
            for (++i;; ++i) {
                if (i == text.size()) return std::nullopt;
                if (text[i] != '"') {
                    field.push_back(text[i]);
                } else if (i + 1 < text.size() && text[i + 1] == '"') {
                    field.push_back('"');
                    ++i;
                } else {
                    ++i;
                    break;
                }
            }
        } else {
            for (; i < text.size() && text[i] != ',' && text[i] != '\r'; ++i) {
                if (text[i] == '"' || text[i] == '\n') return std::nullopt;
                field.push_back(text[i]);
            }
        }
        record.push_back(std::move(field));
        if (i < text.size() && text[i] == ',') {
            ++i;
            if (i == text.size()) return std::nullopt;
        } else if (text.substr(i, 2) == "\r\n") {
            i += 2;
            records.push_back(std::move(record));
            record.clear();
        } else {
            return std::nullopt;
        }
    }
    if (!record.empty()) return std::nullopt;
    return records;
}

std::vector<std::string_view> shown_keys(const qw::AppState& state) {
    std::vector<std::string_view> keys;
    if (state.tab == qw::AH_TAB) return {"sym", "last", "chg", "prev", "vol", "dvol"};
    for (qw::FieldId id : qw::tab_columns(state, state.tab)) keys.push_back(qw::field_key(id));
    return keys;
}

void check_view(qw::AppState& state) {
    std::vector<std::string_view> syms;
    if (state.tab == qw::AH_TAB) {
        for (const qw::AhRow* row : qw::ah_view_row_refs(state)) syms.push_back(row->sym);
    } else {
        for (const qw::SymbolRow* row : qw::tab_row_refs(state)) syms.push_back(row->sym);
    }
    const std::vector<std::string_view> keys = shown_keys(state);

    const std::optional<std::vector<Record>> csv = read_csv(qw::once_text(state, qw::OnceFormat::Csv));
    if (!csv) fail("CSV that RFC 4180 does not read");
    if (csv->size() != syms.size() + 1) fail("CSV records are not the header and one per row");
    if ((*csv)[0] != Record(keys.begin(), keys.end())) fail("the CSV header is not the columns' keys");
    for (std::size_t i = 0; i < syms.size(); ++i) {
        const Record& record = (*csv)[i + 1];
        if (record.size() != keys.size()) fail("a CSV record without a field per column");
        if (record[0] != syms[i]) fail("a CSV record's symbol is not its row's");
    }

    static simdjson::dom::parser parser;
    const simdjson::padded_string json(qw::once_text(state, qw::OnceFormat::Json));
    simdjson::dom::array array;
    if (parser.parse(json).get_array().get(array) != simdjson::SUCCESS) {
        std::fprintf(stderr, "%s\n", json.data());
        fail("JSON that is no array");
    }
    if (array.size() != syms.size()) fail("JSON objects are not one per row");
    std::size_t i = 0;
    for (simdjson::dom::element element : array) {
        simdjson::dom::object object;
        if (element.get_object().get(object) != simdjson::SUCCESS) fail("a JSON row that is no object");
        if (object.size() != keys.size()) fail("a JSON row without a key per column");
        for (std::string_view key : keys) {
            if (object.at_key(key).error() != simdjson::SUCCESS) fail("a JSON row without a column's key");
        }
        std::string_view sym;
        if (object.at_key("sym").get_string().get(sym) != simdjson::SUCCESS || sym != syms[i++])
            fail("a JSON row's symbol is not its row's");
    }

    const std::string table = qw::once_text(state, qw::OnceFormat::Table);
    if (static_cast<std::size_t>(std::count(table.begin(), table.end(), '\n')) != syms.size() + 1)
        fail("table lines are not the titles and one per row");
}

qw::TabSetup make_setup() {
    qw::TabSetup setup;
    setup.tab_columns[0] = {qw::FieldId::Sym,   qw::FieldId::Name, qw::FieldId::Sector,
                            qw::FieldId::Float, qw::FieldId::Mcap, qw::FieldId::Tc};
    setup.scans.push_back({"Runners",
                           *qw::parse_filter("chg > 0 or name ~ \"a\""),
                           *qw::parse_sort("name asc"),
                           {qw::FieldId::Sym, qw::FieldId::Name, qw::FieldId::Chg, qw::FieldId::Rvol}});
    setup.scans.push_back({"Everything", {}, *qw::parse_sort("sym"), {}});
    return setup;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::string_view text(reinterpret_cast<const char*>(data), size - 1);
    static const qw::TabSetup setup = make_setup();
    const auto line = [&text] {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view taken = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        return taken;
    };

    const std::string_view name = line();
    if (const auto tab = qw::find_once_view(name, setup)) {
        if (*tab >= qw::FIRST_SCAN_TAB + setup.scans.size()) fail("a view found that is none");
    }
    if (const auto timeout = qw::parse_once_timeout(name)) {
        if (timeout->count() <= 0 || *timeout > std::chrono::hours(24)) fail("a timeout out of its range");
    }

    const std::string search(line());
    const qw::SharedState shared = qw::make_shared_state(data[size - 1] % 64, setup);
    while (!text.empty()) {
        if (!qw::apply_feed_message(shared, line())) fail("the state lock broke");
    }
    auto guard = qw::lock_state(shared);
    if (!guard) fail("the state lock broke");
    qw::AppState& state = **guard;
    state.search = search;
    for (std::size_t tab = 0; tab < qw::FIRST_SCAN_TAB + setup.scans.size(); ++tab) {
        state.tab = tab;
        check_view(state);
    }
    return 0;
}
