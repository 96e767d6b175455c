// base: what every module shares and nothing else: the one value-or-error
// type with the words shown for each kind of failure (result.hpp), the writer
// of JSON string literals for the texts this system writes itself (the demo
// feed's messages, the QUIC login line, the recording's lines), the UTF-8
// encoding of one code point and the one check of UTF-8 that comes from
// outside (the feed's texts, the recording's),
// the feed's endpoint as it may be shown (the feed line, the recording's
// header, --once's messages), and objects of each thread's own (per_thread).
// Depends on nothing but the standard library and the thread library under
// it, so every module, the terminal toolkit included, can use it.
#pragma once

#include <cstddef>
#include <mutex>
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

// The length (1 to 4) of the well-formed UTF-8 sequence at the start of
// `text`, or 0 when it starts with none (or is empty). Well-formed as RFC 3629
// says: no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8_sequence_length(std::string_view text);

// Whether all of `text` is well-formed UTF-8: the check every text from
// outside passes before it is taken as text.
bool is_utf8(std::string_view text);

// Where the feed connects, as much of its URL as may be shown: never a user
// part (it may hold a password), path, query or fragment (they may hold the
// API key).
struct Endpoint {
    std::string scheme;   // "wss", "quic", ...; empty when the URL has none
    std::string address;  // the host and the port as written, an IPv6 literal in its brackets
    std::string host;     // the address without the port, an IPv6 literal without its brackets

    bool operator==(const Endpoint&) const = default;
};

// The endpoint of a URL as the user wrote it; any text gives one ("not a url"
// is all address). Nothing is checked: the transports parse the URL for
// connecting.
Endpoint url_endpoint(std::string_view url);

// The scheme and the address, as the screen and the messages show them:
// "wss api.kestrune.com:8443".
std::string endpoint_text(const Endpoint& endpoint);

namespace detail {
struct PerThreadKey {
    void (*destroy)(void*);
    std::once_flag made{};
    unsigned long key = 0;
};
// Hands `object` to the calling thread's key of `slot` (made on first use),
// which destroys it when the thread ends; gives `object` back.
void* adopt_per_thread(PerThreadKey& slot, void* object);
}  // namespace detail

// The calling thread's own T, made (value-initialised) on its first call on
// that thread and destroyed when the thread ends: room a hot path reuses
// call after call. It takes the place of a `thread_local` of a type with a
// destructor, which MinGW's emulated thread-local storage gets wrong: the
// storage is freed before the destructor runs when a thread ends (GCC bug
// 80816), and the program crashes there. Here the thread-local is a plain
// pointer, and the thread library's key owns the object.
template <class T>
T& per_thread() {
    static detail::PerThreadKey slot{[](void* object) { delete static_cast<T*>(object); }};
    thread_local T* object = nullptr;
    if (object == nullptr) object = static_cast<T*>(detail::adopt_per_thread(slot, new T()));
    return *object;
}

}  // namespace qw
