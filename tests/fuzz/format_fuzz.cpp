// Value formatting with arbitrary numbers: every bit pattern of a double
// (NaN payloads, infinities, subnormals, the extremes) and every 64-bit
// integer, at every width from 0 to 31 and at the default width.
//
// Input: records of 10 bytes: formatter, width (bit 7: the optional value is
// absent), then the value's 8 bytes as they lie in memory.
//
// Checked for every text:
// - it is never empty, and never reads "inf" or "nan";
// - it uses only the characters figures are made of;
// - it fits its width whenever the width holds the longest shortest form;
// - its number is the value, rounded at the text's last digit.
#include "ui.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

// The longest form any value needs when its width is too small for the
// usual one: sign, one digit, "e", the exponent's sign and three digits, and a
// "$", "+", "%" or "x" around it ("-5e-324x", "$-2e308").
constexpr std::size_t LONGEST_SHORTEST_FORM = 8;

[[noreturn]] void fail(const char* what, const std::string& text, double value, std::size_t width) {
    std::fprintf(stderr, "format fuzz: %s: text \"%s\" for %.17g (width %zu)\n", what, text.c_str(), value, width);
    std::abort();
}

// The number a figure's text stands for, and half the step of its last digit;
// in long double, where "2e308" is no overflow.
struct Reading {
    long double value = 0;
    long double half_step = 0;
};

// Reads "$-1.5M", "+2.3%", "1.9x", "-9.2e18", "5e-324x" back. Nothing when
// the text is no figure.
std::optional<Reading> read_figure(std::string_view text) {
    if (text.starts_with('$') || text.starts_with('+')) text.remove_prefix(1);
    if (text.ends_with('%') || text.ends_with('x')) text.remove_suffix(1);
    long double unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
        case 'K': unit = 1e3L; break;
        case 'M': unit = 1e6L; break;
        case 'B': unit = 1e9L; break;
        case 'T': unit = 1e12L; break;
        default: break;
        }
        if (unit != 1) text.remove_suffix(1);
    }
    std::string_view mantissa = text.substr(0, text.find('e'));
    if (mantissa.empty() || mantissa == "-") return std::nullopt;
    int exponent = 0;
    if (mantissa.size() < text.size()) exponent = std::atoi(std::string(text.substr(mantissa.size() + 1)).c_str());
    const std::size_t point = mantissa.find('.');
    const int decimals = point == std::string_view::npos ? 0 : static_cast<int>(mantissa.size() - point - 1);
    char* end = nullptr;
    const std::string number(text);
    Reading r;
    r.value = std::strtold(number.c_str(), &end) * unit;
    if (end != number.c_str() + number.size()) return std::nullopt;
    r.half_step = 0.5L * std::pow(10.0L, exponent - decimals) * unit;
    return r;
}

// `text` is the form of `value` (nothing when the formatter was given no value)
// at `width`; `dash_ok` says whether the value is one that shows as "-".
void check(const std::string& text, std::optional<double> value, std::size_t width, bool dash_ok) {
    const double v = value.value_or(0);
    if (text.empty()) fail("empty text", text, v, width);
    if (text.size() > std::max(width, LONGEST_SHORTEST_FORM)) fail("too long", text, v, width);
    if (text.find_first_not_of("0123456789.+-$%xKMBTe") != std::string::npos) fail("stray character", text, v, width);
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("inf") != std::string::npos || lower.find("nan") != std::string::npos) {
        fail("inf or nan", text, v, width);
    }
    if (text == "-") {
        if (!dash_ok) fail("a value shown as absent", text, v, width);
        return;
    }
    if (!value || !std::isfinite(*value)) fail("no value shown as a number", text, v, width);
    const std::optional<Reading> r = read_figure(text);
    if (!r) fail("unreadable figure", text, v, width);
    // The division by the unit and the reading back each cost a rounding.
    const long double slack = std::fabs(static_cast<long double>(v)) * 1e-12L;
    if (!(std::fabs(r->value - v) <= r->half_step + slack)) fail("a different number", text, v, width);
}

template <class T>
T load(const std::uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qw::ui;
    constexpr std::size_t RECORD = 10;
    for (; size >= RECORD; data += RECORD, size -= RECORD) {
        const std::size_t width = data[1] & 0x1f;
        const bool absent = (data[1] & 0x80) != 0;
        const double d = load<double>(data + 2);
        const auto i = load<std::int64_t>(data + 2);
        const auto u = load<std::uint64_t>(data + 2);
        const std::optional<double> od = absent ? std::nullopt : std::optional<double>(d);
        const bool no_number = absent || !std::isfinite(d);
        switch (data[0] % 6) {
        case 0:
            check(format_price(d, width), d, width, d == 0 || !std::isfinite(d));
            check(format_price(d), d, FIGURE_WIDTH, d == 0 || !std::isfinite(d));
            break;
        case 1:
            check(format_percent(od, width), od, width, no_number);
            check(format_percent(od), od, FIGURE_WIDTH, no_number);
            (void)change_color(od);
            break;
        case 2:
            check(format_ratio(od, width), od, width, no_number);
            check(format_ratio(od), od, FIGURE_WIDTH, no_number);
            (void)rvol_color(od);
            break;
        case 3:
            check(format_volume(i, width), static_cast<double>(i), width, false);
            check(format_volume(i), static_cast<double>(i), FIGURE_WIDTH, false);
            break;
        case 4:
            check(format_dollars(d, width), d, width, !std::isfinite(d));
            check(format_dollars(d), d, FIGURE_WIDTH, !std::isfinite(d));
            break;
        case 5:
            check(format_count(u, width), static_cast<double>(u), width, false);
            check(format_count(u), static_cast<double>(u), FIGURE_WIDTH, false);
            (void)hod_count_color(static_cast<std::uint32_t>(u));
            break;
        }
    }
    return 0;
}
