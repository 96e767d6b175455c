// The command line: the settings the program runs with (`Args`), the
// environment that stands in for some of them, the one table of the options
// (what --help shows, what the command line and the configuration file set)
// and the parsers of their values. A part of the app module (app.hpp); the
// configuration file itself is config.hpp's.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "alerts.hpp"
#include "market.hpp"
#include "scan.hpp"
#include "term.hpp"
#include "ui.hpp"

namespace qw {

inline constexpr std::string_view DEFAULT_WS_URL = "wss://api.kestrune.com/api/ws/scanner";
inline constexpr std::string_view DEFAULT_QUIC_URL = "quic://api.kestrune.com:4433";
inline constexpr std::uint64_t DEFAULT_MAX_ROWS = 50;
// Frames a second at most for feed changes: the pace of a common display.
inline constexpr unsigned DEFAULT_MAX_FPS = 60;
inline constexpr unsigned MAX_FPS_LIMIT = 240;
// How long `--once` waits for the feed's first snapshot when not told.
inline constexpr std::chrono::milliseconds DEFAULT_ONCE_TIMEOUT{15'000};

// "0.9.175 (" + 8-digit build id + ")", fixed at build time: the `--version`
// text, also shown in the screen's header.
extern const std::string_view VERSION_TEXT;

// What `--once` prints: the table as the screen shows it, CSV or JSON.
enum class OnceFormat { Table, Csv, Json };

// The parsed options. Built once at start-up and never changed.
struct Args {
    std::string url{DEFAULT_WS_URL};
    std::uint64_t max_rows = DEFAULT_MAX_ROWS;
    std::string protocol = "ws";
    std::string quic_url{DEFAULT_QUIC_URL};
    std::optional<std::string> api_key;  // absent differs from present-but-empty
    bool mouse = true;                   // false with --no-mouse: the terminal keeps the mouse
    // The colours the terminal shows: --colors, else as the environment tells
    // (16 when it tells nothing, as parse_args gives it for an empty one).
    term::ColorDepth colors = term::ColorDepth::Palette16;
    ui::Theme theme = ui::DARK_THEME;         // --theme
    std::optional<std::string> record{};      // --record: the file the feed is recorded to
    std::vector<alerts::AlertRule> alerts{};  // --alert, in the order given
    unsigned max_fps = DEFAULT_MAX_FPS;       // --max-fps, 1 to MAX_FPS_LIMIT
    bool cursor = false;                      // --cursor: a highlighted row that the keys move
    std::vector<std::string> open_command{};  // --open-command, each an argument: what `o` runs
    // --once TAB: print that view's rows and exit instead of taking the
    // terminal. The name is looked up once the scans are known (find_once_view).
    std::optional<std::string> once{};
    OnceFormat once_format = OnceFormat::Table;                     // --format
    std::chrono::milliseconds once_timeout = DEFAULT_ONCE_TIMEOUT;  // --timeout
    std::string once_search{};                                      // --search: the view's search text
    // The file the key is read from (--api-key-file, else the configuration's
    // api_key_file), as --print-config names it; absent when none is named.
    std::optional<std::string> api_key_file{};
    std::optional<term::ColorDepth> colors_choice{};  // --colors, else the configuration's: nothing for auto
    TabSetup tabs{};                                  // the configuration's scans and columns

    bool operator==(const Args&) const = default;
};

// What the program takes from its environment.
struct Environment {
    std::optional<std::string> api_key{};      // KESTRUNE_API_KEY
    std::optional<std::string> no_color{};     // NO_COLOR
    std::optional<std::string> term{};         // TERM
    std::optional<std::string> colorterm{};    // COLORTERM
    std::optional<std::string> config_home{};  // XDG_CONFIG_HOME: where the configuration file is looked for
    std::optional<std::string> home{};         // HOME
    std::optional<std::string> appdata{};      // APPDATA: the folder of the configuration on Windows

    static Environment of_process();  // from the process's own environment
};

// ---------------------------------------------------------------------------
// The options: one row each, in the order --help lists them. From the table
// come CLI11's options (names, value names, defaults shown, checks, what goes
// with what), so --help and the man page that follows it; the configuration
// file's keys and how it writes each; and what each sets in `Args`. A new
// option is a row (and, when its value is of a new kind, its parser), and its
// entry in the man page, which the tests hold to the table.

// How the configuration file writes an option's setting.
enum class FileForm : std::uint8_t {
    None,     // it does not: the command line alone sets it, and the key is unknown there
    Refused,  // the key is refused, for the row's `refusal`, and its value never read
    Text,     // a string
    Integer,  // an integer from `low` to `high`
    Boolean,  // true or false
    Texts,    // an array of strings, each as one of the repeated option's values
    Theme,    // a theme's name, or a [theme] table of slots over a base theme
};

// Puts one value, as the command line writes it, into the settings; the
// error is the reason alone. An integer's value is its digits, a boolean's
// "true" or "false".
using SetOption = Status (*)(Args& args, std::string_view text);

struct OptionSpec {
    std::string_view name;        // "--max-rows"
    std::string_view value_name;  // "MAX_ROWS" in --help; empty for a switch, which takes no value
    std::string_view help;
    // The default as --help shows it after "=", written as the value would be.
    std::string_view shown_default = {};
    // Checks the command line's value as it is parsed, and sets it. None for
    // the options parse_args reads itself (--config, --no-config,
    // --print-config) and the API key's two, which merge_settings takes by
    // their own rules.
    SetOption set = nullptr;
    std::string_view switched = {};  // the value a switch gives when given: "false" for --no-mouse
    bool repeatable = false;         // given again, it adds a value
    // Its value may name the configuration's scans: it is checked once they
    // are known, after the command line and, in the file, after the rest.
    bool names_scans = false;
    std::string_view needs = {};     // an option it is given only with
    std::string_view excludes = {};  // an option it is never given with
    // The same setting in the configuration file.
    std::string_view key = {};
    FileForm form = FileForm::None;
    std::int64_t low = 0;  // an Integer's range
    std::int64_t high = 0;
    Status (*file_check)(std::string_view text) = nullptr;  // what the file's text must be beyond `set`'s check
    std::string_view refusal = {};                          // why a Refused key is not read
    bool not_empty = false;                                 // a Texts array must hold one value at least
};

// Every option, in the order of --help.
std::span<const OptionSpec> option_table();
// The option named `name` ("--url"), or with the configuration file's key `key` ("url").
const OptionSpec* option_named(std::string_view name);
const OptionSpec* option_with_key(std::string_view key);

// What the command line gave: each option given, in the table's order, with
// its values as written (a switch's: its `switched` value).
struct GivenOption {
    std::string_view name;
    std::vector<std::string> texts;
};
struct CommandLine {
    std::vector<GivenOption> given;
};
// The values of the option `name`; none when it was not given.
const std::vector<std::string>* given_texts(const CommandLine& line, std::string_view name);

// ---------------------------------------------------------------------------
// Parsing the command line.

// What the process does instead of running when the command line asks for
// help or the version, or is wrong: print these texts and exit with `status`.
struct ParseExit {
    int status = 0;
    std::string out;  // for standard output
    std::string err;  // for standard error

    bool operator==(const ParseExit&) const = default;
};

// `args` are the process's arguments, program path first. Never exits.
// Each setting comes from the command line, else the environment, else the
// configuration file (`--config PATH`, none with `--no-config`, else
// default_config_path's when it exists), else its default (merge_settings).
// The API key comes from `--api-key`, else from the first line of the
// `--api-key-file` file, else from KESTRUNE_API_KEY when that is not empty,
// else from the configuration's key file. A key file that cannot be read or
// holds no key is a usage error whose message names the file, never what it
// holds; so is a mistake in the configuration file (config.hpp).
// `--print-config` is an exit with the effective settings as a configuration
// file on standard output.
std::variant<Args, ParseExit> parse_args(const std::vector<std::string>& args, const Environment& env = {});

// The first line of the file at `path`, its line break dropped; an error that
// names the path when the file cannot be read or that line is empty.
Result<std::string> read_api_key_file(const std::string& path);

// Overwrites the text of every `--api-key` value in the process's own argument
// vector, so the key does not show in the process list. Call after parsing:
// the parsed `Args` holds its own copy.
void mask_api_key(int argc, char** argv);

// ---------------------------------------------------------------------------
// The options' values. Each error is the reason alone.

// `--colors` value: "auto" (nothing: the environment decides), "truecolor",
// "256", "16" or "none".
Result<std::optional<term::ColorDepth>> parse_color_depth(std::string_view text);

// The text parse_color_depth reads back as `depth`: "auto" for nothing.
std::string_view color_depth_name(const std::optional<term::ColorDepth>& depth);

// The depth with `--colors` at `option` (nothing for auto): an explicit depth
// wins; else NO_COLOR set and not empty means none (an explicit depth
// overrides it, as no-color.org asks); else COLORTERM and TERM tell
// (term::detect_color_depth).
term::ColorDepth color_depth_for(const std::optional<term::ColorDepth>& option, const Environment& env);

// `--theme` value: one of ui::THEMES by name.
Result<ui::Theme> parse_theme(std::string_view text);

// `--max-rows` value: an optional "+" and one or more decimal digits, at most
// 2^64 - 1.
Result<std::uint64_t> parse_max_rows(std::string_view text);

// `--max-fps` value: as `--max-rows`, and from 1 to MAX_FPS_LIMIT.
Result<unsigned> parse_max_fps(std::string_view text);

// `--format` value: "table", "csv" or "json".
Result<OnceFormat> parse_once_format(std::string_view text);

// `--timeout` value: seconds, one or more decimal digits with at most three
// decimals after a point ("15", "0.25"), more than 0 and at most a day.
Result<std::chrono::milliseconds> parse_once_timeout(std::string_view text);

}  // namespace qw
