// The one UTF-8 check of texts from outside, held against simdjson's
// validator, which the transports and the recorder used before it.
//
// Input: any bytes, taken as one text.
//
// Checked: is_utf8 and simdjson agree on the text and on every suffix of it
// that starts within its first eight bytes (so that the check's eight-byte
// steps fall everywhere); walking a UTF-8 text by utf8_sequence_length ends
// exactly at its end, and walking any other text stops at a sequence of
// length 0.
#include "base.hpp"

#include <simdjson.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "utf8 fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::size_t skip = 0; skip < 8 && skip <= input.size(); ++skip) {
        const std::string_view text = input.substr(skip);
        const bool valid = qw::is_utf8(text);
        if (valid != simdjson::validate_utf8(text.data(), text.size())) fail("is_utf8 and simdjson disagree");
        std::string_view rest = text;
        while (!rest.empty()) {
            const std::size_t length = qw::utf8_sequence_length(rest);
            if (length == 0) break;
            if (length > 4 || length > rest.size()) fail("a sequence longer than the text or than 4 bytes");
            rest.remove_prefix(length);
        }
        if (rest.empty() != valid) fail("the walk by sequences and is_utf8 disagree");
    }
    return 0;
}
