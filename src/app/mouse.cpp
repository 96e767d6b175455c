// The mouse: the wheel scrolls the table, a click on a tab label selects it,
// one on a column title sorts by that column, one on a row opens its detail
// view.

#include "app.hpp"
#include "ui.hpp"

namespace qw {

void handle_mouse(const term::MouseEvent& mouse, AppState& state, std::uint16_t page_size, term::Rect screen) {
    using Kind = term::MouseEvent::Kind;
    switch (mouse.kind) {
    case Kind::ScrollUp:
        if (state.cursor)
            move_cursor(state, -static_cast<std::int64_t>(WHEEL_ROWS), page_size);
        else
            scroll_up(state, WHEEL_ROWS);
        break;
    case Kind::ScrollDown:
        if (state.cursor)
            move_cursor(state, static_cast<std::int64_t>(WHEEL_ROWS), page_size);
        else
            scroll_down(state, WHEEL_ROWS, page_size);
        break;
    case Kind::Down:
        if (mouse.button != 0) break;
        if (const std::optional<std::size_t> tab = ui::tab_at(state, screen, mouse.column, mouse.row)) {
            state.tab = *tab;  // as the tab's digit does: the search stays
            state.scroll = 0;
        } else if (const std::optional<FieldId> field = ui::column_at(state, screen, mouse.column, mouse.row)) {
            sort_by_field(state, *field);
        } else if (const std::optional<std::size_t> row = ui::row_at(state, screen, mouse.column, mouse.row)) {
            state.detail = view_symbol_at(state, *row);
            if (state.cursor) state.cursor = *row;
        }
        break;
    default: break;
    }
}

}  // namespace qw
