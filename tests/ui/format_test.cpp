/*
 * Checks how numbers turn into screen text and colours, using tables of finished results. Building
 * a table already calls the formatter or colour function for its rows, and a loop then compares
 * the stored result with the expected one. The first table calls the formatters without a width,
 * the second mostly passes the column width to force shorter forms, and the third maps values to
 * colours. The tests share no state, so their order does not matter; rows sit on both sides of a
 * threshold or rounding step, where a small change in the formatters shows first.
 */
#include "ui.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace qw::ui {
namespace {

// One row of a text table. The formatter runs while the array is being initialised, so a crash
// inside it comes before the loop has reported anything.
struct TextCase {
    // Printed only when the row fails. The loop's assertion has the same source text for each row,
    // so this label names the input that went wrong.
    const char* what;
    // A std::string, as is the expected text, so that EXPECT_EQ compares characters; two const
    // char* members would be compared by address.
    std::string got;
    std::string want;
};

// No width is passed here, so the default room applies and these values keep their usual form:
// 12345.67 stays whole, while the next test gets "12345.7" from it in 7 columns.
TEST(Format, ValuesAsText) {
    // Absent is not zero: format_percent gives "-" for this value but "+0.0%" for a present 0.0.
    const std::optional<double> none;
    // The unit or number of decimals is chosen from the raw value, before rounding. So 0.99995
    // keeps four decimals and reads "1.0000", and 999999 stays in thousands as "1000K". Exact ties
    // go to the even digit: 1500 and 2500 both give "2K". Decimals that binary cannot hold exactly
    // fall to their stored side: 1.95 is stored slightly low and gives "1.9x", 1.35 slightly high
    // and gives "+1.4%". Negative volumes and dollars lie below the thresholds, hence "-5000"
    // without a unit.
    const TextCase cases[] = {
        // prices: "-" for exactly 0, four decimals below 1 (negatives too), else two
        {"price 0", format_price(0), "-"},
        {"price -0", format_price(-0.0), "-"},
        {"price 0.5", format_price(0.5), "0.5000"},
        {"price 0.99995", format_price(0.99995), "1.0000"},
        {"price 0.99994", format_price(0.99994), "0.9999"},
        {"price 1", format_price(1), "1.00"},
        {"price 12.5", format_price(12.5), "12.50"},
        {"price 1234.5", format_price(1234.5), "1234.50"},
        {"price -2.5", format_price(-2.5), "-2.5000"},
        {"price 0.125 tie", format_price(0.125), "0.1250"},
        {"price 2.675 below tie", format_price(2.675), "2.67"},
        {"price 12345.67", format_price(12345.67), "12345.67"},
        {"price tiny negative", format_price(-0.00001), "-0.0000"},
        // percentages
        {"percent absent", format_percent(none), "-"},
        {"percent 0", format_percent(0.0), "+0.0%"},
        {"percent -0", format_percent(-0.0), "+0.0%"},
        {"percent 2.34", format_percent(2.34), "+2.3%"},
        {"percent -1.25", format_percent(-1.25), "-1.2%"},
        {"percent 1.25", format_percent(1.25), "+1.2%"},
        {"percent 1.35", format_percent(1.35), "+1.4%"},
        {"percent -0.04", format_percent(-0.04), "-0.0%"},
        {"percent 0.04", format_percent(0.04), "+0.0%"},
        {"percent 150", format_percent(150.0), "+150.0%"},
        // ratios
        {"ratio absent", format_ratio(none), "-"},
        {"ratio 2", format_ratio(2.0), "2.0x"},
        {"ratio 1.95", format_ratio(1.95), "1.9x"},
        {"ratio 0", format_ratio(0.0), "0.0x"},
        // volumes: integer thresholds, then a float division
        {"volume 0", format_volume(0), "0"},
        {"volume 999", format_volume(999), "999"},
        {"volume 1000", format_volume(1000), "1K"},
        {"volume 1500", format_volume(1500), "2K"},
        {"volume 2500", format_volume(2500), "2K"},
        {"volume 999499", format_volume(999499), "999K"},
        {"volume 999500", format_volume(999500), "1000K"},
        {"volume 999999", format_volume(999999), "1000K"},
        {"volume 1000000", format_volume(1000000), "1.0M"},
        {"volume 1234567", format_volume(1234567), "1.2M"},
        {"volume 1250000", format_volume(1250000), "1.2M"},
        {"volume -5", format_volume(-5), "-5"},
        {"volume -5000", format_volume(-5000), "-5000"},
        // dollars: float thresholds, "-" after the "$"
        {"dollars 0", format_dollars(0), "$0"},
        {"dollars 0.5", format_dollars(0.5), "$0"},
        {"dollars 1.5", format_dollars(1.5), "$2"},
        {"dollars 999.4", format_dollars(999.4), "$999"},
        {"dollars 999.5", format_dollars(999.5), "$1000"},
        {"dollars 1000", format_dollars(1000), "$1K"},
        {"dollars 12345", format_dollars(12345), "$12K"},
        {"dollars 999999.9", format_dollars(999999.9), "$1000K"},
        {"dollars 2500000", format_dollars(2500000), "$2.5M"},
        {"dollars -5", format_dollars(-5), "$-5"},
        {"dollars -0.4", format_dollars(-0.4), "$-0"},
        {"dollars -5000", format_dollars(-5000), "$-5000"},
    };
    // EXPECT rather than ASSERT, so a failing row does not hide the rows after it.
    for (const TextCase& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// Cells: the text from the rules above when it fits the value width (7, or
// 6 for RVol, HOD# and VPM), else the most precise shorter form that fits.
// Header figures get FIGURE_WIDTH (10). Boundaries on both sides of each
// step, and one row per extreme finite value the feed can send.
TEST(Format, CompactFormsFitTheirRoom) {
    // About 1.797e308. It fits 7 columns as "1.8e308"; the minus sign makes that 8 characters, so
    // the negative drops the mantissa's decimal and reads "-2e308".
    constexpr double max_double = std::numeric_limits<double>::max();
    // Has no positive counterpart in 64 bits, so a formatter that simply negated it to get the
    // magnitude would overflow.
    constexpr std::int64_t min_int64 = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t max_int64 = std::numeric_limits<std::int64_t>::max();
    // Rounding can lengthen a number, so the fit depends on the rounded text. 99999.96 in 7
    // columns: two decimals take 8 characters, one decimal rounds up to "100000.0", also 8, so
    // none are kept and it reads "100000". Likewise 999'950'000 dollars would round to "$1000.0M",
    // 8 characters, and moves to "$1.0B", while 999'949'999 still fits as "$999.9M". When even the
    // shortest form is too wide it is returned uncut: "-2e308x" has 7 characters for a width of 6.
    // Infinities and NaN read "-", like an absent value.
    const TextCase cases[] = {
        // prices in 7: decimals 2 -> 1 -> 0, then an exponent
        {"price 9999.99 fits", format_price(9999.99, 7), "9999.99"},
        {"price 12345.67", format_price(12345.67, 7), "12345.7"},
        {"price 99999.94", format_price(99999.94, 7), "99999.9"},
        {"price 99999.96", format_price(99999.96, 7), "100000"},
        {"price 123456.7", format_price(123456.7, 7), "123457"},
        {"price 9999999.4", format_price(9999999.4, 7), "9999999"},
        {"price 9999999.5", format_price(9999999.5, 7), "1e7"},
        {"price 12345678", format_price(12345678, 7), "1.2e7"},
        {"price -12.5 below 1: four decimals first", format_price(-12.5, 7), "-12.500"},
        {"price -123456.5", format_price(-123456.5, 7), "-123456"},
        {"price 1e300", format_price(1e300, 7), "1e300"},
        {"price max double", format_price(max_double, 7), "1.8e308"},
        {"price -max double", format_price(-max_double, 7), "-2e308"},
        {"price -1e-300", format_price(-1e-300, 7), "-0.0000"},
        // dollars in 7: the next unit with one decimal, then none, then an exponent
        {"dollars $999.9M fits", format_dollars(999'949'999, 7), "$999.9M"},
        {"dollars rounding to $1000.0M", format_dollars(999'950'000, 7), "$1.0B"},
        {"dollars $1,445.8M", format_dollars(1'445'800'000, 7), "$1.4B"},
        {"dollars $12,345.6M", format_dollars(12'345'600'000, 7), "$12.3B"},
        {"dollars $123.4B", format_dollars(123.4e9, 7), "$123.4B"},
        {"dollars rounding to $1000.0B", format_dollars(999.96e9, 7), "$1.0T"},
        {"dollars $1.2T", format_dollars(1.2e12, 7), "$1.2T"},
        {"dollars $999.9T", format_dollars(999.9e12, 7), "$999.9T"},
        {"dollars beyond the largest unit", format_dollars(1e15, 7), "$1e15"},
        {"dollars 1.7e308", format_dollars(1.7e308, 7), "$2e308"},
        {"dollars -1.2e9", format_dollars(-1.2e9, 7), "$-1.2B"},
        {"dollars -123.4e9: no decimal", format_dollars(-123.4e9, 7), "$-123B"},
        {"dollars -max double", format_dollars(-max_double, 7), "$-2e308"},
        // volumes in 7 (Vol) and 6 (VPM)
        {"volume 9999.9M fits 7", format_volume(9'999'949'999, 7), "9999.9M"},
        {"volume 9999.95M in 7", format_volume(9'999'950'000, 7), "10.0B"},
        {"volume 12.3B in 7", format_volume(12'345'678'901, 7), "12.3B"},
        {"volume 999.9M fits 6", format_volume(999'949'999, 6), "999.9M"},
        {"volume 999.95M in 6", format_volume(999'950'000, 6), "1.0B"},
        {"volume -5000 fits", format_volume(-5000, 7), "-5000"},
        {"volume -12345678", format_volume(-12'345'678, 7), "-12.3M"},
        {"volume max int64", format_volume(max_int64, 7), "9.2e18"},
        {"volume -2^63 in 7", format_volume(min_int64, 7), "-9.2e18"},
        {"volume -2^63 in 6", format_volume(min_int64, 6), "-9e18"},
        // counts (HOD#) in 6: K/M
        {"count 999999 fits", format_count(999'999, 6), "999999"},
        {"count 1000000", format_count(1'000'000, 6), "1.0M"},
        {"count 1234567", format_count(1'234'567, 6), "1.2M"},
        {"count max uint32", format_count(0xFFFFFFFFu, 6), "4.3B"},
        // percentages in 7: decimals 1 -> 0, then an exponent
        {"percent +999.9% fits", format_percent(999.9, 7), "+999.9%"},
        {"percent 1000", format_percent(1000.0, 7), "+1000%"},
        {"percent -12345.6", format_percent(-12345.6, 7), "-12346%"},
        {"percent 123456", format_percent(123456.0, 7), "+1.2e5%"},
        {"percent 1e300", format_percent(1e300, 7), "+1e300%"},
        {"percent -1.7e308", format_percent(-1.7e308, 7), "-2e308%"},
        // ratios in 6
        {"ratio 999.9x fits", format_ratio(999.9, 6), "999.9x"},
        {"ratio 1000", format_ratio(1000.0, 6), "1000x"},
        {"ratio 1e300", format_ratio(1e300, 6), "1e300x"},
        {"ratio -1.7e308: nothing fits, the shortest", format_ratio(-1.7e308, 6), "-2e308x"},
        // header figures: the usual forms up to 10 columns
        {"header $3600.0M stays", format_dollars(3.6e9), "$3600.0M"},
        {"header $999999.9M stays", format_dollars(999'999.9e6), "$999999.9M"},
        {"header $1.2T", format_dollars(1.2e12), "$1.2T"},
        {"header dollars 1.7e308", format_dollars(1.7e308), "$1.7e308"},
        {"header percent 1e300", format_percent(1e300), "+1e300%"},
        {"header volume max", format_volume(max_int64), "9.2e18"},
        {"header volume -2^63", format_volume(min_int64), "-9.2e18"},
        {"header price max double", format_price(max_double), "1.8e308"},
        // no finite number at all
        {"price inf", format_price(std::numeric_limits<double>::infinity(), 7), "-"},
        {"price nan", format_price(std::nan(""), 7), "-"},
        {"percent inf", format_percent(std::numeric_limits<double>::infinity()), "-"},
        {"percent -inf", format_percent(-std::numeric_limits<double>::infinity()), "-"},
        {"percent nan", format_percent(std::nan("")), "-"},
        {"ratio nan", format_ratio(std::nan(""), 6), "-"},
        {"dollars inf", format_dollars(std::numeric_limits<double>::infinity(), 7), "-"},
        {"dollars nan", format_dollars(std::nan("")), "-"},
    };
    // The loop does not measure widths. For a new row, count the characters of the expected text
    // against the width passed to the formatter.
    for (const TextCase& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

struct ColorCase {
    const char* what;
    term::Color got;
    term::Color want;
};

// Colours follow the raw value, not the rounded text. A change of -0.04 is red although it prints
// as "-0.0%", and a ratio of 1.9999999 stays white although one decimal would round it to 2.0.
// Negative zero compares equal to zero, so it is white too.
TEST(Format, Colours) {
    const std::optional<double> none;
    // Absent values are dark gray, while a present zero change or ratio is white. The HOD count is
    // a plain number, and there 0 itself takes the dark gray. Its largest value, 0xFFFFFFFF, must
    // still be yellow: read as a signed 32-bit number it would be -1 and fail a test for being
    // above zero.
    const ColorCase cases[] = {
        {"change absent", change_color(none), DARK_GRAY},
        {"change positive", change_color(0.01), GREEN},
        {"change negative", change_color(-0.04), RED},
        {"change 0", change_color(0.0), WHITE},
        {"change -0", change_color(-0.0), WHITE},
        {"rvol absent", rvol_color(none), DARK_GRAY},
        {"rvol 2.0", rvol_color(2.0), CYAN},
        {"rvol 1.95", rvol_color(1.95), WHITE},
        {"rvol 1.9999999", rvol_color(1.9999999), WHITE},
        {"rvol 0", rvol_color(0.0), WHITE},
        {"hod count 0", hod_count_color(0), DARK_GRAY},
        {"hod count 1", hod_count_color(1), YELLOW},
        {"hod count max", hod_count_color(0xFFFFFFFFu), YELLOW},
    };
    for (const ColorCase& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
}  // namespace qw::ui
