// --print-config: the settings in effect written as a configuration file,
// the keys in the order a reader expects them (the plain keys, then the
// theme's, the tabs' and the scans' tables).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "config.hpp"
#include "config_text.hpp"
#include "options.hpp"

namespace qw {

namespace {

using config::toml_array_line;
using config::toml_boolean_line;
using config::toml_integer_line;
using config::toml_text_line;

// A colour as parse_color reads it back.
std::string color_text(const term::Color& color) {
    // `kind` decides which members count: `index` for a palette colour, `r`, `g` and `b` for what
    // is left after the two tests.
    if (color.kind == term::Color::Kind::Default) return "default";
    // The size test keeps `index` inside PALETTE_NAMES; an index past its end is written as a
    // decimal number.
    if (color.kind == term::Color::Kind::Palette)
        return color.index < term::PALETTE_NAMES.size() ? std::string(term::PALETTE_NAMES[color.index])
                                                        : std::to_string(color.index);
    // Room for "#", six hex digits and the closing null: 255, 128, 0 gives "#ff8000".
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", color.r, color.g, color.b);
    return hex;
}

std::vector<std::string> field_keys(const std::vector<FieldId>& columns) {
    std::vector<std::string> keys;
    for (FieldId field : columns) keys.emplace_back(field_key(field));
    return keys;
}

// The slots of `theme` that differ from `from`'s, as a [theme] table and its
// style tables.
std::string theme_tables(const ui::Theme& theme, const ui::Theme& from) {
    // The colour slots are written before the style tables because TOML gives a key to the last
    // header above it: a colour line after [theme.NAME] would belong to that style.
    std::string out = "\n[theme]\n" + toml_text_line("base", from.name);
    for (const ui::ThemeColorSlot& slot : ui::THEME_COLOR_SLOTS)
        if (theme.*slot.member != from.*slot.member) out += toml_text_line(slot.key, color_text(theme.*slot.member));
    for (const ui::ThemeStyleSlot& slot : ui::THEME_STYLE_SLOTS) {
        const term::Style& style = theme.*slot.member;
        const term::Style& was = from.*slot.member;
        // A style is left out when these three parts match the base's.
        if (style.fg == was.fg && style.bg == was.bg && style.add_modifiers == was.add_modifiers) continue;
        // The style is written whole, not just the part that differs, since style_of starts from
        // an empty style and not from the base's: a slot that differs in bold alone still needs
        // its fg and bg here.
        out += "\n[theme." + std::string(slot.key) + "]\n";
        if (style.fg) out += toml_text_line("fg", color_text(*style.fg));
        if (style.bg) out += toml_text_line("bg", color_text(*style.bg));
        out += toml_boolean_line("bold", (style.add_modifiers & term::Bold) != 0);
        out += toml_boolean_line("underline", (style.add_modifiers & term::Underline) != 0);
    }
    return out;
}

}  // namespace

// The TAB:N text of an alert rule: a rule with top 5 on a scan named "Runners" gives "Runners:5".
std::string alert_text_of(const alerts::AlertRule& rule, const std::vector<ScanSpec>& scans) {
    const std::string count = ":" + std::to_string(rule.top);
    // The first test keeps the subtraction from going below zero, the second keeps the result
    // inside `scans`.
    if (rule.tab >= FIRST_SCAN_TAB && rule.tab - FIRST_SCAN_TAB < scans.size())
        return scans[rule.tab - FIRST_SCAN_TAB].name + count;
    return to_lower(TABS[rule.tab].label) + count;
}

std::string print_config(const Args& args) {
    std::string out =
        "# quotewall's settings (quotewall --print-config): a configuration file to start from.\n"
        "# The API key is never written here: api_key_file names the file that holds it.\n\n";
    out += toml_text_line("url", args.url);
    out += toml_text_line("protocol", args.protocol);
    out += toml_text_line("quic_url", args.quic_url);
    // config_relative_path reads a relative path from the configuration file's folder, so the path
    // is made absolute to name the same file wherever the output is saved. With `ec` a failure
    // does not throw, and the path is written as it stands.
    if (args.api_key_file) {
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(*args.api_key_file, ec);
        out += toml_text_line("api_key_file", ec ? *args.api_key_file : absolute.string());
    }
    // A TOML integer stops at 2^63 - 1: rows beyond it are as many as no limit.
    out += toml_integer_line(
        "max_rows",
        static_cast<std::int64_t>(std::min<std::uint64_t>(args.max_rows, std::numeric_limits<std::int64_t>::max())));
    out += toml_integer_line("max_fps", static_cast<std::int64_t>(args.max_fps));
    out += toml_boolean_line("mouse", args.mouse);
    out += toml_boolean_line("cursor", args.cursor);
    if (!args.open_command.empty()) out += toml_array_line("open_command", args.open_command);
    out += toml_text_line("colors", color_depth_name(args.colors_choice));
    std::vector<std::string> alert_texts;
    for (const alerts::AlertRule& rule : args.alerts) alert_texts.push_back(alert_text_of(rule, args.tabs.scans));
    out += toml_array_line("alerts", alert_texts);

    // The plain keys are done by now: theme_tables opens a header, and a plain key written after
    // it would fall into that table.
    const ui::Theme* base = ui::find_theme(args.theme.name);
    if (base != nullptr && *base == args.theme)
        out += toml_text_line("theme", args.theme.name);
    else
        out += theme_tables(args.theme, base != nullptr ? *base : ui::DARK_THEME);

    for (std::size_t tab = 0; tab < TABS.size(); ++tab) {
        const std::vector<FieldId>& columns = args.tabs.tab_columns[tab];
        // No columns means the file set none for this tab, and columns_of refuses an empty array,
        // so the table is left out.
        if (columns.empty()) continue;
        const std::string name = to_lower(TABS[tab].label);
        // A slash cannot stand in a bare TOML key, so "vol/min" becomes [tab."vol/min"].
        const bool bare = name.find('/') == std::string::npos;
        out += "\n[tab." + (bare ? name : "\"" + name + "\"") + "]\n";
        out += toml_array_line("columns", field_keys(columns));
    }

    for (const ScanSpec& scan : args.tabs.scans) {
        out += "\n[[scan]]\n" + toml_text_line("name", scan.name);
        // The filter goes out as its source text, which parse_filter can read again.
        if (!scan.filter.source.empty()) out += toml_text_line("filter", scan.filter.source);
        out += toml_text_line("sort", sort_text(scan.sort));
        if (!scan.columns.empty()) out += toml_array_line("columns", field_keys(scan.columns));
    }
    return out;
}

}  // namespace qw
