// Inside the feed module: the one check of a host name that TLS can carry,
// shared by the WebSocket URL and the QUIC server identity.
#pragma once

#include <string_view>

namespace qw {

// Dot-separated labels of ASCII letters, digits, hyphens and underscores; no
// label empty, longer than 63 or starting or ending with a hyphen; at most 253
// characters; one trailing dot allowed.
bool is_dns_name(std::string_view host);

}  // namespace qw
