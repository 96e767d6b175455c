// Taking WebSocket URLs apart, and adding the API key to the feed URL.
#include <gtest/gtest.h>

#include "dns_name.hpp"
#include "feed.hpp"

namespace qw {
namespace {

// Tables of inputs and expected results drive these tests, so a new case is one more row.
// parse_ws_url is checked for the parts it yields and the input it refuses, is_dns_name for the
// names it accepts, and ws_feed_url for how it joins a key to a URL. The tests share no state.
struct UrlCase {
    const char* url;
    // Filled by position, so reordering the fields of WsUrl would break the rows.
    WsUrl expected;
};

TEST(WsUrl, SplitsValidUrls) {
    // A missing or empty port becomes 80 for ws and 443 for wss. The fragment and user part are
    // dropped, and a query without a path gets a leading slash.
    const UrlCase cases[] = {
        {"ws://example.com", {false, "example.com", false, 80, "example.com", "/"}},
        {"wss://feed.example.com/v1/stream?api_key=abc&x=1",
         {true, "feed.example.com", false, 443, "feed.example.com", "/v1/stream?api_key=abc&x=1"}},
        {"WSS://Feed.Example.com:8443?api_key=k#top",
         {true, "Feed.Example.com", false, 8443, "Feed.Example.com:8443", "/?api_key=k"}},
        {"ws://127.0.0.1:9001/", {false, "127.0.0.1", true, 9001, "127.0.0.1:9001", "/"}},
        {"wss://[::1]:9443/feed", {true, "::1", true, 9443, "[::1]:9443", "/feed"}},
        {"wss://[2001:db8::7]/", {true, "2001:db8::7", true, 443, "[2001:db8::7]", "/"}},
        {"ws://host:/x", {false, "host", false, 80, "host", "/x"}},
        {"ws://user:secret@host/x", {false, "host", false, 80, "host", "/x"}},
        {"ws://host/a b?q=\xc3\xa9", {false, "host", false, 80, "host", "/a%20b?q=%C3%A9"}},
        {"ws://under_score.example/", {false, "under_score.example", false, 80, "under_score.example", "/"}},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_ws_url(c.url);
        // Stops the test on an error, because the next line dereferences the result.
        ASSERT_TRUE(parsed) << c.url << ": " << parsed.error().message;
        EXPECT_EQ(*parsed, c.expected) << c.url;
    }
}

TEST(WsUrl, RefusesWhatCannotConnect) {
    // 65536 is one above the largest port. An empty host is refused, although an empty port is
    // not.
    const char* cases[] = {
        "",
        "example.com",
        "http://example.com/",
        "wsx://example.com/",
        "ws:/example.com/",
        "ws:///path",
        "ws://:80/",
        "ws://host:65536/",
        "ws://host:-1/",
        "ws://host:80x/",
        "ws://[::1/",
        "ws://[::1]x/",
        "ws://[127.0.0.1]/",
        "ws://[::1]:99999/",
        "ws://ho st/",
        "wss://bad..name/",
        "wss://-bad.example/",
        "wss://bad!name/",
        "wss://xn--a-.example/",
    };
    for (const char* url : cases) EXPECT_FALSE(parse_ws_url(url)) << url;
}

// The one host name check behind the TLS server names of both transports.
TEST(DnsName, LabelsOfLettersDigitsHyphensAndUnderscores) {
    const std::string label63(63, 'a');
    // 3 * 63 + 3 dots + 61 = 253 characters, the longest name accepted. One more b makes the last
    // label only 62 long, so the total length alone refuses it; a closing dot is not counted.
    const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"example.com", true},
        {"Feed-1.Example.COM", true},
        {"under_score.example", true},
        {"localhost", true},
        {"trailing.dot.", true},
        {"1.2.3.4.5", true},
        {label63 + ".example", true},
        {name253, true},
        {name253 + ".", true},
        {"", false},
        {".", false},
        {"..", false},
        {"bad..name", false},
        {".leading", false},
        {"two.dots..", false},
        {"-bad.example", false},
        {"xn--a-.example", false},
        {"bad!name", false},
        {"sp ace", false},
        {"caf\xc3\xa9.example", false},
        {"[::1]", false},
        {label63 + "a.example", false},
        {name253 + "b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_dns_name(c.name), c.valid) << c.name;
}

TEST(FeedUrl, KeyIsAppendedAsAnEncodedQueryValue) {
    struct Case {
        std::string url;
        std::optional<std::string> key;
        std::string expected;
    };
    // An empty key still adds api_key=, while nullopt leaves the URL as it is. Encoding goes byte
    // by byte, so the two bytes \xc3\xa9 become %C3%A9.
    const Case cases[] = {
        {"wss://h/p", "K", "wss://h/p?api_key=K"},
        {"wss://h/p?x=1", "K", "wss://h/p?x=1&api_key=K"},
        {"wss://h/p#frag?", "K", "wss://h/p#frag?&api_key=K"},
        {"wss://h/p", "a&b#c d", "wss://h/p?api_key=a%26b%23c%20d"},
        {"wss://h/p", "Az09-._~", "wss://h/p?api_key=Az09-._~"},
        {"wss://h/p", "+/=%\xc3\xa9", "wss://h/p?api_key=%2B%2F%3D%25%C3%A9"},
        {"wss://h/p", "", "wss://h/p?api_key="},
        {"wss://h/p", std::nullopt, "wss://h/p"},
    };
    for (const Case& c : cases) EXPECT_EQ(ws_feed_url(c.url, c.key), c.expected) << c.url;
}

}  // namespace
}  // namespace qw
