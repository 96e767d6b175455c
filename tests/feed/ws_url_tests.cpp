// Taking WebSocket URLs apart.
#include <gtest/gtest.h>

#include "feed.hpp"

namespace qw {
namespace {

// Runs parse_ws_url over two tables: URLs that must split into exactly the expected WsUrl, and
// URLs that must give an error. Failures print the URL, which tells the rows of a table apart.
struct UrlCase {
    const char* url;
    WsUrl expected;
};

TEST(WsUrl, SplitsValidUrls) {
    // An IPv6 host loses its brackets in the second field but keeps them in the fifth, next to the
    // port: [::1]:9443 gives ::1 and [::1]:9443. The case of the scheme does not matter, and that
    // of the host is kept.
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
        // Must be an ASSERT: the comparison below reads the parsed value, which an error does not
        // have.
        ASSERT_TRUE(parsed) << c.url << ": " << parsed.error().message;
        EXPECT_EQ(*parsed, c.expected) << c.url;
    }
}

TEST(WsUrl, RefusesWhatCannotConnect) {
    // The host name rules apply here too: an empty label, or a hyphen at either end of one,
    // refuses the whole URL.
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

}  // namespace
}  // namespace qw
