// The decoder against a plain one (reference_decode.cpp, on simdjson's DOM
// parser, which validates the whole text before anything is read): random
// messages in both forms, with keys in any order, unknown keys holding any
// JSON, repeated keys, values of every kind and texts cut or changed byte by
// byte. Both must accept the same texts and give the same messages.
#include "market.hpp"
#include "reference_decode.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace qw {
namespace {

// message() is the entry: it picks a tag, builds rows through row() and field_value(), wraps them
// in the object or array form and hands the text to mutate(). Faults are put in with small chances
// at each level, so that many texts stay valid while the rest tend to be wrong in one place only.
class Gen {
public:
    // A seed replays the same texts only with the same compiler and standard library, since both
    // the distributions' algorithms and the order in which the operands of + are evaluated are
    // left to them.
    explicit Gen(std::uint64_t seed) : rng_(seed) {}

    // The result lies in 0 to n - 1. Zero is handled apart because n - 1 would wrap round to the
    // largest size_t.
    std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    template <class T>
    const T& pick(const std::vector<T>& v) {
        // The list must not be empty: below(0) gives 0, which would index past its end. The
        // reference points into the caller's list and lives no longer than it.
        return v[below(v.size())];
    }

    // Three of the seven entries are empty, so about 4 in 7 calls put in some whitespace; together
    // the entries cover all four characters JSON allows there.
    std::string ws() {
        static const std::vector<std::string> spaces = {"", "", "", " ", "\n", "\t ", "\r\n  "};
        return pick(spaces);
    }

    std::string string_literal() {
        // The valid texts cover each short escape, a surrogate pair, raw UTF-8 and an escaped NUL,
        // which would cut the text short if it were handled as a C string. The unterminated one
        // swallows what follows it, up to the next quote.
        static const std::vector<std::string> texts = {
            R"("")",
            R"("AAPL")",
            R"("brk.b")",
            R"("Caf\u00e9")",
            R"("\"q\"\\\/\b\f\n\r\t")",
            R"("\uD83D\uDE00")",
            "\"\xC3\x89TAL\"",
            R"("Technology")",
            R"("a\u0000b")",
            R"("x y z")",
            // not valid JSON strings
            R"("\q")",
            R"("\u12")",
            R"("\uD800")",
            "\"a\x01\"",
            R"("unterminated)",
            "\"\xff\"",
        };
        return pick(texts);
    }

    std::string number_literal() {
        // The long integers sit on both sides of the limits of signed and unsigned 64-bit and
        // unsigned 32-bit integers. The exponents go beyond the largest double and down past the
        // smallest, where 1e-400 rounds to zero.
        static const std::vector<std::string> numbers = {
            "0",
            "-0",
            "7",
            "-7",
            "1.5",
            "-2.25",
            "1e3",
            "1E-2",
            "1.5e+3",
            "9223372036854775807",
            "-9223372036854775808",
            "9223372036854775808",
            "-9223372036854775809",
            "18446744073709551615",
            "18446744073709551616",
            "123456789012345678901234567890",
            "4294967295",
            "4294967296",
            "1e400",
            "-1e400",
            "2.2250738585072014e-308",
            "5e-324",
            "1e-400",
            // not valid JSON numbers
            "01",
            "1.",
            ".5",
            "-",
            "+1",
            "1e",
            "1e+",
            "0x10",
            "1.5.5",
            "--1",
            "NaN",
            "Infinity",
        };
        return pick(numbers);
    }

    std::string atom() {
        static const std::vector<std::string> atoms = {"true", "false", "null", "nul", "tru", "nulll", "True"};
        return pick(atoms);
    }

    // Any JSON value (now and then not quite JSON), nested up to `depth`.
    std::string value(int depth) {
        // At depth 0 only the three scalar cases can be drawn, which ends the recursion. Above
        // that, arrays take two of the six cases and objects one.
        switch (below(depth > 0 ? 6 : 3)) {
        case 0: return string_literal();
        case 1: return number_literal();
        case 2: return atom();
        case 3:
        case 4: {
            std::string out = "[" + ws();
            const std::size_t n = below(4);
            for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + ws() + value(depth - 1) + ws();
            // After no elements at all this gives [,] and otherwise a trailing comma; JSON allows
            // neither.
            if (chance(0.03)) out += ",";
            return out + "]";
        }
        default: {
            std::string out = "{" + ws();
            const std::size_t n = below(4);
            // Keys come from string_literal(), so they may repeat or be malformed, and now and
            // then the colon is missing.
            for (std::size_t i = 0; i < n; ++i)
                out += (i ? "," : "") + ws() + string_literal() + ws() + (chance(0.02) ? "" : ":") + ws() +
                    value(depth - 1);
            if (chance(0.03)) out += ",";
            return out + "}";
        }
        }
    }

    // A value for a field of the given kind: mostly right, sometimes wrong.
    std::string field_value(char kind, bool optional) {
        // The chances apply in turn: an optional field is null in 20% of cases, and 6% of what
        // remains gets any value at all, whatever its kind.
        if (optional && chance(0.2)) return "null";
        if (chance(0.06)) return value(2);
        switch (kind) {
        case 's': return chance(0.9) ? "\"" + symbol() + "\"" : string_literal();
        case 'd':
            return chance(0.7) ? std::to_string(below(100000)) + "." + std::to_string(below(100)) : number_literal();
        // The cast comes before the subtraction because below() is unsigned: a draw of 5 must give
        // -995, not a huge number. The range is -1000 to 1998999.
        case 'i': return chance(0.7) ? std::to_string(static_cast<long long>(below(2000000)) - 1000) : number_literal();
        default: return chance(0.7) ? std::to_string(below(50)) : number_literal();  // 'u'
        }
    }

    std::string symbol() {
        std::string s;
        const std::size_t n = 1 + below(5);
        for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('A' + below(6));
        return s;
    }

    // One row: `keys` and `kinds` in schema order, `required` flags.
    std::string row(const std::vector<std::string>& keys, const std::string& kinds, const std::vector<bool>& required) {
        // In the array form a field is known by its position alone, so none can be left out here;
        // an optional one becomes null instead.
        if (chance(0.25)) {  // array form
            std::string out = "[" + ws();
            std::size_t n = keys.size();
            // The count runs from 0 to one more than the keys, so 0 to 16 for the 15 symbol keys.
            // The extra position has no kind or flag, hence the bounds checks below.
            if (chance(0.05)) n = below(keys.size() + 2);
            for (std::size_t i = 0; i < n; ++i)
                out += (i ? "," : "") + ws() +
                    field_value(i < kinds.size() ? kinds[i] : 'd', i < required.size() && !required[i]);
            return out + "]";
        }
        std::vector<std::string> members;
        // The object form indexes kinds and required without a check, so both must be as long as
        // keys.
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (!required[i] && chance(0.3)) continue;  // optional left out
            if (required[i] && chance(0.01)) continue;  // required left out
            members.push_back("\"" + keys[i] + "\":" + ws() + field_value(kinds[i], !required[i]));
            // A repeated key gets a freshly drawn value, so a decoder that quietly kept the first
            // or the last one would be noticed.
            if (chance(0.01)) members.push_back("\"" + keys[i] + "\":" + field_value(kinds[i], !required[i]));
        }
        const std::size_t extras = chance(0.3) ? 1 + below(2) : 0;
        for (std::size_t i = 0; i < extras; ++i) {
            // The third entry spells sym once its escape is decoded, so the decoders must agree on
            // whether keys are compared before or after unescaping. The second differs from sym
            // only in case.
            static const std::vector<std::string> unknown = {"\"extra\"", "\"SYM\"", "\"s\\u0079m\"", "\"\"", "\"x\""};
            members.push_back(pick(unknown) + ":" + value(3));
        }
        // A Fisher-Yates shuffle: each step swaps the last open place with one drawn from 0 to i -
        // 1, so every order can come up.
        for (std::size_t i = members.size(); i > 1; --i) std::swap(members[i - 1], members[below(i)]);
        if (chance(0.1)) std::swap(members[0], members.back());
        std::string out = "{" + ws();
        for (std::size_t i = 0; i < members.size(); ++i) out += (i ? "," : "") + ws() + members[i];
        return out + ws() + "}";
    }

    std::string message() {
        static const std::vector<std::string> symbol_keys = {"sym",  "name",  "last",   "chg", "vol",
                                                             "rvol", "float", "gap",    "hod", "hodc",
                                                             "dvol", "mcap",  "sector", "tc",  "vpm"};
        // One letter for each key above, in the same order: the third group, dudd, stands for hod,
        // hodc, dvol and mcap. Keys, kinds and flags must be changed together.
        static const std::string symbol_kinds =
            "ssdd"
            "idid"
            "dudd"
            "sii";
        static const std::vector<bool> symbol_required = {true, false, true, false, true,  false, false, false,
                                                          true, true,  true, false, false, true,  true};
        static const std::vector<std::string> ah_keys = {"sym", "name", "last", "prev", "chg", "vol", "dvol"};
        static const std::string ah_kinds = "ssdddid";
        static const std::vector<bool> ah_required = {true, false, true, true, true, true, true};
        static const std::vector<std::string> tags = {"snapshot", "update", "afterhours", "ping", "Snapshot", "trade"};

        // The first four tags are the known ones; the last two come up only in the remaining 5%.
        // The first pick() returns a reference into a temporary vector, so tag has to be a copy: a
        // reference would dangle after this statement.
        const std::string tag =
            chance(0.95) ? pick(std::vector<std::string>(tags.begin(), tags.begin() + 4)) : pick(tags);
        const bool ah = tag == "afterhours";
        std::string rows = "[" + ws();
        const std::size_t n = below(4);
        for (std::size_t i = 0; i < n; ++i)
            rows += (i ? "," : "") + ws() +
                (chance(0.02) ? value(2)
                     : ah     ? row(ah_keys, ah_kinds, ah_required)
                              : row(symbol_keys, symbol_kinds, symbol_required));
        rows += ws() + "]";
        if (chance(0.03)) rows = value(2);

        std::string text;
        if (chance(0.2)) {  // array form
            text = "[" + ws() + "\"" + tag + "\"";
            // A ping in array form is the tag alone, so rows are added to it only rarely, as an
            // error.
            if (tag != "ping" || chance(0.05)) text += "," + ws() + rows;
            if (chance(0.03)) text += "," + value(1);
            text += ws() + "]";
        } else {
            std::vector<std::string> members;
            if (chance(0.98)) members.push_back("\"type\":" + ws() + (chance(0.97) ? "\"" + tag + "\"" : value(1)));
            if (chance(0.02)) members.push_back("\"type\":\"" + tag + "\"");
            if (tag != "ping" || chance(0.3)) members.push_back("\"symbols\":" + ws() + rows);
            if (chance(0.03)) members.push_back("\"symbols\":" + rows);
            if (chance(0.3)) members.push_back("\"seq\":" + value(3));
            // The shuffle can put symbols before type, so the decoder meets rows before it knows
            // which kind they are.
            for (std::size_t i = members.size(); i > 1; --i) std::swap(members[i - 1], members[below(i)]);
            text = "{" + ws();
            for (std::size_t i = 0; i < members.size(); ++i) text += (i ? "," : "") + ws() + members[i];
            text += ws() + "}";
        }
        text = ws() + text + ws();
        return mutate(std::move(text));
    }

    // Now and then: cut short, one byte changed, added or removed, or
    // something after the value.
    std::string mutate(std::string text) {
        // About 70% of the texts pass unchanged. A mutated one may still be valid, for instance
        // when the cut takes off only trailing whitespace or the new byte equals the old, so the
        // test asks for agreement and not for refusal.
        if (text.empty() || !chance(0.3)) return text;
        static const std::string bytes = "{}[],:\"\\ 0123456789.eE+-ntfalsu\x01\x7f\xc3\xa9\xff";
        const std::size_t at = below(text.size());
        switch (below(5)) {
        case 0: return text.substr(0, at);
        case 1: text[at] = bytes[below(bytes.size())]; return text;
        case 2: return text.insert(at, 1, bytes[below(bytes.size())]);
        case 3: return text.erase(at, 1);
        default: return text + (chance(0.5) ? " x" : "{}");
        }
    }

private:
    // Every choice draws from this one generator, so adding or removing a single draw changes all
    // the texts that follow for a given seed.
    std::mt19937_64 rng_;
};

// Two refusals count as the same, whatever their reasons. The index check comes first because
// std::get throws on another alternative. A new message kind with rows needs its own line here, or
// it would be compared by kind alone.
bool same(const std::optional<WsMessage>& a, const std::optional<WsMessage>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    if (a->index() != b->index()) return false;
    if (const auto* x = std::get_if<Snapshot>(&*a)) return x->symbols == std::get<Snapshot>(*b).symbols;
    if (const auto* x = std::get_if<Update>(&*a)) return x->symbols == std::get<Update>(*b).symbols;
    if (const auto* x = std::get_if<AfterHoursGainers>(&*a))
        return x->symbols == std::get<AfterHoursGainers>(*b).symbols;
    return true;  // Ping
}

TEST(DecodeDifferential, RandomTextsDecodeAsThePlainDecoderDoes) {
    // QW_SEED is read as a decimal number and QW_ROUNDS sets the length of the run, so a failure
    // can be replayed or a longer search made without a rebuild.
    Gen gen(std::getenv("QW_SEED") ? std::strtoull(std::getenv("QW_SEED"), nullptr, 10) : 20261215);
    std::size_t accepted = 0;
    const int ROUNDS = std::getenv("QW_ROUNDS") ? std::atoi(std::getenv("QW_ROUNDS")) : 40000;
    for (int i = 0; i < ROUNDS; ++i) {
        const std::string text = gen.message();
        // Not const, because an update's rows are moved out at the end of the round. That has to
        // follow the comparison. A value left behind in a reused row would then show up as a
        // difference in a later round.
        std::optional<WsMessage> got = decode_message(text);
        const std::optional<WsMessage> want = reference::decode(text);
        ASSERT_TRUE(same(got, want)) << "decoder " << (got ? "accepts" : "refuses") << ", reference "
                                     << (want ? "accepts" : "refuses") << ": " << text;
        accepted += want.has_value();
        // As after an update is applied: the next rows are written over these.
        if (got && std::holds_alternative<Update>(*got)) reuse_rows(std::move(std::get<Update>(*got).symbols));
    }
    // Both kinds must be well represented for the comparison to mean much.
    EXPECT_GT(accepted, ROUNDS / 10u);
    // For 40000 rounds the count must lie strictly between 4000 and 36000. A very short run cannot
    // pass: with one round both bounds are 0.
    EXPECT_LT(accepted, ROUNDS * 9u / 10u);
}

// Nesting around the parser's depth limit, in an unknown key and in the rows.
TEST(DecodeDifferential, DeepNestingAsThePlainDecoderDoes) {
    // The containers around the nesting count as levels too: one for an unknown key of the
    // message, two for the rows array, three for a key inside a row. Depths 1023, 1022 and 1021
    // thus each bring one of these shapes to 1024 levels in all.
    for (int depth : {10, 1000, 1020, 1021, 1022, 1023, 1024, 1025, 1026, 2000}) {
        const std::string nested = std::string(depth, '[') + std::string(depth, ']');
        for (const std::string& text :
             {R"({"type":"ping","x":)" + nested + "}", R"({"type":"update","symbols":[],"x":)" + nested + "}",
              R"({"type":"update","symbols":[{"sym":"A","last":1,"vol":2,"hod":3,"hodc":4,)"
              R"("dvol":5,"tc":6,"vpm":7,"x":)" +
                  nested + "}]}",
              R"(["update",[)" + nested + "]]"}) {
            // Only acceptance is compared here. The output is cut to 80 characters because the
            // deepest text has 4000 brackets.
            EXPECT_EQ(decode_message(text).has_value(), reference::decode(text).has_value())
                << "depth " << depth << ": " << text.substr(0, 80);
        }
    }
}

}  // namespace
}  // namespace qw
