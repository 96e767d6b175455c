// The keyboard: navigation and commands in normal mode, the search line in
// search mode.

#include <algorithm>
#include <tuple>

#include "app.hpp"
#include "base.hpp"

namespace qw {

namespace {

// Drops the last code point: its continuation bytes and the byte that leads them.
void pop_code_point(std::string& text) {
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    if (!text.empty()) text.pop_back();
}

// The largest scroll that still fills the table. The table's header takes one
// of the page's rows, so a page shows page_size - 1 data rows; with no page at
// all, scrolling may go as far as the row count. The count comes from the view
// the last frame built while the symbols have not changed since, else from
// one pass that counts without sorting.
std::uint64_t max_scroll(const AppState& state, std::uint16_t page_size) {
    const std::uint64_t rows = view_row_count(state);
    const std::uint64_t visible = page_size > 0 ? page_size - 1u : 0u;
    return rows > visible ? rows - visible : 0;
}

}  // namespace

// The page is the table area's height, column titles included, so one page
// scrolls by one row more than the rows it shows.
static_assert(ui::ROWS_AROUND_TABLE == 11, "the keyboard pages by terminal rows minus 11");

std::uint16_t page_size_for(const std::optional<std::uint16_t>& terminal_rows) {
    constexpr std::uint16_t unknown_size_page = 20;
    if (!terminal_rows) return unknown_size_page;
    return *terminal_rows > ui::ROWS_AROUND_TABLE ? static_cast<std::uint16_t>(*terminal_rows - ui::ROWS_AROUND_TABLE)
                                                  : 0;
}

void sort_by_field(AppState& state, FieldId field) {
    const std::optional<SortChoice> now = tab_sort(state, state.tab);
    if (!now) return;
    const SortChoice next =
        now->field == field ? SortChoice{field, !now->descending} : SortChoice{field, field_spec(field).descending};
    set_sort_override(state, state.tab, next);
    state.scroll = 0;
}

void scroll_up(AppState& state, std::uint64_t by) { state.scroll = state.scroll > by ? state.scroll - by : 0; }

void scroll_down(AppState& state, std::uint64_t by, std::uint16_t page_size) {
    const std::uint64_t target = state.scroll + std::min(by, UINT64_MAX - state.scroll);
    state.scroll = std::min(target, max_scroll(state, page_size));
}

namespace {

bool is_char(const term::KeyEvent& key, char32_t ch) { return key.name == term::KeyName::Char && key.ch == ch; }

void select_tab(AppState& state, std::size_t tab) {
    state.tab = tab;
    state.scroll = 0;
}

// `>` (+1) and `<` (-1): the sort moves to the next or previous shown
// column, round at the ends; from a column not shown, to the first or last.
void step_sort(AppState& state, int step) {
    const std::span<const FieldId> columns = tab_columns(state, state.tab);
    const std::optional<SortChoice> now = tab_sort(state, state.tab);
    if (columns.empty() || !now) return;
    const auto at = std::find(columns.begin(), columns.end(), now->field);
    std::size_t next = step > 0 ? 0 : columns.size() - 1;
    if (at != columns.end())
        next = (static_cast<std::size_t>(at - columns.begin()) + columns.size() + static_cast<std::size_t>(step)) %
            columns.size();
    const FieldId field = columns[next];
    set_sort_override(state, state.tab, SortChoice{field, field_spec(field).descending});
    state.scroll = 0;
}

void reverse_sort(AppState& state) {
    if (const std::optional<SortChoice> now = tab_sort(state, state.tab)) sort_by_field(state, now->field);
}

void handle_search_key(const term::KeyEvent& key, AppState& state) {
    switch (key.name) {
    case term::KeyName::Backspace:
        pop_code_point(state.search);
        state.scroll = 0;
        break;
    case term::KeyName::Enter: state.search_mode = false; break;
    case term::KeyName::Esc:
        state.search_mode = false;
        state.search.clear();
        state.scroll = 0;
        break;
    case term::KeyName::Char:
        // Modifiers do not matter here: Control+c types "c".
        append_utf8(state.search, key.ch);
        state.scroll = 0;
        break;
    default: break;
    }
}

// Opens the detail view of the current symbol, if there is one.
void open_detail(AppState& state) {
    if (std::optional<std::string> sym = current_symbol(state)) state.detail = std::move(sym);
}

// `y` and `o`: the current symbol, sent out after the frame.
void send_symbol(AppState& state, SymbolSend::Way way) {
    std::optional<std::string> sym = current_symbol(state);
    if (!sym) return;
    const std::uint64_t number = state.send ? state.send->number + 1 : 1;
    state.send = SymbolSend{way, std::move(*sym), number};
}

bool handle_normal_key(const term::KeyEvent& key, AppState& state, std::uint16_t page_size) {
    switch (key.name) {
    case term::KeyName::Enter: open_detail(state); return false;
    case term::KeyName::Up: scroll_up(state, 1); return false;
    case term::KeyName::Down: scroll_down(state, 1, page_size); return false;
    case term::KeyName::PageUp: scroll_up(state, page_size); return false;
    case term::KeyName::PageDown: scroll_down(state, page_size, page_size); return false;
    case term::KeyName::Esc:
        state.search.clear();
        state.search_mode = false;
        state.scroll = 0;
        return false;
    case term::KeyName::Tab: select_tab(state, (state.tab + 1) % tab_count(state)); return false;
    case term::KeyName::BackTab: select_tab(state, (state.tab + tab_count(state) - 1) % tab_count(state)); return false;
    case term::KeyName::Char: break;
    default: return false;
    }

    if (is_char(key, 'q')) return true;
    if (is_char(key, 'c')) return (key.modifiers & term::Control) != 0;
    if (is_char(key, 'k')) {
        scroll_up(state, 1);
    } else if (is_char(key, 'j')) {
        scroll_down(state, 1, page_size);
    } else if (is_char(key, '/')) {
        state.search_mode = true;
        state.search.clear();
        state.scroll = 0;
    } else if (is_char(key, 'i')) {
        state.show_feed_health = !state.show_feed_health;
    } else if (const std::optional<std::size_t> tab = tab_for_key(state, key.ch)) {
        select_tab(state, *tab);
    } else if (is_char(key, '>')) {
        step_sort(state, 1);
    } else if (is_char(key, '<')) {
        step_sort(state, -1);
    } else if (is_char(key, 'r')) {
        reverse_sort(state);
    } else if (is_char(key, '=')) {
        set_sort_override(state, state.tab, std::nullopt);
        state.scroll = 0;
    } else if (is_char(key, 'y')) {
        send_symbol(state, SymbolSend::Way::Copy);
    } else if (is_char(key, 'o')) {
        send_symbol(state, SymbolSend::Way::Open);
    }
    return false;
}

// With the cursor on, the keys that scroll move it instead; true when `key`
// was one of them.
bool move_cursor_key(const term::KeyEvent& key, AppState& state, std::uint16_t page_size) {
    const auto page = static_cast<std::int64_t>(page_size);
    switch (key.name) {
    case term::KeyName::Up: move_cursor(state, -1, page_size); return true;
    case term::KeyName::Down: move_cursor(state, 1, page_size); return true;
    case term::KeyName::PageUp: move_cursor(state, -page, page_size); return true;
    case term::KeyName::PageDown: move_cursor(state, page, page_size); return true;
    default: break;
    }
    if (is_char(key, 'k') && key.modifiers == 0) {
        move_cursor(state, -1, page_size);
        return true;
    }
    if (is_char(key, 'j') && key.modifiers == 0) {
        move_cursor(state, 1, page_size);
        return true;
    }
    return false;
}

// The detail view (its steps, ↑↓jk, aside): Esc and Enter go back to the
// table; the tab keys, `i`, `y`, `o` and the quit keys do as in
// the table; the rest do nothing here.
// The detail view's step for `key`: -1 for ↑ and k, +1 for ↓ and j, else 0.
int detail_step(const term::KeyEvent& key) {
    if (key.name == term::KeyName::Up || is_char(key, 'k')) return -1;
    if (key.name == term::KeyName::Down || is_char(key, 'j')) return 1;
    return 0;
}

bool handle_detail_key(const term::KeyEvent& key, AppState& state, std::uint16_t page_size) {
    switch (key.name) {
    case term::KeyName::Esc:
    case term::KeyName::Enter: state.detail.reset(); return false;
    case term::KeyName::Tab:
    case term::KeyName::BackTab: return handle_normal_key(key, state, page_size);
    case term::KeyName::Char: break;
    default: return false;
    }
    const bool passes = is_char(key, 'q') || is_char(key, 'c') || is_char(key, 'i') || is_char(key, 'y') ||
        is_char(key, 'o') || tab_for_key(state, key.ch).has_value();
    return passes && handle_normal_key(key, state, page_size);
}

}  // namespace

void move_cursor(AppState& state, std::int64_t by, std::uint16_t page_size) {
    if (!state.cursor) return;
    const std::uint64_t count = view_row_count(state);
    const std::uint64_t at = count > 0 ? std::min<std::uint64_t>(*state.cursor, count - 1) : 0;
    const std::uint64_t step = by < 0 ? 0 - static_cast<std::uint64_t>(by) : static_cast<std::uint64_t>(by);
    std::uint64_t next = 0;
    if (by < 0)
        next = at > step ? at - step : 0;
    else if (count > 0)
        next = std::min(at + std::min(step, count), count - 1);
    state.cursor = next;
    // The view follows, so that the cursor's row is shown: the page shows
    // page_size - 1 rows under the column titles.
    const std::uint64_t visible = page_size > 1 ? page_size - 1u : 1u;
    if (next < state.scroll)
        state.scroll = next;
    else if (next >= state.scroll + visible)
        state.scroll = next - visible + 1;
}

void step_detail(AppState& state, int by, std::uint16_t page_size) {
    if (!state.detail) return;
    const std::size_t count = view_row_count(state);
    if (count == 0) return;
    const std::optional<std::size_t> at = view_index_of(state, *state.detail);
    std::size_t next = 0;  // from a symbol no longer in the view: the first row
    if (at) next = by < 0 ? (*at > 0 ? *at - 1 : 0) : std::min(*at + 1, count - 1);
    state.detail = view_symbol_at(state, next);
    if (state.cursor)
        move_cursor(state, static_cast<std::int64_t>(next) - static_cast<std::int64_t>(*state.cursor), page_size);
}

bool handle_key(const term::KeyEvent& key, AppState& state, std::uint16_t page_size) {
    if (!state.search_mode && state.detail) {
        if (const int by = detail_step(key)) {
            step_detail(state, by, page_size);
            return false;
        }
    }
    // The cursor goes back to the top with the view: when the tab, the
    // search or the order change, or a key puts the scroll back.
    const auto view_of = [](const AppState& s) { return std::tie(s.tab, s.search, s.search_mode, s.sorts, s.scroll); };
    const auto before = state.cursor
        ? std::optional(std::tuple(state.tab, state.search, state.search_mode, state.sorts, state.scroll))
        : std::nullopt;
    bool quit = false;
    if (state.search_mode)
        handle_search_key(key, state);
    else if (state.detail)
        quit = handle_detail_key(key, state, page_size);
    else if (state.cursor && move_cursor_key(key, state, page_size))
        return false;
    else
        quit = handle_normal_key(key, state, page_size);
    if (before && *before != view_of(state)) state.cursor = 0;
    return quit;
}

}  // namespace qw
