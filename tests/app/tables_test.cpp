// The table of fields, the list of tabs and the table of options, walked
// whole: every field is taken by every consumer its row says takes it (a
// filter, a sort, a column on screen, csv and json); every name of every tab
// names the same tab wherever a tab is named (--once, --alert, the
// configuration's [tab.NAME] and alerts, the digit keys); every option is in
// --help and the man page, and the file's key of one sets what the option
// does, read and written back, as every slot of a theme is. A field, a tab,
// an option or a slot added half-way fails here.

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app.hpp"
#include "testkit/temp_dir.hpp"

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
        EXPECT_NE(field.member.has_value(), field.read != nullptr) << "one way to read it: a member or an accessor";

        qw::ScanSpec scan{"Every", {}, {}, {field.id}};
        if (field.uses & qw::IN_FILTERS) {
            const auto filter = qw::parse_filter(passing_filter(field));
            ASSERT_TRUE(filter) << qw::filter_error_text(filter.error());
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

// "  --max-rows MAX_ROWS=50": an option's entry in --help.
std::string help_entry(const qw::OptionSpec& option) {
    std::string entry = "  " + std::string(option.name);
    if (!option.value_name.empty()) entry += " " + std::string(option.value_name);
    if (!option.shown_default.empty()) entry += "=" + std::string(option.shown_default);
    return entry;
}

#ifdef QW_MAN_PAGE
// `.BI \-\-url " URL"`, `.B \-\-no\-mouse`: the tag line of an option's entry in the man page.
std::string man_tag(const qw::OptionSpec& option) {
    std::string name;
    for (char c : option.name) name += c == '-' ? std::string("\\-") : std::string(1, c);
    if (option.value_name.empty()) return ".B " + name;
    return ".BI " + name + " \" " + std::string(option.value_name) + "\"";
}
#endif

TEST(TableOfOptions, EveryOptionIsInTheHelpAndTheManPageWithItsDefault) {
    const auto help = qw::parse_args({"quotewall", "--help"});
    ASSERT_TRUE(std::holds_alternative<qw::ParseExit>(help));
    const std::string& text = std::get<qw::ParseExit>(help).out;
#ifdef QW_MAN_PAGE
    std::ostringstream man;
    man << std::ifstream(QW_MAN_PAGE).rdbuf();
    ASSERT_NE(man.str().find(".SH OPTIONS"), std::string::npos) << QW_MAN_PAGE;
#endif
    std::size_t last = 0;
    for (const qw::OptionSpec& option : qw::option_table()) {
        SCOPED_TRACE(std::string(option.name));
        if (option.value_name.empty() && option.set != nullptr) {
            EXPECT_FALSE(option.switched.empty()) << "a switch that sets something says to what";
        }
        const std::string entry = help_entry(option);
        std::size_t at = text.find(entry);
        while (at != std::string::npos && at + entry.size() < text.size() && text[at + entry.size()] != ' ' &&
               text[at + entry.size()] != '\n')
            at = text.find(entry, at + 1);
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_GT(at, last) << "in the table's order";
        last = at;
        if (!option.help.empty()) {
            EXPECT_NE(text.find(std::string(option.help).substr(0, 20), at), std::string::npos);
        }
#ifdef QW_MAN_PAGE
        EXPECT_NE(man.str().find("\n.TP\n" + man_tag(option) + "\n"), std::string::npos) << man_tag(option);
#endif
        // The default shown is the one the settings start from.
        if (!option.shown_default.empty() && option.set != nullptr) {
            qw::Args args;
            ASSERT_TRUE(option.set(args, option.shown_default));
            EXPECT_EQ(args, qw::Args{});
        }
    }
}

// A value of each option the file may set, as the command line and the file write it.
struct Sample {
    std::string_view name;
    std::string text;  // none for a switch
    std::string toml;
};

TEST(TableOfOptions, EveryKeyOfTheFileSetsWhatItsOptionSets) {
    const qw::testkit::TempDir dir;
    const std::string key_file = dir.write("key", "KEY\n");
    const Sample samples[] = {
        {"--url", "wss://x", "\"wss://x\""},
        {"--max-rows", "7", "7"},
        {"--protocol", "quic", "\"quic\""},
        {"--quic-url", "quic://x:1", "\"quic://x:1\""},
        {"--api-key-file", key_file, "\"" + key_file + "\""},
        {"--no-mouse", "", "false"},
        {"--colors", "256", "\"256\""},
        {"--theme", "light", "\"light\""},
        {"--alert", "hod:2", "[\"hod:2\"]"},
        {"--max-fps", "30", "30"},
        {"--cursor", "", "true"},
        {"--open-command", "xdg-open", "[\"xdg-open\"]"},
    };
    const auto unknown = qw::parse_config("zzzzzzzz = 1\n", "c.toml");
    ASSERT_FALSE(unknown);
    for (const qw::OptionSpec& option : qw::option_table()) {
        SCOPED_TRACE(std::string(option.name));
        if (option.form == qw::FileForm::None) {
            std::string key(option.name.substr(2));
            std::replace(key.begin(), key.end(), '-', '_');
            EXPECT_FALSE(qw::parse_config(key + " = 1\n", "c.toml")) << "the command line's alone";
            continue;
        }
        const std::string key(option.key);
        if (option.form == qw::FileForm::Refused) {
            const auto refused = qw::parse_config(key + " = \"SECRET\"\n", "c.toml");
            ASSERT_FALSE(refused);
            EXPECT_NE(refused.error().message.find(option.refusal), std::string::npos) << refused.error().message;
            EXPECT_EQ(refused.error().message.find("SECRET"), std::string::npos) << refused.error().message;
            continue;
        }
        EXPECT_NE(unknown.error().message.find(" " + key + ","), std::string::npos) << unknown.error().message;

        const auto sample = std::find_if(std::begin(samples), std::end(samples),
                                         [&](const Sample& s) { return s.name == option.name; });
        ASSERT_NE(sample, std::end(samples)) << "the option needs a sample value here";
        std::vector<std::string> line = {"quotewall", "--no-config", std::string(option.name)};
        if (!option.value_name.empty()) line.push_back(sample->text);
        const auto from_line = qw::parse_args(line);
        const auto from_file =
            qw::parse_args({"quotewall", "--config", dir.write("config.toml", key + " = " + sample->toml + "\n")});
        ASSERT_TRUE(std::holds_alternative<qw::Args>(from_line)) << std::get<qw::ParseExit>(from_line).err;
        ASSERT_TRUE(std::holds_alternative<qw::Args>(from_file)) << std::get<qw::ParseExit>(from_file).err;
        EXPECT_EQ(std::get<qw::Args>(from_file), std::get<qw::Args>(from_line));
        EXPECT_NE(std::get<qw::Args>(from_line), qw::Args{}) << "the sample changes nothing";

        // Written back by --print-config.
        const std::string printed = qw::print_config(std::get<qw::Args>(from_file));
        EXPECT_NE(printed.find("\n" + key + " = "), std::string::npos) << printed;
    }
}

// Each slot differs from the base theme's in turn: --print-config writes it,
// and the file read back holds the same theme.
TEST(ThemeSlots, EverySlotIsReadAndWrittenBack) {
    const auto read_back = [](const qw::ui::Theme& theme) {
        qw::Args args;
        args.theme = theme;
        const std::string printed = qw::print_config(args);
        const auto settings = qw::parse_config(printed, "t.toml");
        EXPECT_TRUE(settings) << printed << (settings ? "" : settings.error().message);
        if (!settings) return qw::ui::Theme{};
        const auto merged = qw::merge_settings({}, {}, *settings, "t.toml");
        EXPECT_TRUE(merged);
        return merged ? merged->theme : qw::ui::Theme{};
    };
    for (const qw::ui::ThemeColorSlot& slot : qw::ui::THEME_COLOR_SLOTS) {
        SCOPED_TRACE(std::string(slot.key));
        qw::ui::Theme theme = qw::ui::DARK_THEME;
        theme.*slot.member = term::Color::rgb(1, 2, 3);
        EXPECT_EQ(read_back(theme), theme);
    }
    for (const qw::ui::ThemeStyleSlot& slot : qw::ui::THEME_STYLE_SLOTS) {
        SCOPED_TRACE(std::string(slot.key));
        qw::ui::Theme theme = qw::ui::DARK_THEME;
        theme.*slot.member = term::Style{term::Color::rgb(1, 2, 3), term::Color::rgb(4, 5, 6), term::Bold};
        EXPECT_EQ(read_back(theme), theme);
    }
}

}  // namespace
