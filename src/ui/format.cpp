// Text form and colour of every value on the screen.
#include "ui.hpp"

#include <charconv>
#include <cmath>

namespace qw::ui {

namespace {

// Appends `value` with `decimals` digits after the point, as C's "%.*f"
// would. std::to_chars rounds from the exact binary value with ties to even
// and never consults the locale.
void append_fixed(std::string& out, double value, int decimals) {
    // Large enough for the longest double in fixed notation (309 integer
    // digits, sign, point, 4 decimals).
    char buf[400];
    auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    out.append(buf, result.ptr);
}

std::string fixed(double value, int decimals) {
    std::string out;
    append_fixed(out, value, decimals);
    return out;
}

}  // namespace

std::string format_price(double price) {
    if (price == 0) return "-";
    return fixed(price, price < 1 ? 4 : 2);
}

std::string format_percent(std::optional<double> x) {
    if (!x) return "-";
    std::string out;
    if (*x >= 0) {
        out.push_back('+');
        // fabs turns a negative zero into +0, which would otherwise print "+-0.0".
        append_fixed(out, std::fabs(*x), 1);
    } else {
        append_fixed(out, *x, 1);
    }
    out.push_back('%');
    return out;
}

std::string format_ratio(std::optional<double> x) {
    if (!x) return "-";
    std::string out = fixed(*x, 1);
    out.push_back('x');
    return out;
}

std::string format_volume(std::int64_t n) {
    std::string out;
    if (n >= 1'000'000) {
        append_fixed(out, static_cast<double>(n) / 1'000'000, 1);
        out.push_back('M');
    } else if (n >= 1'000) {
        append_fixed(out, static_cast<double>(n) / 1'000, 0);
        out.push_back('K');
    } else {
        char buf[24];
        auto result = std::to_chars(buf, buf + sizeof buf, n);
        out.append(buf, result.ptr);
    }
    return out;
}

std::string format_dollars(double v) {
    std::string out = "$";
    if (v >= 1'000'000.0) {
        append_fixed(out, v / 1'000'000, 1);
        out.push_back('M');
    } else if (v >= 1'000.0) {
        append_fixed(out, v / 1'000, 0);
        out.push_back('K');
    } else {
        append_fixed(out, v, 0);
    }
    return out;
}

term::Color change_color(std::optional<double> x) {
    if (!x) return DARK_GRAY;
    if (*x > 0) return GREEN;
    if (*x < 0) return RED;
    return WHITE;
}

term::Color rvol_color(std::optional<double> x) {
    if (!x) return DARK_GRAY;
    return *x >= 2.0 ? CYAN : WHITE;
}

term::Color hod_count_color(std::uint32_t n) { return n == 0 ? DARK_GRAY : YELLOW; }

}  // namespace qw::ui
