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

// Every field's column, by FieldId (the feed's order).
constexpr std::array<Column<SymbolRow>, FIELD_COUNT> FIELD_COLUMNS = {{
    {"Sym", 7, Align::Left, [](const SymbolRow& r, std::size_t) { return r.sym; }, symbol_style},
    {"Name", 20, Align::Left, [](const SymbolRow& r, std::size_t) { return r.name.value_or("-"); },
     [](const SymbolRow& r, const Theme& t) { return r.name ? term::Style{} : fg(t.dim); }},
    {"Last", 8, Align::Right, [](const SymbolRow& r, std::size_t w) { return format_price(r.last, w); }, plain},
    {"Chg%", 8, Align::Right, [](const SymbolRow& r, std::size_t w) { return format_percent(r.chg, w); },
     [](const SymbolRow& r, const Theme& t) { return fg(change_color(r.chg, t)); }},
    {"Vol", 8, Align::Right, [](const SymbolRow& r, std::size_t w) { return format_volume(r.vol, w); }, plain},
    {"RVol", 7, Align::Right, [](const SymbolRow& r, std::size_t w) { return format_ratio(r.rvol, w); },
     [](const SymbolRow& r, const Theme& t) { return fg(rvol_color(r.rvol, t)); }},
    {"Float", 8, Align::Right,
     [](const SymbolRow& r, std::size_t w) { return r.float_ ? format_volume(*r.float_, w) : std::string("-"); },
     [](const SymbolRow& r, const Theme& t) { return r.float_ ? term::Style{} : fg(t.dim); }},
    {"Gap%", 8, Align::Right, [](const SymbolRow& r, std::size_t w) { return format_percent(r.gap, w); },
     [](const SymbolRow& r, const Theme& t) { return fg(change_color(r.gap, t)); }},
    {"HOD", 8, Align::Right, [](const SymbolRow& r, std::size_t w) { return format_price(r.hod, w); }, plain},
    {"HOD#", 7, Align::Right, [](const SymbolRow& r, std::size_t w) { return format_count(r.hodc, w); },
     [](const SymbolRow& r, const Theme& t) { return fg(hod_count_color(r.hodc, t)); }},
    {"$Vol", 8, Align::Right, [](const SymbolRow& r, std::size_t w) { return format_dollars(r.dvol, w); }, plain},
    {"MCap", 9, Align::Right,
     [](const SymbolRow& r, std::size_t w) { return r.mcap ? format_dollars(*r.mcap, w) : std::string("-"); },
     [](const SymbolRow& r, const Theme& t) { return r.mcap ? term::Style{} : fg(t.dim); }},
    {"Sector", 12, Align::Left, [](const SymbolRow& r, std::size_t) { return r.sector.value_or("-"); },
     [](const SymbolRow& r, const Theme& t) { return r.sector ? term::Style{} : fg(t.dim); }},
    {"Trades", 8, Align::Right, [](const SymbolRow& r, std::size_t w) { return format_volume(r.tc, w); }, plain},
    {"VPM", 7, Align::Right, [](const SymbolRow& r, std::size_t w) { return format_volume(r.vpm, w); }, plain},
}};

const Column<SymbolRow>& field_column(FieldId field) { return FIELD_COLUMNS[static_cast<std::size_t>(field)]; }

// The tables' columns when nothing else is chosen, fixed at compile time so
// that their cells are direct calls.
constexpr std::array<Column<SymbolRow>, DEFAULT_COLUMNS.size()> SYMBOL_COLUMNS = [] {
    std::array<Column<SymbolRow>, DEFAULT_COLUMNS.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = FIELD_COLUMNS[static_cast<std::size_t>(DEFAULT_COLUMNS[i])];
    return out;
}();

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

// An alert's mark: the theme's mark over the symbol cell's own style (the
// row's cell `at`).
void mark(term::TableRow& row, const SymbolRow& r, std::span<const std::string> marked, const term::Style& style,
          std::size_t at = 0) {
    if (std::find(marked.begin(), marked.end(), r.sym) == marked.end()) return;
    term::Style& cell = row.cells[at].style;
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

// The same with the columns chosen at run time: a tab's own columns, or the
// header's sort mark. `sorted` is the column to mark with the direction.
std::size_t draw_chosen_table(term::Buffer& buf, term::Rect area, const std::vector<const SymbolRow*>& rows,
                              std::uint64_t scroll, std::span<const FieldId> fields,
                              const std::optional<SortChoice>& sorted, const Theme& theme,
                              std::span<const std::string> marked) {
    term::Table table;
    table.header.style = theme.header;
    table.widths.reserve(fields.size());
    table.header.cells.reserve(fields.size());
    for (const FieldId field : fields) {
        const Column<SymbolRow>& c = field_column(field);
        std::string title(c.title);
        if (sorted && sorted->field == field) title += sorted->descending ? "▼" : "▲";
        table.header.cells.push_back({cell_text(title, c.width, Align::Left), {}});
        table.widths.push_back(c.width);
    }
    const auto sym_column = std::find(fields.begin(), fields.end(), FieldId::Sym);
    const std::size_t count = rows.size();
    const std::size_t first = visible_window(count, scroll);
    const std::size_t room = area.height > 0 ? area.height - 1u : 0;
    const std::size_t shown = std::min(count - first, room);
    table.rows.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) {
        const SymbolRow& r = *rows[first + i];
        term::TableRow row;
        row.style = stripe(i, theme);
        row.cells.reserve(fields.size());
        for (const FieldId field : fields) {
            const Column<SymbolRow>& c = field_column(field);
            row.cells.push_back({cell_text(c.text(r, c.width - 1u), c.width, c.align), c.style(r, theme)});
        }
        // The mark goes on the symbol's cell, or the first one when the symbol is not shown.
        if (!marked.empty() && !row.cells.empty())
            mark(row, r, marked, theme.alert_mark,
                 sym_column == fields.end() ? 0 : static_cast<std::size_t>(sym_column - fields.begin()));
        table.rows.push_back(std::move(row));
    }
    term::render_table(buf, area, table);
    return count;
}

// The current view's table over `area` from row `scroll` on: the
// after-hours table, or the tab's columns with the user's sort marked (the
// default ten, unmarked, with their cells unrolled). Returns the view's rows.
std::size_t draw_current_table(term::Buffer& buf, term::Rect area, const AppState& state, std::uint64_t scroll,
                               const Theme& theme, std::span<const std::string> marked) {
    if (state.tab == AH_TAB)
        return draw_view_table<AH_COLUMNS>(buf, area, ah_view_row_refs(state), scroll, theme.ah_header, theme);
    const std::span<const FieldId> columns = tab_columns(state, state.tab);
    const std::optional<SortChoice> user_sort = sort_override(state, state.tab);
    if (!user_sort && std::equal(columns.begin(), columns.end(), DEFAULT_COLUMNS.begin(), DEFAULT_COLUMNS.end()))
        return draw_view_table<SYMBOL_COLUMNS>(buf, area, tab_row_refs(state), scroll, theme.header, theme, marked);
    return draw_chosen_table(buf, area, tab_row_refs(state), scroll, columns, user_sort, theme, marked);
}

// The width of the current view's table, its column gaps included.
std::uint16_t current_table_width(const AppState& state) {
    std::size_t width = 0;
    if (state.tab == AH_TAB) {
        for (const Column<AhRow>& c : AH_COLUMNS) width += c.width + 1u;
    } else {
        for (const FieldId field : tab_columns(state, state.tab)) width += field_column(field).width + 1u;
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

std::vector<TabBarPiece> tab_bar_pieces(std::size_t tab, std::string_view search, bool search_mode, const Theme& theme,
                                        std::span<const ScanSpec> scans) {
    std::vector<TabBarPiece> pieces;
    pieces.reserve(2 * (TABS.size() + scans.size()) + 4);
    for (std::size_t i = 0; i < TABS.size(); ++i) {
        if (i > 0) pieces.push_back({{" ", {}}, std::nullopt});
        term::Style style = tab == i ? theme.selected_tab : fg(theme.dim);
        pieces.push_back({{"[" + std::string(TAB_LABELS[i]) + "]", style}, i});
    }
    pieces.push_back({{" ", {}}, std::nullopt});
    pieces.push_back({{"[9:AH]", tab == AH_TAB ? theme.selected_ah_tab : fg(theme.dim)}, AH_TAB});
    // The scans after it: the first with the digit that selects it.
    for (std::size_t i = 0; i < scans.size(); ++i) {
        const std::size_t scan_tab = FIRST_SCAN_TAB + i;
        pieces.push_back({{" ", {}}, std::nullopt});
        pieces.push_back({{std::string(i == 0 ? "[0:" : "[") + scans[i].name + "]",
                           tab == scan_tab ? theme.selected_tab : fg(theme.dim)},
                          scan_tab});
    }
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

std::string_view tab_name(const ViewState& view, std::size_t tab) {
    if (const ScanSpec* scan = scan_of(view, tab)) return scan->name;
    if (tab == AH_TAB) return "AH";
    return tab_name(tab);
}

std::span<const ScanSpec> scans_of(const ViewState& view) {
    if (!view.setup) return {};
    return view.setup->scans;
}

std::size_t visible_window(std::size_t count, std::uint64_t scroll) {
    const std::size_t last = count > 0 ? count - 1 : 0;
    return scroll < last ? static_cast<std::size_t>(scroll) : last;
}

void draw_tab_bar(term::Buffer& buf, term::Rect area, std::size_t tab, std::string_view search, bool search_mode,
                  const Theme& theme, std::span<const ScanSpec> scans) {
    term::Line line;
    std::vector<TabBarPiece> pieces = tab_bar_pieces(tab, search, search_mode, theme, scans);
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
    for (const TabBarPiece& piece :
         tab_bar_pieces(state.tab, state.search, state.search_mode, DARK_THEME, scans_of(state))) {
        const std::size_t end = x + term::text_width(piece.span.text);
        if (column < end) return piece.tab;
        x = end;
    }
    return std::nullopt;
}

std::optional<FieldId> column_at(const AppState& state, term::Rect screen, std::uint16_t column, std::uint16_t row) {
    const std::optional<PanelParts> parts = panel_parts(term::block_inner(screen_regions(screen).panel));
    if (!parts || state.tab == AH_TAB) return std::nullopt;
    const term::Rect table = parts->table;
    if (row != table.y || column < table.x || column >= table.right()) return std::nullopt;
    constexpr std::size_t gap = 1;  // as term::Table lays the columns out
    std::size_t x = table.x;
    for (const FieldId field : tab_columns(state, state.tab)) {
        x += field_column(field).width + gap;  // the gap after a column counts as its own
        if (column < x) return field;
    }
    return std::nullopt;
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
                     const Theme& theme) {
    if (area.width == 0 || area.height == 0) return;
    const std::optional<PanelParts> parts = panel_parts(term::render_block(buf, area, term::Block{}));
    if (!parts) return;
    draw_tab_bar(buf, parts->tab_bar, state.tab, state.search, state.search_mode, theme, scans_of(state));

    const std::size_t count = draw_current_table(buf, parts->table, state, state.scroll, theme, marked);
    if (feed_line)
        term::render_paragraph(buf, parts->help_line, {term::Line{{{*feed_line, {}}}}});
    else
        draw_help_line(buf, parts->help_line, state.scroll, count, theme, !scans_of(state).empty());
}

}  // namespace qw::ui
