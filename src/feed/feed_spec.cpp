// The one place that turns the options into what the feed task connects to.
#include "feed.hpp"

namespace qw {

FeedSpec feed_spec(std::string_view protocol, std::string_view url, std::string_view quic_url,
                   const std::optional<std::string>& api_key) {
    if (protocol == "quic") {
        return {TransportKind::quic, std::string(quic_url), api_key.value_or(""), url_endpoint(quic_url)};
    }
    // The endpoint is taken before the key is added to the query.
    return {TransportKind::ws, ws_feed_url(url, api_key), "", url_endpoint(url)};
}

}  // namespace qw
