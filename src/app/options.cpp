// The command line: its long options, help and version, usage errors; and
// the two environment variables that stand in for options.

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>

#include <CLI/CLI.hpp>

#include "app.hpp"
#include "ui.hpp"

namespace qw {

namespace {

constexpr int USAGE_ERROR_STATUS = 2;

struct ValueOption {
    std::string_view name;
    std::string_view value_name;
};

constexpr ValueOption VALUE_OPTIONS[] = {
    {"--url", "URL"},         {"--max-rows", "MAX_ROWS"}, {"--protocol", "PROTOCOL"}, {"--quic-url", "QUIC_URL"},
    {"--api-key", "API_KEY"}, {"--api-key-file", "PATH"}, {"--record", "FILE"},       {"--alert", "TAB[:N]"},
    {"--max-fps", "N"},       {"--colors", "COLORS"},     {"--theme", "THEME"},       {"--once", "TAB"},
    {"--format", "FORMAT"},   {"--timeout", "SECONDS"},   {"--search", "TEXT"},       {"--config", "PATH"},
};

constexpr std::string_view API_KEY_VARIABLE = "KESTRUNE_API_KEY";
constexpr std::string_view NO_COLOR_VARIABLE = "NO_COLOR";
constexpr std::string_view TERM_VARIABLE = "TERM";
constexpr std::string_view COLORTERM_VARIABLE = "COLORTERM";
constexpr std::string_view CONFIG_HOME_VARIABLE = "XDG_CONFIG_HOME";
constexpr std::string_view HOME_VARIABLE = "HOME";

struct ColorDepthName {
    std::string_view name;
    std::optional<term::ColorDepth> depth;  // nothing: detected
};
constexpr ColorDepthName COLOR_DEPTH_NAMES[] = {
    {"auto", std::nullopt},
    {"truecolor", term::ColorDepth::TrueColor},
    {"256", term::ColorDepth::Indexed256},
    {"16", term::ColorDepth::Palette16},
    {"none", term::ColorDepth::None},
};

// A key is a short token: a longer first line is not a key file.
constexpr std::size_t MAX_KEY_LINE = 64 * 1024;

std::optional<std::string> variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

const ValueOption* find_value_option(std::string_view name) {
    for (const ValueOption& option : VALUE_OPTIONS) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

// Puts every option value into an argument of its own, in the order CLI11
// consumes them (last first, program path dropped). CLI11 alone would take
// "--url=" as a missing value and would take the next option as the value of
// one given without it; here "--url=" is an empty value and "--url --x" lacks
// its value. A value that starts with "-" must be joined with "=".
Result<std::vector<std::string>, CLI::ArgumentMismatch> split_option_values(const std::vector<std::string>& args) {
    std::vector<std::string> split;
    std::size_t i = 1;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") break;
        const std::size_t equals = arg.find('=');
        if (arg.starts_with("--") && equals != std::string::npos) {
            if (find_value_option(std::string_view(arg).substr(0, equals)) != nullptr) {
                split.push_back(arg.substr(0, equals));
                split.push_back(arg.substr(equals + 1));
                continue;
            }
        } else if (const ValueOption* option = find_value_option(arg)) {
            const bool has_value = i + 1 < args.size() && (args[i + 1].size() < 2 || args[i + 1][0] != '-');
            if (!has_value) {
                return CLI::ArgumentMismatch::TypedAtLeast(std::string(option->name), 1,
                                                           std::string(option->value_name));
            }
            split.push_back(arg);
            split.push_back(args[++i]);
            continue;
        }
        split.push_back(arg);
    }
    split.insert(split.end(), args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
    return std::vector<std::string>(split.rbegin(), split.rend());
}

// A check that `parse` accepts the option's value; its reason when not.
template <class Parse>
CLI::Validator text_check(Parse parse, std::string what) {
    return CLI::Validator(
        [parse](std::string& value) -> std::string {
            auto parsed = parse(value);
            if (parsed) return {};
            return "invalid value '" + value + "': " + parsed.error().message;
        },
        "", std::move(what));
}

}  // namespace

Result<std::uint64_t> parse_max_rows(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (text.empty()) return Error{"cannot parse integer from empty string"};
    // A lone "+" has no digit at all: that is a bad digit, not an empty text.
    if (digits.empty()) return Error{"invalid digit found in string"};
    for (char c : digits) {
        if (c < '0' || c > '9') return Error{"invalid digit found in string"};
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range) return Error{"number too large to fit in target type"};
    if (ec != std::errc{} || end != digits.data() + digits.size()) return Error{"invalid digit found in string"};
    return value;
}

Result<unsigned> parse_max_fps(std::string_view text) {
    Result<std::uint64_t> fps = parse_max_rows(text);
    if (!fps) return fps.error();
    if (*fps < 1 || *fps > MAX_FPS_LIMIT) return Error{"not from 1 to " + std::to_string(MAX_FPS_LIMIT)};
    return static_cast<unsigned>(*fps);
}

Environment Environment::of_process() {
    return Environment{variable(API_KEY_VARIABLE),   variable(NO_COLOR_VARIABLE),    variable(TERM_VARIABLE),
                       variable(COLORTERM_VARIABLE), variable(CONFIG_HOME_VARIABLE), variable(HOME_VARIABLE),
                       variable("APPDATA")};
}

Result<std::optional<term::ColorDepth>> parse_color_depth(std::string_view text) {
    for (const ColorDepthName& entry : COLOR_DEPTH_NAMES)
        if (entry.name == text) return entry.depth;
    return Error{"expected auto, truecolor, 256, 16 or none"};
}

std::string_view color_depth_name(const std::optional<term::ColorDepth>& depth) {
    for (const ColorDepthName& entry : COLOR_DEPTH_NAMES)
        if (entry.depth == depth) return entry.name;
    return "auto";
}

term::ColorDepth color_depth_for(const std::optional<term::ColorDepth>& option, const Environment& env) {
    if (option) return *option;
    if (env.no_color && !env.no_color->empty()) return term::ColorDepth::None;
    return term::detect_color_depth(env.colorterm, env.term);
}

Result<std::string> read_api_key_file(const std::string& path) {
    const auto failure = [&path](const std::string& why) { return Error{"cannot read " + path + ": " + why}; };
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return failure(std::strerror(errno));
    std::string line;
    int c = 0;
    while ((c = std::getc(file.get())) != EOF && c != '\n') {
        if (line.size() == MAX_KEY_LINE) return failure("its first line is longer than a key");
        line.push_back(static_cast<char>(c));
    }
    if (std::ferror(file.get())) return failure(std::strerror(errno));
    if (line.ends_with('\r')) line.pop_back();  // a file written on Windows
    if (line.empty()) return Error{path + " holds no key on its first line"};
    return line;
}

std::variant<Args, ParseExit> parse_args(const std::vector<std::string>& args, const Environment& env) {
    CLI::App app{"Terminal UI for Kestrune market scanner", "quotewall"};
    app.set_version_flag("-V,--version", "quotewall " + std::string(VERSION_TEXT));
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);

    Args parsed;
    std::string max_rows_text = std::to_string(DEFAULT_MAX_ROWS);
    std::string api_key;

    app.add_option("--url", parsed.url, "WebSocket URL (kestrune-api or direct tickrelay)")
        ->type_name("URL")
        ->capture_default_str();
    app.add_option("--max-rows", max_rows_text)
        ->type_name("MAX_ROWS")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
                auto rows = parse_max_rows(value);
                if (rows) return {};
                return "invalid value '" + value + "': " + rows.error().message;
            },
            "", "max rows"));
    app.add_option("--protocol", parsed.protocol, R"(Transport protocol: "ws" or "quic")")
        ->type_name("PROTOCOL")
        ->capture_default_str();
    app.add_option("--quic-url", parsed.quic_url, "QUIC endpoint URL")->type_name("QUIC_URL")->capture_default_str();
    CLI::Option* api_key_option =
        app.add_option("--api-key", api_key, "API key for kestrune-api authentication")->type_name("API_KEY");
    std::string api_key_file;
    CLI::Option* api_key_file_option =
        app.add_option("--api-key-file", api_key_file, "Read the API key from this file's first line")
            ->type_name("PATH");
    bool no_mouse = false;
    app.add_flag("--no-mouse", no_mouse, "Leave the mouse to the terminal (its own selection and copy work)");
    std::string record_path;
    CLI::Option* record_option =
        app.add_option("--record", record_path,
                       "Record every feed text with its arrival time to FILE, a new or empty file, as JSON Lines "
                       "(gzip or zstd when FILE ends in .gz or .zst); quotewall-sim --replay plays it back")
            ->type_name("FILE");
    std::string colors_text = "auto";
    app.add_option("--colors", colors_text,
                   "Colours the terminal shows: auto (from NO_COLOR, COLORTERM and TERM), truecolor, 256, 16 or "
                   "none; a value other than auto overrides NO_COLOR")
        ->type_name("COLORS")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
                auto depth = parse_color_depth(value);
                if (depth) return {};
                return "invalid value '" + value + "': " + depth.error().message;
            },
            "", "colour depth"));
    std::string theme_name{ui::DARK_THEME.name};
    app.add_option("--theme", theme_name,
                   "Screen colours: dark (for a dark background), light (for a light one), colorblind (blue "
                   "for up, orange for down), red-up (up in red, down in green)")
        ->type_name("THEME")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
                if (ui::find_theme(value) != nullptr) return {};
                return "invalid value '" + value + "': expected dark, light, colorblind or red-up";
            },
            "", "theme"));
    std::vector<std::string> alert_texts;
    // Checked once the configuration's scans, which a rule may name, are known.
    app.add_option("--alert", alert_texts,
                   "Bell and desktop notification when a symbol enters the top N (default 5) of tab TAB "
                   "(volume, gainers, losers, gaps, active, hod, vol/min, all, or a scan's name); it stays "
                   "underlined there for 10 s. Repeatable")
        ->type_name("TAB[:N]")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    std::string max_fps_text = std::to_string(DEFAULT_MAX_FPS);
    app.add_option("--max-fps", max_fps_text,
                   "Feed changes are drawn as they arrive, in at most N frames a second (1 to 240); keys at once")
        ->type_name("N")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
                auto fps = parse_max_fps(value);
                if (fps) return {};
                return "invalid value '" + value + "': " + fps.error().message;
            },
            "", "frames a second"));
    // --once and the options that only it reads.
    std::string once_tab;
    CLI::Option* once_option =
        app.add_option("--once", once_tab,
                       "Print the rows of tab TAB (a tab's name as its label shows it, ah, a scan's name, or "
                       "its digit) once the feed's first snapshot is in, and exit; no terminal needed")
            ->type_name("TAB");
    std::string format_text = "table";
    app.add_option("--format", format_text,
                   "How --once prints: table (the screen's texts), csv (RFC 4180, the feed's keys and raw "
                   "numbers) or json (an array of rows)")
        ->type_name("FORMAT")
        ->capture_default_str()
        ->needs(once_option)
        ->check(text_check(parse_once_format, "format"));
    std::string timeout_text = "15";
    app.add_option("--timeout", timeout_text,
                   "How long --once waits for the first snapshot, in seconds; then it fails with status 1")
        ->type_name("SECONDS")
        ->capture_default_str()
        ->needs(once_option)
        ->check(text_check(parse_once_timeout, "seconds"));
    app.add_option("--search", parsed.once_search, "The search --once applies to the tab's rows, as / does")
        ->type_name("TEXT")
        ->needs(once_option);
    once_option->excludes(record_option);
    std::string config_path_text;
    CLI::Option* config_option =
        app.add_option("--config", config_path_text,
                       "Read the settings from this TOML file (it must exist) instead of "
                       "$XDG_CONFIG_HOME/quotewall/config.toml or ~/.config/quotewall/config.toml")
            ->type_name("PATH");
    bool no_config = false;
    app.add_flag("--no-config", no_config, "Read no configuration file")->excludes(config_option);
    bool print_config_flag = false;
    app.add_flag("--print-config", print_config_flag,
                 "Print the settings in effect as a configuration file (the key file's path, never a key) and exit");
    app.footer(
        "Keys (besides those on the screen's help line):\n"
        "  i                           the feed's health in place of the help line; again: back\n"
        "\n"
        "Settings come from the command line, else the environment, else the configuration file, else\n"
        "the defaults.\n"
        "\n"
        "Environment:\n"
        "  KESTRUNE_API_KEY            API key when neither --api-key nor --api-key-file is given\n"
        "  NO_COLOR                    set and not empty: no colours (bold and underline stay), unless\n"
        "                              --colors or the configuration's colors gives a depth\n"
        "  COLORTERM                   truecolor or 24bit: 24-bit colours (--colors auto)\n"
        "  TERM                        --colors auto without COLORTERM: 24-bit for a name ending in -direct\n"
        "                              or -truecolor, 256 colours for one with 256color, none for dumb,\n"
        "                              else 16\n"
        "  XDG_CONFIG_HOME             the configuration file is $XDG_CONFIG_HOME/quotewall/config.toml,\n"
        "                              else ~/.config/quotewall/config.toml (a missing one is no error)");

    std::ostringstream out;
    std::ostringstream err;
    const auto usage_exit = [&](const CLI::Error& e) {
        const int code = app.exit(e, out, err);
        return ParseExit{code == 0 ? 0 : USAGE_ERROR_STATUS, out.str(), err.str()};
    };
    if (!args.empty()) app.name(args.front());
    auto split = split_option_values(args);
    if (!split) return usage_exit(split.error());
    try {
        app.parse(*split);
    } catch (const CLI::ParseError& e) {
        return usage_exit(e);
    }

    // The configuration file: under the command line and the environment.
    std::optional<std::string> config_path;
    if (config_option->count() > 0) {
        config_path = config_path_text;
    } else if (!no_config) {
        config_path = default_config_path(env);
        std::error_code ec;
        // No file where the default one would be: no settings from a file.
        if (config_path && !std::filesystem::exists(*config_path, ec)) config_path.reset();
    }
    ConfigSettings config;
    if (config_path) {
        Result<ConfigSettings> read = read_config_file(*config_path);
        if (!read) return ParseExit{USAGE_ERROR_STATUS, "", read.error().message + "\n"};
        config = std::move(*read);
    }
    // Whether the command line gave the option (a value at its default included).
    const auto given = [&app](const char* name) { return app.get_option(name)->count() > 0; };

    if (!given("--url") && config.url) parsed.url = *config.url;
    if (!given("--protocol") && config.protocol) parsed.protocol = *config.protocol;
    if (!given("--quic-url") && config.quic_url) parsed.quic_url = *config.quic_url;
    parsed.max_rows = given("--max-rows") || !config.max_rows ? *parse_max_rows(max_rows_text) : *config.max_rows;
    parsed.max_fps = given("--max-fps") || !config.max_fps ? *parse_max_fps(max_fps_text) : *config.max_fps;
    if (api_key_option->count() > 0) parsed.api_key = api_key;
    // A key file given is read even when --api-key wins: a broken one is still an error.
    if (api_key_file_option->count() > 0) {
        Result<std::string> key = read_api_key_file(api_key_file);
        if (!key) return usage_exit(CLI::ValidationError("--api-key-file", key.error().message));
        if (!parsed.api_key) parsed.api_key = std::move(*key);
        parsed.api_key_file = api_key_file;
    } else if (config.api_key_file) {
        parsed.api_key_file = config_relative_path(*config.api_key_file, *config_path, env);
    }
    if (!parsed.api_key && env.api_key && !env.api_key->empty()) parsed.api_key = env.api_key;
    // The configuration's key file is read only when it is the key's source.
    if (!parsed.api_key && parsed.api_key_file) {
        Result<std::string> key = read_api_key_file(*parsed.api_key_file);
        if (!key)
            return ParseExit{USAGE_ERROR_STATUS, "", *config_path + ": api_key_file: " + key.error().message + "\n"};
        parsed.api_key = std::move(*key);
    }
    parsed.mouse = no_mouse ? false : config.mouse.value_or(true);
    if (record_option->count() > 0) parsed.record = record_path;
    parsed.tabs = std::move(config.tabs);
    if (given("--alert")) {
        for (const std::string& text : alert_texts) {
            Result<alerts::AlertRule> rule = alerts::parse_alert_rule(text, parsed.tabs.scans);
            if (!rule)
                return usage_exit(
                    CLI::ValidationError("--alert", "invalid value '" + text + "': " + rule.error().message));
            parsed.alerts.push_back(*rule);
        }
    } else if (config.alerts) {
        parsed.alerts = *config.alerts;
    }
    // An explicit depth, from the command line or the file, overrides NO_COLOR (no-color.org).
    parsed.colors_choice = given("--colors") || !config.colors ? *parse_color_depth(colors_text) : *config.colors;
    parsed.colors = color_depth_for(parsed.colors_choice, env);
    parsed.color = parsed.colors != term::ColorDepth::None;
    parsed.theme = given("--theme") || !config.theme ? *ui::find_theme(theme_name) : *config.theme;
    if (once_option->count() > 0) parsed.once = once_tab;
    parsed.once_format = *parse_once_format(format_text);
    parsed.once_timeout = *parse_once_timeout(timeout_text);
    if (print_config_flag) return ParseExit{0, print_config(parsed), ""};
    return parsed;
}

void mask_api_key(int argc, char** argv) {
    static constexpr std::string_view option = "--api-key";
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        char* secret = nullptr;
        if (arg == option && i + 1 < argc) {
            secret = argv[++i];
        } else if (arg.size() > option.size() && arg.starts_with(option) && arg[option.size()] == '=') {
            secret = argv[i] + option.size() + 1;
        }
        // In place: the process list reads this very memory.
        if (secret != nullptr) std::memset(secret, 'x', std::strlen(secret));
    }
}

bool uses_quic(std::string_view protocol) { return protocol == "quic"; }

}  // namespace qw
