// The recording's lines: writing the header and the text lines, and reading
// them back.
#include <simdjson.h>

#include <charconv>
#include <ctime>

#include "base.hpp"
#include "os.hpp"
#include "record.hpp"

namespace qw::record {

namespace {

// Turns a recording into JSON lines and back: a header object with the format version and four
// strings, then one object per text. Writing builds the JSON by hand and runs each value through
// the UTF-8 repair before escaping it. Reading parses a line with the thread's simdjson parser and
// copies the strings out, so results outlive the next parse. Errors say what was wrong with the
// line; the caller adds the path and line number.
constexpr std::string_view HEADER_KEY = "quotewall_recording";

// The transports hand over UTF-8 only; should anything else come, each bad
// byte becomes U+FFFD, so that the line stays JSON and the recording readable.
std::string repaired_utf8(std::string_view text) {
    std::string repaired;
    // A bad byte grows from one byte to three, so the 16 spare bytes cover eight of them before
    // the string has to grow.
    repaired.reserve(text.size() + 16);
    while (!text.empty()) {
        const std::size_t n = utf8_sequence_length(text);
        // Only the front byte is dropped, so decoding resumes at the very next one: 'a', 0xFF, 'b'
        // becomes 'a', U+FFFD, 'b'.
        if (n == 0) {
            repaired += "\xEF\xBF\xBD";
            text.remove_prefix(1);
        } else {
            repaired.append(text.substr(0, n));
            text.remove_prefix(n);
        }
    }
    return repaired;
}

// `text` when it is UTF-8, else its repair, kept in `repaired`.
std::string_view as_utf8(std::string_view text, std::string& repaired) {
    // The view returned points into either `text` or `repaired`, so both must outlive its use;
    // valid text is not copied.
    if (is_utf8(text)) return text;
    repaired = repaired_utf8(text);
    return repaired;
}

// The parsed document lives in the parser: the next parse on the same thread invalidates objects
// from the one before.
simdjson::dom::parser& line_parser() { return per_thread<simdjson::dom::parser>(); }

Result<simdjson::dom::object> parse_object(std::string_view line) {
    simdjson::dom::element root;
    // `true` lets simdjson copy the line into a padded buffer, since it reads past the end and a
    // view promises no padding.
    if (auto error = line_parser().parse(line.data(), line.size(), true).get(root)) {
        return Error{std::string("not JSON (") + simdjson::error_message(error) + ")"};
    }
    simdjson::dom::object object;
    if (root.get(object)) return Error{"not a JSON object"};
    return object;
}

Result<std::string> text_field(simdjson::dom::object object, std::string_view key) {
    std::string_view value;
    // A missing key and a value of another type both end up here.
    if (object[key].get(value)) return Error{"its \"" + std::string(key) + "\" is missing or not a string"};
    return std::string(value);
}

}  // namespace

// Goes by the name alone and is case-sensitive: "a.GZ" gives None. LineReader instead looks at the
// first bytes.
Compression compression_for(std::string_view path) {
    if (path.ends_with(".gz")) return Compression::Gzip;
    if (path.ends_with(".zst")) return Compression::Zstd;
    return Compression::None;
}

std::string utc_timestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
    // Division truncates toward zero, so times before 1970 need rounding down: -1 ms gives second
    // -1 here and .999 below, that is 23:59:59.999.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    const std::tm utc = os::utc_time(seconds);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>((ms % 1000 + 1000) % 1000));
    return std::string(text, n) + millis;
}

std::string header_line(const Header& header) {
    std::string line = "{\"" + std::string(HEADER_KEY) + "\":" + std::to_string(FORMAT_VERSION);
    const std::pair<std::string_view, const std::string&> fields[] = {
        {"program", header.program}, {"transport", header.transport}, {"host", header.host}, {"start", header.start}};
    for (const auto& [key, value] : fields) {
        line += ",\"";
        line += key;
        line += "\":";
        std::string repaired;
        append_json_string(line, as_utf8(value, repaired));
    }
    line += "}\n";
    return line;
}

void append_text_line(std::string& out, std::uint64_t ms, std::string_view text) {
    char digits[24];
    // The largest 64-bit value has 20 digits, so the buffer always suffices and `ec` needs no
    // check.
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, ms);
    out += "{\"ms\":";
    out.append(digits, end);
    out += ",\"text\":";
    std::string repaired;
    append_json_string(out, as_utf8(text, repaired));
    out += "}\n";
}

Result<Header> parse_header_line(std::string_view line) {
    auto object = parse_object(line);
    if (!object) return Error{"not a quotewall recording: its first line is " + object.error().message};
    std::int64_t version = 0;
    if ((*object)[HEADER_KEY].get(version)) {
        return Error{"not a quotewall recording: its first line is not a recording's header"};
    }
    // Checked before the other fields, so a recording of another format is reported as such and
    // not as a broken header.
    if (version != FORMAT_VERSION) {
        return Error{"a recording of format " + std::to_string(version) + "; this program reads format " +
                     std::to_string(FORMAT_VERSION)};
    }
    Header header;
    const std::pair<std::string_view, std::string*> fields[] = {{"program", &header.program},
                                                                {"transport", &header.transport},
                                                                {"host", &header.host},
                                                                {"start", &header.start}};
    for (const auto& [key, value] : fields) {
        auto text = text_field(*object, key);
        if (!text) return Error{"a broken recording header: " + text.error().message};
        *value = std::move(*text);
    }
    return header;
}

// Judges one line by itself; RecordingFile::next checks that times do not go back.
Result<RecordedText> parse_text_line(std::string_view line) {
    auto object = parse_object(line);
    if (!object) return Error{"not a recorded text: " + object.error().message};
    RecordedText recorded;
    if ((*object)["ms"].get(recorded.ms)) {
        return Error{"not a recorded text: its \"ms\" is missing or not a whole number of milliseconds"};
    }
    auto text = text_field(*object, "text");
    if (!text) return Error{"not a recorded text: " + text.error().message};
    recorded.text = std::move(*text);
    return recorded;
}

}  // namespace qw::record
