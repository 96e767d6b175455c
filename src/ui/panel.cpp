// The main panel: tab bar with the search indicator, the current view's
// table, and the key-help line.
#include "ui.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace qw::ui {

namespace {

term::Style fg(term::Color color) { return term::Style{}.foreground(color); }

struct Column {
    std::string_view header;
    std::uint16_t width;
    bool left_aligned;
};

constexpr std::array<Column, 10> SYMBOL_COLUMNS = {{
    {" Sym   ", 7, true},
    {" Last   ", 8, false},
    {" Chg%   ", 8, false},
    {" Vol    ", 8, false},
    {" RVol  ", 7, false},
    {" Gap%   ", 8, false},
    {" HOD    ", 8, false},
    {" HOD#  ", 7, false},
    {" $Vol   ", 8, false},
    {" VPM   ", 7, false},
}};

constexpr std::array<Column, 6> AH_COLUMNS = {{
    {" Sym   ", 7, true},
    {" Last   ", 8, false},
    {" Chg%   ", 8, false},
    {" Prev   ", 8, false},
    {" Vol    ", 8, false},
    {" $Vol   ", 8, false},
}};

// " " + value, padded with spaces to fill the column. A value wider than the
// column is left whole here; the table cuts it at the column's edge.
std::string cell_text(std::string_view value, const Column& column) {
    const std::size_t room = column.width - 1u;
    const std::size_t width = term::text_width(value);
    const std::size_t pad = width < room ? room - width : 0;
    std::string out;
    out.reserve(1 + value.size() + pad);
    out.push_back(' ');
    if (!column.left_aligned) out.append(pad, ' ');
    out.append(value);
    if (column.left_aligned) out.append(pad, ' ');
    return out;
}

template <std::size_t N>
term::Table table_frame(const std::array<Column, N>& columns, term::Color header_color) {
    term::Table table;
    table.header.style = term::Style{}.foreground(header_color).bold().underline();
    table.header.cells.reserve(N);
    table.widths.reserve(N);
    for (const Column& c : columns) {
        table.header.cells.push_back({std::string(c.header), {}});
        table.widths.push_back(c.width);
    }
    return table;
}

term::Style stripe(std::size_t screen_row) {
    term::Style style;
    if (screen_row % 2 == 1) style.background(STRIPE_BG);
    return style;
}

term::TableRow symbol_row(const SymbolRow& r, std::size_t screen_row) {
    const auto& c = SYMBOL_COLUMNS;
    term::TableRow row;
    row.style = stripe(screen_row);
    row.cells.reserve(c.size());
    row.cells.push_back({cell_text(r.sym, c[0]), term::Style{}.foreground(WHITE).bold()});
    row.cells.push_back({cell_text(format_price(r.last), c[1]), {}});
    row.cells.push_back({cell_text(format_percent(r.chg), c[2]), fg(change_color(r.chg))});
    row.cells.push_back({cell_text(format_volume(r.vol), c[3]), {}});
    row.cells.push_back({cell_text(format_ratio(r.rvol), c[4]), fg(rvol_color(r.rvol))});
    row.cells.push_back({cell_text(format_percent(r.gap), c[5]), fg(change_color(r.gap))});
    row.cells.push_back({cell_text(format_price(r.hod), c[6]), {}});
    row.cells.push_back({cell_text(std::to_string(r.hodc), c[7]), fg(hod_count_color(r.hodc))});
    row.cells.push_back({cell_text(format_dollars(r.dvol), c[8]), {}});
    row.cells.push_back({cell_text(format_volume(r.vpm), c[9]), {}});
    return row;
}

term::TableRow ah_row(const AhRow& r, std::size_t screen_row) {
    const auto& c = AH_COLUMNS;
    term::TableRow row;
    row.style = stripe(screen_row);
    row.cells.reserve(c.size());
    row.cells.push_back({cell_text(r.sym, c[0]), term::Style{}.foreground(WHITE).bold()});
    row.cells.push_back({cell_text(format_price(r.last), c[1]), {}});
    row.cells.push_back({cell_text(format_percent(r.chg), c[2]), fg(change_color(r.chg))});
    row.cells.push_back({cell_text(format_price(r.prev), c[3]), fg(DARK_GRAY)});
    row.cells.push_back({cell_text(format_volume(r.vol), c[4]), {}});
    row.cells.push_back({cell_text(format_dollars(r.dvol), c[5]), {}});
    return row;
}

// The table of one view: the header, then the rows from the visible window
// on, as many as fit under the header. Only those rows are formatted.
template <class Row, std::size_t N, class MakeRow>
std::size_t draw_view_table(term::Buffer& buf, term::Rect area, const std::vector<const Row*>& rows,
                            std::uint64_t scroll, const std::array<Column, N>& columns, term::Color header_color,
                            MakeRow make_row) {
    term::Table table = table_frame(columns, header_color);
    const std::size_t count = rows.size();
    const std::size_t first = visible_window(count, scroll);
    const std::size_t room = area.height > 0 ? area.height - 1u : 0;
    const std::size_t shown = std::min(count - first, room);
    table.rows.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) table.rows.push_back(make_row(*rows[first + i], i));
    term::render_table(buf, area, table);
    return count;
}

}  // namespace

std::size_t visible_window(std::size_t count, std::uint64_t scroll) {
    const std::size_t last = count > 0 ? count - 1 : 0;
    return scroll < last ? static_cast<std::size_t>(scroll) : last;
}

void draw_tab_bar(term::Buffer& buf, term::Rect area, std::size_t tab, std::string_view search, bool search_mode) {
    term::Line line;
    line.spans.reserve(2 * TABS.size() + 4);
    for (std::size_t i = 0; i < TABS.size(); ++i) {
        if (i > 0) line.spans.push_back({" ", {}});
        term::Style style = tab == i ? term::Style{}.foreground(BLACK).background(WHITE).bold() : fg(DARK_GRAY);
        line.spans.push_back({"[" + std::string(TABS[i].label) + "]", style});
    }
    line.spans.push_back({" ", {}});
    line.spans.push_back(
        {"[9:AH]", tab == AH_TAB ? term::Style{}.foreground(BLACK).background(CYAN).bold() : fg(DARK_GRAY)});
    if (search_mode) {
        line.spans.push_back({"  ", {}});
        line.spans.push_back({"Search: " + std::string(search) + "_", fg(YELLOW)});
    } else if (!search.empty()) {
        line.spans.push_back({"  ", {}});
        line.spans.push_back({"Filter: " + std::string(search), fg(CYAN)});
    }
    term::render_paragraph(buf, area, {line});
}

void draw_help_line(term::Buffer& buf, term::Rect area, std::uint64_t scroll, std::size_t count) {
    const std::uint64_t next = scroll == std::numeric_limits<std::uint64_t>::max() ? scroll : scroll + 1;  // saturating
    const std::uint64_t position = std::min<std::uint64_t>(next, count);
    const term::Style key = fg(YELLOW);
    term::Line line{{
        {"1-9", key},
        {":tabs  ", {}},
        {"↑↓jk", key},
        {":scroll  ", {}},
        {"PgUp/PgDn", key},
        {":page  ", {}},
        {"/", key},
        {":search  ", {}},
        {"Esc", key},
        {":clear  ", {}},
        {"q", key},
        {":quit  ", {}},
        {std::to_string(position) + "/" + std::to_string(count), fg(DARK_GRAY)},
    }};
    term::render_paragraph(buf, area, {line});
}

void draw_main_panel(term::Buffer& buf, term::Rect area, const AppState& state) {
    if (area.width == 0 || area.height == 0) return;
    const term::Rect inner = term::render_block(buf, area, term::Block{});
    if (inner.height < 4) return;

    const std::vector<term::Rect> parts =
        term::split_vertical(inner,
                             {term::Constraint::length(1), term::Constraint::length(1), term::Constraint::min(0),
                              term::Constraint::length(1)});
    draw_tab_bar(buf, parts[0], state.tab, state.search, state.search_mode);

    std::size_t count = 0;
    if (state.tab == AH_TAB)
        count = draw_view_table(buf, parts[2], ah_view_row_refs(state), state.scroll, AH_COLUMNS, CYAN, ah_row);
    else
        count = draw_view_table(buf, parts[2], tab_row_refs(state), state.scroll, SYMBOL_COLUMNS, WHITE, symbol_row);
    draw_help_line(buf, parts[3], state.scroll, count);
}

}  // namespace qw::ui
