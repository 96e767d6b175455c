// An empty set of trust anchors, for builds without the built-in web roots:
// with it every server is refused. The web roots replace this file.
#include "feed.hpp"

namespace qw {

std::string_view web_root_pem() {
    return {};
}

}  // namespace qw
