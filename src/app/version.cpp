// The version text, fixed when the program is built.

#include "app.hpp"

namespace qw {

std::string_view version_text() { return "0.9.175 (" QUOTEWALL_BUILD_ID ")"; }

}  // namespace qw
