#include "ui.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace qw::ui {
namespace {

struct TextCase {
    const char* what;
    std::string got;
    std::string want;
};

TEST(Format, ValuesAsText) {
    const std::optional<double> none;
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
        {"volume max", format_volume(std::numeric_limits<std::int64_t>::max()), "9223372036854.8M"},
        {"volume min", format_volume(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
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
    for (const TextCase& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(Format, LongestValuesStayWhole) {
    const double huge = std::numeric_limits<double>::max();
    EXPECT_EQ(format_price(huge).size(), 309u + 3u);
    EXPECT_EQ(format_price(-huge).size(), 1u + 309u + 5u);  // below 1: four decimals
    EXPECT_EQ(format_dollars(-huge).size(), 1u + 1u + 309u);
    EXPECT_EQ(format_price(std::numeric_limits<double>::denorm_min()), "0.0000");
}

struct ColorCase {
    const char* what;
    term::Color got;
    term::Color want;
};

TEST(Format, Colours) {
    const std::optional<double> none;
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
