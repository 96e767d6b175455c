// The detail view of one symbol, in the table's place: its name and sector,
// every field at full precision, its place in every tab, the time since its
// row changed and a chart of its price since the history began.
#include "ui.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <utility>
#include <vector>

namespace qw::ui {

namespace {

term::Style fg(term::Color color) { return term::Style{}.foreground(color); }

// The feed's fields the detail view lists (symbol, name and sector head it),
// then the fields the client works out (the sparkline is the chart's).
constexpr FieldId FEED_FIELDS[] = {FieldId::Last,  FieldId::Chg,  FieldId::Vol, FieldId::Rvol,
                                   FieldId::Float, FieldId::Gap,  FieldId::Hod, FieldId::Hodc,
                                   FieldId::Dvol,  FieldId::Mcap, FieldId::Tc,  FieldId::Vpm};
constexpr FieldId WORKED_OUT_FIELDS[] = {FieldId::FromHod, FieldId::Rot,    FieldId::Chg1m,
                                         FieldId::Chg5m,   FieldId::Chg15m, FieldId::Age};

// The chart's rows at the least: two of dots and the time labels'.
constexpr std::uint16_t CHART_MIN_ROWS = 3;
// It stops short of this many: beyond it a field row is worth more.
constexpr std::uint16_t CHART_GOOD_ROWS = 4;

// A number's shortest text that reads back to it, with at least `decimals`
// decimals; an exponent for the very large and very small. "-" for no
// finite number.
std::string full_number(double value, int decimals) {
    if (!std::isfinite(value)) return "-";
    if (value == 0) value = 0;  // no "-0"
    char buf[400];
    const double size = std::fabs(value);
    const bool plain = size == 0 || (size >= 1e-7 && size < 1e15);
    const std::to_chars_result result =
        std::to_chars(buf, buf + sizeof buf, value, plain ? std::chars_format::fixed : std::chars_format::general);
    std::string out(buf, result.ptr);
    if (!plain) return out;
    const std::size_t point = out.find('.');
    const int have = point == std::string::npos ? 0 : static_cast<int>(out.size() - point - 1);
    if (have < decimals) {
        if (point == std::string::npos) out.push_back('.');
        out.append(static_cast<std::size_t>(decimals - have), '0');
    }
    return out;
}

std::string full_integer(const FieldValue& value) {
    if (value.type == FieldValue::Type::Integer) return std::to_string(value.integer);
    return full_number(value.number, 0);
}

// The detail view's list of the fields: a grid of "Title  value" cells.
struct FieldCell {
    std::string_view title;
    std::string value;
    term::Style style;
};

// A feed field at full precision; a worked-out one as the table shows it,
// its precision being the client's own.
FieldCell field_cell(FieldId field, const SymbolRow& row, const FieldSource& source, const Theme& theme) {
    const FieldValue value = read_field(field, row, source);
    const FieldSpec& spec = field_spec(field);
    return {spec.title, spec.member ? field_full_text(field, value) : field_text(field, value),
            field_style(field, value, theme)};
}

// Draws `cells` in rows of `columns` cells of `cell_width`, from row `y` for
// at most `rows` rows; returns the rows used.
std::uint16_t draw_cells(term::Buffer& buf, term::Rect area, std::uint16_t y, std::uint16_t rows,
                         const std::vector<FieldCell>& cells, std::size_t columns, std::size_t title_width,
                         std::size_t cell_width, const Theme& theme) {
    const std::size_t value_width = cell_width - title_width - 2;  // 2: the gap after the cell
    std::uint16_t used = 0;
    for (std::size_t i = 0; i < cells.size(); i += columns, ++used) {
        if (used >= rows) break;
        for (std::size_t c = 0; c < columns && i + c < cells.size(); ++c) {
            const FieldCell& cell = cells[i + c];
            const auto x = static_cast<std::uint16_t>(area.x + c * cell_width);
            const auto row_y = static_cast<std::uint16_t>(y + used);
            const std::uint16_t right = area.right();
            if (x >= right) break;
            buf.set_string(x, row_y, cell.title, fg(theme.dim), static_cast<std::uint16_t>(right - x));
            const std::size_t width = term::text_width(cell.value);
            const std::size_t value_x = x + title_width + (width < value_width ? value_width - width : 0);
            if (value_x < right)
                buf.set_string(static_cast<std::uint16_t>(value_x), row_y, cell.value, cell.style,
                               static_cast<std::uint16_t>(right - value_x));
        }
    }
    return used;
}

std::uint16_t rows_for(std::size_t cells, std::size_t columns) {
    return static_cast<std::uint16_t>((cells + columns - 1) / columns);
}

// The braille dots of one cell: two columns of four.
constexpr std::uint8_t BRAILLE_BITS[2][4] = {{0x01, 0x02, 0x04, 0x40}, {0x08, 0x10, 0x20, 0x80}};

std::string braille(std::uint8_t bits) {
    std::string out;
    append_utf8(out, static_cast<char32_t>(0x2800 + bits));
    return out;
}

// The chart over `area`: the price line in braille dots, the high of day as
// a dim level, the top and bottom prices on the left, and under it the times
// at its ends with the lowest, highest and high-of-day prices.
void draw_chart(term::Buffer& buf, term::Rect area, const AppState& state, const SymbolRow& row, std::uint32_t slot,
                const Theme& theme, ClockText clock_text) {
    const SymbolHistory& history = state.history;
    const std::optional<MarketClock::time_point> origin = history.origin();
    if (area.height < 2 || area.width < 20 || !origin) {
        term::render_paragraph(buf, area, {term::Line{{{"no prices yet", fg(theme.dim)}}}});
        return;
    }
    const MarketClock::time_point to = std::max(state.clock, *origin);
    // As far back as the history keeps, at most.
    const auto kept = std::chrono::minutes(SymbolHistory::MINUTES) +
        SymbolHistory::TAIL_STEP * static_cast<std::int64_t>(SymbolHistory::TAIL);
    const MarketClock::time_point from = std::max(*origin, to - kept);

    // The lowest and highest of the points; none when there is none.
    struct Range {
        double low, high;
    };
    const auto range_of = [](const std::vector<std::optional<double>>& points) -> std::optional<Range> {
        std::optional<Range> range;
        for (const std::optional<double>& p : points) {
            if (!p) continue;
            range = range ? Range{std::min(range->low, *p), std::max(range->high, *p)} : Range{*p, *p};
        }
        return range;
    };
    // The labels' width from as many points as the whole width has dots, then
    // the points of the plot beside them.
    const auto plot_rows = static_cast<std::uint16_t>(area.height - 1);
    const std::optional<Range> guess = range_of(history.series(slot, from, to, std::size_t{area.width} * 2));
    if (!guess) {
        term::render_paragraph(buf, area, {term::Line{{{"no prices yet", fg(theme.dim)}}}});
        return;
    }
    const auto label_width_of = [&row](const Range& r) {
        const double top = row.hod > 0 && row.hod >= r.low ? std::max(r.high, row.hod) : r.high;
        return std::max(term::text_width(format_price(top)), term::text_width(format_price(r.low))) + 1;
    };
    const std::size_t label_width = label_width_of(*guess);
    const auto plot_x = static_cast<std::uint16_t>(area.x + label_width);
    const auto plot_width = static_cast<std::uint16_t>(area.width - label_width);
    const std::vector<std::optional<double>> points = history.series(slot, from, to, std::size_t{plot_width} * 2);
    const Range range = range_of(points).value_or(*guess);
    const double low = range.low, high = range.high;
    const bool hod_shown = row.hod > 0 && row.hod >= low;
    const double top = hod_shown ? std::max(high, row.hod) : high;

    // Where a price goes among the dot rows, the top's at 0.
    const int dot_rows = plot_rows * 4;
    const auto dot_row = [&](double price) {
        if (top <= low) return dot_rows / 2;
        const double at = (top - price) / (top - low);
        return std::clamp(static_cast<int>(std::lround(at * (dot_rows - 1))), 0, dot_rows - 1);
    };
    std::vector<std::uint8_t> line_bits(std::size_t{plot_width} * plot_rows, 0);
    std::vector<std::uint8_t> level_bits(line_bits.size(), 0);
    const auto set_dot = [&](std::vector<std::uint8_t>& bits, std::size_t dot_x, int dot_y) {
        bits[static_cast<std::size_t>(dot_y / 4) * plot_width + dot_x / 2] |= BRAILLE_BITS[dot_x % 2][dot_y % 4];
    };
    if (hod_shown) {
        const int y = dot_row(row.hod);
        for (std::size_t x = 0; x < std::size_t{plot_width} * 2; x += 2) set_dot(level_bits, x, y);
    }
    std::optional<int> before;
    std::optional<double> first, last;
    for (std::size_t x = 0; x < points.size(); ++x) {
        if (!points[x]) {
            before.reset();
            continue;
        }
        if (!first) first = points[x];
        last = points[x];
        const int y = dot_row(*points[x]);
        // Joined to the point before, so that a jump draws as a stroke.
        const int from_y = before ? *before : y;
        for (int dy = std::min(from_y, y); dy <= std::max(from_y, y); ++dy) set_dot(line_bits, x, dy);
        before = y;
    }
    const term::Style line_style = fg(*last >= *first ? theme.up : theme.down);
    for (std::uint16_t r = 0; r < plot_rows; ++r) {
        for (std::uint16_t c = 0; c < plot_width; ++c) {
            const std::size_t i = std::size_t{r} * plot_width + c;
            if (line_bits[i] != 0)
                buf.set_string(static_cast<std::uint16_t>(plot_x + c), static_cast<std::uint16_t>(area.y + r),
                               braille(line_bits[i] | level_bits[i]), line_style);
            else if (level_bits[i] != 0)
                buf.set_string(static_cast<std::uint16_t>(plot_x + c), static_cast<std::uint16_t>(area.y + r),
                               braille(level_bits[i]), fg(theme.dim));
        }
    }
    const auto label = [&](std::uint16_t y, const std::string& text) {
        const std::size_t room = label_width - 1;
        const std::size_t width = std::min(term::text_width(text), room);
        buf.set_string(static_cast<std::uint16_t>(area.x + room - width), y, text, fg(theme.dim),
                       static_cast<std::uint16_t>(room));
    };
    label(area.y, format_price(top));
    label(static_cast<std::uint16_t>(area.y + plot_rows - 1), format_price(low));

    // The time labels' row: the ends' times, and the prices between them.
    const auto time_y = static_cast<std::uint16_t>(area.y + plot_rows);
    const std::string from_text = clock_text(from);
    const std::string to_text = clock_text(to);
    std::string prices = "low " + format_price(low) + "  high " + format_price(high);
    if (hod_shown) prices += "  HOD " + format_price(row.hod);
    buf.set_string(plot_x, time_y, from_text, fg(theme.dim));
    const std::size_t to_width = term::text_width(to_text);
    if (plot_width > to_width)
        buf.set_string(static_cast<std::uint16_t>(area.right() - to_width), time_y, to_text, fg(theme.dim));
    const std::size_t between = plot_width > to_width + term::text_width(from_text) + 4
        ? plot_width - to_width - term::text_width(from_text) - 4
        : 0;
    if (term::text_width(prices) <= between) {
        const std::size_t x = plot_x + term::text_width(from_text) + 2 + (between - term::text_width(prices)) / 2;
        buf.set_string(static_cast<std::uint16_t>(x), time_y, prices, fg(theme.dim));
    }
}

}  // namespace

std::string field_full_text(FieldId field, const FieldValue& value) {
    if (!value.present()) return "-";
    if (value.is_text()) return std::string(value.text);
    const double number = value.as_number().value_or(0);
    if (!std::isfinite(number)) return "-";
    switch (field_spec(field).kind) {
    case FieldKind::Price: return number == 0 ? "-" : full_number(number, 2);
    case FieldKind::Percent: return (number >= 0 || number == 0 ? "+" : "") + full_number(number, 2) + "%";
    case FieldKind::Ratio: return full_number(number, 2) + "x";
    case FieldKind::Volume:
    case FieldKind::Count: return full_integer(value);
    case FieldKind::Dollars: return "$" + full_number(number, 0);
    case FieldKind::Age: return format_age(value.integer);
    case FieldKind::Text:
    case FieldKind::Spark: break;
    }
    return "-";
}

std::string local_clock_text(MarketClock::time_point at) {
    const auto wall = std::chrono::system_clock::now() -
        std::chrono::duration_cast<std::chrono::system_clock::duration>(MarketClock::now() - at);
    const std::time_t t = std::chrono::system_clock::to_time_t(wall);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char text[8];
    const std::size_t n = std::strftime(text, sizeof text, "%H:%M", &local);
    return std::string(text, n);
}

bool detail_fits(term::Rect screen) { return screen.width >= DETAIL_MIN_COLUMNS && screen.height >= DETAIL_MIN_ROWS; }

void draw_detail(term::Buffer& buf, term::Rect area, const AppState& state, const std::string& sym, const Theme& theme,
                 ClockText clock_text) {
    if (area.width == 0 || area.height == 0) return;
    const SymbolRow* row = state.symbols.find(sym);
    if (row == nullptr) {
        term::render_paragraph(buf, area,
                               {term::Line{{{sym, theme.symbol}, {"  not in the feed's symbols now", fg(theme.dim)}}}});
        return;
    }
    const FieldSource source = state.field_source(state.clock);
    const std::optional<std::uint32_t> slot = source.slot_of(*row);

    // The head: symbol, price and change, name and sector; the age on the right.
    const FieldValue chg = read_field(FieldId::Chg, *row, source);
    term::Line head{{
        {row->sym, theme.symbol},
        {"  " + format_price(row->last) + " ", {}},
        {field_text(FieldId::Chg, chg), field_style(FieldId::Chg, chg, theme)},
        {"  " + row->name.value_or("") + "  ·  ", {}},
        {row->sector.value_or("no sector"), row->sector ? term::Style{} : fg(theme.dim)},
    }};
    term::render_paragraph(buf, area, {head});
    if (slot) {
        if (const std::optional<MarketClock::time_point> changed = state.history.changed_at(*slot)) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(state.clock - *changed).count();
            const std::string age = "changed " + format_age(seconds) + " ago";
            const std::size_t head_width = [&] {
                std::size_t w = 0;
                for (const term::Span& span : head.spans) w += term::text_width(span.text);
                return w;
            }();
            if (head_width + 2 + age.size() <= area.width)
                buf.set_string(static_cast<std::uint16_t>(area.right() - age.size()), area.y, age, fg(theme.dim));
        }
    }
    if (area.height < 2) return;

    // Its place in every tab, as many whole as fit.
    term::Line places;
    std::size_t places_width = 0;
    for (const TabPlace& place : tab_places(state, row->sym)) {
        const std::string gap = places.spans.empty() ? "" : "  ·  ";
        const std::string number = "#" + std::to_string(place.place);
        const std::string name = " " + std::string(tab_name(state, place.tab));
        const std::size_t width = term::text_width(gap) + number.size() + term::text_width(name);
        if (places_width + width > area.width) break;
        places_width += width;
        if (!gap.empty()) places.spans.push_back({gap, fg(theme.dim)});
        places.spans.push_back({number, fg(theme.highlight)});
        places.spans.push_back({name, {}});
    }
    if (places.spans.empty()) places.spans.push_back({"in no tab", fg(theme.dim)});
    term::render_paragraph(buf, term::Rect{area.x, static_cast<std::uint16_t>(area.y + 1), area.width, 1}, {places});

    // The fields, then the worked-out ones, in a grid as wide as the area.
    std::vector<FieldCell> feed_cells, worked_cells;
    for (const FieldId field : FEED_FIELDS) feed_cells.push_back(field_cell(field, *row, source, theme));
    for (const FieldId field : WORKED_OUT_FIELDS) worked_cells.push_back(field_cell(field, *row, source, theme));
    std::size_t title_width = 0, value_width = 0;
    for (const std::vector<FieldCell>* cells : {&feed_cells, &worked_cells}) {
        for (const FieldCell& cell : *cells) {
            title_width = std::max(title_width, term::text_width(cell.title) + 1);
            value_width = std::max(value_width, term::text_width(cell.value));
        }
    }
    const std::size_t cell_width = title_width + std::max<std::size_t>(value_width, 10) + 2;
    const std::size_t columns = std::max<std::size_t>(1, area.width / cell_width);
    const std::uint16_t feed_rows = rows_for(feed_cells.size(), columns);
    const std::uint16_t worked_rows = rows_for(worked_cells.size(), columns);

    // The rows under the head: the fields first, the chart the rest; on a
    // short screen the chart keeps a few rows and the fields what is left.
    const auto below = static_cast<std::uint16_t>(area.height - 2);
    std::uint16_t field_rows = feed_rows + worked_rows;
    std::uint16_t chart_rows = 0;
    if (below >= field_rows + 1 + CHART_GOOD_ROWS) {
        chart_rows = static_cast<std::uint16_t>(below - field_rows - 1);  // 1: a blank row above it
    } else if (below >= CHART_MIN_ROWS) {
        chart_rows = std::min(below, CHART_GOOD_ROWS);
        const auto rest = static_cast<std::uint16_t>(below - chart_rows);
        field_rows = rest > 1 ? static_cast<std::uint16_t>(rest - 1) : rest;
    } else {
        field_rows = below;
    }
    auto y = static_cast<std::uint16_t>(area.y + 2);
    const std::uint16_t feed_used =
        draw_cells(buf, area, y, field_rows, feed_cells, columns, title_width, cell_width, theme);
    y = static_cast<std::uint16_t>(y + feed_used);
    if (feed_used < field_rows)
        y = static_cast<std::uint16_t>(y +
                                       draw_cells(buf, area, y, static_cast<std::uint16_t>(field_rows - feed_used),
                                                  worked_cells, columns, title_width, cell_width, theme));
    if (chart_rows == 0 || !slot) return;
    const term::Rect chart{area.x, static_cast<std::uint16_t>(area.bottom() - chart_rows), area.width, chart_rows};
    draw_chart(buf, chart, state, *row, *slot, theme, clock_text);
}

void draw_detail_help_line(term::Buffer& buf, term::Rect area, const AppState& state, const Theme& theme) {
    const term::Style key = fg(theme.highlight);
    const std::size_t count = view_row_count(state);
    const std::optional<std::size_t> at = state.detail ? view_index_of(state, *state.detail) : std::nullopt;
    term::Line line{{
        {"↑↓jk", key},
        {":symbol  ", {}},
        {"Esc", key},
        {":back  ", {}},
        {"y", key},
        {":copy  ", {}},
        {"o", key},
        {":open  ", {}},
        {"q", key},
        {":quit  ", {}},
        {(at ? std::to_string(*at + 1) : std::string("-")) + "/" + std::to_string(count), fg(theme.dim)},
    }};
    term::render_paragraph(buf, area, {line});
}

void draw_detail_needs(term::Buffer& buf, term::Rect area, term::Rect screen, const Theme& theme) {
    const std::string needs = "Detail view needs " + std::to_string(DETAIL_MIN_COLUMNS) + "x" +
        std::to_string(DETAIL_MIN_ROWS) + " (now " + std::to_string(screen.width) + "x" +
        std::to_string(screen.height) + ")";
    term::render_paragraph(buf, area, {term::Line{{{needs, fg(theme.highlight)}}}});
}

}  // namespace qw::ui
