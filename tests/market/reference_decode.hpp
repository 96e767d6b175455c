// A plain decoder of feed texts on simdjson's DOM parser, for comparison.
#pragma once

#include <optional>
#include <string_view>

#include "market.hpp"

namespace qw::reference {

// What decode_message must give for `text`.
std::optional<WsMessage> decode(std::string_view text);

}  // namespace qw::reference
