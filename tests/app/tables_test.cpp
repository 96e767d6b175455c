// The table of fields and the list of tabs, walked whole: every field is
// taken by every consumer its row says takes it (a filter, a sort, a column
// on screen, csv and json), and every name of every tab names the same tab
// wherever a tab is named (--once, --alert, the configuration's [tab.NAME]
// and alerts, the digit keys). A field or a tab added half-way fails here.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app.hpp"

namespace {

using qw::FIELDS;
using qw::FieldSpec;

// A row where every feed field is present and every number is distinct.
constexpr std::string_view SNAPSHOT = R"({"type":"snapshot","symbols":[
 {"sym":"ACME","name":"Acme Co","last":2.5,"chg":12.5,"vol":1200,"rvol":3.5,"float":1500000,"gap":4.5,"hod":2.75,
  "hodc":3,"dvol":3000,"mcap":2.5e9,"sector":"Tech","tc":41,"vpm":17},
 {"sym":"BETA","name":"Beta Inc","last":1.5,"chg":-2.5,"vol":900,"rvol":0.5,"float":2500000,"gap":-1.5,"hod":1.75,
  "hodc":1,"dvol":1350,"mcap":1.5e8,"sector":"Energy","tc":12,"vpm":9}]})";

// Both rows again a quarter of an hour later, at new prices and at times
// apart: every field the client works out then has a value, different in
// the two rows.
constexpr std::string_view ACME_LATER = R"({"type":"update","symbols":[
 {"sym":"ACME","name":"Acme Co","last":3,"chg":12.5,"vol":1200,"rvol":3.5,"float":1500000,"gap":4.5,"hod":2.75,
  "hodc":3,"dvol":3000,"mcap":2.5e9,"sector":"Tech","tc":41,"vpm":17}]})";
constexpr std::string_view BETA_LATER = R"({"type":"update","symbols":[
 {"sym":"BETA","name":"Beta Inc","last":1.2,"chg":-2.5,"vol":900,"rvol":0.5,"float":2500000,"gap":-1.5,"hod":1.75,
  "hodc":1,"dvol":1350,"mcap":1.5e8,"sector":"Energy","tc":12,"vpm":9}]})";

qw::SharedState fed_state(qw::TabSetup setup) {
    using std::chrono::seconds;
    qw::SharedState state = qw::make_shared_state(50, std::move(setup));
    const qw::MarketClock::time_point t0{std::chrono::hours(1000)};
    EXPECT_TRUE(qw::apply_feed_message(state, SNAPSHOT, t0));
    EXPECT_TRUE(qw::apply_feed_message(state, BETA_LATER, t0 + seconds(15 * 60 + 30)));
    EXPECT_TRUE(qw::apply_feed_message(state, ACME_LATER, t0 + seconds(16 * 60)));
    auto guard = qw::lock_state(state);
    EXPECT_TRUE(guard);
    (*guard)->clock = t0 + seconds(16 * 60 + 5);
    return state;
}

// A comparison every row passes, on the field's own kind of value.
std::string passing_filter(const FieldSpec& field) {
    return std::string(field.key) + (field.kind == qw::FieldKind::Text ? " ~ \"\"" : " > -1000T");
}

TEST(TableOfFields, EveryConsumerTakesEveryFieldItsRowNames) {
    for (const FieldSpec& field : FIELDS) {
        SCOPED_TRACE(std::string(field.key));
        EXPECT_EQ(qw::field_by_key(field.key), field.id);

        qw::ScanSpec scan{"Every", {}, {}, {field.id}};
        if (field.uses & qw::IN_FILTERS) {
            const auto filter = qw::parse_filter(passing_filter(field));
            ASSERT_TRUE(filter) << filter.error().message;
            scan.filter = *filter;
        } else {
            EXPECT_FALSE(qw::parse_filter(passing_filter(field)));
        }
        if (field.uses & qw::AS_SORT) {
            const auto sort = qw::parse_sort(field.key);
            ASSERT_TRUE(sort) << sort.error().message;
            EXPECT_EQ(sort->field, field.id);
            EXPECT_EQ(sort->descending, field.descending);
            scan.sort = *sort;
        } else {
            EXPECT_FALSE(qw::parse_sort(field.key));
        }
        if (!(field.uses & qw::AS_COLUMN)) continue;

        qw::TabSetup setup;
        setup.scans.push_back(scan);
        const qw::SharedState state = fed_state(setup);
        auto guard = qw::lock_state(state);
        ASSERT_TRUE(guard);
        qw::AppState& s = **guard;
        s.tab = qw::FIRST_SCAN_TAB;
        ASSERT_EQ(qw::tab_row_refs(s).size(), 2u) << "the filter lets every row by";

        // On screen: the title, and a value in each row.
        const std::string table = qw::once_text(s, qw::OnceFormat::Table);
        EXPECT_TRUE(table.starts_with(" " + std::string(field.title))) << table;
        EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3) << table;
        // In csv and json: the key, and a value in each row for a field the row holds.
        const std::string csv = qw::once_text(s, qw::OnceFormat::Csv);
        EXPECT_TRUE(csv.starts_with(std::string(field.key) + "\r\n")) << csv;
        const std::string json = qw::once_text(s, qw::OnceFormat::Json);
        EXPECT_NE(json.find("{\"" + std::string(field.key) + "\":"), std::string::npos) << json;
        EXPECT_EQ(csv.find("\r\n\r\n"), std::string::npos) << "an empty value: " << csv;
        EXPECT_EQ(json.find("null"), std::string::npos) << json;

        if (!(field.uses & qw::AS_SORT)) continue;
        // Sorted by the user, in both directions, on a built-in tab.
        s.tab = 7;
        for (const bool descending : {true, false}) {
            qw::set_sort_override(s, s.tab, qw::SortChoice{field.id, descending});
            const std::vector<const qw::SymbolRow*> rows = qw::tab_row_refs(s);
            ASSERT_EQ(rows.size(), 2u);
            const qw::FieldValue first = qw::read_field(field.id, *rows[0], s.field_source(s.clock));
            const qw::FieldValue second = qw::read_field(field.id, *rows[1], s.field_source(s.clock));
            ASSERT_TRUE(first.present() && second.present());
            if (field.kind == qw::FieldKind::Text)
                EXPECT_EQ(first.text < second.text, !descending);
            else
                EXPECT_EQ(*first.as_number() < *second.as_number(), !descending);
        }
    }
}

TEST(ListOfTabs, EveryNameNamesTheSameTabEverywhere) {
    qw::TabSetup setup;
    setup.scans.push_back({"Runners", {}, {}, {}});
    setup.scans.push_back({"Cheap", {}, {}, {}});
    qw::ViewState view;
    view.setup = std::make_shared<const qw::TabSetup>(setup);

    struct Case {
        std::string name;
        std::size_t tab;
    };
    const Case cases[] = {
        {"volume", 0}, {"1", 0},           {"Gainers", 1}, {"losers", 2},  {"gaps", 3}, {"active", 4},
        {"HOD", 5},    {"vol/min", 6},     {"vpm", 6},     {"7", 6},       {"all", 7},  {"8", 7},
        {"ah", 8},     {"after-hours", 8}, {"9", 8},       {"runners", 9}, {"0", 9},    {"CHEAP", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qw::find_tab(view, c.name), c.tab);
        EXPECT_EQ(*qw::find_once_view(c.name, setup), c.tab);

        // --alert and the configuration's alerts: every tab of symbols.
        const auto rule = qw::alerts::parse_alert_rule(c.name + ":3", setup.scans);
        if (c.tab == qw::AH_TAB) {
            EXPECT_FALSE(rule);
        } else {
            ASSERT_TRUE(rule) << rule.error().message;
            EXPECT_EQ(rule->tab, c.tab);
        }

        // [tab.NAME]: the built-in tabs' columns.
        const std::string key = c.name.find('/') == std::string::npos ? c.name : "\"" + c.name + "\"";
        const auto config = qw::parse_config("[tab." + key + "]\ncolumns = [\"sym\"]\n", "c.toml");
        if (c.tab < qw::TABS.size()) {
            ASSERT_TRUE(config) << config.error().message;
            EXPECT_EQ(config->tabs.tab_columns[c.tab], std::vector<qw::FieldId>{qw::FieldId::Sym});
        } else {
            EXPECT_FALSE(config);
        }

        // The key that selects it, and the tab bar's label the mouse finds it by.
        const std::optional<qw::TabEntry> entry = qw::tab_entry(view, c.tab);
        ASSERT_TRUE(entry);
        if (c.name.size() == 1 && c.name[0] >= '0' && c.name[0] <= '9') {
            EXPECT_EQ(entry->key, c.name[0]);
            EXPECT_EQ(qw::tab_for_key(view, static_cast<char32_t>(c.name[0])), c.tab);
        }
    }
    EXPECT_FALSE(qw::find_tab(view, "runner"));
    EXPECT_FALSE(qw::find_tab(qw::ViewState{}, "0")) << "no scans: 0 names nothing";
}

}  // namespace
