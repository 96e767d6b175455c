// The feed's endpoint as it may be shown: the text of the feed line and of
// --once's messages, and the recording's host; never a user part, a path, a
// query or a fragment, where a password or the key may travel.
#include "base.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

namespace qw {
namespace {

TEST(Endpoint, TextIsTheTransportAndHostOnly) {
    const struct {
        std::string_view url, want;
    } cases[] = {
        {"wss://api.kestrune.com/api/ws/scanner", "wss api.kestrune.com"},
        {"wss://api.kestrune.com/api/ws/scanner?api_key=SECRET", "wss api.kestrune.com"},
        {"ws://127.0.0.1:8080?api_key=SECRET", "ws 127.0.0.1:8080"},
        {"ws://h:1#frag?api_key=SECRET", "ws h:1"},
        {"wss://user:SECRET@feed.example:8443/p?q=1", "wss feed.example:8443"},
        {"ws://[::1]:9000/x", "ws [::1]:9000"},
        {"quic://api.kestrune.com:4433", "quic api.kestrune.com:4433"},
        {"not a url?api_key=SECRET", "not a url"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(endpoint_text(url_endpoint(c.url)), c.want) << c.url;
}

TEST(Endpoint, HostKeepsNothingButTheHost) {
    const std::pair<std::string, std::string> cases[] = {
        {"wss://api.kestrune.com/api/ws/scanner", "api.kestrune.com"},
        {"wss://feed.example:8443/api/ws/scanner?api_key=SECRET", "feed.example"},
        {"ws://user:SECRET@127.0.0.1:9000/x?a=1#frag", "127.0.0.1"},
        {"ws://[::1]:9000/api/ws/scanner", "::1"},
        {"quic://api.kestrune.com:4433", "api.kestrune.com"},
        {"quic://[2001:db8::1]:4433", "2001:db8::1"},
        {"wss://host?api_key=SECRET", "host"},
        {"not a url", "not a url"},
        {"", ""},
    };
    for (const auto& [url, host] : cases) EXPECT_EQ(url_endpoint(url).host, host) << url;
}

}  // namespace
}  // namespace qw
