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

// One column of the after-hours table: the header row and every cell come
// from here. The symbol tables' columns are the fields' own (fields.hpp).
struct AhColumn {
    std::string_view title;
    std::uint16_t width;
    CellAlign align;  // of the cells; titles are always left-aligned
    // The cell's text in at most the given columns (the column's width less
    // its leading space), so a figure is never cut at the column's edge.
    std::string (*text)(const AhRow&, std::size_t);
    term::Style (*style)(const AhRow&, const Theme&);  // the cell's colour rule
};

constexpr std::array<AhColumn, 6> AH_COLUMNS = {{
    {"Sym", 7, CellAlign::Left, [](const AhRow& r, std::size_t) { return r.sym; },
     [](const AhRow&, const Theme& t) { return t.symbol; }},
    {"Last", 8, CellAlign::Right, [](const AhRow& r, std::size_t w) { return format_price(r.last, w); },
     [](const AhRow&, const Theme&) { return term::Style{}; }},
    {"Chg%", 8, CellAlign::Right, [](const AhRow& r, std::size_t w) { return format_percent(r.chg, w); },
     [](const AhRow& r, const Theme& t) { return fg(change_color(r.chg, t)); }},
    {"Prev", 8, CellAlign::Right, [](const AhRow& r, std::size_t w) { return format_price(r.prev, w); },
     [](const AhRow&, const Theme& t) { return fg(t.dim); }},
    {"Vol", 8, CellAlign::Right, [](const AhRow& r, std::size_t w) { return format_volume(r.vol, w); },
     [](const AhRow&, const Theme&) { return term::Style{}; }},
    {"$Vol", 8, CellAlign::Right, [](const AhRow& r, std::size_t w) { return format_dollars(r.dvol, w); },
     [](const AhRow&, const Theme&) { return term::Style{}; }},
}};

// " " + value, padded with spaces to fill the column. A value wider than the
// column is left whole here; the table cuts it at the column's edge.
std::string cell_text(std::string_view value, std::uint16_t column_width, CellAlign align) {
    const std::size_t room = column_width - 1u;
    const std::size_t width = term::text_width(value);
    const std::size_t pad = width < room ? room - width : 0;
    std::string out;
    out.reserve(1 + value.size() + pad);
    out.push_back(' ');
    if (align == CellAlign::Right) out.append(pad, ' ');
    out.append(value);
    if (align == CellAlign::Left) out.append(pad, ' ');
    return out;
}

term::Style stripe(std::size_t screen_row, const Theme& theme) {
    term::Style style;
    if (screen_row % 2 == 1) style.background(theme.stripe);
    return style;
}

// A style over a cell's or row's own: an alert's mark, the cursor's row.
void mark(term::Style& cell, const term::Style& style) {
    if (style.fg) cell.fg = style.fg;
    if (style.bg) cell.bg = style.bg;
    cell.add_modifiers |= style.add_modifiers;
}

// A table's column as its header shows it.
struct ColumnHead {
    std::string title;
    std::uint16_t width;
};

// A table of `count` rows: the column titles, then the rows from the visible
// window on, as many as fit under the titles. Only those rows are made:
// `cells_of(i, cells)` appends the cells of row i.
template <class CellsOf>
std::size_t draw_rows(term::Buffer& buf, term::Rect area, std::span<const ColumnHead> heads,
                      const term::Style& header_style, std::size_t count, std::uint64_t scroll, const Theme& theme,
                      CellsOf cells_of, std::optional<std::size_t> selected = std::nullopt) {
    term::Table table;
    table.header.style = header_style;
    table.header.cells.reserve(heads.size());
    table.widths.reserve(heads.size());
    for (const ColumnHead& head : heads) {
        table.header.cells.push_back({cell_text(head.title, head.width, CellAlign::Left), {}});
        table.widths.push_back(head.width);
    }
    const std::size_t first = visible_window(count, scroll);
    const std::size_t room = area.height > 0 ? area.height - 1u : 0;
    const std::size_t shown = std::min(count - first, room);
    table.rows.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) {
        term::TableRow& row = table.rows.emplace_back();
        row.style = stripe(i, theme);
        if (selected == first + i) mark(row.style, theme.selected);
        row.cells.reserve(heads.size());
        cells_of(first + i, row.cells);
    }
    term::render_table(buf, area, table);
    return count;
}

// A symbol table of the fields `fields`, the user's sort marked on its
// column's title (▼ or ▲). Symbols in `marked` carry the alert's mark on
// their symbol's cell, or the first one when the symbol is not shown.
std::size_t draw_symbol_table(term::Buffer& buf, term::Rect area, const AppState& state,
                              const std::vector<const SymbolRow*>& rows, std::uint64_t scroll,
                              std::span<const FieldId> fields, const std::optional<SortChoice>& sorted,
                              const Theme& theme, std::span<const std::string> marked,
                              std::optional<std::size_t> selected) {
    std::vector<ColumnHead> heads;
    heads.reserve(fields.size());
    for (const FieldId field : fields) {
        const FieldSpec& spec = field_spec(field);
        std::string title(spec.title);
        if (sorted && sorted->field == field) title += sorted->descending ? "▼" : "▲";
        heads.push_back({std::move(title), spec.width});
    }
    const auto sym_column = std::find(fields.begin(), fields.end(), FieldId::Sym);
    const std::size_t mark_at = sym_column == fields.end() ? 0 : static_cast<std::size_t>(sym_column - fields.begin());
    const FieldSource source = state.field_source(state.clock);
    return draw_rows(
        buf, area, heads, theme.header, rows.size(), scroll, theme,
        [&](std::size_t i, std::vector<term::TableCell>& cells) {
            const SymbolRow& row = *rows[i];
            for (const FieldId field : fields) {
                const FieldSpec& spec = field_spec(field);
                const FieldValue value = read_field(field, row, source);
                cells.push_back(
                    {cell_text(cell_value_text(field, row, source, spec.width - 1u), spec.width, spec.align),
                     field_style(field, value, theme)});
            }
            if (!marked.empty() && !cells.empty() && std::find(marked.begin(), marked.end(), row.sym) != marked.end())
                mark(cells[mark_at].style, theme.alert_mark);
        },
        selected);
}

std::size_t draw_ah_table(term::Buffer& buf, term::Rect area, const std::vector<const AhRow*>& rows,
                          std::uint64_t scroll, const Theme& theme, std::optional<std::size_t> selected) {
    std::vector<ColumnHead> heads;
    for (const AhColumn& c : AH_COLUMNS) heads.push_back({std::string(c.title), c.width});
    return draw_rows(
        buf, area, heads, theme.ah_header, rows.size(), scroll, theme,
        [&](std::size_t i, std::vector<term::TableCell>& cells) {
            for (const AhColumn& c : AH_COLUMNS)
                cells.push_back(
                    {cell_text(c.text(*rows[i], c.width - 1u), c.width, c.align), c.style(*rows[i], theme)});
        },
        selected);
}

// The current view's table over `area` from row `scroll` on: the
// after-hours table, or the tab's columns with the user's sort marked.
// Returns the view's rows.
std::size_t draw_current_table(term::Buffer& buf, term::Rect area, const AppState& state, std::uint64_t scroll,
                               const Theme& theme, std::span<const std::string> marked) {
    const std::optional<std::size_t> selected = cursor_row(state);
    if (state.tab == AH_TAB) return draw_ah_table(buf, area, ah_view_row_refs(state), scroll, theme, selected);
    return draw_symbol_table(buf, area, state, tab_row_refs(state), scroll, tab_columns(state, state.tab),
                             sort_override(state, state.tab), theme, marked, selected);
}

// The width of the current view's table, its column gaps included.
std::uint16_t current_table_width(const AppState& state) {
    std::size_t width = 0;
    if (state.tab == AH_TAB) {
        for (const AhColumn& c : AH_COLUMNS) width += c.width + 1u;
    } else {
        for (const FieldId field : tab_columns(state, state.tab)) width += field_spec(field).width + 1u;
    }
    return static_cast<std::uint16_t>(std::min<std::size_t>(width, UINT16_MAX));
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

std::vector<TabBarPiece> tab_bar_pieces(const ViewState& view, const Theme& theme) {
    const std::vector<TabEntry> tabs = tab_list(view);
    std::vector<TabBarPiece> pieces;
    pieces.reserve(2 * tabs.size() + 2);
    for (const TabEntry& entry : tabs) {
        if (!pieces.empty()) pieces.push_back({{" ", {}}, std::nullopt});
        const term::Style selected = entry.kind == TabKind::AfterHours ? theme.selected_ah_tab : theme.selected_tab;
        pieces.push_back({{"[" + entry.label + "]", view.tab == entry.tab ? selected : fg(theme.dim)}, entry.tab});
    }
    const std::string_view search = view.search;
    const bool search_mode = view.search_mode;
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

std::size_t visible_window(std::size_t count, std::uint64_t scroll) {
    const std::size_t last = count > 0 ? count - 1 : 0;
    return scroll < last ? static_cast<std::size_t>(scroll) : last;
}

void draw_tab_bar(term::Buffer& buf, term::Rect area, const ViewState& view, const Theme& theme) {
    term::Line line;
    std::vector<TabBarPiece> pieces = tab_bar_pieces(view, theme);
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
    for (const TabBarPiece& piece : tab_bar_pieces(state, DARK_THEME)) {
        const std::size_t end = x + term::text_width(piece.span.text);
        if (column < end) return piece.tab;
        x = end;
    }
    return std::nullopt;
}

std::optional<FieldId> column_at(const AppState& state, term::Rect screen, std::uint16_t column, std::uint16_t row) {
    const std::optional<PanelParts> parts = panel_parts(term::block_inner(screen_regions(screen).panel));
    if (!parts || state.tab == AH_TAB || state.detail) return std::nullopt;
    const term::Rect table = parts->table;
    if (row != table.y || column < table.x || column >= table.right()) return std::nullopt;
    constexpr std::size_t gap = 1;  // as term::Table lays the columns out
    std::size_t x = table.x;
    for (const FieldId field : tab_columns(state, state.tab)) {
        x += field_spec(field).width + gap;  // the gap after a column counts as its own
        if (column < x) return field;
    }
    return std::nullopt;
}

std::optional<std::size_t> row_at(const AppState& state, term::Rect screen, std::uint16_t column, std::uint16_t row) {
    const std::optional<PanelParts> parts = panel_parts(term::block_inner(screen_regions(screen).panel));
    if (!parts || state.detail) return std::nullopt;
    const term::Rect table = parts->table;
    if (row <= table.y || row >= table.bottom() || column < table.x || column >= table.right()) return std::nullopt;
    const std::size_t count = view_row_count(state);
    const std::size_t at = first_shown_row(count, state.scroll) + (row - table.y - 1u);
    if (at >= count) return std::nullopt;
    return at;
}

void draw_help_line(term::Buffer& buf, term::Rect area, std::uint64_t scroll, std::size_t count, const Theme& theme,
                    bool with_scans) {
    const std::uint64_t next = scroll == std::numeric_limits<std::uint64_t>::max() ? scroll : scroll + 1;  // saturating
    const std::uint64_t position = std::min<std::uint64_t>(next, count);
    const term::Style key = fg(theme.highlight);
    term::Line line{{
        {with_scans ? "0-9" : "1-9", key},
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
    // Drawn as the screen draws the table, a slice of rows at a time (so that
    // a long view needs no buffer of its size), and read back without colours.
    constexpr std::size_t slice = 256;
    const std::size_t count = view_row_count(state);
    term::Buffer buf;
    std::string out;
    for (std::size_t first = 0;; first += slice) {
        const std::size_t rows = count > first ? std::min(slice, count - first) : 0;
        const term::Rect area{0, 0, current_table_width(state), static_cast<std::uint16_t>(rows + 1)};
        buf.resize(area);
        draw_current_table(buf, area, state, first, DARK_THEME, {});
        const std::string chars = buf.to_chars();
        std::size_t start = 0;
        // The column titles head the first slice only.
        for (std::size_t y = 0; y <= rows; ++y) {
            const std::size_t end = std::min(chars.find('\n', start), chars.size());
            if (y > 0 || first == 0) {
                const std::string_view line(chars.data() + start, end - start);
                out.append(line.substr(0, line.find_last_not_of(' ') + 1));
                out.push_back('\n');
            }
            start = end + 1;
        }
        if (first + slice >= count) return out;
    }
}

void draw_main_panel(term::Buffer& buf, term::Rect area, const AppState& state,
                     const std::optional<std::string>& feed_line, std::span<const std::string> marked,
                     const Theme& theme, ClockText clock_text) {
    if (area.width == 0 || area.height == 0) return;
    const std::optional<PanelParts> parts = panel_parts(term::render_block(buf, area, term::Block{}));
    if (!parts) return;
    draw_tab_bar(buf, parts->tab_bar, state, theme);
    if (state.detail) {
        if (detail_fits(buf.area()))
            draw_detail(buf, parts->table, state, *state.detail, theme, clock_text);
        else
            draw_detail_needs(buf, parts->table, buf.area(), theme);
        if (feed_line)
            term::render_paragraph(buf, parts->help_line, {term::Line{{{*feed_line, {}}}}});
        else
            draw_detail_help_line(buf, parts->help_line, state, theme);
        return;
    }

    const std::size_t count = draw_current_table(buf, parts->table, state, state.scroll, theme, marked);
    if (feed_line)
        term::render_paragraph(buf, parts->help_line, {term::Line{{{*feed_line, {}}}}});
    else
        draw_help_line(buf, parts->help_line, cursor_row(state).value_or(state.scroll), count, theme,
                       tab_count(state) > FIRST_SCAN_TAB);  // the row position: the cursor's, with it
}

}  // namespace qw::ui
