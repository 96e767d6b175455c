// The command line: the table of its options, each with what it sets and
// how the configuration file writes the same; CLI11's options made from it,
// with help and version and usage errors; and the environment variables.

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <sstream>

#include <CLI/CLI.hpp>

#include "app.hpp"
#include "ui.hpp"

namespace qw {

namespace {

// Turns the argument vector into finished settings, or into an exit status with the texts to
// print. One constexpr table drives the work: parse_args registers each row with CLI11, which
// checks most values by running the row's setter on a throwaway Args, and then collects the
// options really given as plain texts. merge_settings combines those texts with the environment
// and the configuration file into the final Args. A setter must therefore touch nothing but the
// Args it is handed. mask_api_key belongs after all this, because it overwrites the argument
// memory that parsing reads.
constexpr int USAGE_ERROR_STATUS = 2;

constexpr std::string_view API_KEY_VARIABLE = "KESTRUNE_API_KEY";
constexpr std::string_view NO_COLOR_VARIABLE = "NO_COLOR";
constexpr std::string_view TERM_VARIABLE = "TERM";
constexpr std::string_view COLORTERM_VARIABLE = "COLORTERM";
constexpr std::string_view CONFIG_HOME_VARIABLE = "XDG_CONFIG_HOME";
constexpr std::string_view HOME_VARIABLE = "HOME";

// One row serves both directions: parse_color_depth looks up the name, color_depth_name the depth.
// Both must stay unique in the table, as each search stops at its first match.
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

// ---------------------------------------------------------------------------
// How the rows set their values.

template <auto member>
Status text_into(Args& args, std::string_view text) {
    // The assignment fits a plain string member and an optional one alike. For an optional member
    // an empty text still counts as a value, so "--once=" leaves Args::once set to an empty
    // string, not unset.
    args.*member = std::string(text);
    return {};
}

// Joins a parser and a member at compile time. The result is an ordinary function with no captured
// state, which is what lets a row of the constexpr table hold it.
template <auto parse, auto member>
Status parsed_into(Args& args, std::string_view text) {
    auto value = parse(text);
    // A refused text returns before the assignment, so the member keeps the value it had.
    if (!value) return value.error();
    args.*member = std::move(*value);
    return {};
}

// Serves a boolean written in the configuration file and a switch on the command line, whose row
// supplies the text: --no-mouse carries "false", so giving it sets Args::mouse to false.
template <auto member>
Status boolean_into(Args& args, std::string_view text) {
    if (text != "true" && text != "false") return Error{"expected true or false"};
    args.*member = text == "true";
    return {};
}

// Once the scans, which a rule may name, are known.
Status add_alert(Args& args, std::string_view text) {
    // A rule may name a scan, so the parser needs the list of scans, and args.tabs must be filled
    // before this runs.
    Result<alerts::AlertRule> rule = alerts::parse_alert_rule(text, args.tabs.scans);
    if (!rule) return rule.error();
    // Rules add up over calls; a text that does not parse leaves the list as it was.
    args.alerts.push_back(*rule);
    return {};
}

Status add_open_argument(Args& args, std::string_view text) {
    // The first element is the command's name, so an empty text cannot start the list.
    if (args.open_command.empty() && text.empty()) return Error{"expected a command's name, not an empty text"};
    args.open_command.emplace_back(text);
    return {};
}

// The command line takes any protocol name (only "quic" selects QUIC); a
// file is held to the two there are.
Status ws_or_quic(std::string_view text) {
    if (text == "ws" || text == "quic") return {};
    return Error{"expected \"ws\" or \"quic\""};
}

// Checks only that something was written; whether the file exists is not looked at here.
Status a_path(std::string_view text) {
    if (!text.empty()) return {};
    return Error{"expected a file's path, not an empty text"};
}

// The upper end of a row's integer range where the option has no ceiling of its own. It does not
// bind parse_max_rows, which reads an unsigned 64-bit number and never looks at the row's range.
constexpr std::int64_t NO_LIMIT = std::numeric_limits<std::int64_t>::max();

// An empty value_name marks a switch, and a row without a key cannot be set from the file. The
// names in needs and excludes must be those of other rows: parse_args looks them up at every
// start, and CLI11 throws for a name it does not know. parse_args also indexes its value arrays by
// a row's position here, but nothing depends on a particular order.
constexpr OptionSpec OPTIONS[] = {
    {.name = "--url",
     .value_name = "URL",
     .help = "WebSocket URL (kestrune-api or direct tickrelay)",
     .shown_default = DEFAULT_WS_URL,
     .set = text_into<&Args::url>,
     .key = "url",
     .form = FileForm::Text},
    {.name = "--max-rows",
     .value_name = "MAX_ROWS",
     .help = "",
     .shown_default = "50",
     .set = parsed_into<parse_max_rows, &Args::max_rows>,
     .key = "max_rows",
     .form = FileForm::Integer,
     .low = 0,
     .high = NO_LIMIT},
    {.name = "--protocol",
     .value_name = "PROTOCOL",
     .help = R"(Transport protocol: "ws" or "quic")",
     .shown_default = "ws",
     .set = text_into<&Args::protocol>,
     .key = "protocol",
     .form = FileForm::Text,
     .file_check = ws_or_quic},
    {.name = "--quic-url",
     .value_name = "QUIC_URL",
     .help = "QUIC endpoint URL",
     .shown_default = DEFAULT_QUIC_URL,
     .set = text_into<&Args::quic_url>,
     .key = "quic_url",
     .form = FileForm::Text},
    {.name = "--api-key",
     .value_name = "API_KEY",
     .help = "API key for kestrune-api authentication",
     .key = "api_key",
     .form = FileForm::Refused,
     .refusal = "an API key is not read from the configuration file; name a file that holds it "
                "(api_key_file = \"...\") or set KESTRUNE_API_KEY"},
    {.name = "--api-key-file",
     .value_name = "PATH",
     .help = "Read the API key from this file's first line",
     .key = "api_key_file",
     .form = FileForm::Text,
     .file_check = a_path},
    {.name = "--no-mouse",
     .value_name = "",
     .help = "Leave the mouse to the terminal (its own selection and copy work)",
     .set = boolean_into<&Args::mouse>,
     .switched = "false",
     .key = "mouse",
     .form = FileForm::Boolean},
    {.name = "--record",
     .value_name = "FILE",
     .help = "Record every feed text with its arrival time to FILE, a new or empty file, as JSON Lines "
             "(gzip or zstd when FILE ends in .gz or .zst); quotewall-sim --replay plays it back",
     .set = text_into<&Args::record>,
     .key = "record",
     .form = FileForm::Refused,
     .refusal = "a recording is asked for on the command line only (--record FILE)"},
    {.name = "--colors",
     .value_name = "COLORS",
     .help = "Colours the terminal shows: auto (from NO_COLOR, COLORTERM and TERM), truecolor, 256, 16 or "
             "none; a value other than auto overrides NO_COLOR",
     .shown_default = "auto",
     .set = parsed_into<parse_color_depth, &Args::colors_choice>,
     .key = "colors",
     .form = FileForm::Text},
    {.name = "--theme",
     .value_name = "THEME",
     .help = "Screen colours: dark (for a dark background), light (for a light one), colorblind (blue "
             "for up, orange for down), red-up (up in red, down in green)",
     .shown_default = "dark",
     .set = parsed_into<parse_theme, &Args::theme>,
     .key = "theme",
     .form = FileForm::Theme},
    {.name = "--alert",
     .value_name = "TAB[:N]",
     .help = "Bell and desktop notification when a symbol enters the top N (default 5) of tab TAB "
             "(volume, gainers, losers, gaps, active, hod, vol/min, all, or a scan's name); it stays "
             "underlined there for 10 s. Repeatable",
     .set = add_alert,
     .repeatable = true,
     .names_scans = true,
     .key = "alerts",
     .form = FileForm::Texts},
    {.name = "--max-fps",
     .value_name = "N",
     .help = "Feed changes are drawn as they arrive, in at most N frames a second (1 to 240); keys at once",
     .shown_default = "60",
     .set = parsed_into<parse_max_fps, &Args::max_fps>,
     .key = "max_fps",
     .form = FileForm::Integer,
     .low = 1,
     .high = MAX_FPS_LIMIT},
    {.name = "--cursor",
     .value_name = "",
     .help = "A highlighted row that the arrow keys, j, k, PgUp and PgDn move, the table scrolling to keep it "
             "shown; Enter, y and o act on its symbol",
     .set = boolean_into<&Args::cursor>,
     .switched = "true",
     .key = "cursor",
     .form = FileForm::Boolean},
    {.name = "--open-command",
     .value_name = "ARG",
     .help = "One argument of the command o runs for the current symbol, {sym} standing for it "
             "(\"xdg-open\", \"https://charts.example/{sym}\"); given once for each, in order. Run without a "
             "shell, detached, its output discarded",
     .set = add_open_argument,
     .repeatable = true,
     .key = "open_command",
     .form = FileForm::Texts,
     .not_empty = true},
    // --once and the options that only it reads.
    {.name = "--once",
     .value_name = "TAB",
     .help = "Print the rows of tab TAB (a tab's name as its label shows it, ah, a scan's name, or "
             "its digit) once the feed's first snapshot is in, and exit; no terminal needed",
     .set = text_into<&Args::once>,
     .excludes = "--record"},
    {.name = "--format",
     .value_name = "FORMAT",
     .help = "How --once prints: table (the screen's texts), csv (RFC 4180, the feed's keys and raw "
             "numbers) or json (an array of rows)",
     .shown_default = "table",
     .set = parsed_into<parse_once_format, &Args::once_format>,
     .needs = "--once"},
    {.name = "--timeout",
     .value_name = "SECONDS",
     .help = "How long --once waits for the first snapshot, in seconds; then it fails with status 1",
     .shown_default = "15",
     .set = parsed_into<parse_once_timeout, &Args::once_timeout>,
     .needs = "--once"},
    {.name = "--search",
     .value_name = "TEXT",
     .help = "The search --once applies to the tab's rows, as / does",
     .set = text_into<&Args::once_search>,
     .needs = "--once"},
    // The configuration file.
    {.name = "--config",
     .value_name = "PATH",
     .help = "Read the settings from this TOML file (it must exist) instead of "
             "$XDG_CONFIG_HOME/quotewall/config.toml or ~/.config/quotewall/config.toml"},
    {.name = "--no-config", .value_name = "", .help = "Read no configuration file", .excludes = "--config"},
    {.name = "--print-config",
     .value_name = "",
     .help = "Print the settings in effect as a configuration file (the key file's path, never a key) and exit"},
};

// Each row whole: a repeated option that the file sets is an array there; an
// integer has its range. (That a switch which sets something says to what is
// the table test's: a sanitizing build does not compare the setters' addresses
// at compile time.)
static_assert([] {
    for (const OptionSpec& option : OPTIONS) {
        // A key and a file form come together or not at all; one without the other would be a row
        // the file can name but not read, or read but not name.
        if ((option.form == FileForm::None) != option.key.empty()) return false;
        // Runs only for rows the file knows. It ties the array form to repeatable options in both
        // directions, so a repeatable row cannot be marked Refused either.
        if (option.form != FileForm::None && (option.form == FileForm::Texts) != option.repeatable) return false;
        if (option.form == FileForm::Integer && option.low > option.high) return false;
    }
    return true;
}());

// ---------------------------------------------------------------------------
// The command line through CLI11.

bool takes_value(const OptionSpec* option) { return option != nullptr && !option->value_name.empty(); }

// An unset variable gives nothing, while one set to an empty text gives an empty string. The name
// is copied first because getenv needs a terminating null, which a string_view does not promise,
// and the value is copied so that later changes to the environment cannot reach it.
std::optional<std::string> variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// Puts every option value into an argument of its own, in the order CLI11
// consumes them (last first, program path dropped). CLI11 alone would take
// "--url=" as a missing value and would take the next option as the value of
// one given without it; here "--url=" is an empty value and "--url --x" lacks
// its value. A value that starts with "-" must be joined with "=".
Result<std::vector<std::string>, CLI::ArgumentMismatch> split_option_values(const std::vector<std::string>& args) {
    std::vector<std::string> split;
    // Starts at 1 to skip the program path.
    std::size_t i = 1;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Whatever follows "--" is no option, so the rest, with the "--" itself, is appended
        // unsplit after the loop.
        if (arg == "--") break;
        const std::size_t equals = arg.find('=');
        // Only the first "=" divides name from value: "--url=a=b" becomes "--url" and "a=b". An
        // unknown name or a switch written with "=" falls through to the plain push below and is
        // left for CLI11 to judge.
        if (arg.starts_with("--") && equals != std::string::npos) {
            if (takes_value(option_named(std::string_view(arg).substr(0, equals)))) {
                split.push_back(arg.substr(0, equals));
                split.push_back(arg.substr(equals + 1));
                continue;
            }
        } else if (const OptionSpec* option = option_named(arg); takes_value(option)) {
            // A following word counts as the value unless it has two or more characters and starts
            // with "-". So "--search -" searches for "-" and an empty argument is an empty value,
            // but "--search -x" lacks its value and has to be written "--search=-x".
            const bool has_value = i + 1 < args.size() && (args[i + 1].size() < 2 || args[i + 1][0] != '-');
            if (!has_value) {
                // Returned, not thrown, in CLI11's own error type, so that parse_args can word it
                // like the errors CLI11 finds itself.
                return CLI::ArgumentMismatch::TypedAtLeast(std::string(option->name), 1,
                                                           std::string(option->value_name));
            }
            split.push_back(arg);
            split.push_back(args[++i]);
            continue;
        }
        split.push_back(arg);
    }
    // With no arguments at all, i is still 1 while the size is 0; the min keeps the start of the
    // range from passing the end.
    split.insert(split.end(), args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
    // CLI11 takes its arguments from the back of the vector. For "quotewall --url=u --once ah" the
    // result is "ah", "--once", "u", "--url".
    return std::vector<std::string>(split.rbegin(), split.rend());
}

// The option's value checked as CLI11 parses it: by setting it on settings of its own.
CLI::Validator checked_by(SetOption set) {
    return CLI::Validator(
        [set](std::string& value) -> std::string {
            // The trial is dropped after the check and the text itself is not altered, so the
            // value reaches merge_settings as the user wrote it.
            Args trial;
            const Status checked = set(trial, value);
            // An empty string is how a CLI11 validator accepts a value; any other text is the
            // error it reports.
            if (checked) return {};
            return "invalid value '" + value + "': " + checked.error().message;
        },
        "", "");
}

// The row as a CLI11 option, its value written to `value` (a repeated
// option's to `values`, a switch's to `on`).
void add_option(CLI::App& app, const OptionSpec& option, std::string& value, std::vector<std::string>& values,
                bool& on) {
    const std::string name(option.name);
    const std::string help(option.help);
    // CLI11 keeps references to the variables passed here and writes through them during the
    // parse, so the caller must keep all three alive and in place until then.
    if (!takes_value(&option)) {
        app.add_flag(name, on, help);
        return;
    }
    // With expected(1) each occurrence takes exactly one value; a vector option would otherwise go
    // on consuming the words after it. TakeAll replaces the Throw policy set for the whole app,
    // under which a second occurrence is an error.
    CLI::Option* added = option.repeatable
        ? app.add_option(name, values, help)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        : app.add_option(name, value, help);
    added->type_name(std::string(option.value_name));
    if (!option.shown_default.empty()) {
        // The default has to be in the variable before capture_default_str, which reads it from
        // there for the help text. As a result the variable is filled even when the option is not
        // given, and only CLI11's count tells the two cases apart.
        value = option.shown_default;
        added->capture_default_str();
    }
    // Options whose values may name a scan go unchecked at this stage, since the trial Args does
    // not carry the scans from the user's settings.
    if (option.set != nullptr && !option.names_scans) added->check(checked_by(option.set));
}

}  // namespace

std::span<const OptionSpec> option_table() { return OPTIONS; }

// Matches the whole name with its dashes, so a caller holding "--url=x" must cut it at the "="
// first. Help and version are not rows: they give a null pointer here and pass through
// split_option_values untouched to CLI11.
const OptionSpec* option_named(std::string_view name) {
    for (const OptionSpec& option : OPTIONS)
        if (option.name == name) return &option;
    return nullptr;
}

const OptionSpec* option_with_key(std::string_view key) {
    // Rows without a key hold an empty one; skipping them keeps an empty key from matching the
    // first such row. Rows marked Refused are found like the others, with their refusal text at
    // hand.
    for (const OptionSpec& option : OPTIONS)
        if (!option.key.empty() && option.key == key) return &option;
    return nullptr;
}

// A null pointer means the option was not given, which differs from one given with an empty text.
// The result points into the command line passed in and is valid only while that lives with its
// list unchanged.
const std::vector<std::string>* given_texts(const CommandLine& line, std::string_view name) {
    for (const GivenOption& option : line.given)
        if (option.name == name) return &option.texts;
    return nullptr;
}

Result<std::uint64_t> parse_max_rows(std::string_view text) {
    std::string_view digits = text;
    // A single leading plus is allowed: "+50" reads as 50, while "++50" fails at the second plus
    // in the digit check below.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (text.empty()) return Error{"cannot parse integer from empty string"};
    // A lone "+" has no digit at all: that is a bad digit, not an empty text.
    if (digits.empty()) return Error{"invalid digit found in string"};
    // Looking at every character before converting lets a bad digit win over a size error: twenty
    // nines followed by "x" are reported as an invalid digit, not as too large. It also turns away
    // a minus sign.
    for (char c : digits) {
        if (c < '0' || c > '9') return Error{"invalid digit found in string"};
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The first number refused here is 18446744073709551616, one past the largest unsigned 64-bit
    // value.
    if (ec == std::errc::result_out_of_range) return Error{"number too large to fit in target type"};
    if (ec != std::errc{} || end != digits.data() + digits.size()) return Error{"invalid digit found in string"};
    return value;
}

Result<unsigned> parse_max_fps(std::string_view text) {
    // Borrows the digit rules and their messages from parse_max_rows, so "+60" is accepted here
    // too. "0" passes this step and is refused by the range check, which also makes the narrowing
    // cast below lossless.
    Result<std::uint64_t> fps = parse_max_rows(text);
    if (!fps) return fps.error();
    if (*fps < 1 || *fps > MAX_FPS_LIMIT) return Error{"not from 1 to " + std::to_string(MAX_FPS_LIMIT)};
    return static_cast<unsigned>(*fps);
}

Environment Environment::of_process() {
    // The values are matched to Environment's members by position, so their order must follow the
    // declaration. The variables are read once here; the functions below take the resulting object
    // instead of asking the process again.
    return Environment{variable(API_KEY_VARIABLE),   variable(NO_COLOR_VARIABLE),    variable(TERM_VARIABLE),
                       variable(COLORTERM_VARIABLE), variable(CONFIG_HOME_VARIABLE), variable(HOME_VARIABLE),
                       variable("APPDATA")};
}

// The result has two layers: an unknown name is an error, while "auto" succeeds with an empty
// depth, meaning that it is still to be detected.
Result<std::optional<term::ColorDepth>> parse_color_depth(std::string_view text) {
    for (const ColorDepthName& entry : COLOR_DEPTH_NAMES)
        if (entry.name == text) return entry.depth;
    return Error{"expected auto, truecolor, 256, 16 or none"};
}

std::string_view color_depth_name(const std::optional<term::ColorDepth>& depth) {
    // Two empty optionals compare equal, so no depth finds the "auto" row; the return after the
    // loop is for a depth that has no row.
    for (const ColorDepthName& entry : COLOR_DEPTH_NAMES)
        if (entry.depth == depth) return entry.name;
    return "auto";
}

term::ColorDepth color_depth_for(const std::optional<term::ColorDepth>& option, const Environment& env) {
    // An explicit choice comes first: with NO_COLOR=1 and --colors 256 the screen still uses 256
    // colours.
    if (option) return *option;
    // An empty NO_COLOR counts as not set, and detection goes on from COLORTERM and TERM.
    if (env.no_color && !env.no_color->empty()) return term::ColorDepth::None;
    return term::detect_color_depth(env.colorterm, env.term);
}

Result<ui::Theme> parse_theme(std::string_view text) {
    if (const ui::Theme* theme = ui::find_theme(text)) return *theme;
    return Error{"expected dark, light, colorblind or red-up"};
}

Result<std::string> read_api_key_file(const std::string& path) {
    const auto failure = [&path](const std::string& why) { return Error{"cannot read " + path + ": " + why}; };
    // The file closes on every way out of the function; the deleter is not called when the open
    // failed and the pointer is null.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return failure(std::strerror(errno));
    std::string line;
    int c = 0;
    while ((c = std::getc(file.get())) != EOF && c != '\n') {
        // Tested before the byte is added, so a line of exactly 65536 bytes is still read and the
        // next byte is refused. This bounds the memory used when the path names something huge or
        // endless without a line break.
        if (line.size() == MAX_KEY_LINE) return failure("its first line is longer than a key");
        line.push_back(static_cast<char>(c));
    }
    // getc gives EOF for a read error as well as for the end of the file. Without this test a key
    // cut short by an error would be taken as whole, and a directory, which Linux lets fopen open
    // for reading, would be reported as an empty file.
    if (std::ferror(file.get())) return failure(std::strerror(errno));
    if (line.ends_with('\r')) line.pop_back();  // a file written on Windows
    // Comes after the carriage return is dropped, so a blank first line with a Windows ending
    // counts as empty too. Spaces are not trimmed and stay part of the key.
    if (line.empty()) return Error{path + " holds no key on its first line"};
    return line;
}

std::variant<Args, ParseExit> parse_args(const std::vector<std::string>& args, const Environment& env) {
    CLI::App app{"Terminal UI for Kestrune market scanner", "quotewall"};
    app.set_version_flag("-V,--version", "quotewall " + std::string(VERSION_TEXT));
    // Has to come before the options are added, since each copies these defaults when it is
    // created. It makes giving --url twice an error instead of letting one of the two win
    // silently.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);

    // Each row's value as written.
    std::vector<std::string> values(std::size(OPTIONS));
    // Both vectors get their full size at once because CLI11 holds references to their elements;
    // growing them later would leave those references dangling.
    std::vector<std::vector<std::string>> repeated(std::size(OPTIONS));
    // A plain array, since vector<bool> packs its elements and has no real bool to refer to.
    // make_unique starts each one as false.
    const auto switched = std::make_unique<bool[]>(std::size(OPTIONS));
    for (std::size_t i = 0; i < std::size(OPTIONS); ++i)
        add_option(app, OPTIONS[i], values[i], repeated[i], switched[i]);
    // A second pass, so that a row can name another wherever it stands in the table. CLI11 applies
    // an exclusion in both directions, so one of the two rows is enough to state it.
    for (const OptionSpec& option : OPTIONS) {
        CLI::Option* added = app.get_option(std::string(option.name));
        if (!option.needs.empty()) added->needs(app.get_option(std::string(option.needs)));
        if (!option.excludes.empty()) added->excludes(app.get_option(std::string(option.excludes)));
    }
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
        // CLI11 writes help and version to the output stream and returns 0 for them. Its various
        // nonzero codes are all folded into the one usage status.
        const int code = app.exit(e, out, err);
        return ParseExit{code == 0 ? 0 : USAGE_ERROR_STATUS, out.str(), err.str()};
    };
    if (!args.empty()) app.name(args.front());
    auto split = split_option_values(args);
    if (!split) return usage_exit(split.error());
    try {
        // Help and version requests leave by the same catch as real errors, as CLI11 throws those
        // as kinds of ParseError too.
        app.parse(*split);
    } catch (const CLI::ParseError& e) {
        return usage_exit(e);
    }
    CommandLine line;
    for (std::size_t i = 0; i < std::size(OPTIONS); ++i) {
        const OptionSpec& option = OPTIONS[i];
        // The count decides, not the text, because the variables already hold the shown defaults.
        // Listing a default as given would let it override the environment and the configuration
        // file.
        if (app.get_option(std::string(option.name))->count() == 0) continue;
        // A switch has no text of its own and gets its row's: --cursor is recorded as "true". A
        // repeatable option hands over all its texts in the order given, any other its single one.
        std::vector<std::string> texts = !takes_value(&option) ? std::vector<std::string>{std::string(option.switched)}
            : option.repeatable                                ? repeated[i]
                                                               : std::vector<std::string>{values[i]};
        line.given.push_back({option.name, std::move(texts)});
    }

    // The configuration file: under the command line and the environment.
    std::optional<std::string> config_path;
    // A file named by the user is kept even if it does not exist, so that reading it fails with a
    // message; only the default path may be missing quietly.
    if (const std::vector<std::string>* named = given_texts(line, "--config")) {
        config_path = named->front();
    } else if (given_texts(line, "--no-config") == nullptr) {
        config_path = default_config_path(env);
        // With an error code exists does not throw, and a path that cannot be examined gives
        // false, so it is treated like a missing file.
        std::error_code ec;
        // No file where the default one would be: no settings from a file.
        if (config_path && !std::filesystem::exists(*config_path, ec)) config_path.reset();
    }
    ConfigSettings config;
    if (config_path) {
        Result<ConfigSettings> read = read_config_file(*config_path);
        // The fault lies in the file and not in an option, so the message is printed alone,
        // without CLI11's usage wording.
        if (!read) return ParseExit{USAGE_ERROR_STATUS, "", read.error().message + "\n"};
        config = std::move(*read);
    }
    Result<Args, SettingsError> merged = merge_settings(line, env, config, config_path.value_or(""));
    if (!merged) {
        const SettingsError& why = merged.error();
        // A merge error that names an option is worded as CLI11 words a bad value, so it reads the
        // same whether it was found during the parse or only once the settings were combined.
        if (!why.option.empty()) return usage_exit(CLI::ValidationError(why.option, why.message));
        return ParseExit{USAGE_ERROR_STATUS, "", why.message + "\n"};
    }
    // Comes after the merge so that what is printed is the combined result, and settings that fail
    // to merge end as an error instead.
    if (given_texts(line, "--print-config") != nullptr) return ParseExit{0, print_config(*merged), ""};
    return std::move(*merged);
}

void mask_api_key(int argc, char** argv) {
    static constexpr std::string_view option = "--api-key";
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        char* secret = nullptr;
        // Here the key is the next argument. Advancing i past it keeps a key that itself looks
        // like an option from being examined as one.
        if (arg == option && i + 1 < argc) {
            // The test for "=" right after the name leaves --api-key-file=PATH alone, where a "-"
            // stands in that place.
            secret = argv[++i];
        } else if (arg.size() > option.size() && arg.starts_with(option) && arg[option.size()] == '=') {
            // Points just past the "=", so the option's name stays readable and the length is
            // kept: "--api-key=abc" becomes "--api-key=xxx".
            secret = argv[i] + option.size() + 1;
        }
        // In place: the process list reads this very memory.
        if (secret != nullptr) std::memset(secret, 'x', std::strlen(secret));
    }
}

}  // namespace qw
