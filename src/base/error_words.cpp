// The words shown for each kind of failure (result.hpp).
#include <string>

#include "result.hpp"

namespace base {
namespace {

// Where the number goes in a kind's words.
enum class Number { none, code, seconds, bytes };

// The views point at string literals, so a Words can be copied and returned freely.
struct Words {
    std::string_view plain;  // without a number, or when it is 0
    Number number = Number::none;
    std::string_view before_number = {};
};

// The one table, as a switch so that the compiler finds a kind left out.
constexpr Words words_of(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::other: return {"failed"};
    case ErrorKind::broken_state: return {"internal error"};
    case ErrorKind::connection_refused: return {"refused by host"};
    case ErrorKind::name_not_resolved: return {"no such host"};
    case ErrorKind::certificate_refused: return {"certificate not trusted"};
    case ErrorKind::name_mismatch: return {"name does not match"};
    case ErrorKind::protocol_refused: return {"protocol not agreed"};
    // The words are the same with and without a code, since the code follows in brackets; the
    // kinds below that take a number need a different lead, "silent" becoming "silent for".
    case ErrorKind::closed_by_peer: return {"closed by server", Number::code, "closed by server"};
    case ErrorKind::auth_refused: return {"login refused"};
    case ErrorKind::handshake_timed_out: return {"handshake timed out"};
    case ErrorKind::silent: return {"silent", Number::seconds, "silent for"};
    case ErrorKind::stalled: return {"message stalled", Number::seconds, "message stalled for"};
    case ErrorKind::too_long: return {"message too long", Number::bytes, "message over"};
    case ErrorKind::frame_too_long: return {"frame too long", Number::bytes, "frame over"};
    case ErrorKind::ended_early: return {"cut short"};
    case ErrorKind::not_utf8: return {"not UTF-8"};
    case ErrorKind::holds_data: return {"file holds data"};
    case ErrorKind::broken_data: return {"data broken"};
    case ErrorKind::terminal_failed: return {"terminal failed"};
    }
    // Reached only by a value that is none of the enumerators, such as a cast integer.
    return {"failed"};
}

// "16 MiB", "4 KiB", "1500 bytes".
std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t KIB = 1024;
    constexpr std::uint64_t MIB = 1024 * KIB;
    // A unit is used only when it divides exactly, the larger tried first: 16777216 gives "16
    // MiB", 4096 gives "4 KiB", and 1536 stays "1536 bytes", so no limit is shown rounded. Zero
    // would read "0 MiB", but error_words returns before calling this with it.
    if (bytes % MIB == 0) return std::to_string(bytes / MIB) + " MiB";
    if (bytes % KIB == 0) return std::to_string(bytes / KIB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

std::string error_words(ErrorKind kind, std::uint64_t number) {
    const Words words = words_of(kind);
    // A number passed with a kind that takes none is dropped, and 0 counts as no number, so
    // `silent` with 0 reads just "silent".
    if (number == 0 || words.number == Number::none) return std::string(words.plain);
    std::string text(words.before_number);
    // From here the number is not 0 and the kind takes one: `silent` with 30 gives "silent for 30
    // s".
    switch (words.number) {
    case Number::code: return text + " (" + std::to_string(number) + ")";
    case Number::seconds: return text + " " + std::to_string(number) + " s";
    case Number::bytes: return text + " " + size_text(number);
    case Number::none: break;
    }
    return text;
}

}  // namespace base
