// The feed's endpoint as it may be shown, taken from the URL the user gave.
#include "base.hpp"

namespace qw {

Endpoint url_endpoint(std::string_view url) {
    Endpoint endpoint;
    std::string_view rest = url;
    if (const std::size_t scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
        endpoint.scheme = url.substr(0, scheme_end);
        rest = url.substr(scheme_end + 3);
    }
    // The authority ends at the path, the query or the fragment; a user part
    // before "@" may hold a password and is left out.
    std::string_view address = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = address.rfind('@'); at != std::string_view::npos) address.remove_prefix(at + 1);
    endpoint.address = address;
    endpoint.host =
        address.starts_with('[') ? address.substr(1, address.find(']') - 1) : address.substr(0, address.rfind(':'));
    return endpoint;
}

std::string endpoint_text(const Endpoint& endpoint) {
    std::string text = endpoint.scheme;
    if (!text.empty() && !endpoint.address.empty()) text += ' ';
    text += endpoint.address;
    return text;
}

}  // namespace qw
