// Text form and colour of every value on the screen, and the text of an
// alert's notification, which shows its change as the table does.
//
// Each formatter first makes a value's usual text. When that is wider than
// the room it has, it does not let the text be cut (a cut "$1445.8M" reads
// "$1445.8"): it takes the most precise shorter form that fits, with fewer
// decimals, a larger unit or, for values beyond every unit, an exponent.
#include "ui.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <vector>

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

// `value` as a mantissa with at most `decimals` digits after the point and a
// plain exponent: "1.7e308", "-9.2e18", "1e300" (a zero decimal says nothing).
std::string exponent_form(double value, int decimals) {
    char buf[32];
    auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, decimals);
    const std::string_view text(buf, static_cast<std::size_t>(result.ptr - buf));
    const std::size_t e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    if (mantissa.find('.') != std::string_view::npos) {
        while (mantissa.ends_with('0')) mantissa.remove_suffix(1);
        if (mantissa.ends_with('.')) mantissa.remove_suffix(1);
    }
    std::string_view exponent = text.substr(e + 1);
    const bool negative = exponent.starts_with('-');
    exponent.remove_prefix(1);  // its sign, always written
    while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
    std::string out(mantissa);
    out += negative ? "e-" : "e";
    out += exponent;
    return out;
}

struct Unit {
    double size;
    char suffix;
};
constexpr Unit UNITS[] = {{1e3, 'K'}, {1e6, 'M'}, {1e9, 'B'}, {1e12, 'T'}};

// Digits before the point of a fixed-point text.
std::size_t integer_digits(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    return std::min(text.find('.'), text.size());
}

// `value` in the smallest unit that keeps it below 1000 once rounded, with
// `decimals` decimals: "1.4B", "12.3B", and "1.0B" for what would round to
// 1000.0M. Empty beyond the largest unit.
std::string unit_form(double value, int decimals) {
    for (const Unit& unit : UNITS) {
        std::string text = fixed(value / unit.size, decimals);
        if (integer_digits(text) <= 3) return text + unit.suffix;
    }
    return {};
}

// What is written around a figure's digits.
struct Forms {
    std::string prefix;  // "$", "+"
    std::string suffix;  // "%", "x"
};

// The first of `candidates` that fits `width` with the prefix and suffix
// around it. When none does, the shortest: the caller's edge cuts it.
std::string first_that_fits(const Forms& forms, std::initializer_list<std::string> candidates, std::size_t width) {
    std::string best;
    for (const std::string& c : candidates) {
        if (c.empty()) continue;
        std::string text = forms.prefix + c + forms.suffix;
        if (text.size() <= width) return text;
        if (best.empty() || text.size() < best.size()) best = std::move(text);
    }
    return best;
}

// Shorter forms of a number written with units: the usual unit rule did not fit.
std::string compact_with_units(double value, const Forms& forms, std::size_t width) {
    return first_that_fits(
        forms, {unit_form(value, 1), unit_form(value, 0), exponent_form(value, 1), exponent_form(value, 0)}, width);
}

// Shorter forms of a number written with `decimals` decimals: fewer of them, then an exponent.
std::string compact_with_decimals(double value, int decimals, const Forms& forms, std::size_t width) {
    for (int d = decimals - 1; d >= 0; --d) {
        std::string text = forms.prefix + fixed(value, d) + forms.suffix;
        if (text.size() <= width) return text;
    }
    return first_that_fits(forms, {exponent_form(value, 1), exponent_form(value, 0)}, width);
}

// What a value that is no number at all shows: as an absent one.
constexpr std::string_view NO_VALUE = "-";

}  // namespace

std::string format_price(double price, std::size_t width) {
    if (price == 0 || !std::isfinite(price)) return std::string(NO_VALUE);
    const int decimals = price < 1 ? 4 : 2;
    std::string text = fixed(price, decimals);
    if (text.size() <= width) return text;
    return compact_with_decimals(price, decimals, {}, width);
}

std::string format_percent(std::optional<double> x, std::size_t width) {
    if (!x || !std::isfinite(*x)) return std::string(NO_VALUE);
    // fabs turns a negative zero into +0, which would otherwise print "+-0.0".
    const double value = *x >= 0 ? std::fabs(*x) : *x;
    std::string out;
    if (*x >= 0) out.push_back('+');
    append_fixed(out, value, 1);
    out.push_back('%');
    if (out.size() <= width) return out;
    return compact_with_decimals(value, 1, {*x >= 0 ? "+" : "", "%"}, width);
}

std::string format_ratio(std::optional<double> x, std::size_t width) {
    if (!x || !std::isfinite(*x)) return std::string(NO_VALUE);
    std::string out = fixed(*x, 1);
    out.push_back('x');
    if (out.size() <= width) return out;
    return compact_with_decimals(*x, 1, {"", "x"}, width);
}

std::string format_volume(std::int64_t n, std::size_t width) {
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
    if (out.size() <= width) return out;
    return compact_with_units(static_cast<double>(n), {}, width);
}

std::string format_dollars(double v, std::size_t width) {
    if (!std::isfinite(v)) return std::string(NO_VALUE);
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
    if (out.size() <= width) return out;
    return compact_with_units(v, {"$", ""}, width);
}

std::string format_count(std::uint64_t n, std::size_t width) {
    char buf[24];
    auto result = std::to_chars(buf, buf + sizeof buf, n);
    std::string out(buf, result.ptr);
    if (out.size() <= width) return out;
    return compact_with_units(static_cast<double>(n), {}, width);
}

std::string alert_text(std::string_view sym, std::size_t place, std::string_view view, std::optional<double> chg,
                       std::uint32_t hodc) {
    std::string text = "quotewall: " + std::string(sym) + " #" + std::to_string(place) + " in " + std::string(view) +
        " (" + format_percent(chg);
    if (hodc > 0) text += ", " + std::to_string(hodc) + "x HOD";
    return text + ")";
}

term::Color change_color(std::optional<double> x, const Theme& theme) {
    if (!x) return theme.dim;
    if (*x > 0) return theme.up;
    if (*x < 0) return theme.down;
    return theme.flat;
}

term::Color rvol_color(std::optional<double> x, const Theme& theme) {
    if (!x) return theme.dim;
    return *x >= 2.0 ? theme.accent : theme.flat;
}

term::Color hod_count_color(std::uint32_t n, const Theme& theme) { return n == 0 ? theme.dim : theme.highlight; }

std::string field_text(FieldId field, const FieldValue& value, std::size_t width) {
    if (!value.present()) return std::string(NO_VALUE);
    const double number = value.as_number().value_or(0);
    const std::int64_t integer =
        value.type == FieldValue::Type::Integer ? value.integer : static_cast<std::int64_t>(std::llround(number));
    switch (field_spec(field).kind) {
    case FieldKind::Text: return std::string(value.text);
    case FieldKind::Price: return format_price(number, width);
    case FieldKind::Percent: return format_percent(number, width);
    case FieldKind::Ratio: return format_ratio(number, width);
    case FieldKind::Dollars: return format_dollars(number, width);
    case FieldKind::Volume: return format_volume(integer, width);
    case FieldKind::Count: return format_count(static_cast<std::uint64_t>(std::max<std::int64_t>(integer, 0)), width);
    case FieldKind::Age: return format_age(integer, width);
    case FieldKind::Spark: break;  // no value: the column is drawn from the closes (spark_text)
    }
    return std::string(NO_VALUE);
}

term::Style field_style(FieldId field, const FieldValue& value, const Theme& theme) {
    const auto fg = [](term::Color color) { return term::Style{}.foreground(color); };
    switch (field_spec(field).tint) {
    case FieldTint::Symbol: return value.present() ? theme.symbol : fg(theme.dim);
    case FieldTint::Change: return fg(change_color(value.as_number(), theme));
    case FieldTint::Rvol: return fg(rvol_color(value.as_number(), theme));
    case FieldTint::HodCount:
        return fg(value.present() ? hod_count_color(static_cast<std::uint32_t>(value.integer), theme) : theme.dim);
    case FieldTint::Plain: break;
    }
    return value.present() ? term::Style{} : fg(theme.dim);
}

std::string format_age(std::int64_t seconds, std::size_t) {
    // The largest whole unit: every age fits in four columns up to 999 days.
    seconds = std::max<std::int64_t>(seconds, 0);
    if (seconds < 60) return std::to_string(seconds) + "s";
    if (seconds < 3600) return std::to_string(seconds / 60) + "m";
    if (seconds < 86400) return std::to_string(seconds / 3600) + "h";
    return std::to_string(seconds / 86400) + "d";
}

std::string sparkline(std::span<const std::optional<double>> closes) {
    static constexpr std::string_view LEVELS[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
    double low = 0, high = 0;
    bool any = false;
    for (const std::optional<double>& close : closes) {
        if (!close) continue;
        low = any ? std::min(low, *close) : *close;
        high = any ? std::max(high, *close) : *close;
        any = true;
    }
    std::string out;
    for (const std::optional<double>& close : closes) {
        if (!close) {
            out.push_back(' ');
            continue;
        }
        // Scaled to the window's own range; a flat window sits in the middle.
        const double at = high > low ? (*close - low) / (high - low) : 0.5;
        out.append(LEVELS[std::clamp(static_cast<std::size_t>(at * 7 + 0.5), std::size_t{0}, std::size_t{7})]);
    }
    return out;
}

std::string spark_text(const SymbolRow& row, const FieldSource& source, std::size_t count) {
    std::vector<std::optional<double>> closes(count);
    const std::optional<std::uint32_t> slot = source.slot_of(row);
    const std::optional<std::int64_t> minute =
        source.history != nullptr ? source.history->minute_at(source.now) : std::nullopt;
    if (slot && minute) {
        for (std::size_t i = 0; i < count; ++i)
            closes[i] = source.history->close(*slot, *minute - static_cast<std::int64_t>(count - 1 - i));
    }
    return sparkline(closes);
}

std::string cell_value_text(FieldId field, const SymbolRow& row, const FieldSource& source, std::size_t width) {
    if (field_spec(field).kind == FieldKind::Spark) return spark_text(row, source, std::min(width, SPARK_MINUTES));
    return field_text(field, read_field(field, row, source), width);
}

}  // namespace qw::ui
