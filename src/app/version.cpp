// The version text; the build id comes from the build (cmake/BuildId.cmake).
#include "app.hpp"

#ifndef QUOTEWALL_BUILD_ID
#error "QUOTEWALL_BUILD_ID must be defined by the build"
#endif

namespace qw {

const std::string_view VERSION_TEXT = "0.9.175 (" QUOTEWALL_BUILD_ID ")";

}  // namespace qw
