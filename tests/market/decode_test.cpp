/*
 * Checks decode_message() on handwritten texts, each chosen for one rule of the message format.
 * Small helpers build an update around a single row, add a key to it or replace one value, so that
 * a case shows only what it varies. Two lists of cases feed one parameterized test that asks just
 * whether a text is accepted; the separate tests look at the decoded values, the order of rows and
 * the match between object and array forms. The helpers edit plain text without parsing it, so
 * they rely on how the sample rows are written.
 */
#include "market.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace qw {
namespace {

// A complete row with every field; tests splice in variations.
const std::string FULL_ROW = R"({"sym":"AAPL","name":"Apple Inc.","last":189.5,"chg":1.25,"vol":1200000,"rvol":2.5,)"
                             R"("float":15000000,"gap":-0.75,"hod":190.1,"hodc":3,"dvol":227400000.0,"mcap":2.9e12,)"
                             R"("sector":"Technology","tc":5400,"vpm":12000})";

// Only the required fields, each number different so that swapped fields would show. The closing
// brace must stay the last character and no value may hold a comma or brace, since with() and
// replaced() cut the text at those places.
const std::string MIN_ROW = R"({"sym":"X","last":1,"vol":2,"hod":3,"hodc":4,"dvol":5,"tc":6,"vpm":7})";

// The row goes in unchecked, so a case can pass anything in its place, such as a bare 7.
std::string update_of(const std::string& row) { return R"({"type":"update","symbols":[)" + row + "]}"; }

// The reference points into the message, which must outlive it. Callers assert that there is a
// message first, as dereferencing an empty optional is undefined; another kind of message or an
// empty list throws.
const SymbolRow& only_row(const std::optional<WsMessage>& m) { return std::get<Update>(*m).symbols.at(0); }

TEST(Decode, FullRowKeepsEveryField) {
    auto m = decode_message(update_of(FULL_ROW));
    ASSERT_TRUE(m);
    const SymbolRow& r = only_row(m);
    EXPECT_EQ(r.sym, "AAPL");
    EXPECT_EQ(r.name, "Apple Inc.");
    // Exact comparison of doubles is right here: the JSON text and the C++ literal have the same
    // digits, so a correctly rounded parse gives the same value.
    EXPECT_EQ(r.last, 189.5);
    EXPECT_EQ(r.chg, 1.25);
    EXPECT_EQ(r.vol, 1200000);
    EXPECT_EQ(r.rvol, 2.5);
    EXPECT_EQ(r.float_, 15000000);
    EXPECT_EQ(r.gap, -0.75);
    EXPECT_EQ(r.hod, 190.1);
    EXPECT_EQ(r.hodc, 3u);
    EXPECT_EQ(r.dvol, 227400000.0);
    EXPECT_EQ(r.mcap, 2.9e12);
    EXPECT_EQ(r.sector, "Technology");
    EXPECT_EQ(r.tc, 5400);
    EXPECT_EQ(r.vpm, 12000);
}

TEST(Decode, OptionalFieldsMissingOrNullAreAbsent) {
    auto missing = decode_message(update_of(MIN_ROW));
    ASSERT_TRUE(missing);
    const SymbolRow& r = only_row(missing);
    // One assertion covers all seven optional fields, because a single one with a value makes the
    // whole expression true.
    EXPECT_FALSE(r.name || r.chg || r.rvol || r.float_ || r.gap || r.mcap || r.sector);

    auto nulls = decode_message(
        update_of(R"({"sym":"X","name":null,"last":1,"chg":null,"vol":2,"rvol":null,"float":null,"gap":null,)"
                  R"("hod":3,"hodc":4,"dvol":5,"mcap":null,"sector":null,"tc":6,"vpm":7})"));
    ASSERT_TRUE(nulls);
    // A null and a missing key must give equal rows, so nothing after the decoder can tell the two
    // apart.
    EXPECT_EQ(only_row(nulls), r);
}

TEST(Decode, TextsKeepEscapesDecodedAndCase) {
    auto m = decode_message(update_of(
        R"({"sym":"brk.b","name":"Caf\u00e9 \"Co\"\n","last":1,"vol":2,"hod":3,"hodc":4,"dvol":5,"tc":6,"vpm":7})"));
    ASSERT_TRUE(m);
    EXPECT_EQ(only_row(m).sym, "brk.b");
    // The escape for é becomes its two UTF-8 bytes, and the escaped quotes and newline become
    // plain characters.
    EXPECT_EQ(only_row(m).name, "Caf\xC3\xA9 \"Co\"\n");
}

// The description also becomes the test's name, and GoogleTest wants those unique within a list:
// two that differ only in spaces or punctuation between words could clash.
struct Case {
    const char* what;
    std::string text;
    bool ok;
};

// GoogleTest finds this by argument-dependent lookup and prints the description for the parameter;
// without it the struct would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

// The case's description in CamelCase, as the last part of the test's name:
// "type not a string" -> "TypeNotAString".
std::string case_name(const testing::TestParamInfo<Case>& info) {
    std::string name;
    bool word_start = true;
    for (const char* p = info.param.what; *p; ++p) {
        const char c = *p;
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // Anything but ASCII letters and digits is dropped and starts a new word, since GoogleTest
        // does not take spaces or punctuation in a test's name.
        if (!alnum) {
            word_start = true;
            continue;
        }
        // Only a small letter at the start of a word changes; capitals and digits stay, so
        // "invalid UTF-8 in an ignored key" gives "InvalidUTF8InAnIgnoredKey".
        name += word_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        word_start = false;
    }
    return name;
}

class DecodeCases : public testing::TestWithParam<Case> {};

TEST_P(DecodeCases, AcceptsOrRefuses) {
    const Case& c = GetParam();
    EXPECT_EQ(decode_message(c.text).has_value(), c.ok) << c.what << ": " << c.text;
}

// Left without its closing brace, so that a case can either close it as it is or add another key
// first.
const std::string ROW_NO_SYM = R"({"last":1,"vol":2,"hod":3,"hodc":4,"dvol":5,"tc":6,"vpm":7)";

std::string with(const std::string& key_and_value) {
    // MIN_ROW with one more (or a repeated) key.
    return update_of(MIN_ROW.substr(0, MIN_ROW.size() - 1) + "," + key_and_value + "}");
}

// The search includes both quotes and the colon, so vol does not match inside dvol, nor hod the
// start of hodc. The old value ends at the next comma or brace: vol("1e3") turns "vol":2 into
// "vol":1e3. The key must be in MIN_ROW, or replace() throws.
std::string replaced(const std::string& key, const std::string& value) {
    std::string t = update_of(MIN_ROW);
    std::size_t at = t.find("\"" + key + "\":");
    std::size_t end = t.find_first_of(",}", at);
    return t.replace(at, end - at, "\"" + key + "\":" + value);
}

// One field for each kind of number: vol is a signed 64-bit integer, hodc an unsigned 32-bit one
// and last a double.
std::string vol(const std::string& v) { return replaced("vol", v); }
std::string hodc(const std::string& v) { return replaced("hodc", v); }
std::string last(const std::string& v) { return replaced("last", v); }

// For a ping, symbols is just another ignored key, so a 7 there and a repeat both pass; the other
// kinds need exactly one, holding an array. A repeated type is refused even when both values
// agree. Ignored values must still be valid JSON. In array form a ping has one element and the
// others have two, with nothing after them.
INSTANTIATE_TEST_SUITE_P(
    Messages, DecodeCases,
    testing::Values(
        Case{"snapshot", R"({"type":"snapshot","symbols":[]})", true},
        Case{"afterhours", R"({"type":"afterhours","symbols":[]})", true}, Case{"ping", R"({"type":"ping"})", true},
        Case{"ping with extra keys", R"({"type":"ping","symbols":7,"x":{"y":[1,2]},"symbols":null})", true},
        Case{"type after symbols", R"({"symbols":[],"type":"update"})", true},
        Case{"whitespace around", " \t\r\n{\"type\":\"ping\"} \n\r\t", true},
        Case{"trailing garbage", R"({"type":"ping"} x)", false},
        Case{"two values", R"({"type":"ping"}{"type":"ping"})", false}, Case{"empty text", "", false},
        Case{"not an object", R"("ping")", false}, Case{"type missing", R"({"symbols":[]})", false},
        Case{"type twice", R"({"type":"ping","type":"ping"})", false},
        Case{"type not a string", R"({"type":1})", false},
        Case{"tag in capitals", R"({"type":"Snapshot","symbols":[]})", false},
        Case{"unknown tag", R"({"type":"trade","symbols":[]})", false},
        Case{"escaped tag", R"({"type":"\u0070ing"})", true}, Case{"symbols missing", R"({"type":"snapshot"})", false},
        Case{"symbols null", R"({"type":"snapshot","symbols":null})", false},
        Case{"symbols twice", R"({"type":"update","symbols":[],"symbols":[]})", false},
        Case{"symbols not array", R"({"type":"update","symbols":{}})", false},
        Case{"unknown key ignored", R"({"type":"update","seq":[1,{"a":null}],"symbols":[]})", true},
        Case{"unknown key still validated", R"({"type":"update","seq":[1,],"symbols":[]})", false},
        Case{"invalid UTF-8 in an ignored key", "{\"type\":\"ping\",\"x\":\"\xff\"}", false},
        Case{"array form snapshot", R"(["snapshot",[]])", true}, Case{"array form ping", R"(["ping"])", true},
        Case{"array form ping with more", R"(["ping",[]])", false},
        Case{"array form without rows", R"(["update"])", false},
        Case{"array form with extra", R"(["update",[],1])", false}, Case{"array form empty", R"([])", false}),
    case_name);

// A double field takes any JSON number within range, integers included, while an integer field
// refuses a fraction or exponent even when the value is whole, as in 1.0 or 1e3. Each limit is
// tried on both sides. Array rows need every position filled, with null for an absent optional
// field. A null chg is fine in a symbol row but not in an afterhours row, and one bad row refuses
// the whole message.
INSTANTIATE_TEST_SUITE_P(
    Rows, DecodeCases,
    testing::Values(
        Case{"minimal row", update_of(MIN_ROW), true}, Case{"row not an object", update_of("7"), false},
        Case{"required sym missing", update_of(ROW_NO_SYM + "}"), false},
        Case{"sym in capitals is unknown", update_of(ROW_NO_SYM + R"(,"SYM":"X"})"), false},
        Case{"extra key ignored", with(R"("extra":{"nested":[true]})"), true},
        Case{"known key twice", with(R"("sym":"Y")"), false},
        Case{"optional key twice", with(R"("name":"a","name":"b")"), false}, Case{"required null", last("null"), false},
        Case{"name as number", with(R"("name":5)"), false}, Case{"float field as string", last(R"("1")"), false},
        Case{"float field as bool", last("true"), false}, Case{"float field from integer", last("7"), true},
        Case{"float field exponent", last("1.5e3"), true},
        Case{"float field huge integer", last("123456789012345678901234567890"), true},
        Case{"float field huge negative integer", last("-99999999999999999999"), true},
        Case{"float field out of double range", last("1e400"), false}, Case{"integer with fraction", vol("1.0"), false},
        Case{"integer with exponent", vol("1e3"), false}, Case{"integer max", vol("9223372036854775807"), true},
        Case{"integer min", vol("-9223372036854775808"), true},
        Case{"integer one above max", vol("9223372036854775808"), false},
        Case{"integer one below min", vol("-9223372036854775809"), false},
        Case{"integer huge", vol("123456789012345678901234567890"), false},
        Case{"integer as string", vol(R"("5")"), false}, Case{"hodc max", hodc("4294967295"), true},
        Case{"hodc one above max", hodc("4294967296"), false}, Case{"hodc negative", hodc("-1"), false},
        Case{"hodc zero", hodc("0"), true}, Case{"hodc minus zero", hodc("-0"), true},
        Case{"optional integer with fraction", with(R"("float":1.5)"), false},
        Case{"one bad row among good ones", R"({"type":"update","symbols":[)" + MIN_ROW + "," + ROW_NO_SYM + "}]}",
             false},
        Case{"symbol row array form", update_of(R"(["X",null,1,null,2,null,null,null,3,4,5,null,null,6,7])"), true},
        Case{"symbol row array form too short", update_of(R"(["X",null,1,null,2,null,null,null,3,4,5,null,null,6])"),
             false},
        Case{"symbol row array form null required",
             update_of(R"(["X",null,null,null,2,null,null,null,3,4,5,null,null,6,7])"), false},
        Case{"ah row", R"({"type":"afterhours","symbols":[{"sym":"A","last":1,"prev":2,"chg":3,"vol":4,"dvol":5}]})",
             true},
        Case{"ah row chg null",
             R"({"type":"afterhours","symbols":[{"sym":"A","last":1,"prev":2,"chg":null,"vol":4,"dvol":5}]})", false},
        Case{"ah row array form", R"(["afterhours",[["A","n",1,2,3,4,5]]])", true},
        Case{"ah row array form wrong length", R"(["afterhours",[["A","n",1,2,3,4]]])", false}),
    case_name);

TEST(Decode, HugeIntegersBecomeTheNearestDouble) {
    auto m = decode_message(last("123456789012345678901234567890"));
    ASSERT_TRUE(m);
    // The number is far beyond 64 bits, so it has to be read as a double; the literal holds the
    // same digits, which makes the nearest double the expected value.
    EXPECT_EQ(only_row(m).last, 123456789012345678901234567890.0);

    // A key that merely looks like a number is not rewritten.
    auto k = decode_message(with(R"("12345678901234567890123":1e400)"));
    // The value is what gets this text refused: 1e400 does not fit a double, and that counts even
    // under an unknown key.
    EXPECT_FALSE(k);
}

TEST(Decode, ArrayFormsMatchObjectForms) {
    // The values stand in the order of the keys in FULL_ROW, because the array form has only
    // positions to go by.
    auto a = decode_message(
        R"(["update",[["AAPL","Apple Inc.",189.5,1.25,1200000,2.5,15000000,-0.75,190.1,3,227400000.0,2.9e12,)"
        R"("Technology",5400,12000]]])");
    auto o = decode_message(update_of(FULL_ROW));
    ASSERT_TRUE(a && o);
    EXPECT_EQ(only_row(a), only_row(o));

    auto ah = decode_message(R"(["afterhours",[["A",null,1.5,1,50,10,15]]])");
    ASSERT_TRUE(ah);
    const AhRow& r = std::get<AfterHoursGainers>(*ah).symbols.at(0);
    // The five numbers all differ, so two positions read in the wrong order would break the
    // equality.
    EXPECT_EQ(r, (AhRow{"A", std::nullopt, 1.5, 1, 50, 10, 15}));
}

TEST(Decode, RowsKeepTheirOrder) {
    auto m = decode_message(R"({"type":"snapshot","symbols":[)" + MIN_ROW + "," + FULL_ROW + "]}");
    ASSERT_TRUE(m);
    const auto& rows = std::get<Snapshot>(*m).symbols;
    // Asserted and not just expected, because indexing past the end below would be undefined.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].sym, "X");
    EXPECT_EQ(rows[1].sym, "AAPL");
}

}  // namespace
}  // namespace qw
