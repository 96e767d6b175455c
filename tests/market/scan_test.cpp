/*
 * Checks the filter and sort languages from text to result, along with the field keys they are
 * written in. Filter texts go through parse_filter, and what parses is run over a small fixed
 * table, where the symbols that pass, joined in slot order, form the string compared. Texts that
 * must not parse are judged by the start of their error message, position included. Sort texts are
 * parsed, written back and parsed again. Each test builds what it needs, so no state or order
 * links them.
 */
#include "market.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qw {
namespace {

// Four rows that tell the rules apart: C has every optional field absent,
// D a change and a gap of exactly 0 that are present.
SymbolTable fixture() {
    // All four rows exist before the references below are taken; growing the vector later would
    // leave those references dangling. A row's index here becomes its slot, so the expected
    // strings list the letters in this order.
    std::vector<SymbolRow> rows(4);
    SymbolRow& a = rows[0];
    // Several values sit exactly on a bound used by the cases: a market cap of 2e9 equals 0.002T,
    // so `mcap >= 0.002T` passes here just by equality.
    a.sym = "A", a.name = "First Bank", a.sector = "Finance", a.last = 10, a.chg = 12, a.rvol = 6,
    a.float_ = 15'000'000, a.gap = 4, a.vol = 1'000'000, a.mcap = 2e9, a.tc = 900, a.hod = 10.5, a.hodc = 3;
    SymbolRow& b = rows[1];
    // The name is cut into pieces because a hex escape takes in every hex digit after it:
    // unbroken, the `be` of "ber" would join \x9C. The volume of 2,500 tells `vol >= 2.5K`, which
    // passes, from `vol > 2.5K`, which does not.
    b.sym = "B",
    b.name =
        "\xC3\x9C"
        "ber Gro\xC3\x9F"
        "b\xC3\xA4nk",
    b.sector = "Tech", b.last = 5, b.chg = -3, b.rvol = 1.5, b.float_ = 50'000'000, b.gap = -2, b.vol = 2'500,
    b.mcap = 40e6, b.tc = 12, b.vpm = 7;
    SymbolRow& c = rows[2];
    c.sym = "C", c.last = 2, c.vol = 10;
    SymbolRow& d = rows[3];
    // Split for the same reason, as `C` is a hex digit too. The capital É lets a search for the
    // lower-case word show that lower-casing reaches beyond ASCII.
    d.sym = "D",
    d.name =
        "\xC3\x89"
        "COLE BANKING",
    d.sector = "Finance", d.last = 0.5, d.chg = 0.0, d.gap = 0.0, d.vol = 3'000'000'000, d.dvol = 1.5e9;
    return SymbolTable(std::move(rows));
}

// Evaluates the filter twice, row by row and over a list of slots, and returns the symbols that
// passed. A disagreement is reported without stopping, and the row-by-row answer is what the
// caller compares.
std::string passing(const Filter& filter, const SymbolTable& table) {
    std::string one_by_one, at_once;
    std::vector<std::uint32_t> slots;
    for (std::uint32_t s = 0; s < table.size(); ++s) {
        if (filter_passes(filter, table, s)) one_by_one += table.rows()[s].sym;
        slots.push_back(s);
    }
    // keep_passing compacts the passing slots to the front of the array and returns their count;
    // the resize drops the leftovers behind them.
    slots.resize(keep_passing(filter, table, slots.data(), slots.size()));
    for (std::uint32_t s : slots) at_once += table.rows()[s].sym;
    EXPECT_EQ(one_by_one, at_once) << "the row and the list evaluators disagree on " << filter.source;
    return one_by_one;
}

// An absent value fails the comparison itself, and `not` then turns that into a pass. So `chg !=
// 0` leaves out C, which has no change, while `not rvol > 0` lets C and D through. Likewise `not
// chg > 10 and last > 1` gives BC: `not` covers just the first comparison, and D falls out on its
// last price of 0.5.
TEST(Filter, PassesTheRowsItSays) {
    const SymbolTable table = fixture();
    const struct {
        const char* text;
        const char* passing;
    } cases[] = {
        {"", "ABCD"},
        {"   ", "ABCD"},
        // suffixes: K M B T, either case, with decimals
        {"float < 20M", "A"},
        {"float <= 50m", "AB"},
        {"vol >= 2.5K", "ABD"},
        {"vol > 2.5K", "AD"},
        {"vol == 3B", "D"},
        {"mcap >= 0.002T", "A"},
        {"dvol > 1.4b", "D"},
        // chg and gap in percent as shown; absent values fail every comparison
        {"chg >= 10", "A"},
        {"chg < 1", "BD"},
        {"chg == 0", "D"},
        {"chg != 0", "AB"},
        {"gap >= -2", "ABD"},
        {"rvol > 0", "AB"},
        {"rvol != 6", "B"},
        {"not rvol > 0", "CD"},
        {"not (chg >= 10)", "BCD"},
        {"chg >= -3.0 and chg <= +12", "ABD"},
        {"chg > .5", "A"},
        // precedence: and binds tighter than or; not tighter than and
        {"chg > 10 or chg < 0 and rvol > 5", "A"},
        {"(chg > 10 or chg < 0) and rvol > 5", "A"},
        {"chg > 10 or chg < 0 and rvol > 1", "AB"},
        {"not chg > 10 and last > 1", "BC"},
        {"not (chg > 10 and last > 1)", "BCD"},
        {"not not last > 4", "AB"},
        {"((((last > 4))))", "AB"},
        {"float < 20M and rvol >= 5 and chg >= 10", "A"},
        {"last > 1 AND NOT (sym == \"B\" Or sym == \"C\")", "A"},
        // texts: == and != exact, ~ contains by the search's lower-casing
        {"sym == \"A\"", "A"},
        {"sym == \"a\"", ""},
        {"sym != \"A\"", "BCD"},
        {"name != \"First Bank\"", "BD"},
        {"name ~ \"bank\"", "AD"},
        {"name ~ \"BANK\"", "AD"},
        {"name ~ \"\xC3\xBC"
         "ber\"",
         "B"},
        {"name ~ \"\xC3\xA9"
         "cole\"",
         "D"},
        {"name ~ \"\"", "ABD"},
        {"sector == \"Finance\"", "AD"},
        {"not sector == \"Finance\"", "BC"},
        {"sym ~ \"\\\"\"", ""},
        {"hod > 10 and hodc == 3 and tc >= 900 and vpm == 0", "A"},
    };
    for (const auto& c : cases) {
        const Result<Filter, FilterError> filter = parse_filter(c.text);
        // A fatal check, since the next line dereferences the result; it also ends the loop, so
        // later cases do not run.
        ASSERT_TRUE(filter) << c.text << ": " << filter_error_text(filter.error());
        EXPECT_EQ(passing(*filter, table), c.passing) << c.text;
    }
}

// Positions start at 1, and an error at the end points one past the last character: `chg` has
// three, so its error is at 4. In the `oops` case the two accented letters take four bytes but
// count as two, giving 13 where bytes would give 15.
TEST(Filter, ErrorsSayWhereAndWhat) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"price > 5", "at character 1: unknown field `price`"},
        {"chg", "at character 4: expected a comparison"},
        {"chg = 5", "at character 5: expected a comparison"},
        {"chg >", "at character 6: expected a number or a \"quoted text\", found the end"},
        {"chg > 5 and", "at character 12: expected a field"},
        {"chg > 5 or or", "at character 12: expected a field"},
        {"chg > 5 rvol > 2", "at character 9: expected `and`, `or` or the end, found `rvol`"},
        {"(chg > 5", "at character 9: expected `)` to close the `(` at character 1"},
        {"chg > 5)", "at character 8: `)` without its `(`"},
        {"chg > 5X", "at character 8: expected a number"},
        {"chg > 5MM", "at character 9: expected a number"},
        {"chg > 1.2.3", "at character 10: expected a number"},
        {"chg > .", "at character 7: expected a number or a \"quoted text\""},
        {"chg > \"x\"", "at character 7: `chg` holds a number"},
        {"sym > \"x\"", "at character 5: `sym` holds text: compare it with ==, != or ~"},
        {"sym == 5", "at character 8: `sym` holds text"},
        {"vol ~ \"5\"", "at character 5: `~` (contains) is for the text fields"},
        {"name ~ \"bank", "at character 8: the text has no closing `\"`"},
        // positions count characters, not bytes
        {"name ~ \"\xC3\xA9\xC3\xA9\" oops", "at character 13: expected `and`, `or` or the end, found `oops`"},
        {"chg > 1e999", "at character 8: expected a number"},
        {"chg > 99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "99999999999999T",
         "at character 7: the number is out of range"},
        {"Chg > 1", "at character 1: unknown field `Chg`"},
    };
    for (const auto& c : cases) {
        const Result<Filter, FilterError> filter = parse_filter(c.text);
        ASSERT_FALSE(filter) << c.text;
        const std::string shown = filter_error_text(filter.error());
        // Compares just the beginning, so a case may leave out the tail of a long message.
        EXPECT_TRUE(shown.starts_with(c.message)) << c.text << "\n  got: " << shown << "\n  expected: " << c.message;
    }
}

// A hundred thousand open parentheses must come back as an ordinary error, not exhaust the stack.
// The second half guards the other side: a limit set too low would refuse reasonable nesting.
TEST(Filter, DeepNestingIsRefusedNotOverflowed) {
    std::string deep(100000, '(');
    const Result<Filter, FilterError> filter = parse_filter(deep + "last > 0");
    ASSERT_FALSE(filter);
    EXPECT_NE(filter_error_text(filter.error()).find("nested too deeply"), std::string::npos);
    std::string nots;
    // An even number of `not`s cancels out, so the result equals that of the inner expression. A,
    // B and C pass on `last > 1`; D fails it, and its change of 0 fails `chg > 0`.
    for (int i = 0; i < 30; ++i) nots += "not ";
    std::string ok = std::string(7, '(') + "last > 1 or (chg > 0 and (rvol > 1 or (vol > 1)))" + std::string(7, ')');
    const SymbolTable table = fixture();
    ASSERT_TRUE(parse_filter(nots + ok));
    EXPECT_EQ(passing(*parse_filter(nots + ok), table), "ABC");
}

// With no direction given, `float` sorts descending and `sym` ascending. Direction words are
// accepted in capitals, and a tab separates as well as a space.
TEST(Sort, ParsesAndReadsBack) {
    const struct {
        const char* text;
        FieldId field;
        bool descending;
    } cases[] = {
        {"chg desc", FieldId::Chg, true}, {"chg asc", FieldId::Chg, false},   {"  float  ", FieldId::Float, true},
        {"sym", FieldId::Sym, false},     {"name DESC", FieldId::Name, true}, {"tc\tasc", FieldId::Tc, false},
    };
    for (const auto& c : cases) {
        const Result<SortChoice> sort = parse_sort(c.text);
        ASSERT_TRUE(sort) << c.text << ": " << sort.error().message;
        EXPECT_EQ(*sort, (SortChoice{c.field, c.descending})) << c.text;
        EXPECT_EQ(parse_sort(sort_text(*sort)).value(), *sort);
    }
    for (const char* bad : {"", "price", "chg up", "chg desc asc"}) EXPECT_FALSE(parse_sort(bad)) << bad;
    // The direction has to be written out: a bare `float` would read back as descending.
    EXPECT_EQ(sort_text({FieldId::Float, false}), "float asc");
}

TEST(Fields, KeysAreTheFeeds) {
    // The feed's fields first, in its order; the client's own after them.
    for (std::size_t i = 0; i < SYMBOL_FIELDS.size(); ++i) {
        // Relies on FieldId numbering the feed's fields from 0 in the order of SYMBOL_FIELDS;
        // reordering one without the other fails here.
        const auto field = static_cast<FieldId>(i);
        EXPECT_EQ(field_key(field), SYMBOL_FIELDS[i].key);
        EXPECT_EQ(field_by_key(SYMBOL_FIELDS[i].key), field);
    }
    // `float_` is the C++ member's name, as `float` is a keyword; the key has no underscore.
    EXPECT_FALSE(field_by_key("float_"));
    EXPECT_TRUE(is_text_field(FieldId::Sector));
    EXPECT_FALSE(is_text_field(FieldId::Float));
}

}  // namespace
}  // namespace qw
