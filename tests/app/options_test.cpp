/*
 * Checks how a command line and a few environment values become either settings or an early exit.
 * The tests are mostly tables of cases: each row goes through a small helper to the parser, which
 * answers with a variant holding either Args, when the program is to go on, or ParseExit, with a
 * status and the texts for the two output streams. Accepted rows mostly compare the whole Args, so
 * a change in an unrelated field fails as well; rejected rows look for a piece of the error text
 * and status 2. The environment is handed over as a value, and only the key file tests touch the
 * disk. Masking the key is tested apart, on a raw argument vector, because it edits the characters
 * in place.
 */
#include <chrono>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app.hpp"
#include "testkit/temp_dir.hpp"

namespace {

using qw::Args;
using qw::ParseExit;

// The parser expects the program's name as the first argument, so it is put in front here and the
// tables list only what follows it. The vector is taken by value, which keeps the insertion out of
// the caller's row. Where `env` is given, it is filled by position: the key, NO_COLOR, TERM,
// COLORTERM; left out, all of them count as unset.
std::variant<Args, ParseExit> parse(std::vector<std::string> args, const qw::Environment& env = {}) {
    args.insert(args.begin(), "quotewall");
    return qw::parse_args(args, env);
}

// Expected values start from a default Args and `change` sets only what the row is about. A
// default altered in Args therefore carries over to these rows by itself, and only a row that
// spells its values out has to follow.
Args defaults_with(auto change) {
    Args args;
    change(args);
    return args;
}

// `expected` is compared as a whole, so a row also states that the options it does not mention
// kept their defaults.
struct AcceptedCase {
    std::vector<std::string> args;
    Args expected;
};

TEST(Options, AcceptedCommandLines) {
    const AcceptedCase cases[] = {
        {{}, Args{"wss://api.kestrune.com/api/ws/scanner", 50, "ws", "quic://api.kestrune.com:4433", std::nullopt}},
        {{"--max-rows", "+7"}, defaults_with([](Args& a) { a.max_rows = 7; })},
        {{"--max-rows=0"}, defaults_with([](Args& a) { a.max_rows = 0; })},
        {{"--max-rows", "18446744073709551615"}, defaults_with([](Args& a) { a.max_rows = UINT64_MAX; })},
        {{"--api-key", ""}, defaults_with([](Args& a) { a.api_key = ""; })},
        {{"--api-key="}, defaults_with([](Args& a) { a.api_key = ""; })},
        {{"--api-key=a=b"}, defaults_with([](Args& a) { a.api_key = "a=b"; })},
        {{"--url="}, defaults_with([](Args& a) { a.url = ""; })},
        {{"--url=-x"}, defaults_with([](Args& a) { a.url = "-x"; })},
        {{"--url", "ftp://x"}, defaults_with([](Args& a) { a.url = "ftp://x"; })},
        {{"--protocol", "QUIC"}, defaults_with([](Args& a) { a.protocol = "QUIC"; })},
        {{"--protocol= quic "}, defaults_with([](Args& a) { a.protocol = " quic "; })},
        {{"--record", "morning.jsonl.zst"}, defaults_with([](Args& a) { a.record = "morning.jsonl.zst"; })},
        {{"--record=day one.jsonl"}, defaults_with([](Args& a) { a.record = "day one.jsonl"; })},
        {{"--alert", "hod"}, defaults_with([](Args& a) {
             // Each alert is a pair of tab index and number. "hod" is tab 5, and without a number
             // after a colon the second value is 5 as well.
             a.alerts = {{5, 5}};
         })},
        {{"--alert=gainers:10", "--alert", "vol/min:3", "--alert", "hod:1"}, defaults_with([](Args& a) {
             // --alert may be repeated, unlike --url or --record, and the alerts keep the order of
             // the command line: tabs 1, 6, 5, not sorted.
             a.alerts = {{1, 10}, {6, 3}, {5, 1}};
         })},
        {{"--alert", "HOD:2"}, defaults_with([](Args& a) {
             // Tab names are matched in any case here too, so "HOD:2" gives tab 5 with the number
             // 2.
             a.alerts = {{5, 2}};
         })},
        {{"--max-fps", "1"}, defaults_with([](Args& a) { a.max_fps = 1; })},
        {{"--max-fps=240"}, defaults_with([](Args& a) { a.max_fps = 240; })},
        {{"--max-fps", "+010"}, defaults_with([](Args& a) { a.max_fps = 10; })},
        {{"--protocol=quic", "--quic-url", "quic://127.0.0.1:1", "--api-key", "k", "--url", "u", "--max-rows", "3"},
         Args{"u", 3, "quic", "quic://127.0.0.1:1", "k"}},
    };
    for (const AcceptedCase& c : cases) {
        auto result = parse(c.args);
        const std::string shown = ::testing::PrintToString(c.args);
        // The text after << is evaluated only when the assertion fails, which is what makes
        // std::get<ParseExit> possible here: on success the variant holds Args and the call would
        // throw.
        ASSERT_TRUE(std::holds_alternative<Args>(result)) << shown << ": " << std::get<ParseExit>(result).err;
        EXPECT_EQ(std::get<Args>(result), c.expected) << shown;
    }
}

// A row whose message is only an option's name pins just that the error mentions the option; the
// longer messages pin the wording too.
struct RejectedCase {
    std::vector<std::string> args;
    std::string message;  // expected somewhere in the error text
};

TEST(Options, UsageErrorsGoToStandardErrorWithStatus2) {
    // The spelling decides which error appears: "--max-rows=-1" reaches the number parser and gets
    // its "invalid digit" text, while for the separate "-1" only the option's name is expected.
    // 18446744073709551616 is 2^64, one more than fits, and for --max-fps it gives the overflow
    // text rather than the range text. 0 and 241 are the nearest values outside 1 to 240.
    const RejectedCase cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"extra"}, "extra"},
        {{"--url", "a", "--url", "b"}, "--url"},
        {{"--api-key=a", "--api-key", "b"}, "--api-key"},
        {{"--record"}, "--record"},
        {{"--record", "a", "--record", "b"}, "--record"},
        {{"--url"}, "--url"},
        {{"--alert"}, "--alert"},
        {{"--alert", "ah"}, "--alert: invalid value 'ah': unknown tab \"ah\""},
        {{"--alert", "hod:0"}, "--alert: invalid value 'hod:0'"},
        {{"--alert=hod:"}, "--alert: invalid value 'hod:'"},
        {{"--alert", "hod", "--alert", "gainer:3"}, "--alert: invalid value 'gainer:3'"},
        {{"--alert", "hod:-1"}, "--alert: invalid value 'hod:-1'"},
        {{"--protocol", "--url", "x"}, "--protocol"},
        {{"--max-rows", "-1"}, "--max-rows"},
        {{"--max-rows="}, "--max-rows: invalid value '': cannot parse integer from empty string"},
        {{"--max-rows", ""}, "--max-rows: invalid value '': cannot parse integer from empty string"},
        {{"--max-rows=-1"}, "--max-rows: invalid value '-1': invalid digit found in string"},
        {{"--max-rows", "1e3"}, "--max-rows: invalid value '1e3': invalid digit found in string"},
        {{"--max-rows", "0x10"}, "--max-rows: invalid value '0x10': invalid digit found in string"},
        {{"--max-rows", "+"}, "--max-rows: invalid value '+': invalid digit found in string"},
        {{"--max-rows", " 5"}, "--max-rows: invalid value ' 5': invalid digit found in string"},
        {{"--max-rows", "18446744073709551616"},
         "--max-rows: invalid value '18446744073709551616': number too large to fit in target type"},
        {{"--max-fps"}, "--max-fps"},
        {{"--max-fps", "0"}, "--max-fps: invalid value '0': not from 1 to 240"},
        {{"--max-fps=241"}, "--max-fps: invalid value '241': not from 1 to 240"},
        {{"--max-fps", "18446744073709551616"},
         "--max-fps: invalid value '18446744073709551616': number too large to fit in target type"},
        {{"--max-fps=-60"}, "--max-fps: invalid value '-60': invalid digit found in string"},
        {{"--max-fps", "60.0"}, "--max-fps: invalid value '60.0': invalid digit found in string"},
        {{"--max-fps="}, "--max-fps: invalid value '': cannot parse integer from empty string"},
        {{"--max-fps", "30", "--max-fps", "60"}, "--max-fps"},
    };
    for (const RejectedCase& c : cases) {
        auto result = parse(c.args);
        const std::string shown = ::testing::PrintToString(c.args);
        ASSERT_TRUE(std::holds_alternative<ParseExit>(result)) << shown;
        const ParseExit& exit = std::get<ParseExit>(result);
        EXPECT_EQ(exit.status, 2) << shown;
        // A usage error must leave standard output empty, so that a reader of the program's output
        // does not take the message for data.
        EXPECT_EQ(exit.out, "") << shown;
        EXPECT_NE(exit.err.find(c.message), std::string::npos) << shown << ": " << exit.err;
        // Each usage error also has to point to --help, whatever its cause.
        EXPECT_NE(exit.err.find("--help"), std::string::npos) << shown << ": " << exit.err;
    }
}

// A file of the test's own, removed at the end.
class TempFile {
public:
    // The file exists as soon as the object does, and it goes away with the directory. The object
    // has to outlive the parse call that reads the file.
    explicit TempFile(const std::string& content) : path_(dir_.write("key", content)) {}
    const std::string& path() const { return path_; }

private:
    // Must stay declared before path_: members are initialised in order of declaration, and path_
    // is made by writing into this directory.
    qw::testkit::TempDir dir_{"qw-key"};
    std::string path_;
};

struct KeyCase {
    const char* what;
    std::vector<std::string> args;  // "FILE" stands for the key file's path
    std::string file;
    // No value means the variable is unset; an empty string means it is set but empty. Both must
    // lead to no key from the environment.
    std::optional<std::string> env;
    // No value means that no key was found, which differs from an empty key given on purpose with
    // "--api-key=".
    std::optional<std::string> key;
};

// --api-key, then --api-key-file, then KESTRUNE_API_KEY.
TEST(Options, ApiKeyFromTheCommandLineAFileOrTheEnvironment) {
    // Only the line break is cut from the file's first line, in either form: "from-file\r\n" gives
    // "from-file", but " k y \n" keeps both outer blanks. An empty --api-key still counts as given
    // and wins over the environment, whereas an empty variable does not count.
    const KeyCase cases[] = {
        {"file", {"--api-key-file", "FILE"}, "from-file\n", std::nullopt, "from-file"},
        {"file joined with =", {"--api-key-file=FILE"}, "from-file\n", std::nullopt, "from-file"},
        {"file without a line break", {"--api-key-file", "FILE"}, "from-file", std::nullopt, "from-file"},
        {"file written on Windows", {"--api-key-file", "FILE"}, "from-file\r\n", std::nullopt, "from-file"},
        {"first line only", {"--api-key-file", "FILE"}, "first\nsecond\n", std::nullopt, "first"},
        {"blanks are the key's own", {"--api-key-file", "FILE"}, " k y \n", std::nullopt, " k y "},
        {"environment", {}, "", "from-env", "from-env"},
        {"empty environment is none", {}, "", "", std::nullopt},
        {"nothing at all", {}, "", std::nullopt, std::nullopt},
        {"option before file and environment",
         {"--api-key", "opt", "--api-key-file", "FILE"},
         "from-file\n",
         "from-env",
         "opt"},
        {"empty option before the environment", {"--api-key="}, "", "from-env", ""},
        {"file before environment", {"--api-key-file", "FILE"}, "from-file\n", "from-env", "from-file"},
    };
    for (const KeyCase& c : cases) {
        // Written for each row, also for those that never name it; then `file` is simply empty and
        // unused.
        const TempFile file(c.file);
        std::vector<std::string> args = c.args;
        // The path is known only at run time, so the placeholder is replaced in a copy of the row.
        // The joined spelling needs its own test because there the placeholder is only part of the
        // argument.
        for (std::string& a : args) {
            if (a == "FILE") a = file.path();
            if (a == "--api-key-file=FILE") a = "--api-key-file=" + file.path();
        }
        auto result = parse(args, qw::Environment{c.env, std::nullopt});
        ASSERT_TRUE(std::holds_alternative<Args>(result)) << c.what << ": " << std::get<ParseExit>(result).err;
        EXPECT_EQ(std::get<Args>(result).api_key, c.key) << c.what;
    }
}

// The message names the file, never what it holds; status 2 as for every usage error.
TEST(Options, KeyFileThatCannotBeReadOrHoldsNoKeyIsAUsageError) {
    const TempFile empty("");
    // An empty first line means no key: the second line must be neither used instead nor shown.
    // SECRET is the mark that the loop below searches for in the error text.
    const TempFile blank_first_line("\nSECRET-SECOND-LINE\n");
    // 70,000 characters lie beyond what is accepted as a key; the exact limit is not pinned here.
    // The repeated letter makes it easy to notice if a piece of the content gets into the message.
    const TempFile too_long(std::string(70'000, 'Q') + "\n");
    const TempFile good("key\n");
    const qw::testkit::TempDir folder;
#ifdef _WIN32
    const char* folder_reason = "Permission denied";  // what Windows' C library says of opening a folder
#else
    const char* folder_reason = "Is a directory";
#endif
    struct Case {
        std::vector<std::string> args;
        // Text the error must contain: the file's path, or the option's name again in the rows
        // that fail before a file matters.
        std::string path;
        // Left empty where no wording is pinned: searching for an empty string succeeds at
        // position 0, so the check then passes for whatever text there is.
        std::string reason;
    };
    const Case cases[] = {
        {{"--api-key-file", "/nonexistent/key"}, "/nonexistent/key", "No such file or directory"},
        {{"--api-key-file", folder.path()}, folder.path(), folder_reason},
        {{"--api-key-file", empty.path()}, empty.path(), "no key"},
        {{"--api-key-file", blank_first_line.path()}, blank_first_line.path(), "no key"},
        {{"--api-key-file", too_long.path()}, too_long.path(), "longer than a key"},
        {{"--api-key", "k", "--api-key-file", empty.path()}, empty.path(), "no key"},  // still checked
        {{"--api-key-file", good.path(), "--api-key-file", good.path()}, "--api-key-file", ""},
        {{"--api-key-file"}, "--api-key-file", ""},
    };
    for (const Case& c : cases) {
        // A usable key is in the environment for each row. A bad key file must still be an error
        // and not quietly fall back to that key.
        auto result = parse(c.args, qw::Environment{"from-env", std::nullopt});
        const std::string shown = ::testing::PrintToString(c.args);
        ASSERT_TRUE(std::holds_alternative<ParseExit>(result)) << shown;
        const ParseExit& exit = std::get<ParseExit>(result);
        EXPECT_EQ(exit.status, 2) << shown;
        EXPECT_EQ(exit.out, "") << shown;
        EXPECT_NE(exit.err.find("--api-key-file"), std::string::npos) << shown << ": " << exit.err;
        EXPECT_NE(exit.err.find(c.path), std::string::npos) << shown << ": " << exit.err;
        EXPECT_NE(exit.err.find(c.reason), std::string::npos) << shown << ": " << exit.err;
        EXPECT_EQ(exit.err.find("SECRET"), std::string::npos) << exit.err;
        // Four letters in a row are enough to catch a message that quotes only part of the
        // content. The printed text is cut to 200 characters, since a failure here could otherwise
        // print the whole long line.
        EXPECT_EQ(exit.err.find("QQQQ"), std::string::npos) << exit.err.substr(0, 200);
    }
}

TEST(Options, MouseAndColourSwitches) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> no_color;
        // `color` says only whether any colours remain, not which depth. TERM and COLORTERM stay
        // unset in these rows, and without NO_COLOR that gives the 16 colour palette.
        bool mouse, color;
    };
    const Case cases[] = {
        {{}, std::nullopt, true, true},
        {{"--no-mouse"}, std::nullopt, false, true},
        {{}, "1", true, false},
        {{}, "", true, true},  // set but empty: colours stay
        {{"--no-mouse"}, "yes", false, false},
    };
    for (const Case& c : cases) {
        auto result = parse(c.args, qw::Environment{std::nullopt, c.no_color});
        ASSERT_TRUE(std::holds_alternative<Args>(result));
        EXPECT_EQ(std::get<Args>(result).mouse, c.mouse) << c.no_color.value_or("(unset)");
        EXPECT_EQ(std::get<Args>(result).colors != term::ColorDepth::None, c.color) << c.no_color.value_or("(unset)");
    }
    // --no-mouse takes no value, so the word after it is a stray argument and is refused.
    auto result = parse({"--no-mouse", "x"});
    ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
    EXPECT_EQ(std::get<ParseExit>(result).status, 2);
}

// What the terminal is told to show, from the option and the environment:
// an explicit depth wins over everything, NO_COLOR over what COLORTERM and
// TERM announce.
TEST(Options, ColourDepthFromTheOptionAndTheEnvironment) {
    using term::ColorDepth;
    struct Case {
        std::optional<std::string> option;  // --colors
        // Rows list COLORTERM, TERM, NO_COLOR in this order, but Environment takes NO_COLOR, TERM,
        // COLORTERM after the key. The call below reorders them; all are optional strings, so the
        // compiler would not notice a swap.
        std::optional<std::string> colorterm, term, no_color;
        ColorDepth want;
    };
    const std::optional<std::string> unset;
    // Without an option, COLORTERM counts only as "truecolor" or "24bit"; another value such as
    // "yes" leaves the choice to TERM. There the ending decides: "-direct" and "-truecolor" give
    // true colour, "-256color" gives 256, and other names, or none, give 16. "dumb" alone turns
    // colours off. An explicit depth can also lower what the terminal announces: "256" wins over
    // "truecolor" with "xterm-direct".
    const Case cases[] = {
        {unset, "truecolor", "xterm-256color", unset, ColorDepth::TrueColor},
        {unset, "24bit", "screen", unset, ColorDepth::TrueColor},
        {unset, unset, "xterm-direct", unset, ColorDepth::TrueColor},
        {unset, unset, "foot-truecolor", unset, ColorDepth::TrueColor},
        {unset, unset, "xterm-256color", unset, ColorDepth::Indexed256},
        {unset, "", "tmux-256color", unset, ColorDepth::Indexed256},  // empty COLORTERM says nothing
        {unset, "yes", "tmux-256color", unset, ColorDepth::Indexed256},
        {unset, unset, "screen", unset, ColorDepth::Palette16},
        {unset, unset, "linux", unset, ColorDepth::Palette16},
        {unset, unset, "xterm-directory", unset, ColorDepth::Palette16},  // ends in neither suffix
        {unset, unset, unset, unset, ColorDepth::Palette16},
        {unset, unset, "", unset, ColorDepth::Palette16},
        {unset, unset, "dumb", unset, ColorDepth::None},
        {unset, "truecolor", "dumb", unset, ColorDepth::TrueColor},  // COLORTERM is the more specific claim
        {unset, "truecolor", "xterm-256color", "1", ColorDepth::None},
        {unset, "truecolor", "xterm-256color", "", ColorDepth::TrueColor},  // NO_COLOR set but empty
        {"auto", unset, "xterm-256color", "1", ColorDepth::None},           // auto still asks NO_COLOR
        {"truecolor", unset, "screen", "1", ColorDepth::TrueColor},         // explicit: overrides NO_COLOR
        {"256", "truecolor", "xterm-direct", unset, ColorDepth::Indexed256},
        {"16", unset, "xterm-256color", unset, ColorDepth::Palette16},
        {"none", "truecolor", "xterm-256color", unset, ColorDepth::None},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args;
        // With no option the argument list stays empty, which is not the same row as "auto" given
        // explicitly, though both go on to ask the environment.
        if (c.option) args = {"--colors", *c.option};
        auto result = parse(args, qw::Environment{std::nullopt, c.no_color, c.term, c.colorterm});
        const std::string shown = c.option.value_or("(no option)") + " COLORTERM=" + c.colorterm.value_or("(unset)") +
            " TERM=" + c.term.value_or("(unset)") + " NO_COLOR=" + c.no_color.value_or("(unset)");
        ASSERT_TRUE(std::holds_alternative<Args>(result)) << shown;
        EXPECT_EQ(std::get<Args>(result).colors, c.want) << shown;
        EXPECT_EQ(std::get<Args>(result).colors != ColorDepth::None, c.want != ColorDepth::None) << shown;
    }
}

TEST(Options, ThemesAndBadColourValues) {
    // Runs over the program's own list, so a theme added there is tried here without a change. The
    // names in the error and help texts further down are written out and need changing by hand.
    for (const qw::ui::Theme* theme : qw::ui::THEMES) {
        auto result = parse({"--theme=" + std::string(theme->name)});
        ASSERT_TRUE(std::holds_alternative<Args>(result)) << theme->name;
        EXPECT_EQ(std::get<Args>(result).theme, *theme);
    }
    ASSERT_TRUE(std::holds_alternative<Args>(parse({})));
    EXPECT_EQ(std::get<Args>(parse({})).theme, qw::ui::DARK_THEME);

    struct Bad {
        std::vector<std::string> args;
        std::string message;
    };
    // Theme names are matched in their exact case, unlike tab names. "24bit" is understood in
    // COLORTERM but is no value of --colors.
    const Bad bad[] = {
        {{"--theme", "Dark"}, "expected dark, light, colorblind or red-up"},
        {{"--theme="}, "expected dark, light, colorblind or red-up"},
        {{"--colors", "24bit"}, "expected auto, truecolor, 256, 16 or none"},
        {{"--colors", "8"}, "expected auto, truecolor, 256, 16 or none"},
        {{"--colors"}, "--colors"},
    };
    for (const Bad& b : bad) {
        auto result = parse(b.args);
        ASSERT_TRUE(std::holds_alternative<ParseExit>(result)) << b.args.front();
        const ParseExit& exit = std::get<ParseExit>(result);
        EXPECT_EQ(exit.status, 2);
        EXPECT_NE(exit.err.find(b.message), std::string::npos) << exit.err;
    }

    auto help = parse({"--help"});
    ASSERT_TRUE(std::holds_alternative<ParseExit>(help));
    // The help shows a default after an equals sign, so these texts pin the defaults "auto" and
    // "dark" as well as the options' names.
    for (const char* text : {"--colors COLORS=auto", "--theme THEME=dark", "COLORTERM", "colorblind", "red-up"})
        EXPECT_NE(std::get<ParseExit>(help).out.find(text), std::string::npos) << text;
}

TEST(Options, OnceAndTheOptionsOnlyItReads) {
    // Seconds become whole milliseconds. "--format table" changes no field, which shows that the
    // table is the default form. Options may come in any order: --format is accepted before the
    // --once it depends on.
    const AcceptedCase accepted[] = {
        {{"--once", "gainers"}, defaults_with([](Args& a) { a.once = "gainers"; })},
        {{"--once=Vol/Min", "--format", "csv"}, defaults_with([](Args& a) {
             a.once = "Vol/Min";
             a.once_format = qw::OnceFormat::Csv;
         })},
        {{"--format=json", "--once", "0", "--timeout", "0.25", "--search", "bank"}, defaults_with([](Args& a) {
             a.once = "0";
             a.once_format = qw::OnceFormat::Json;
             // The decimals are a fraction and not a count of milliseconds: "0.25" is 250 ms, not
             // 25.
             a.once_timeout = std::chrono::milliseconds(250);
             a.once_search = "bank";
         })},
        {{"--once", "ah", "--format", "table", "--timeout", "86400", "--search=-x"}, defaults_with([](Args& a) {
             a.once = "ah";
             // 86400 seconds is exactly one day and still accepted; the rejected row with
             // 86400.001 is one millisecond over.
             a.once_timeout = std::chrono::hours(24);
             a.once_search = "-x";
         })},
        // The name is looked up once the scans are known, not here.
        {{"--once", "all", "--timeout", "00000000000000000000000030.100"}, defaults_with([](Args& a) {
             a.once = "all";
             // 30 * 1000 + 100. The long run of leading zeros must not be taken for a number that
             // is too large.
             a.once_timeout = std::chrono::milliseconds(30'100);
         })},
        {{"--once", "Runners", "--timeout", "7.5"}, defaults_with([](Args& a) {
             a.once = "Runners";
             a.once_timeout = std::chrono::milliseconds(7500);
         })},
        {{"--once="}, defaults_with([](Args& a) { a.once = ""; })},
    };
    for (const AcceptedCase& c : accepted) {
        auto result = parse(c.args);
        const std::string shown = ::testing::PrintToString(c.args);
        ASSERT_TRUE(std::holds_alternative<Args>(result)) << shown << ": " << std::get<ParseExit>(result).err;
        EXPECT_EQ(std::get<Args>(result), c.expected) << shown;
    }
    // --format, --timeout and --search are refused without --once, and --record is refused with
    // it. A timeout needs digits on both sides of the point, so ".5" and "5." fail. "0.0001" is
    // refused for its fourth decimal instead of being rounded to zero, and a number too long for
    // 64 bits is reported as more than a day, not as an overflow.
    const RejectedCase rejected[] = {
        {{"--once"}, "--once"},
        {{"--format", "csv"}, "--format requires --once"},
        {{"--timeout", "3"}, "--timeout requires --once"},
        {{"--search", "x"}, "--search requires --once"},
        {{"--once", "all", "--record", "day.jsonl"}, "--record excludes --once"},
        {{"--once", "all", "--format", "CSV"}, "--format: invalid value 'CSV': expected table, csv or json"},
        {{"--once", "all", "--format="}, "--format: invalid value '': expected table, csv or json"},
        {{"--once", "all", "--timeout", "0"}, "--timeout: invalid value '0': must be more than 0"},
        {{"--once", "all", "--timeout", "0.000"}, "--timeout: invalid value '0.000': must be more than 0"},
        {{"--once", "all", "--timeout=-1"}, "--timeout: invalid value '-1': expected seconds"},
        {{"--once", "all", "--timeout", ".5"}, "--timeout: invalid value '.5': expected seconds"},
        {{"--once", "all", "--timeout", "5."}, "--timeout: invalid value '5.': expected seconds"},
        {{"--once", "all", "--timeout", "1e3"}, "--timeout: invalid value '1e3': expected seconds"},
        {{"--once", "all", "--timeout", "0.0001"}, "--timeout: invalid value '0.0001': at most three decimals"},
        {{"--once", "all", "--timeout", "86400.001"}, "--timeout: invalid value '86400.001': more than a day"},
        {{"--once", "all", "--timeout", "99999999999999999999999"}, "more than a day"},
        {{"--once", "a", "--once", "b"}, "--once"},
    };
    for (const RejectedCase& c : rejected) {
        auto result = parse(c.args);
        const std::string shown = ::testing::PrintToString(c.args);
        ASSERT_TRUE(std::holds_alternative<ParseExit>(result)) << shown;
        const ParseExit& exit = std::get<ParseExit>(result);
        EXPECT_EQ(exit.status, 2) << shown;
        EXPECT_NE(exit.err.find(c.message), std::string::npos) << shown << ": " << exit.err;
    }
    auto help = parse({"--help"});
    ASSERT_TRUE(std::holds_alternative<ParseExit>(help));
    for (const char* text : {"--once TAB", "--format FORMAT=table", "--timeout SECONDS=15", "--search TEXT"})
        EXPECT_NE(std::get<ParseExit>(help).out.find(text), std::string::npos) << text;
}

TEST(Options, HelpListsTheOptionsOnStandardOutput) {
    for (const char* flag : {"-h", "--help"}) {
        auto result = parse({flag});
        ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
        const ParseExit& exit = std::get<ParseExit>(result);
        // Help that was asked for is a success: status 0, the text on standard output and nothing
        // on standard error.
        EXPECT_EQ(exit.status, 0);
        EXPECT_EQ(exit.err, "");
        // The blank at the end of "--api-key API_KEY " matters: it shows that no equals sign with
        // a default follows, as it does for the options next to it.
        for (const char* text :
             {"Terminal UI for Kestrune market scanner", "Usage: quotewall",
              "--url URL=wss://api.kestrune.com/api/ws/scanner", "WebSocket URL (kestrune-api or direct tickrelay)",
              "--max-rows MAX_ROWS=50", "--protocol PROTOCOL=ws", R"(Transport protocol: "ws" or "quic")",
              "--quic-url QUIC_URL=quic://api.kestrune.com:4433", "QUIC endpoint URL", "--api-key API_KEY ",
              "API key for kestrune-api authentication", "--api-key-file PATH", "--no-mouse", "--record FILE",
              "--alert TAB[:N]", "--max-fps N=60", "KESTRUNE_API_KEY", "NO_COLOR"}) {
            EXPECT_NE(exit.out.find(text), std::string::npos) << text << " missing in\n" << exit.out;
        }
        // find gives the first mention, so these lines compare where each option first appears.
        // "--quic-url" does not contain "--url", as only one dash stands before its "url", so the
        // two searches do not disturb each other.
        EXPECT_LT(exit.out.find("--url"), exit.out.find("--max-rows"));
        EXPECT_LT(exit.out.find("--max-rows"), exit.out.find("--protocol"));
        EXPECT_LT(exit.out.find("--protocol"), exit.out.find("--quic-url"));
        EXPECT_LT(exit.out.find("--quic-url"), exit.out.find("--api-key"));
    }
}

TEST(Options, VersionNamesTheBuild) {
    for (const char* flag : {"-V", "--version"}) {
        auto result = parse({flag});
        ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
        const ParseExit& exit = std::get<ParseExit>(result);
        EXPECT_EQ(exit.status, 0);
        EXPECT_EQ(exit.err, "");
        // regex_match has to cover the whole output: name, version, eight lowercase hexadecimal
        // digits in brackets and one line feed. The version is written out with its dots escaped,
        // so the pattern has to change together with the program's version.
        EXPECT_TRUE(std::regex_match(exit.out, std::regex(R"(quotewall 0\.9\.175 \([0-9a-f]{8}\)\n)"))) << exit.out;
    }
}

// The key must vanish from the argument vector in both spellings; the other
// arguments stay readable.
TEST(Options, ApiKeyIsMaskedInTheArgumentVector) {
    // Owns the characters that argv points into, so these strings must not be changed in size or
    // moved while argv is in use. The options that begin like --api-key but go on with "-file" are
    // there to show that a mere prefix match is not enough.
    std::string storage[] = {"quotewall",      "--api-key", "s3cret",           "--url", "u", "--api-key=other",
                             "--api-key-file", "/run/key",  "--api-key-file=/k"};
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    // The call gets the count and the pointers, as main does, and writes through them into
    // `storage`. The vector has no closing null pointer, so the count is what marks the end.
    qw::mask_api_key(static_cast<int>(argv.size()), argv.data());
    EXPECT_STREQ(argv[1], "--api-key");
    // The option's name stays and its value is overwritten at the same length: "s3cret" becomes
    // six x.
    EXPECT_STREQ(argv[2], "xxxxxx");
    EXPECT_STREQ(argv[4], "u");
    // In the joined spelling only the part after the equals sign is masked: the five letters of
    // "other" become five x.
    EXPECT_STREQ(argv[5], "--api-key=xxxxx");
    EXPECT_STREQ(argv[7], "/run/key");  // a path is no secret
    EXPECT_STREQ(argv[8], "--api-key-file=/k");
}

}  // namespace
