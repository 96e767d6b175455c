// Feed message decoding on simdjson's On Demand API.
//
// On Demand reads the text in one forward walk over simdjson's index of its
// structural characters, into the rows directly, without building a tree
// first. The first stage checks UTF-8 and finds the structure; everything
// else is checked as it is read. On Demand itself would step over values
// nobody asks for without reading them, so every value the message does not
// use is walked and read in full here (skip_checked): the text must be valid
// JSON throughout, and a key of the schema given twice is caught by the
// walk over every key of a row.
//
// Memory: rows are allocated as they are read, never ahead of the check that
// they are rows; the parser's room for one text, and the copy of the text
// the parser needs (it reads a few bytes past the end), are given back after
// a text much larger than usual.
#include "base.hpp"
#include "fields.hpp"
#include "rows.hpp"
#include "table.hpp"

#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

namespace qw {
namespace {

namespace od = simdjson::ondemand;

// The nesting the DOM parser allowed, so that a deep text is refused as before
// (and the walk's recursion stays bounded). The message itself is at depth 1;
// `depth` below is the depth a value has when it is an array or object.
constexpr int MAX_DEPTH = static_cast<int>(simdjson::DEFAULT_MAX_DEPTH);
// The parser tracks a little more nesting than the walk enters, so that the
// walk's own limit is what refuses a deep text (the parser's checks in debug
// builds stop the program instead).
constexpr std::size_t PARSER_DEPTH = simdjson::DEFAULT_MAX_DEPTH + 2;

// Parser room and padded copy are kept for texts up to this size: a snapshot
// of about 20,000 symbols. Larger texts are rare (a snapshot on connect) and
// give their room back at once.
constexpr std::size_t KEPT_CAPACITY = 4 * 1024 * 1024;

// A member's key. Keys without escapes (every key of the schema) are taken
// as written: the first stage has checked their bytes, and nothing but an
// escape needs decoding. Others are unescaped, which checks the escapes.
bool key_of(od::field& field, std::string_view& key) {
    const char* start = field.key().raw();
    const char* end = start;
    while (*end != '"' && *end != '\\') ++end;  // the first stage found the closing quote
    if (*end == '"') {
        key = std::string_view(start, static_cast<std::size_t>(end - start));
        return true;
    }
    return !field.unescaped_key().get(key);
}

// The loops below use the members and elements in place (value_unsafe once
// the error is known to be none): copying On Demand's iterators out of their
// results costs more than the reading itself.

// Each member of an object in order, its key read as key_of reads it, to
// visit(key, value); false at the first malformed member or refusal.
template <typename Visit>
bool each_member(od::object& object, Visit&& visit) {
    for (auto member : object) {
        if (member.error()) return false;
        od::field& field = member.value_unsafe();
        std::string_view key;
        if (!key_of(field, key) || !visit(key, field.value())) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Values nobody uses: read in full, so that they must be valid JSON.

bool skip_checked(od::value& value, int depth) {
    od::json_type type;
    if (value.type().get(type)) return false;
    switch (type) {
    case od::json_type::object: {
        if (depth > MAX_DEPTH) return false;
        od::object object;
        if (value.get_object().get(object)) return false;
        return each_member(object,
                           [depth](std::string_view, od::value& item) { return skip_checked(item, depth + 1); });
    }
    case od::json_type::array: {
        if (depth > MAX_DEPTH) return false;
        od::array array;
        if (value.get_array().get(array)) return false;
        for (auto element : array) {
            if (element.error() || !skip_checked(element.value_unsafe(), depth + 1)) return false;
        }
        return true;
    }
    case od::json_type::string: {
        std::string_view s;
        return !value.get_string().get(s);
    }
    case od::json_type::number: {
        // Any JSON number reads as a double; integers of any length too.
        double d;
        return !value.get_double().get(d);
    }
    case od::json_type::boolean: {
        bool b;
        return !value.get_bool().get(b);
    }
    case od::json_type::null: {
        bool is_null = false;
        return !value.is_null().get(is_null) && is_null;
    }
    }
    return false;
}

// Bytes looked at eight at a time, without a branch per byte.
constexpr std::uint64_t BYTES_01 = 0x0101010101010101ULL;
constexpr std::uint64_t BYTES_80 = 0x8080808080808080ULL;

// The word of up to 7 key bytes, as they lie in memory.
constexpr std::uint64_t key_word(std::string_view key) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < key.size(); ++i) word |= std::uint64_t{static_cast<unsigned char>(key[i])} << (8 * i);
    return word;
}

// Bit 7 of every byte of `word` that equals `byte`.
constexpr std::uint64_t bytes_equal(std::uint64_t word, unsigned char byte) {
    const std::uint64_t x = word ^ (BYTES_01 * byte);
    return (x - BYTES_01) & ~x & BYTES_80;
}

// ---------------------------------------------------------------------------
// Value readers, one per stored type: false when the value does not fit it.

// A text without escapes is copied as written (the first stage has checked
// its bytes); one with escapes is unescaped by simdjson, which checks them.
bool read_value(od::value& value, std::string& out) {
    const std::string_view token = value.raw_json_token();
    if (token.empty() || token.front() != '"') return false;
    const char* start = token.data() + 1;
    for (const char* at = start;; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, at, 8);  // the padding after the text makes 8 bytes always readable
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
        const std::uint64_t stops = bytes_equal(word, '"') | bytes_equal(word, '\\');
        if (stops == 0) continue;
        const char* stop = at + std::countr_zero(stops) / 8;
        if (*stop == '\\') break;
        out.assign(start, static_cast<std::size_t>(stop - start));
        od::raw_json_string consumed;
        return !value.get_raw_json_string().get(consumed);
    }
    std::string_view s;
    if (value.get_string().get(s)) return false;
    out.assign(s.data(), s.size());
    return true;
}

// Any JSON number, integers beyond 64 bits included, as the nearest double.
bool read_value(od::value& value, double& out) { return !value.get_double().get(out); }

// Integers must be written without fraction or exponent, within the range.
bool read_value(od::value& value, std::int64_t& out) { return !value.get_int64().get(out); }

bool read_value(od::value& value, std::uint32_t& out) {
    std::int64_t v;
    if (value.get_int64().get(v)) return false;
    if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

// Only optional fields take null; the plain readers above refuse it.
template <class T>
bool read_value(od::value& value, std::optional<T>& out) {
    bool is_null = false;
    if (value.is_null().get(is_null)) return false;
    if (is_null) {
        out.reset();
        return true;
    }
    if (!out) out.emplace();  // a reused row's text keeps its room
    return read_value(value, *out);
}

// Finding a key's index in a row schema runs for every field of every row,
// and branches that depend on the key's length mispredict, so the key is
// looked at as one 8-byte word: the bytes up to its closing quote (found
// without a branch), the rest masked off. Each schema gets a multiplier,
// found at compile time, that sends its keys' words to distinct slots of 32;
// a key then costs one multiply, one probe and one compare. Keys of 8 bytes
// or more, and keys with escapes, take the slow road. The required fields'
// bits come from the schema too.
template <std::size_t N>
struct KeyTable {
    static_assert(N <= 32, "the seen and required sets are 32-bit masks");

    std::array<std::uint64_t, N> words{};
    // Each key with its closing quote, and the mask of those bytes.
    std::array<std::uint64_t, N> quoted{};
    std::array<std::uint64_t, N> quoted_masks{};
    std::uint32_t required = 0;
    std::uint64_t multiplier = 0;
    std::array<std::int8_t, 32> slots{};

    constexpr std::size_t slot_of(std::uint64_t word) const { return (word * multiplier) >> 59; }

    template <class Row>
    constexpr explicit KeyTable(const std::array<Field<Row>, N>& fields) {
        for (std::size_t i = 0; i < N; ++i) {
            if (fields[i].key.size() > 7) throw "keys of 8 bytes or more do not fit a word: change key_word";
            words[i] = key_word(fields[i].key);
            const std::size_t size = fields[i].key.size();
            quoted[i] = words[i] | (std::uint64_t{'"'} << (8 * size));
            quoted_masks[i] = size == 7 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * (size + 1))) - 1;
            if (fields[i].required()) required |= 1u << i;
        }
        for (std::uint64_t m = 0x9E3779B97F4A7C15ULL;; m += 0x2545F4914F6CDD1EULL) {
            multiplier = m | 1;
            slots.fill(-1);
            bool distinct = true;
            for (std::size_t i = 0; i < N && distinct; ++i) {
                distinct = slots[slot_of(words[i])] == -1;
                slots[slot_of(words[i])] = static_cast<std::int8_t>(i);
            }
            if (distinct) break;
        }
    }

    // The index of the key that starts at `start` (just after its opening
    // quote), -1 for a key not in the schema, -2 when the word does not
    // settle it (a key of 8 bytes or more, or one with an escape).
    int index_at(const char* start) const {
        std::uint64_t word;
        std::memcpy(&word, start, 8);  // the padding after the text makes 8 bytes always readable
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
        const std::uint64_t stops = bytes_equal(word, '"') | bytes_equal(word, '\\');
        if (stops == 0) return -2;
        const int stop = std::countr_zero(stops) / 8;
        if (static_cast<unsigned char>(start[stop]) == '\\') return -2;
        const std::uint64_t key = word & ((std::uint64_t{1} << (8 * stop)) - 1);
        const int i = slots[slot_of(key)];
        return i >= 0 && words[static_cast<std::size_t>(i)] == key ? i : -1;
    }

    // Whether the key that starts at `start` is field `i`'s: rows keep their
    // keys in one order, so the key after field i is nearly always field
    // i + 1's, and one masked compare settles it.
    bool is_at(std::size_t i, const char* start) const {
        std::uint64_t word;
        std::memcpy(&word, start, 8);  // the padding after the text makes 8 bytes always readable
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
        return (word & quoted_masks[i]) == quoted[i];
    }

    // The same for a key already unescaped.
    int index_of(std::string_view key) const {
        if (key.size() > 7) return -1;
        const std::uint64_t word = key_word(key);
        const int i = slots[slot_of(word)];
        return i >= 0 && words[static_cast<std::size_t>(i)] == word ? i : -1;
    }
};

// Reads field I of the schema into its member; the member and its reader are
// fixed at compile time, so each field reads as if written out by hand. With
// PREFETCH_INDEX (an update's rows) the symbol's reader also starts loading
// the table's index entry for it (prefetch_index_entry), while the rest of
// the row is read.
template <const auto& FIELDS, bool PREFETCH_INDEX, std::size_t I, class Row>
bool read_field(od::value& value, Row& row) {
    constexpr auto member = std::get<FIELDS[I].member.index()>(FIELDS[I].member);
    if (!read_value(value, row.*member)) return false;
    if constexpr (PREFETCH_INDEX && FIELDS[I].key == "sym") prefetch_index_entry(row.*member);
    return true;
}

// Reads the field of a run-time index, through a table of the readers.
template <const auto& FIELDS, bool PREFETCH_INDEX, class Row, std::size_t... I>
bool read_field_at(std::size_t index, od::value& value, Row& row, std::index_sequence<I...>) {
    static constexpr std::array<bool (*)(od::value&, Row&), sizeof...(I)> readers = {
        &read_field<FIELDS, PREFETCH_INDEX, I, Row>...};
    return readers[index](value, row);
}

// Empties the optional fields that the row's object left out.
template <const auto& FIELDS, class Row, std::size_t... I>
void clear_unseen(Row& row, std::uint32_t seen, std::index_sequence<I...>) {
    const auto clear = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
        constexpr auto member = std::get<FIELDS[J].member.index()>(FIELDS[J].member);
        if constexpr (!FIELDS[J].required())
            if (!(seen & (1u << J))) (row.*member).reset();
    };
    (clear(std::integral_constant<std::size_t, I>{}), ...);
}

// A row is an object keyed by the schema's keys, or an array of exactly all
// of its values in schema order. Required fields refuse null in their
// readers, so the array form needs no separate presence check.
template <const auto& FIELDS, bool PREFETCH_INDEX = false, class Row>
bool read_row(od::value& value, Row& row, int depth) {
    constexpr std::size_t N = FIELDS.size();
    static constexpr KeyTable<N> table{FIELDS};
    constexpr auto indices = std::make_index_sequence<N>{};

    od::json_type type;
    if (value.type().get(type)) return false;
    if (type == od::json_type::array) {
        od::array values;
        if (value.get_array().get(values)) return false;
        std::size_t i = 0;
        for (auto element : values) {
            if (element.error() || i == N ||
                !read_field_at<FIELDS, PREFETCH_INDEX>(i, element.value_unsafe(), row, indices))
                return false;
            ++i;
        }
        return i == N;
    }
    if (type != od::json_type::object) return false;
    od::object fields;
    if (value.get_object().get(fields)) return false;
    std::uint32_t seen = 0;
    std::size_t next = 0;  // the field expected next
    for (auto member : fields) {
        if (member.error()) return false;
        od::field& field = member.value_unsafe();
        od::value& item = field.value();
        const char* key = field.key().raw();
        int index = next < N && table.is_at(next, key) ? static_cast<int>(next) : table.index_at(key);
        if (index == -2) {
            std::string_view unescaped;
            if (!key_of(field, unescaped)) return false;
            index = table.index_of(unescaped);
        }
        if (index < 0) {
            if (!skip_checked(item, depth + 1)) return false;
            continue;
        }
        const std::uint32_t bit = 1u << index;
        if (seen & bit) return false;
        seen |= bit;
        next = static_cast<std::size_t>(index) + 1;
        if (!read_field_at<FIELDS, PREFETCH_INDEX>(static_cast<std::size_t>(index), item, row, indices)) return false;
    }
    if ((seen & table.required) != table.required) return false;
    clear_unseen<FIELDS>(row, seen, indices);  // a reused row may hold values from before
    return true;
}

// The fewest bytes a row can take in a list: its array form with the
// shortest value of each field ("" for a text, one digit for a number), the
// commas and brackets, and the comma before the next row.
template <const auto& FIELDS>
constexpr std::size_t min_row_bytes() {
    std::size_t bytes = 2 + FIELDS.size();  // [ ] and the commas, the one after the row included
    for (const auto& field : FIELDS) {
        const bool text = std::visit(
            []<class R, class T>(T R::*) {
                return std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>;
            },
            field.member);
        bytes += text ? 2 : 1;
    }
    return bytes;
}

// The row list. Each row is allocated once the previous ones have been
// read: a list of anything but rows fails before it costs memory.
template <const auto& FIELDS, bool PREFETCH_INDEX = false, class Row>
bool read_rows(od::value& value, std::vector<Row>& rows, int depth, const char* text_end) {
    od::array list;
    if (value.get_array().get(list)) return false;
    // `rows` may come with rows of an applied message in it, to be written over.
    std::size_t count = 0;
    const char* first_row = nullptr;
    for (auto element : list) {
        if (element.error()) return false;
        od::value& item = element.value_unsafe();
        // Once the first row has been read, its size tells how many rows the
        // rest of the text may hold: room for that many (never more than
        // the bytes could hold as rows of the least size), so that a large
        // snapshot does not grow its list step by step.
        if (count <= 1) {
            const char* at = nullptr;
            if (item.current_location().get(at)) return false;
            if (count == 0) {
                first_row = at;
            } else {
                const auto first_size = static_cast<std::size_t>(at - first_row);
                const auto rest = static_cast<std::size_t>(text_end - at);
                const std::size_t expected = rest / std::max<std::size_t>(first_size, 1) + 2;
                rows.reserve(std::min(expected + expected / 8, rest / min_row_bytes<FIELDS>() + 2));
            }
        }
        Row& row = count < rows.size() ? rows[count] : rows.emplace_back();
        ++count;
        if (!read_row<FIELDS, PREFETCH_INDEX>(item, row, depth + 1)) return false;
    }
    rows.resize(count);
    return true;
}

enum class Tag { Snapshot, Update, AfterHours, Ping, Unknown };

Tag tag_of(od::value& value) {
    std::string_view s;
    if (value.get_string().get(s)) return Tag::Unknown;
    if (s == "snapshot") return Tag::Snapshot;
    if (s == "update") return Tag::Update;
    if (s == "afterhours") return Tag::AfterHours;
    if (s == "ping") return Tag::Ping;
    return Tag::Unknown;
}

// Rows of applied updates, whose room (the row and its texts) the next
// update on this thread writes over instead of allocating afresh.
std::vector<SymbolRow>& spare_rows() { return per_thread<std::vector<SymbolRow>>(); }

// At most this many rows are kept for reuse: updates carry a few rows each.
constexpr std::size_t MAX_SPARE_ROWS = 64;

// The rows of a message whose tag is known, read from `symbols`.
bool read_symbols(Tag tag, od::value& symbols, const char* text_end, std::optional<WsMessage>& out) {
    switch (tag) {
    case Tag::Snapshot: {
        Snapshot& m = std::get<Snapshot>(out.emplace(Snapshot{}));
        return read_rows<SYMBOL_FIELDS>(symbols, m.symbols, 2, text_end);
    }
    case Tag::Update: {
        Update& m = std::get<Update>(out.emplace(Update{std::move(spare_rows())}));
        return read_rows<SYMBOL_FIELDS, true>(symbols, m.symbols, 2, text_end);
    }
    case Tag::AfterHours: {
        AfterHoursGainers& m = std::get<AfterHoursGainers>(out.emplace(AfterHoursGainers{}));
        return read_rows<AH_FIELDS>(symbols, m.symbols, 2, text_end);
    }
    default: return false;
    }
}

// ["tag", rows] or ["ping"].
bool read_array_message(od::document& doc, const char* text_end, std::optional<WsMessage>& out) {
    od::array parts;
    if (doc.get_array().get(parts)) return false;
    Tag tag = Tag::Unknown;
    std::size_t count = 0;
    for (auto element : parts) {
        if (element.error()) return false;
        od::value& part = element.value_unsafe();
        if (count == 0) {
            tag = tag_of(part);
            if (tag == Tag::Unknown) return false;
        } else if (count == 1 && tag != Tag::Ping) {
            if (!read_symbols(tag, part, text_end, out)) return false;
        } else {
            return false;
        }
        ++count;
    }
    if (tag == Tag::Ping && count == 1) {
        out.emplace(Ping{});
        return true;
    }
    return count == 2;
}

// {"type": tag, "symbols": rows, ...} with the keys in any order. The rows
// are read on the first walk when the tag came before them, as it does in
// every feed seen so far; otherwise the walk steps over them, and a second
// walk reads them (or, for a ping, checks them) once the tag is known.
bool read_object_message(od::document& doc, const char* text_end, std::optional<WsMessage>& out) {
    od::object fields;
    if (doc.get_object().get(fields)) return false;
    Tag tag = Tag::Unknown;
    bool tag_seen = false;
    int symbols_count = 0;
    bool symbols_deferred = false;
    const bool walked = each_member(fields, [&](std::string_view key, od::value& item) {
        if (key == "type") {
            if (tag_seen) return false;
            tag_seen = true;
            tag = tag_of(item);
            return tag != Tag::Unknown;
        }
        if (key == "symbols") {
            ++symbols_count;
            if (tag_seen && tag != Tag::Ping && symbols_count == 1) return read_symbols(tag, item, text_end, out);
            if (tag_seen || symbols_count > 1) return skip_checked(item, 2);
            symbols_deferred = true;  // not read yet: On Demand steps over it
            return true;
        }
        return skip_checked(item, 2);
    });
    if (!walked || !tag_seen) return false;
    if (tag != Tag::Ping && symbols_count != 1) return false;
    if (symbols_deferred) {
        doc.rewind();
        if (doc.get_object().get(fields)) return false;
        const bool read = each_member(fields, [&](std::string_view key, od::value& item) {
            if (key != "symbols") return true;  // checked on the first walk; stepped over
            return tag == Tag::Ping ? skip_checked(item, 2) : read_symbols(tag, item, text_end, out);
        });
        if (!read) return false;
    }
    if (tag == Tag::Ping) out.emplace(Ping{});
    return true;
}

struct Decoder {
    od::parser parser;
    std::string padded;  // the text with the parser's padding after it
};

Decoder& thread_decoder() { return per_thread<Decoder>(); }

}  // namespace

void reuse_rows(std::vector<SymbolRow>&& rows) {
    if (rows.size() > MAX_SPARE_ROWS) return;  // freed by the caller, as usual
    spare_rows() = std::move(rows);
}

std::optional<WsMessage> decode_message(std::string_view text) {
    Decoder& decoder = thread_decoder();
    decoder.padded.clear();
    decoder.padded.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    decoder.padded.append(text).append(simdjson::SIMDJSON_PADDING, '\0');

    std::optional<WsMessage> out;
    if (decoder.parser.capacity() < text.size() || decoder.parser.max_depth() != PARSER_DEPTH) {
        if (decoder.parser.allocate(text.size(), PARSER_DEPTH)) return std::nullopt;
    }
    od::document doc;
    bool ok = !decoder.parser.iterate(decoder.padded.data(), text.size(), decoder.padded.size()).get(doc);
    if (ok) {
        od::json_type type;
        ok = !doc.type().get(type);
        if (ok && type == od::json_type::array)
            ok = read_array_message(doc, decoder.padded.data() + text.size(), out);
        else if (ok && type == od::json_type::object)
            ok = read_object_message(doc, decoder.padded.data() + text.size(), out);
        else
            ok = false;
        // The value must be the whole text: nothing may follow it.
        const char* rest = nullptr;
        ok = ok && doc.current_location().get(rest) == simdjson::OUT_OF_BOUNDS;
    }

    if (text.size() > KEPT_CAPACITY) {
        decoder.parser = od::parser{};
        std::string().swap(decoder.padded);  // assigning an empty string would keep the room
    }
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace qw
