// The configuration file, read from real files in a temporary folder through
// the command line's parser: its mistakes with their places, what wins over
// what, and --print-config read back.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app.hpp"
#include "testkit/temp_dir.hpp"

namespace {

using qw::Args;
using qw::ParseExit;
using qw::testkit::TempDir;

// Runs the real parser in-process: the program's name goes in first, as in a real argv, so tests
// list their options alone. The default `env` has no variable set, and with none set there is no
// default configuration path, so a call without `env` sees nothing of the machine's own settings.
// `args` is a copy, so a case's list can be used again after the call.
std::variant<Args, ParseExit> parse(std::vector<std::string> args, const qw::Environment& env = {}) {
    args.insert(args.begin(), "quotewall");
    return qw::parse_args(args, env);
}

// Reads `config` as the configuration file with the command line `args`.
std::variant<Args, ParseExit> with_config(const TempDir& dir, const std::string& config,
                                          std::vector<std::string> args = {}, qw::Environment env = {}) {
    // The pair goes in front of the test's own options, and parse() then puts the program's name
    // before it. Each call writes the same config.toml in `dir`, so a later call replaces the text
    // of an earlier one, while the last text stays there for tests that parse the path again.
    args.insert(args.begin(), {"--config", dir.write("config.toml", config)});
    return parse(args, env);
}

std::string repeated_scans(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "[[scan]]\nname = \"S" + std::to_string(i) + "\"\n";
    return text;
}

// Every mistake: status 2, nothing on standard output, and standard error
// "PATH:LINE:COLUMN: KEY: ..." naming the place and the key.
TEST(Config, MistakesNameTheFileLineColumnAndKey) {
    struct Case {
        std::string config;
        std::string where;  // "LINE:COLUMN: KEY: " after the path
        // An empty text is found in any message, so a case that leaves this empty checks the place
        // and the key but not the wording.
        std::string what;   // in the rest of the message
    };
    const Case cases[] = {
        // Syntax, as toml++ places it.
        {"url = \"wss://x\nmouse = true\n", "1:15: syntax: ", "string"},
        {"mouse = true\nmouse = false\n", "2:9: syntax: ", "cannot redefine existing boolean 'mouse'"},
        {"[[scan]\nname = \"A\"\n", "1:8: syntax: ", ""},
        // Characters toml++ 3.3 mishandles (undefined behaviour in its whitespace
        // test) are never given to it, but its messages and places stay right.
        {"\xef\xb9\xbf", "1:1: syntax: ", ""},
        {"url = \"x\" \xc3\xa9\n", "1:11: syntax: ", ""},
        {"alerts =0[\"ru:\xc6\x98"
         "e\"]\n",
         "1:10: syntax: ", ""},
        {"url = \"\xf3\xb0\x80\x80\"\n", "1:8: syntax: ", "characters of plane 15"},
        // Unknown keys, with the nearest known one.
        {"\nmouze = false\n", "2:1: mouze: ", "unknown key \"mouze\"; did you mean \"mouse\"?"},
        {"maxrows = 5\n", "1:1: maxrows: ", "did you mean \"max_rows\"?"},
        {"zzzzzzzz = 1\n", "1:1: zzzzzzzz: ", "(one of url, protocol, quic_url, max_rows"},
        {"[tab.volumes]\ncolumns = [\"sym\"]\n",
         "1:6: tab.volumes: ", "unknown tab \"volumes\"; did you mean \"volume\"?"},
        {"[tab.volume]\ncolums = [\"sym\"]\n", "2:1: tab.volume.colums: ", "did you mean \"columns\"?"},
        {"[[scan]]\nname = \"A\"\nfliter = \"chg > 1\"\n", "3:1: scan[1].fliter: ", "did you mean \"filter\"?"},
        {"[theme]\nupp = \"red\"\n", "2:1: theme.upp: ", "did you mean \"up\"?"},
        // Types and ranges.
        {"max_rows = \"50\"\n", "1:12: max_rows: ", "expected an integer, not a string"},
        {"max_rows = -1\n", "1:12: max_rows: ", "expected 0 or more, not -1"},
        {"max_fps = 0\n", "1:11: max_fps: ", "expected from 1 to 240, not 0"},
        {"max_fps = 241\n", "1:11: max_fps: ", "expected from 1 to 240, not 241"},
        {"max_fps = 2.5\n", "1:11: max_fps: ", "expected an integer, not a floating-point number"},
        {"mouse = \"no\"\n", "1:9: mouse: ", "expected true or false, not a string"},
        {"cursor = 1\n", "1:10: cursor: ", "expected true or false, not an integer"},
        {"open_command = []\n", "1:16: open_command: ", "at least one value"},
        {"open_command = [\"\"]\n", "1:17: open_command: ", "expected a command's name, not an empty text"},
        {"open_command = \"xdg-open\"\n", "1:16: open_command: ", "expected an array of \"ARG\" texts, not a string"},
        {"url = 5\n", "1:7: url: ", "expected a string, not an integer"},
        {"protocol = \"tcp\"\n", "1:12: protocol: ", "expected \"ws\" or \"quic\""},
        {"colors = \"24bit\"\n", "1:10: colors: ", "expected auto, truecolor, 256, 16 or none"},
        {"theme = \"Dark\"\n", "1:9: theme: ", "expected dark, light, colorblind or red-up"},
        {"theme = 1\n", "1:9: theme: ", "expected a theme's name or a [theme] table, not an integer"},
        {"[theme]\nbase = \"sepia\"\n", "2:8: theme.base: ", "expected dark, light"},
        {"[theme]\nup = \"chartreuse\"\n", "2:6: theme.up: ", "not a colour"},
        {"[theme]\nstripe = \"#12345\"\n", "2:10: theme.stripe: ", "six hex digits"},
        {"[theme.header]\nfg = 3\n", "2:6: theme.header.fg: ", "expected a string, not an integer"},
        {"[theme.header]\nitalic = true\n", "2:1: theme.header.italic: ", "unknown key"},
        {"[theme]\nheader = \"red\"\n", "2:10: theme.header: ", "expected a table of fg, bg, bold and underline"},
        {"alerts = \"hod\"\n", "1:10: alerts: ", "expected an array"},
        {"alerts = [\"hod\", \"hdo:2\"]\n", "1:18: alerts: ", "unknown tab \"hdo\""},
        {"alerts = [\"hod:0\"]\n", "1:11: alerts: ", "the count after the colon must be 1 or more"},
        {"api_key_file = \"\"\n", "1:16: api_key_file: ", "expected a file's path"},
        // What the file may not hold.
        {"api_key = \"SECRET-KEY\"\n", "1:1: api_key: ", "api_key_file = \"...\") or set KESTRUNE_API_KEY"},
        {"record = \"day.jsonl\"\n", "1:1: record: ", "on the command line only (--record FILE)"},
        // Scans.
        {"scan = 3\n", "1:8: scan: ", "expected [[scan]] tables, not an integer"},
        {"[scan]\nname = \"A\"\n", "1:1: scan: ", "expected [[scan]] tables, not a table"},
        {"[[scan]]\nfilter = \"chg > 1\"\n", "1:1: scan[1]: ", "a scan needs a name"},
        {"[[scan]]\nname = 7\n", "2:8: scan[1].name: ", "expected a string, not an integer"},
        {"[[scan]]\nname = \"\"\n", "2:8: scan[1].name: ", "not empty"},
        {"[[scan]]\nname = \"Hod\"\n", "2:8: scan[1].name: ", "\"Hod\" is the name of a built-in tab"},
        {"[[scan]]\nname = \"vol/min\"\n", "2:8: scan[1].name: ", "built-in tab"},
        {"[[scan]]\nname = \"AH\"\n", "2:8: scan[1].name: ", "built-in tab"},
        {"[[scan]]\nname = \"a:b\"\n", "2:8: scan[1].name: ", "no colon"},
        {"[[scan]]\nname = \"a\\tb\"\n", "2:8: scan[1].name: ", "no control characters"},
        {"[[scan]]\nname = \"Runners\"\n[[scan]]\nname = \"RUNNERS\"\n",
         "4:8: scan[2].name: ", "a scan named \"Runners\" comes before"},
        {repeated_scans(33), "65:1: scan[33]: ", "more than 32 scans"},
        {"[[scan]]\nname = \"A\"\nsort = \"chg sideways\"\n", "3:8: scan[1].sort: ", ""},
        {"[[scan]]\nname = \"A\"\ncolumns = \"sym\"\n", "3:11: scan[1].columns: ", "expected an array of field keys"},
        {"[[scan]]\nname = \"A\"\ncolumns = []\n", "3:11: scan[1].columns: ", "at least one column"},
        {"[[scan]]\nname = \"A\"\ncolumns = [\"sym\", \"flaot\"]\n",
         "3:19: scan[1].columns: ", "unknown column \"flaot\"; did you mean \"float\"?"},
        {"[[scan]]\nname = \"A\"\ncolumns = [\"sym\", \"chg\", \"sym\"]\n",
         "3:26: scan[1].columns: ", "\"sym\" is listed twice"},
        {"[tab.\"vol/min\"]\ncolumns = [\"sym\"]\n[tab.vpm]\ncolumns = [\"vpm\"]\n",
         "3:6: tab.vpm: ", "the same tab as tab.vol/min"},
        {"[tab.all]\ncolumns = [1]\n", "2:12: tab.all.columns: ", "expected a string, not an integer"},
        {"alerts = [\"Runnerz:3\"]\n[[scan]]\nname = \"Runners\"\n", "1:11: alerts: ",
         "unknown tab \"runnerz\" (one of volume, gainers, losers, gaps, active, hod, vol/min, all, runners)"},
    };
    // One folder serves all the cases, one after another, so the path in front of each message
    // stays the same while config.toml changes.
    const TempDir dir;
    for (const Case& c : cases) {
        auto result = with_config(dir, c.config);
        // Fatal, because std::get below throws if the parser accepted the text; the streamed
        // config shows which case it was.
        ASSERT_TRUE(std::holds_alternative<ParseExit>(result)) << c.config;
        const ParseExit& exit = std::get<ParseExit>(result);
        EXPECT_EQ(exit.status, 2) << c.config;
        EXPECT_EQ(exit.out, "") << c.config;
        const std::string prefix = dir.path() + "/config.toml:" + c.where;
        // Compared from the very start of the message, so nothing may come before the path. A
        // message shorter than the prefix is no problem: substr cuts the length to what is there
        // and the comparison fails with both texts shown.
        EXPECT_EQ(exit.err.substr(0, prefix.size()), prefix) << c.config << "\n" << exit.err;
        EXPECT_NE(exit.err.find(c.what), std::string::npos) << c.config << "\n" << exit.err;
        EXPECT_TRUE(exit.err.ends_with("\n")) << exit.err;
        // Matters for the case that writes api_key in the file: the message must name the key
        // without repeating its value. It is checked for every case since it costs nothing.
        EXPECT_EQ(exit.err.find("SECRET"), std::string::npos) << exit.err;
    }
}

// A bad expression is placed at the character at fault inside it: the
// parser's "at character N" (in characters, as the file's columns are)
// counted from the opening quote, escapes and literal strings followed.
TEST(Config, BadFilterIsPlacedInsideTheExpression) {
    struct Case {
        std::string line;   // the filter's line; the fault is at the first "@@" (removed)
        std::string where;  // in the message
    };
    const Case cases[] = {
        {"filter = \"chg > 10 and @@bogus > 1\"", "bogus"},
        {"filter = 'name ~ \"a\" and @@bogus > 1'", "bogus"},
        {"filter = \"name ~ \\\"a\\\" and @@bogus > 1\"", "bogus"},
        {"filter = \"name ~ \\\"\\u00e9\\\" and @@bogus > 1\"", "bogus"},
        {"  filter   =   \"float < 20M and rvol >@@>= 5\"", ""},
        {"filter = \"sector ~ \\\"Ünïcödé\\\" and @@bogus > 1\"", "bogus"},
    };
    const TempDir dir;
    for (const Case& c : cases) {
        // A byte offset. Once the two marker characters are erased, the same offset points at the
        // character at fault. For the first case it is 23: ten characters up to and including the
        // opening quote, then the 13 of `chg > 10 and `.
        const std::size_t fault = c.line.find("@@");
        std::string line = c.line;
        line.erase(fault, 2);
        auto result = with_config(dir, "[[scan]]\nname = \"A\"\n" + line + "\n");
        ASSERT_TRUE(std::holds_alternative<ParseExit>(result)) << line;
        const std::string& err = std::get<ParseExit>(result).err;
        // Columns in code points.
        std::size_t column = 1;
        // Adds one for each byte that does not have the form 10xxxxxx, which in UTF-8 marks the
        // continuation of a character. Plain ASCII gives offset plus one, so 23 becomes column 24.
        // In the last case four letters take two bytes each, so the column is four less than a
        // count of bytes would give.
        for (std::size_t i = 0; i < fault; ++i) column += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
        const std::string prefix =
            dir.path() + "/config.toml:3:" + std::to_string(column) + ": scan[1].filter: at character ";
        // The prefix ends before the number that follows "at character ", so the column in the
        // file is checked here and the parser's own count is not.
        EXPECT_EQ(err.substr(0, prefix.size()), prefix) << line << "\n" << err;
    }
}

TEST(Config, WhereTheFileIsLookedFor) {
    using Env = qw::Environment;
    // A variable that is not set, which is a different input from one set to an empty text; both
    // are tried below.
    const std::optional<std::string> unset;
#ifdef _WIN32
    // %APPDATA% alone names the folder on Windows.
    EXPECT_EQ(qw::default_config_path(Env{.appdata = "C:\\Users\\u\\AppData\\Roaming"}),
              "C:\\Users\\u\\AppData\\Roaming\\quotewall\\config.toml");
    EXPECT_EQ(qw::default_config_path(Env{.appdata = ""}), std::nullopt);
    // The two variables used on other systems give no path here, even when both are set.
    EXPECT_EQ(qw::default_config_path(Env{.config_home = "/x/conf", .home = "/home/u"}), std::nullopt);
#else
    // Both variables are set, so this shows the order between them: an absolute configuration
    // folder is taken before the home folder.
    EXPECT_EQ(qw::default_config_path(Env{.config_home = "/x/conf", .home = "/home/u"}),
              "/x/conf/quotewall/config.toml");
    EXPECT_EQ(qw::default_config_path(Env{.config_home = unset, .home = "/home/u"}),
              "/home/u/.config/quotewall/config.toml");
    // A relative or empty XDG_CONFIG_HOME is ignored, as the XDG rules say.
    EXPECT_EQ(qw::default_config_path(Env{.config_home = "rel", .home = "/home/u"}),
              "/home/u/.config/quotewall/config.toml");
    EXPECT_EQ(qw::default_config_path(Env{.config_home = "", .home = "/home/u"}),
              "/home/u/.config/quotewall/config.toml");
#endif
    // With no variable to build on there is no path at all, not a relative one. The tests that
    // call parse() without an environment depend on this.
    EXPECT_EQ(qw::default_config_path(Env{}), std::nullopt);

    // The folder the system's variable names is "xdg"; on Linux, HOME is "home".
    const TempDir dir;
    // Only names so far: neither folder exists until a file is written into it below. The steps
    // that follow add files one at a time, and their order matters, since each result depends on
    // which files are there by then.
    const std::string xdg = dir.path() + "/xdg";
    const std::string home = dir.path() + "/home";
#ifdef _WIN32
    const Env in_xdg{.appdata = xdg};
#else
    // Sets `home` as well, so that a parser that fell back to the home folder when the first file
    // is missing would be caught below.
    const Env in_xdg{.config_home = xdg, .home = home};
    const Env in_home{.config_home = unset, .home = home};
#endif

    // Missing default files are no error.
    auto nothing = parse({}, in_xdg);
    ASSERT_TRUE(std::holds_alternative<Args>(nothing));
    // Compares the whole of Args, so a missing file must leave every compared setting at its
    // default and not just the row limit.
    EXPECT_EQ(std::get<Args>(nothing), Args{});

#ifndef _WIN32
    // Written before the next two parses on purpose: the first must find 11 here, and the second,
    // with the other variable set and no file there yet, must still give the default.
    dir.write("home/.config/quotewall/config.toml", "max_rows = 11\n");
    auto from_home = parse({}, in_home);
    ASSERT_TRUE(std::holds_alternative<Args>(from_home));
    EXPECT_EQ(std::get<Args>(from_home).max_rows, 11u);
    // XDG_CONFIG_HOME set: ~/.config is not looked at.
    auto xdg_missing = parse({}, in_xdg);
    ASSERT_TRUE(std::holds_alternative<Args>(xdg_missing));
    EXPECT_EQ(std::get<Args>(xdg_missing).max_rows, qw::DEFAULT_MAX_ROWS);
#endif

    dir.write("xdg/quotewall/config.toml", "max_rows = 12\n");
    // Asked of the program and not joined here, because on Windows the last part of the path is
    // joined with backslashes while `xdg` has a slash. The dereference is fine because in_xdg
    // names an absolute folder.
    const std::string xdg_file = *qw::default_config_path(in_xdg);  // as the messages name it
    auto from_xdg = parse({}, in_xdg);
    ASSERT_TRUE(std::holds_alternative<Args>(from_xdg));
    EXPECT_EQ(std::get<Args>(from_xdg).max_rows, 12u);

    // The default file with 12 is in place by now, so getting the built-in default back shows that
    // the option keeps it from being read.
    auto none = parse({"--no-config"}, in_xdg);
    ASSERT_TRUE(std::holds_alternative<Args>(none));
    EXPECT_EQ(std::get<Args>(none).max_rows, qw::DEFAULT_MAX_ROWS);

    const std::string other = dir.write("other.toml", "max_rows = 13\n");
    auto named = parse({"--config", other}, in_xdg);
    ASSERT_TRUE(std::holds_alternative<Args>(named));
    // 13 and not 12: a named file takes the place of the default one.
    EXPECT_EQ(std::get<Args>(named).max_rows, 13u);

    // A default file with a mistake is an error like any other.
    dir.write("xdg/quotewall/config.toml", "max_rows = \"12\"\n");
    auto broken = parse({}, in_xdg);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(broken));
    // rfind with position 0 can match at the start of the text only, so this is a test for a
    // prefix. The value's opening quote is the 12th character of the line, after the eleven of
    // `max_rows = `.
    EXPECT_EQ(std::get<ParseExit>(broken).err.rfind(xdg_file + ":1:12: max_rows: ", 0), 0u)
        << std::get<ParseExit>(broken).err;

    // A named file must exist and be of a sensible size; --config and --no-config do not go together.
    const std::string huge = dir.write("huge.toml", "# " + std::string(1 << 20, 'x') + "\n");
    struct Bad {
        std::vector<std::string> args;
        std::string message;
    };
    // The large file is a single comment of 2 + 1048576 + 1 bytes, three over the limit and valid
    // TOML otherwise, so its size is the one reason to refuse it. `other` is a good file as well,
    // which leaves the pair of options as the fault in the fourth case. The last case gives the
    // option without its value.
    const Bad bad[] = {
        {{"--config", dir.path() + "/missing.toml"}, "cannot read " + dir.path() + "/missing.toml: No such file"},
        {{"--config", dir.path()}, "cannot read " + dir.path() + ": it is a folder"},
        {{"--config", huge}, "cannot read " + huge + ": it is larger than 1 MiB"},
        {{"--config", other, "--no-config"}, "--no-config"},
        {{"--config"}, "--config"},
    };
    for (const Bad& b : bad) {
        // The default file still holds the mistake written above and would end with status 2 as
        // well, so the message checked below is what shows that the fault came from the arguments.
        auto result = parse(b.args, in_xdg);
        ASSERT_TRUE(std::holds_alternative<ParseExit>(result)) << b.args.front();
        EXPECT_EQ(std::get<ParseExit>(result).status, 2);
        EXPECT_NE(std::get<ParseExit>(result).err.find(b.message), std::string::npos)
            << std::get<ParseExit>(result).err;
    }
}

// The command line, then the environment, then the file, then the defaults.
TEST(Config, WhatWinsOverWhat) {
    const TempDir dir;
    // Key files end with a newline here, as an editor would leave them, while the cases expect the
    // key without it. This one lies in a subfolder so that a path relative to the configuration
    // file can be told from one relative to the working folder.
    dir.write("keys/config-key", "KEY-FROM-CONFIG\n");
    const std::string cli_key_file = dir.write("cli-key", "KEY-FROM-CLI-FILE\n");
    using term::ColorDepth;
    const std::optional<std::string> unset;
    struct Case {
        const char* what;
        std::string config;
        std::vector<std::string> args;
        qw::Environment env;
        Args expected_change;  // compared field by field below through `check`
        // A plain function pointer, so the lambdas in the table cannot capture: what a case
        // expects has to be written inside its own lambda.
        bool (*check)(const Args& got);
    };
    // The environment's values are given by position: the API key, then NO_COLOR, then TERM. The
    // case with --max-rows 50 over a file's 7 shows that the parser must know whether an option
    // was given, as its value alone looks like the default. The key file keys/missing is accepted
    // when the environment has a key, since it is then not needed. In the last case a backslash at
    // the line's end drops the newline and the spaces after it, but the space before it stays.
    const Case cases[] = {
        {"file over default",
         "url = \"wss://file\"\nmax_rows = 7\nmax_fps = 30\nprotocol = \"quic\"\n",
         {},
         {},
         {},
         [](const Args& a) {
             return a.url == "wss://file" && a.max_rows == 7 && a.max_fps == 30 && a.protocol == "quic";
         }},
        {"command line over file",
         "url = \"wss://file\"\nmax_rows = 7\nmax_fps = 30\nquic_url = \"quic://f:1\"\n",
         {"--url", "wss://cli", "--max-rows", "3", "--max-fps", "5", "--quic-url", "quic://c:2"},
         {},
         {},
         [](const Args& a) {
             return a.url == "wss://cli" && a.max_rows == 3 && a.max_fps == 5 && a.quic_url == "quic://c:2";
         }},
        {"an option at its default still wins",
         "max_rows = 7\n",
         {"--max-rows", "50"},
         {},
         {},
         [](const Args& a) { return a.max_rows == 50; }},
        {"mouse off in the file", "mouse = false\n", {}, {}, {}, [](const Args& a) { return !a.mouse; }},
        {"--no-mouse over the file", "mouse = true\n", {"--no-mouse"}, {}, {}, [](const Args& a) { return !a.mouse; }},
        {"the cursor on from the file", "cursor = true\n", {}, {}, {}, [](const Args& a) { return a.cursor; }},
        {"file's colours over NO_COLOR",
         "colors = \"256\"\n",
         {},
         qw::Environment{unset, "1"},
         {},
         [](const Args& a) { return a.colors == ColorDepth::Indexed256; }},
        {"file's colours over TERM",
         "colors = \"16\"\n",
         {},
         qw::Environment{unset, unset, "xterm-direct"},
         {},
         [](const Args& a) { return a.colors == ColorDepth::Palette16; }},
        {"file's auto asks NO_COLOR",
         "colors = \"auto\"\n",
         {},
         qw::Environment{unset, "1"},
         {},
         [](const Args& a) { return a.colors == ColorDepth::None; }},
        {"--colors auto over the file",
         "colors = \"256\"\n",
         {"--colors", "auto"},
         qw::Environment{unset, "1"},
         {},
         [](const Args& a) { return a.colors == ColorDepth::None; }},
        {"theme by name",
         "theme = \"light\"\n",
         {},
         {},
         {},
         [](const Args& a) { return a.theme == qw::ui::LIGHT_THEME; }},
        {"--theme over the file's table",
         "[theme]\nup = \"blue\"\n",
         {"--theme", "dark"},
         {},
         {},
         [](const Args& a) { return a.theme == qw::ui::DARK_THEME; }},
        {"slots over their base",
         "[theme]\nbase = \"light\"\nup = \"#010203\"\n[theme.header]\nfg = \"red\"\nbold = true\n",
         {},
         {},
         {},
         [](const Args& a) {
             // Starts from a full copy of the base, so a slot the file does not mention must keep
             // the light theme's value. #010203 becomes rgb(1, 2, 3), and the header is expected
             // as exactly red, with no background, and bold.
             qw::ui::Theme want = qw::ui::LIGHT_THEME;
             want.up = term::Color::rgb(1, 2, 3);
             want.header = term::Style{term::colors::Red, std::nullopt, term::Bold};
             return a.theme == want;
         }},
        {"alerts from the file",
         "alerts = [\"gainers:3\", \"HOD\"]\n",
         {},
         {},
         {},
         [](const Args& a) {
             // A rule is a tab's number and a count. Tabs count from 0 in the order volume,
             // gainers, losers, gaps, active, hod, vol/min, all, so gainers:3 is {1, 3}. HOD is
             // found whatever its case and, with no count given, gets 5.
             return a.alerts == std::vector<qw::alerts::AlertRule>{{1, 3}, {5, 5}};
         }},
        {"--alert replaces the file's",
         "alerts = [\"gainers:3\"]\n",
         {"--alert", "all:2"},
         {},
         {},
         [](const Args& a) {
             // One rule, not two: the file's list is dropped as a whole and not added to.
             return a.alerts == std::vector<qw::alerts::AlertRule>{{7, 2}};
         }},
        {"the file's key file, from its folder",
         "api_key_file = \"keys/config-key\"\n",
         {},
         {},
         {},
         [](const Args& a) { return a.api_key == "KEY-FROM-CONFIG"; }},
        {"KESTRUNE_API_KEY over the file's key file",
         "api_key_file = \"keys/missing\"\n",
         {},
         qw::Environment{"KEY-FROM-ENV"},
         {},
         [](const Args& a) { return a.api_key == "KEY-FROM-ENV"; }},
        {"--api-key-file over the file's",
         "api_key_file = \"keys/config-key\"\n",
         {"--api-key-file", cli_key_file},
         qw::Environment{"KEY-FROM-ENV"},
         {},
         [](const Args& a) { return a.api_key == "KEY-FROM-CLI-FILE"; }},
        {"--api-key over all",
         "api_key_file = \"keys/config-key\"\n",
         {"--api-key", "K"},
         {},
         {},
         [](const Args& a) { return a.api_key == "K"; }},
        {"an empty file is the defaults", "", {}, {}, {}, [](const Args& a) { return a == Args{}; }},
        {"comments only", "# nothing yet\n\n", {}, {}, {}, [](const Args& a) { return a == Args{}; }},
        {"any text in strings",
         "url = \"\"\"wss://\xc3\xa9 \\\n  \xe3\x80\x81\xef\xb9\xbf\"\"\"\n",
         {},
         {},
         {},
         [](const Args& a) { return a.url == "wss://\xc3\xa9 \xe3\x80\x81\xef\xb9\xbf"; }},
    };
    for (const Case& c : cases) {
        auto result = with_config(dir, c.config, c.args, c.env);
        // The text after << is evaluated only when the assertion fails, and that is when the
        // variant holds a ParseExit. With a good result the same std::get would throw.
        ASSERT_TRUE(std::holds_alternative<Args>(result)) << c.what << ": " << std::get<ParseExit>(result).err;
        EXPECT_TRUE(c.check(std::get<Args>(result))) << c.what;
    }

    // The file's key file, unreadable and needed: an error naming the file, never its text.
    auto missing = with_config(dir, "api_key_file = \"keys/missing\"\n");
    // The same setting passes in the table above when the environment supplies a key; here nothing
    // stands before it, so the file has to be read.
    ASSERT_TRUE(std::holds_alternative<ParseExit>(missing));
    EXPECT_EQ(std::get<ParseExit>(missing).status, 2);
    // Joined to the file's folder by the system's own separator.
    const std::string missing_path = (std::filesystem::path(dir.path()) / "keys/missing").string();
    EXPECT_NE(std::get<ParseExit>(missing).err.find("api_key_file: cannot read " + missing_path), std::string::npos)
        << std::get<ParseExit>(missing).err;
}

// A mistake anywhere leaves nothing applied: the whole run stops before the
// terminal, with no settings half taken.
TEST(Config, NothingHalfApplied) {
    const TempDir dir;
    // The two good settings come first and the bad one last, so they have been passed by the time
    // the fault is met. The result is either Args or ParseExit, so a caller has no way to get at
    // the values read before the mistake.
    auto result = with_config(dir, "max_rows = 9\nurl = \"wss://x\"\nmax_fps = 0\n");
    ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
    EXPECT_EQ(std::get<ParseExit>(result).status, 2);
    EXPECT_EQ(std::get<ParseExit>(result).out, "");
}

// Scans, their alerts and the built-in tabs' columns.
TEST(Config, ScansAndColumns) {
    const TempDir dir;
    // The file's alerts name a scan that is defined further down, and the command line names both
    // scans in another case, so alert names can be resolved only once all the scans are known. The
    // raw string starts right after its parenthesis, with no blank first line.
    auto result = with_config(dir, R"(alerts = ["runners:3", "Losers"]

[[scan]]
name    = "Runners"
filter  = "float < 20M and rvol >= 5 and chg >= 10"
sort    = "chg desc"
columns = ["sym", "name", "last", "chg", "rvol", "float", "vol", "sector"]

[[scan]]
name = "Banks"
filter = 'sector ~ "bank"'

[tab.volume]
columns = ["sym", "last", "mcap"]

[tab.vpm]
columns = ["sym", "vpm"]
)",
                              {"--alert", "BANKS:2", "--alert", "runners"});
    ASSERT_TRUE(std::holds_alternative<Args>(result)) << std::get<ParseExit>(result).err;
    // A reference into `result`, which has to outlive it.
    const Args& args = std::get<Args>(result);
    using qw::FieldId;
    // Fatal, because the lines below index the scans.
    ASSERT_EQ(args.tabs.scans.size(), 2u);
    const qw::ScanSpec& runners = args.tabs.scans[0];
    EXPECT_EQ(runners.name, "Runners");
    EXPECT_EQ(runners.filter.source, "float < 20M and rvol >= 5 and chg >= 10");
    // The source text is kept as written, and this checks that the filter was also turned into
    // steps and not just stored.
    EXPECT_TRUE(runners.filter.steps != nullptr);
    // The true stands for "desc".
    EXPECT_EQ(runners.sort, (qw::SortChoice{FieldId::Chg, true}));
    EXPECT_EQ(runners.columns,
              (std::vector<FieldId>{FieldId::Sym, FieldId::Name, FieldId::Last, FieldId::Chg, FieldId::Rvol,
                                    FieldId::Float, FieldId::Vol, FieldId::Sector}));
    EXPECT_EQ(args.tabs.scans[1].name, "Banks");
    EXPECT_EQ(args.tabs.scans[1].filter.source, "sector ~ \"bank\"");
    // A scan that lists no columns is left empty here. A file cannot write an empty list itself,
    // as that is a mistake, so empty can mean that none were chosen.
    EXPECT_TRUE(args.tabs.scans[1].columns.empty());
    EXPECT_EQ(args.tabs.tab_columns[0], (std::vector<FieldId>{FieldId::Sym, FieldId::Last, FieldId::Mcap}));
    // Index 6 is vol/min, reached here through its other name, vpm.
    EXPECT_EQ(args.tabs.tab_columns[6], (std::vector<FieldId>{FieldId::Sym, FieldId::Vpm}));
    // The other six built-in tabs stay empty, so setting columns for one tab leaves the rest
    // alone.
    for (std::size_t tab : {1, 2, 3, 4, 5, 7}) EXPECT_TRUE(args.tabs.tab_columns[tab].empty()) << tab;
    // The command line's alerts replace the file's; a scan is tab 9 + its place.
    const qw::alerts::AlertRule banks_2{10, 2, "Banks", qw::SortChoice{}};
    const qw::alerts::AlertRule runners_5{9, 5, "Runners", qw::SortChoice{FieldId::Chg, true}};
    // Order counts: the rules come as the command line gave them, Banks before Runners, though the
    // scans stand the other way round in the file. Runners had no count, so it gets 5, and each
    // rule carries its scan's name and sort.
    EXPECT_EQ(args.alerts, (std::vector<qw::alerts::AlertRule>{banks_2, runners_5}));

    // Without the command line's, the file's own.
    auto file_alerts = parse({"--config", dir.path() + "/config.toml"});
    ASSERT_TRUE(std::holds_alternative<Args>(file_alerts));
    const qw::alerts::AlertRule runners_3{9, 3, "Runners", qw::SortChoice{qw::FieldId::Chg, true}};
    // The rule for a scan carries the name and sort; the one for the built-in Losers is just its
    // number and the count of 5.
    EXPECT_EQ(std::get<Args>(file_alerts).alerts, (std::vector<qw::alerts::AlertRule>{runners_3, {2, 5}}));

    // A scan's name on the command line without the scan.
    auto unknown = parse({"--no-config", "--alert", "runners:3"});
    ASSERT_TRUE(std::holds_alternative<ParseExit>(unknown));
    // The value is quoted as typed, while the tab's name is given without its count. With no file
    // involved, the message starts from the option and not from a place in a file.
    EXPECT_NE(std::get<ParseExit>(unknown).err.find("--alert: invalid value 'runners:3': unknown tab \"runners\""),
              std::string::npos)
        << std::get<ParseExit>(unknown).err;
}

// --print-config writes the settings in effect; read back, they are the same
// settings, and printed again, the same text. The key is never in it.
TEST(Config, PrintedSettingsReadBackTheSame) {
    const TempDir dir;
    dir.write("key", "SECRET-KEY\n");
    struct Case {
        const char* what;
        std::string config;
        std::vector<std::string> args;
    };
    // The second case has quotes inside strings, text outside ASCII, a tab name that needs quoting
    // and a filter with both, all of which must survive being written out and parsed again. The
    // third gives a row limit of 2^64 - 1, which a TOML integer cannot hold.
    const Case cases[] = {
        {"defaults", "", {}},
        {"everything in the file",
         R"(# Société générale, 東京: comments and strings hold any text
url = "wss://example.test/ws?a=\"b\""
protocol = "quic"
quic_url = "quic://example.test:4433"
max_rows = 120
mouse = false
alerts = ["hod:2", "Runners:4", "vol/min"]
colors = "256"
max_fps = 24
api_key_file = "key"

[theme]
base = "colorblind"
up = "#00ff7f"
dim = "244"
stripe = "default"
[theme.symbol]
fg = "lightcyan"
bg = "#101010"
underline = true

[tab.gainers]
columns = ["sym", "chg", "float", "mcap", "tc"]
[tab."vol/min"]
columns = ["vpm", "sym"]

[[scan]]
name    = "Runners"
filter  = "float < 20M and rvol >= 5 and chg >= 10"
sort    = "chg desc"
columns = ["sym", "name", "last", "chg", "rvol", "float", "vol", "sector"]

[[scan]]
name = "Ünïcode banks"
filter = 'name ~ "bänk" or (sector == "Financial Services" and not mcap < 1B)'
sort = "sym"
)",
         {}},
        {"options on top of a file",
         "theme = \"light\"\n[[scan]]\nname = \"A\"\n",
         {"--max-rows", "18446744073709551615", "--colors", "none", "--no-mouse", "--alert", "a:9", "--theme", "red-up",
          "--api-key-file", dir.path() + "/key"}},
    };
    for (const Case& c : cases) {
        auto first = with_config(dir, c.config, c.args);
        ASSERT_TRUE(std::holds_alternative<Args>(first)) << c.what << ": " << std::get<ParseExit>(first).err;
        // The same options with one more, so what is printed should describe the settings that
        // `first` holds.
        std::vector<std::string> print_args = c.args;
        print_args.push_back("--print-config");
        auto printed = with_config(dir, c.config, print_args);
        // Printing ends the run too, so it comes back as a ParseExit, told from a mistake by
        // status 0 and an empty standard error.
        ASSERT_TRUE(std::holds_alternative<ParseExit>(printed)) << c.what;
        const ParseExit& exit = std::get<ParseExit>(printed);
        EXPECT_EQ(exit.status, 0) << c.what << ": " << exit.err;
        EXPECT_EQ(exit.err, "") << c.what;
        EXPECT_EQ(exit.out.find("SECRET"), std::string::npos) << exit.out;

        // Written into the same folder as config.toml, so a relative path in the printed text
        // would still lead to the same key file.
        const std::string copy = dir.write("printed.toml", exit.out);
        auto again = parse({"--config", copy});
        // None of the case's options are passed this time, so whatever they changed has to come
        // from the printed text alone.
        ASSERT_TRUE(std::holds_alternative<Args>(again)) << c.what << ": " << std::get<ParseExit>(again).err << "\n"
                                                         << exit.out;
        Args want = std::get<Args>(first);
        // A TOML integer ends at 2^63 - 1: as many rows as no limit.
        want.max_rows = std::min<std::uint64_t>(want.max_rows, INT64_MAX);
        EXPECT_EQ(std::get<Args>(again), want) << c.what << "\n" << exit.out;
        // Printing what was read back must give the same text byte for byte, so a value whose form
        // changed a little on each round would fail here even if the settings compared equal.
        auto reprinted = parse({"--config", copy, "--print-config"});
        ASSERT_TRUE(std::holds_alternative<ParseExit>(reprinted));
        EXPECT_EQ(std::get<ParseExit>(reprinted).out, exit.out) << c.what;
    }
}

}  // namespace
