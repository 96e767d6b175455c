// The QUIC endpoint URL: "quic://" and a socket address literal, or a host and
// a port split at the last colon and resolved by the system resolver.
#include "feed.hpp"
#include "net.hpp"

#include <cstring>
#include <memory>

namespace qw {
namespace {

using boost::asio::ip::address_v4;
using boost::asio::ip::address_v6;
using boost::asio::ip::udp;

// Turns the URL text into one UDP endpoint plus the host text that goes with it. parse_quic_url
// checks the scheme, then tries the rest as an address literal, which needs no lookup. A literal
// that does not parse is no error in itself: it yields nullopt and the same text goes on to the
// host path, so what the caller reads as an error comes from there. That path checks the port
// first and then calls getaddrinfo, which blocks the calling thread.
constexpr std::string_view SCHEME = "quic://";

// One or more ASCII digits, optionally after a single "+", at most 65535. The
// error is the reason alone.
Result<std::uint16_t> parse_port(std::string_view text) {
    if (text.empty()) return Error{"empty text"};
    // "+443" gives 443, a lone "+" is an invalid digit, and in "++1" the second sign fails in the
    // loop below.
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty()) return Error{"invalid digit"};
    }
    std::uint32_t value = 0;
    bool too_large = false;
    for (char c : text) {
        if (c < '0' || c > '9') return Error{"invalid digit"};
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Capping at 65535 keeps the next step at 655359 or less, so no length of digits can wrap
        // the 32-bit value.
        if (value > 65535) {
            too_large = true;
            value = 65535;  // keep scanning: a later non-digit is reported as such
        }
    }
    if (too_large) return Error{"number too large"};
    return static_cast<std::uint16_t>(value);
}

// The port of a socket address literal: plain digits only, no sign.
std::optional<std::uint16_t> literal_port(std::string_view text) {
    if (text.empty() || text.front() == '+') return std::nullopt;
    Result<std::uint16_t> port = parse_port(text);
    if (!port) return std::nullopt;
    return *port;
}

// "a.b.c.d:port" or "[v6]:port", without any lookup.
std::optional<udp::endpoint> socket_address_literal(std::string_view rest) {
    std::string host;
    std::string_view port_text;
    if (!rest.empty() && rest.front() == '[') {
        // Looking for the pair keeps the address's own colons out of it: in "[::1]:443" the
        // bracket is at 4, the host is "::1" and the port text starts at 6.
        std::size_t close = rest.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        host.assign(rest.substr(1, close - 1));
        port_text = rest.substr(close + 2);
        in6_addr raw{};
        if (inet_pton(AF_INET6, host.c_str(), &raw) != 1) return std::nullopt;
        std::optional<std::uint16_t> port = literal_port(port_text);
        if (!port) return std::nullopt;
        address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &raw, bytes.size());
        return udp::endpoint(address_v6(bytes), *port);
    }
    // An IPv6 address without brackets, such as "::1:443", splits into "::1" and "443" here, fails
    // the IPv4 parse and is left to the resolver.
    std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host.assign(rest.substr(0, colon));
    port_text = rest.substr(colon + 1);
    in_addr raw{};
    if (inet_pton(AF_INET, host.c_str(), &raw) != 1) return std::nullopt;
    std::optional<std::uint16_t> port = literal_port(port_text);
    if (!port) return std::nullopt;
    return udp::endpoint(address_v4(ntohl(raw.s_addr)), *port);
}

// The address must be IPv4 or IPv6, which the caller filters for: any other family would be copied
// as a sockaddr_in. The port comes along as the resolver left it.
udp::endpoint endpoint_from(const sockaddr* address) {
    udp::endpoint endpoint;
    std::size_t size = address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    std::memcpy(endpoint.data(), address, size);
    return endpoint;
}

}  // namespace

Result<QuicEndpoint> parse_quic_url(std::string_view url) {
    if (url.substr(0, SCHEME.size()) != SCHEME) return Error{"QUIC URL must start with quic://"};
    std::string_view rest = url.substr(SCHEME.size());

    if (std::optional<udp::endpoint> literal = socket_address_literal(rest)) {
        return QuicEndpoint{*literal, literal->address().to_string()};
    }

    std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
        return Error{"QUIC URL must include port: " + std::string(rest)};
    }
    std::string host(rest.substr(0, colon));
    std::string_view port_text = rest.substr(colon + 1);
    Result<std::uint16_t> port = parse_port(port_text);
    if (!port) return with_context("Invalid port '" + std::string(port_text) + "': ", port.error());

    // A host with an embedded NUL cannot reach the resolver intact.
    if (host.find('\0') != std::string::npos) {
        return Error{"DNS resolution failed for '" + host + "': host contains a NUL byte"};
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type, so that an address is not listed once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    int code = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (code != 0) {
        return Error{"DNS resolution failed for '" + host + "': " + resolver_reason(code),
                     ErrorKind::name_not_resolved};
    }
    // Taken over only after success, since a failed lookup leaves no list to free.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
    for (const addrinfo* entry = list.get(); entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
        udp::endpoint address = endpoint_from(entry->ai_addr);
        // The lookup was given no service, so its entries carry no port of their own. The first
        // usable entry wins and later ones are not tried.
        address.port(*port);
        return QuicEndpoint{address, host};
    }
    return Error{"No addresses found for '" + host + "'", ErrorKind::name_not_resolved};
}

}  // namespace qw
