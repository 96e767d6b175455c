// The built-in trust anchors. The PEM bytes come from a source file that the
// build generates from data/web-roots.pem and the optional test roots.
#include "feed.hpp"

namespace qw {

namespace feed_data {
std::string_view web_roots_pem();
std::string_view test_roots_pem();
}  // namespace feed_data

std::string_view web_root_set() { return feed_data::web_roots_pem(); }

std::string_view build_test_roots() { return feed_data::test_roots_pem(); }

std::string builtin_trust_pem() {
    std::string pem(web_root_set());
    if (const auto extra = build_test_roots(); !extra.empty()) {
        pem += '\n';
        pem += extra;
    }
    return pem;
}

}  // namespace qw
