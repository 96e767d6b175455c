/*
 * Checks parse_quic_url against a table of URLs, each giving either an endpoint or an error
 * message. One parameterised body serves both outcomes: a row without an address must be refused
 * with the listed message, and the other rows must match in address, port and server name. The
 * rows that reach name resolution depend on the machine's resolver, so their expectations are
 * looser.
 */
#include "feed.hpp"

#include <gtest/gtest.h>

namespace qw {
namespace {

// The address decides which half of the test runs, so a refused row leaves port and server_name
// unchecked and an accepted row leaves error unchecked. The address "loopback" is a marker, not
// text to compare.
struct UrlCase {
    std::string url;
    std::string address;  // empty: refused
    std::uint16_t port = 0;
    std::string server_name;
    std::string error;  // the whole message, or its beginning when it ends in "..."
};

class ParseQuicUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(ParseQuicUrl, GivesEndpointOrMessage) {
    const UrlCase& c = GetParam();
    Result<QuicEndpoint> parsed = parse_quic_url(c.url);
    if (c.address.empty()) {
        // The assertion ends this case on an unexpected success, before error() is read from a
        // result that holds none.
        ASSERT_FALSE(parsed.ok()) << c.url;
        const std::string& message = parsed.error().message;
        // The resolver's own wording varies between systems, so only the part before the dots is
        // compared. For "DNS resolution failed for 'a:b': ..." that is 36 - 3 = 33 characters, and
        // the message must be longer than 33, which proves a reason was appended.
        if (c.error.ends_with("...")) {
            EXPECT_EQ(message.substr(0, c.error.size() - 3), c.error.substr(0, c.error.size() - 3)) << message;
            EXPECT_GT(message.size(), c.error.size() - 3) << "the resolver's reason is missing";
        } else {
            EXPECT_EQ(message, c.error);
        }
        return;
    }
    ASSERT_TRUE(parsed.ok()) << c.url << ": " << parsed.error().message;
    if (c.address == "loopback") {
        EXPECT_TRUE(parsed->address.address().is_loopback()) << parsed->address.address().to_string();
    } else {
        EXPECT_EQ(parsed->address.address().to_string(), c.address);
    }
    EXPECT_EQ(parsed->address.port(), c.port);
    EXPECT_EQ(parsed->server_name, c.server_name);
}

// The port is whatever follows the last colon, so "feedhost:4433/feed" is refused for the port
// text "4433/feed". The feedhost rows expect port errors, so they hold whether or not that name
// resolves. Port 0 and 65535 are accepted, while 70000 is too large. An IPv6 literal loses its
// brackets and is shortened in both address and server name: "[0:0:0:0:0:0:0:1]" becomes "::1".
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseQuicUrl,
    testing::Values(UrlCase{"quic://127.0.0.1:4433", "127.0.0.1", 4433, "127.0.0.1", ""},
                    UrlCase{"quic://[::1]:4433", "::1", 4433, "::1", ""},
                    UrlCase{"quic://[0:0:0:0:0:0:0:1]:4433", "::1", 4433, "::1", ""},
                    UrlCase{"quic://127.0.0.1:0", "127.0.0.1", 0, "127.0.0.1", ""},
                    // Not literals (the sign), so resolved: the host text stays the name.
                    UrlCase{"quic://127.0.0.1:+4433", "127.0.0.1", 4433, "127.0.0.1", ""},
                    UrlCase{"quic://localhost:+4433", "loopback", 4433, "localhost", ""},
                    UrlCase{"quic://localhost:65535", "loopback", 65535, "localhost", ""},
                    UrlCase{"QUIC://127.0.0.1:4433", "", 0, "", "QUIC URL must start with quic://"},
                    UrlCase{"https://127.0.0.1:4433", "", 0, "", "QUIC URL must start with quic://"},
                    UrlCase{"quic:/", "", 0, "", "QUIC URL must start with quic://"},
                    UrlCase{"quic://", "", 0, "", "QUIC URL must include port: "},
                    UrlCase{"quic://feedhost", "", 0, "", "QUIC URL must include port: feedhost"},
                    UrlCase{"quic://feedhost:", "", 0, "", "Invalid port '': empty text"},
                    UrlCase{"quic://feedhost:70000", "", 0, "", "Invalid port '70000': number too large"},
                    UrlCase{"quic://feedhost:4433/feed", "", 0, "", "Invalid port '4433/feed': invalid digit"},
                    UrlCase{"quic://feedhost:+", "", 0, "", "Invalid port '+': invalid digit"},
                    UrlCase{"quic://feedhost:-1", "", 0, "", "Invalid port '-1': invalid digit"},
                    UrlCase{"quic://user@feedhost:4433?x=1", "", 0, "", "Invalid port '4433?x=1': invalid digit"},
                    // The last colon splits: host "a:b", which no resolver knows.
                    UrlCase{"quic://a:b:4433", "", 0, "", "DNS resolution failed for 'a:b': ..."},
                    UrlCase{"quic://[::1]:+4433", "", 0, "", "DNS resolution failed for '[::1]': ..."},
                    UrlCase{"quic://:4433", "", 0, "", "DNS resolution failed for '': ..."}));

}  // namespace
}  // namespace qw
