// WebSocket URLs: taking one apart (scheme, host, port and request target),
// and adding the API key to the feed URL.
#include <algorithm>
#include <cctype>
#include <charconv>

#include <boost/asio/ip/address.hpp>

#include "dns_name.hpp"
#include "feed.hpp"

namespace qw {
namespace {

// The four-iterator std::equal also compares lengths, so "ws" does not match "wss". The unsigned
// char casts are needed because std::tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// The request target as it goes on the request line: characters that may not
// appear there (controls, space, non-ASCII) are percent-encoded.
std::string request_target(std::string_view path_and_query) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string target;
    // A request target must begin with a slash: an empty path becomes "/", and "?a=1" becomes
    // "/?a=1".
    if (path_and_query.empty() || path_and_query.front() == '?') target += '/';
    for (const char c : path_and_query) {
        const auto byte = static_cast<unsigned char>(c);
        // '%' passes through unchanged, so escapes already in the URL are not encoded twice:
        // "a%20b" stays as it is, while "a b" becomes "a%20b".
        if (byte <= 0x20 || byte >= 0x7f) {
            target += '%';
            target += HEX[byte >> 4];
            target += HEX[byte & 0xf];
        } else {
            target += c;
        }
    }
    return target;
}

}  // namespace

// Cuts the URL from the outside in: scheme, fragment, authority, user information, then host and
// port. The views all point into `url`; the result gets its own copies only at the end, once each
// check has passed.
Result<WsUrl> parse_ws_url(std::string_view url) {
    WsUrl parsed;
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return Error{"not a URL"};
    const std::string_view scheme = url.substr(0, scheme_end);
    if (iequals(scheme, "ws")) {
        parsed.tls = false;
    } else if (iequals(scheme, "wss")) {
        parsed.tls = true;
    } else {
        return Error{"unsupported URL scheme"};
    }

    std::string_view rest = url.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find('#'));
    // With neither '/' nor '?' present, find_first_of gives npos, and std::min turns that into the
    // end of the text.
    const std::size_t authority_end = std::min(rest.find_first_of("/?"), rest.size());
    std::string_view authority = rest.substr(0, authority_end);
    // User information has no place in the request and is not sent.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }

    std::string_view host;
    std::string_view port;
    bool has_port = false;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return Error{"unterminated IPv6 address"};
        // The brackets are dropped from the host but stay in `authority`: "[::1]:8443" gives host
        // "::1" and host header "[::1]:8443".
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return Error{"unexpected text after the IPv6 address"};
            port = after.substr(1);
            has_port = true;
        }
        boost::system::error_code ec;
        boost::asio::ip::make_address_v6(std::string(host), ec);
        if (ec) return Error{"not an IPv6 address"};
        parsed.host_is_ip = true;
    } else {
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
            has_port = true;
        }
        boost::system::error_code ec;
        boost::asio::ip::make_address_v4(std::string(host), ec);
        // Failing to parse as IPv4 is no error here; it only means that the host is a name.
        parsed.host_is_ip = !ec;
    }
    if (host.empty()) return Error{"no host"};
    // This covers bracketed hosts too, so an IPv6 address with a scope, such as "fe80::1%1", is
    // refused for its '%'.
    for (const char c : host) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || c == '%' || c == '/' || c == '\\') {
            return Error{"invalid character in the host"};
        }
    }
    if (parsed.tls && !parsed.host_is_ip && !is_dns_name(host)) {
        return Error{"the host is not a valid TLS server name"};
    }

    parsed.port = parsed.tls ? 443 : 80;
    if (!port.empty()) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The whole port must be consumed: "80x" stops early, and "65536" fits `value` but not the
        // 16-bit port.
        if (ec != std::errc{} || end != port.data() + port.size() || value > 65535 ||
            !std::isdigit(static_cast<unsigned char>(port.front()))) {
            return Error{"invalid port"};
        }
        parsed.port = static_cast<std::uint16_t>(value);
    }

    parsed.host = std::string(host);
    parsed.host_header = std::string(authority);
    if (has_port && port.empty()) parsed.host_header.pop_back();  // "host:" means the default port
    parsed.target = request_target(rest.substr(authority_end));
    return parsed;
}

// Stricter than request_target: '&', '=', '+' and '%' are encoded too, so the text stays one query
// value. "a+b&c" becomes "a%2Bb%26c".
std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

std::string ws_feed_url(std::string_view url, const std::optional<std::string>& api_key) {
    std::string feed_url{url};
    if (!api_key) return feed_url;
    feed_url += feed_url.find('?') == std::string::npos ? '?' : '&';
    feed_url += "api_key=";
    feed_url += percent_encode(*api_key);
    return feed_url;
}

}  // namespace qw
