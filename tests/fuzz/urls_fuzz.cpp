// The WebSocket and QUIC URL parsers, up to name resolution, and the
// endpoint shown of a feed URL.
//
// Input: a URL. It is parsed as it is, and again after "ws://", "wss://" and
// "quic://" (chosen by its length) so that most inputs get past the scheme.
// The system resolver is replaced below by one that answers at once from the
// host's first byte, so a run never waits for the network and also covers the
// code that takes an address from the resolver's answer.
//
// Checked: a WebSocket URL that parses has a host, a request target that
// starts with "/" and holds no byte that may not go on a request line, and
// parses again, from its own parts, to the same result; percent encoding
// leaves only unreserved bytes and %XX; a QUIC endpoint has a server name.
// The endpoint shown holds no path, query, fragment or user part, its host
// is part of its address, and the key added to a URL leaves it as it was.
#include "feed.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

// The resolver of this program: an error, no usable address, an IPv4 address,
// or an IPv6 address followed by an IPv4 one, by the host's first byte.
extern "C" int getaddrinfo(const char* node, const char*, const addrinfo*, addrinfo** res) {
    const unsigned choice = node && node[0] ? static_cast<unsigned char>(node[0]) % 4 : 0;
    if (choice == 0) return EAI_NONAME;
    auto entry = [](int family, addrinfo* next) {
        auto* ai = static_cast<addrinfo*>(std::calloc(1, sizeof(addrinfo)));
        auto* sa = static_cast<sockaddr_storage*>(std::calloc(1, sizeof(sockaddr_storage)));
        sa->ss_family = static_cast<sa_family_t>(family);
        if (family == AF_INET) {
            reinterpret_cast<sockaddr_in*>(sa)->sin_addr.s_addr = htonl(0xC0000201);  // 192.0.2.1
            ai->ai_addrlen = sizeof(sockaddr_in);
        } else if (family == AF_INET6) {
            reinterpret_cast<sockaddr_in6*>(sa)->sin6_addr.s6_addr[15] = 1;
            ai->ai_addrlen = sizeof(sockaddr_in6);
        }
        ai->ai_family = family;
        ai->ai_socktype = SOCK_DGRAM;
        ai->ai_addr = reinterpret_cast<sockaddr*>(sa);
        ai->ai_next = next;
        return ai;
    };
    switch (choice) {
    case 1: *res = entry(AF_UNIX, nullptr); break;
    case 2: *res = entry(AF_INET, nullptr); break;
    default: *res = entry(AF_INET6, entry(AF_INET, nullptr)); break;
    }
    return 0;
}

extern "C" void freeaddrinfo(addrinfo* list) {
    while (list) {
        addrinfo* next = list->ai_next;
        std::free(list->ai_addr);
        std::free(list);
        list = next;
    }
}

namespace {

[[noreturn]] void fail(const char* what, std::string_view url) {
    std::fprintf(stderr, "urls fuzz: %s: \"%.*s\"\n", what, static_cast<int>(url.size()), url.data());
    std::abort();
}

void check_ws(std::string_view url) {
    const qw::Result<qw::WsUrl> parsed = qw::parse_ws_url(url);
    if (!parsed) return;
    const qw::WsUrl& u = *parsed;
    if (u.host.empty() || u.host_header.empty()) fail("no host", url);
    if (!u.target.starts_with('/')) fail("target without a leading /", url);
    for (const char c : u.target) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || c == '#') fail("byte not allowed on the request line", url);
    }
    const std::string again = std::string(u.tls ? "wss" : "ws") + "://" + u.host_header + u.target;
    const qw::Result<qw::WsUrl> reparsed = qw::parse_ws_url(again);
    if (!reparsed) fail("its own parts do not parse", url);
    if (!(*reparsed == u)) fail("its own parts parse differently", url);
}

void check_percent_encode(std::string_view text) {
    const std::string encoded = qw::percent_encode(text);
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~') continue;
        if (c != '%' || i + 2 >= encoded.size() || !std::isxdigit(static_cast<unsigned char>(encoded[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(encoded[i + 2]))) {
            fail("percent encoding left a reserved byte", text);
        }
        i += 2;
    }
}

void check_endpoint(std::string_view url) {
    const qw::Endpoint endpoint = qw::url_endpoint(url);
    if (endpoint.address.find_first_of("/?#@") != std::string::npos) fail("more than host and port shown", url);
    if (endpoint.address.find(endpoint.host) == std::string::npos) fail("a host outside the address", url);
    if (!qw::endpoint_text(endpoint).ends_with(endpoint.address)) fail("a text without the address", url);
}

void check_quic(std::string_view url) {
    const qw::Result<qw::QuicEndpoint> endpoint = qw::parse_quic_url(url);
    if (endpoint && endpoint->server_name.empty()) fail("no server name", url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_ws(input);
    check_quic(input);
    check_endpoint(input);
    static constexpr std::string_view SCHEMES[] = {"ws://", "wss://", "quic://"};
    const std::string prefixed = std::string(SCHEMES[size % 3]) + std::string(input);
    check_ws(prefixed);
    check_quic(prefixed);
    const std::string with_key = qw::ws_feed_url(prefixed, std::string(input));
    check_ws(with_key);
    check_endpoint(prefixed);
    if (!(qw::url_endpoint(with_key) == qw::url_endpoint(prefixed))) fail("the key changed the endpoint", prefixed);
    check_percent_encode(input);
    return 0;
}
