// The main panel: tab bar with the search indicator, the current view's
// table, and the key-help line.
#include "ui.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace qw::ui {

namespace {

term::Style fg(term::Color color) { return term::Style{}.foreground(color); }

enum class Align { Left, Right };

// One column of a view's table: the header row and every cell come from here.
template <class Row>
struct Column {
    std::string_view title;
    std::uint16_t width;
    Align align;  // of the cells; titles are always left-aligned
    // The cell's text in at most the given columns (the column's width less
    // its leading space), so a figure is never cut at the column's edge.
    std::string (*text)(const Row&, std::size_t);
    term::Style (*style)(const Row&, const Theme&);  // the cell's colour rule
};

template <class Row>
term::Style plain(const Row&, const Theme&) {
    return {};
}

template <class Row>
term::Style symbol_style(const Row&, const Theme& theme) {
    return theme.symbol;
}

constexpr std::array<Column<SymbolRow>, 10> SYMBOL_COLUMNS = {{
    {"Sym", 7, Align::Left, [](const SymbolRow& r, std::size_t) { return r.sym; }, symbol_style},
    {"Last", 8, Align::Right, [](const SymbolRow& r, std::size_t w) { return format_price(r.last, w); }, plain},
    {"Chg%", 8, Align::Right, [](const SymbolRow& r, std::size_t w) { return format_percent(r.chg, w); },
     [](const SymbolRow& r, const Theme& t) { return fg(change_color(r.chg, t)); }},
    {"Vol", 8, Align::Right, [](const SymbolRow& r, std::size_t w) { return format_volume(r.vol, w); }, plain},
    {"RVol", 7, Align::Right, [](const SymbolRow& r, std::size_t w) { return format_ratio(r.rvol, w); },
     [](const SymbolRow& r, const Theme& t) { return fg(rvol_color(r.rvol, t)); }},
    {"Gap%", 8, Align::Right, [](const SymbolRow& r, std::size_t w) { return format_percent(r.gap, w); },
     [](const SymbolRow& r, const Theme& t) { return fg(change_color(r.gap, t)); }},
    {"HOD", 8, Align::Right, [](const SymbolRow& r, std::size_t w) { return format_price(r.hod, w); }, plain},
    {"HOD#", 7, Align::Right, [](const SymbolRow& r, std::size_t w) { return format_count(r.hodc, w); },
     [](const SymbolRow& r, const Theme& t) { return fg(hod_count_color(r.hodc, t)); }},
    {"$Vol", 8, Align::Right, [](const SymbolRow& r, std::size_t w) { return format_dollars(r.dvol, w); }, plain},
    {"VPM", 7, Align::Right, [](const SymbolRow& r, std::size_t w) { return format_volume(r.vpm, w); }, plain},
}};

constexpr std::array<Column<AhRow>, 6> AH_COLUMNS = {{
    {"Sym", 7, Align::Left, [](const AhRow& r, std::size_t) { return r.sym; }, symbol_style},
    {"Last", 8, Align::Right, [](const AhRow& r, std::size_t w) { return format_price(r.last, w); }, plain},
    {"Chg%", 8, Align::Right, [](const AhRow& r, std::size_t w) { return format_percent(r.chg, w); },
     [](const AhRow& r, const Theme& t) { return fg(change_color(r.chg, t)); }},
    {"Prev", 8, Align::Right, [](const AhRow& r, std::size_t w) { return format_price(r.prev, w); },
     [](const AhRow&, const Theme& t) { return fg(t.dim); }},
    {"Vol", 8, Align::Right, [](const AhRow& r, std::size_t w) { return format_volume(r.vol, w); }, plain},
    {"$Vol", 8, Align::Right, [](const AhRow& r, std::size_t w) { return format_dollars(r.dvol, w); }, plain},
}};

// " " + value, padded with spaces to fill the column. A value wider than the
// column is left whole here; the table cuts it at the column's edge.
std::string cell_text(std::string_view value, std::uint16_t column_width, Align align) {
    const std::size_t room = column_width - 1u;
    const std::size_t width = term::text_width(value);
    const std::size_t pad = width < room ? room - width : 0;
    std::string out;
    out.reserve(1 + value.size() + pad);
    out.push_back(' ');
    if (align == Align::Right) out.append(pad, ' ');
    out.append(value);
    if (align == Align::Left) out.append(pad, ' ');
    return out;
}

// A view's table without rows: the header row of column titles and the
// column widths. They never change, so they are made once.
template <const auto& COLUMNS>
term::Table table_frame(const term::Style& header_style) {
    static const term::Table frame = [] {
        term::Table t;
        t.header.cells.reserve(COLUMNS.size());
        t.widths.reserve(COLUMNS.size());
        for (const auto& c : COLUMNS) {
            t.header.cells.push_back({cell_text(c.title, c.width, Align::Left), {}});
            t.widths.push_back(c.width);
        }
        return t;
    }();
    term::Table table = frame;
    table.header.style = header_style;
    return table;
}

term::Style stripe(std::size_t screen_row, const Theme& theme) {
    term::Style style;
    if (screen_row % 2 == 1) style.background(theme.stripe);
    return style;
}

// One row's cells, column by column. The columns are unrolled at compile
// time, so each cell's formatter and colour rule are direct calls.
template <const auto& COLUMNS, class Row, std::size_t... I>
term::TableRow table_row(const Row& r, std::size_t screen_row, const Theme& theme, std::index_sequence<I...>) {
    term::TableRow row;
    row.style = stripe(screen_row, theme);
    row.cells.reserve(sizeof...(I));
    (row.cells.push_back({cell_text(COLUMNS[I].text(r, COLUMNS[I].width - 1u), COLUMNS[I].width, COLUMNS[I].align),
                          COLUMNS[I].style(r, theme)}),
     ...);
    return row;
}

// An alert's mark: the theme's mark over the symbol cell's own style.
void mark(term::TableRow& row, const SymbolRow& r, std::span<const std::string> marked, const term::Style& style) {
    if (std::find(marked.begin(), marked.end(), r.sym) == marked.end()) return;
    term::Style& cell = row.cells.front().style;
    if (style.fg) cell.fg = style.fg;
    if (style.bg) cell.bg = style.bg;
    cell.add_modifiers |= style.add_modifiers;
}
void mark(term::TableRow&, const AhRow&, std::span<const std::string>, const term::Style&) {}

// The table of one view: the header, then the rows from the visible window
// on, as many as fit under the header. Only those rows are formatted.
template <const auto& COLUMNS, class Row>
std::size_t draw_view_table(term::Buffer& buf, term::Rect area, const std::vector<const Row*>& rows,
                            std::uint64_t scroll, const term::Style& header_style, const Theme& theme,
                            std::span<const std::string> marked = {}) {
    constexpr auto columns = std::make_index_sequence<COLUMNS.size()>{};
    term::Table table = table_frame<COLUMNS>(header_style);
    const std::size_t count = rows.size();
    const std::size_t first = visible_window(count, scroll);
    const std::size_t room = area.height > 0 ? area.height - 1u : 0;
    const std::size_t shown = std::min(count - first, room);
    table.rows.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) {
        table.rows.push_back(table_row<COLUMNS>(*rows[first + i], i, theme, columns));
        if (!marked.empty()) mark(table.rows.back(), *rows[first + i], marked, theme.alert_mark);
    }
    term::render_table(buf, area, table);
    return count;
}

// The whole table of one view as plain text: drawn as the screen draws it,
// without colours, a slice of rows at a time so that a long view needs no
// buffer of its own size. Each line loses its trailing blanks.
template <const auto& COLUMNS, class Row>
std::string plain_table(const std::vector<const Row*>& rows) {
    constexpr auto columns = std::make_index_sequence<COLUMNS.size()>{};
    constexpr std::size_t slice = 256;
    term::Table table = table_frame<COLUMNS>({});
    std::uint32_t width = 0;
    for (std::uint16_t w : table.widths) width += w + table.column_gap;
    term::Buffer buf;
    std::string out;
    for (std::size_t first = 0; first == 0 || first < rows.size(); first += slice) {
        const std::size_t count = std::min(slice, rows.size() - first);
        table.rows.clear();
        for (std::size_t i = 0; i < count; ++i)
            table.rows.push_back(table_row<COLUMNS>(*rows[first + i], 0, DARK_THEME, columns));
        const term::Rect area{0, 0, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(count + 1)};
        buf.resize(area);
        term::render_table(buf, area, table);
        const std::string chars = buf.to_chars();
        std::size_t start = 0;
        for (std::uint16_t y = 0; y < area.height; ++y) {
            const std::size_t end = std::min(chars.find('\n', start), chars.size());
            // The column titles head the first slice only.
            if (y > 0 || first == 0) {
                const std::string_view line(chars.data() + start, end - start);
                out.append(line.substr(0, line.find_last_not_of(' ') + 1));
                out.push_back('\n');
            }
            start = end + 1;
        }
    }
    return out;
}

// The rows inside the panel's box: tab bar, a blank row, the table and the
// help line. Nothing when the inside is too short to hold them all.
struct PanelParts {
    term::Rect tab_bar;
    term::Rect table;
    term::Rect help_line;
};

std::optional<PanelParts> panel_parts(term::Rect inner) {
    constexpr std::uint16_t least_inner_rows = TAB_BAR_ROWS + BLANK_ROWS + 1 + HELP_LINE_ROWS;  // 1: column titles
    if (inner.height < least_inner_rows) return std::nullopt;
    const std::vector<term::Rect> parts =
        term::split_vertical(inner,
                             {term::Constraint::length(TAB_BAR_ROWS), term::Constraint::length(BLANK_ROWS),
                              term::Constraint::min(0), term::Constraint::length(HELP_LINE_ROWS)});
    return PanelParts{parts[0], parts[2], parts[3]};
}

// The tab bar left to right: each piece with the tab its label selects, if any.
struct TabBarPiece {
    term::Span span;
    std::optional<std::size_t> tab;
};

std::vector<TabBarPiece> tab_bar_pieces(std::size_t tab, std::string_view search, bool search_mode,
                                        const Theme& theme) {
    std::vector<TabBarPiece> pieces;
    pieces.reserve(2 * TABS.size() + 4);
    for (std::size_t i = 0; i < TABS.size(); ++i) {
        if (i > 0) pieces.push_back({{" ", {}}, std::nullopt});
        term::Style style = tab == i ? theme.selected_tab : fg(theme.dim);
        pieces.push_back({{"[" + std::string(TAB_LABELS[i]) + "]", style}, i});
    }
    pieces.push_back({{" ", {}}, std::nullopt});
    pieces.push_back({{"[9:AH]", tab == AH_TAB ? theme.selected_ah_tab : fg(theme.dim)}, AH_TAB});
    if (search_mode) {
        pieces.push_back({{"  ", {}}, std::nullopt});
        pieces.push_back({{"Search: " + std::string(search) + "_", fg(theme.highlight)}, std::nullopt});
    } else if (!search.empty()) {
        pieces.push_back({{"  ", {}}, std::nullopt});
        pieces.push_back({{"Filter: " + std::string(search), fg(theme.accent)}, std::nullopt});
    }
    return pieces;
}

}  // namespace

std::string_view tab_name(std::size_t tab) {
    const std::string_view label = TAB_LABELS[tab];
    return label.substr(label.find(':') + 1);
}

std::size_t visible_window(std::size_t count, std::uint64_t scroll) {
    const std::size_t last = count > 0 ? count - 1 : 0;
    return scroll < last ? static_cast<std::size_t>(scroll) : last;
}

void draw_tab_bar(term::Buffer& buf, term::Rect area, std::size_t tab, std::string_view search, bool search_mode,
                  const Theme& theme) {
    term::Line line;
    std::vector<TabBarPiece> pieces = tab_bar_pieces(tab, search, search_mode, theme);
    line.spans.reserve(pieces.size());
    for (TabBarPiece& piece : pieces) line.spans.push_back(std::move(piece.span));
    term::render_paragraph(buf, area, {line});
}

std::optional<std::size_t> tab_at(const AppState& state, term::Rect screen, std::uint16_t column, std::uint16_t row) {
    const std::optional<PanelParts> parts = panel_parts(term::block_inner(screen_regions(screen).panel));
    if (!parts) return std::nullopt;
    const term::Rect bar = parts->tab_bar;
    if (row != bar.y || column < bar.x || column >= bar.right()) return std::nullopt;
    std::size_t x = bar.x;
    for (const TabBarPiece& piece : tab_bar_pieces(state.tab, state.search, state.search_mode, DARK_THEME)) {
        const std::size_t end = x + term::text_width(piece.span.text);
        if (column < end) return piece.tab;
        x = end;
    }
    return std::nullopt;
}

void draw_help_line(term::Buffer& buf, term::Rect area, std::uint64_t scroll, std::size_t count, const Theme& theme) {
    const std::uint64_t next = scroll == std::numeric_limits<std::uint64_t>::max() ? scroll : scroll + 1;  // saturating
    const std::uint64_t position = std::min<std::uint64_t>(next, count);
    const term::Style key = fg(theme.highlight);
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
        {std::to_string(position) + "/" + std::to_string(count), fg(theme.dim)},
    }};
    term::render_paragraph(buf, area, {line});
}

std::string plain_view_table(const AppState& state) {
    if (state.tab == AH_TAB) return plain_table<AH_COLUMNS>(ah_view_row_refs(state));
    return plain_table<SYMBOL_COLUMNS>(tab_row_refs(state));
}

void draw_main_panel(term::Buffer& buf, term::Rect area, const AppState& state,
                     const std::optional<std::string>& feed_line, std::span<const std::string> marked,
                     const Theme& theme) {
    if (area.width == 0 || area.height == 0) return;
    const std::optional<PanelParts> parts = panel_parts(term::render_block(buf, area, term::Block{}));
    if (!parts) return;
    draw_tab_bar(buf, parts->tab_bar, state.tab, state.search, state.search_mode, theme);

    std::size_t count = 0;
    if (state.tab == AH_TAB)
        count = draw_view_table<AH_COLUMNS>(buf, parts->table, ah_view_row_refs(state), state.scroll, theme.ah_header,
                                            theme);
    else
        count = draw_view_table<SYMBOL_COLUMNS>(buf, parts->table, tab_row_refs(state), state.scroll, theme.header,
                                                theme, marked);
    if (feed_line)
        term::render_paragraph(buf, parts->help_line, {term::Line{{{*feed_line, {}}}}});
    else
        draw_help_line(buf, parts->help_line, state.scroll, count, theme);
}

}  // namespace qw::ui
