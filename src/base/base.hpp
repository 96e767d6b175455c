// base: what every module shares and nothing else: the one value-or-error
// type (result.hpp) and the writer of JSON string literals for the texts
// this system writes itself (the demo feed's messages, the QUIC login line,
// the recording's lines), and the UTF-8 encoding of one code point. Depends on nothing but the standard library, so
// every module, the terminal toolkit included, can use it.
#pragma once

#include <string>
#include <string_view>

#include "result.hpp"

namespace qw {

// Appends `text` as a JSON string literal, quotes included: `"`, `\` and the
// control characters escaped, every other byte as it is (so a text that is
// not UTF-8 stays so: the caller repairs it first if the reader needs UTF-8).
void append_json_string(std::string& out, std::string_view text);

// Appends the UTF-8 bytes of the code point `code` (at most U+10FFFF; the
// caller keeps surrogates out).
void append_utf8(std::string& out, char32_t code);

}  // namespace qw
