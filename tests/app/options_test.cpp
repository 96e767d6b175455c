#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app.hpp"

namespace {

using qw::Args;
using qw::ParseExit;

std::variant<Args, ParseExit> parse(std::vector<std::string> args) {
    args.insert(args.begin(), "quotewall");
    return qw::parse_args(args);
}

Args defaults_with(auto change) {
    Args args;
    change(args);
    return args;
}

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
        {{"--protocol=quic", "--quic-url", "quic://127.0.0.1:1", "--api-key", "k", "--url", "u", "--max-rows", "3"},
         Args{"u", 3, "quic", "quic://127.0.0.1:1", "k"}},
    };
    for (const AcceptedCase& c : cases) {
        auto result = parse(c.args);
        const std::string shown = ::testing::PrintToString(c.args);
        ASSERT_TRUE(std::holds_alternative<Args>(result)) << shown << ": " << std::get<ParseExit>(result).err;
        EXPECT_EQ(std::get<Args>(result), c.expected) << shown;
    }
}

struct RejectedCase {
    std::vector<std::string> args;
    std::string message;  // expected somewhere in the error text
};

TEST(Options, UsageErrorsGoToStandardErrorWithStatus2) {
    const RejectedCase cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"extra"}, "extra"},
        {{"--url", "a", "--url", "b"}, "--url"},
        {{"--api-key=a", "--api-key", "b"}, "--api-key"},
        {{"--url"}, "--url"},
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
    };
    for (const RejectedCase& c : cases) {
        auto result = parse(c.args);
        const std::string shown = ::testing::PrintToString(c.args);
        ASSERT_TRUE(std::holds_alternative<ParseExit>(result)) << shown;
        const ParseExit& exit = std::get<ParseExit>(result);
        EXPECT_EQ(exit.status, 2) << shown;
        EXPECT_EQ(exit.out, "") << shown;
        EXPECT_NE(exit.err.find(c.message), std::string::npos) << shown << ": " << exit.err;
        EXPECT_NE(exit.err.find("--help"), std::string::npos) << shown << ": " << exit.err;
    }
}

TEST(Options, HelpListsTheOptionsOnStandardOutput) {
    for (const char* flag : {"-h", "--help"}) {
        auto result = parse({flag});
        ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
        const ParseExit& exit = std::get<ParseExit>(result);
        EXPECT_EQ(exit.status, 0);
        EXPECT_EQ(exit.err, "");
        for (const char* text :
             {"Terminal UI for Kestrune market scanner", "Usage: quotewall",
              "--url URL=wss://api.kestrune.com/api/ws/scanner", "WebSocket URL (kestrune-api or direct tickrelay)",
              "--max-rows MAX_ROWS=50", "--protocol PROTOCOL=ws", R"(Transport protocol: "ws" or "quic")",
              "--quic-url QUIC_URL=quic://api.kestrune.com:4433", "QUIC endpoint URL", "--api-key API_KEY ",
              "API key for kestrune-api authentication"}) {
            EXPECT_NE(exit.out.find(text), std::string::npos) << text << " missing in\n" << exit.out;
        }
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
        EXPECT_TRUE(std::regex_match(exit.out, std::regex(R"(quotewall 0\.9\.175 \([0-9a-f]{8}\)\n)"))) << exit.out;
    }
}

// The key must vanish from the argument vector in both spellings; the other
// arguments stay readable.
TEST(Options, ApiKeyIsMaskedInTheArgumentVector) {
    std::string storage[] = {"quotewall", "--api-key", "s3cret", "--url", "u", "--api-key=other"};
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    qw::mask_api_key(static_cast<int>(argv.size()), argv.data());
    EXPECT_STREQ(argv[1], "--api-key");
    EXPECT_STREQ(argv[2], "xxxxxx");
    EXPECT_STREQ(argv[4], "u");
    EXPECT_STREQ(argv[5], "--api-key=xxxxx");
}

TEST(Protocol, OnlyExactlyQuicSelectsQuic) {
    EXPECT_TRUE(qw::uses_quic("quic"));
    for (const char* other : {"ws", "QUIC", "quic ", "", "tcp"}) EXPECT_FALSE(qw::uses_quic(other)) << other;
}

TEST(PageSize, FollowsTheWindowHeight) {
    EXPECT_EQ(qw::page_size_for(12), 1);
    EXPECT_EQ(qw::page_size_for(11), 0);
    EXPECT_EQ(qw::page_size_for(0), 0);
    EXPECT_EQ(qw::page_size_for(50), 39);
    EXPECT_EQ(qw::page_size_for(std::nullopt), 20);
}

}  // namespace
