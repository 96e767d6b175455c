// Cells, the cell buffer and character widths.
#include "term.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace term {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
// Combining marks appended to one cell stop here, so a text of nothing but
// marks cannot grow a cell without bound.
constexpr std::size_t MAX_CELL_BYTES = 32;

struct Decoded {
    char32_t cp;
    std::size_t length;  // bytes taken from the text
    bool invalid = false;
};

// `pos` must be inside the text. The length returned is at least 1, even for a malformed sequence,
// so the loops that add it to their position always end. A bad byte is consumed alone, and
// decoding resumes at the byte after it.
Decoded decode_at(std::string_view text, std::size_t pos) {
    const auto first = static_cast<unsigned char>(text[pos]);
    if (first < 0x80) return {first, 1};
    utf8proc_int32_t cp = 0;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos);
    utf8proc_ssize_t n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
    if (n <= 0) return {REPLACEMENT, 1, true};
    return {static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

}  // namespace

// Columns the character takes: 0, 1 or 2. Controls are answered first, so the ASCII shortcut below
// sees printable characters only; the library is asked from U+00A0 up.
int char_width(char32_t cp) {
    if (is_control(cp)) return 0;
    if (cp < 0x7F) return 1;
    int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
    return std::clamp(w, 0, 2);
}

// Counts columns by the same decoding and widths as `set_string`, so it tells how far an unclipped
// text would advance there.
std::size_t text_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        Decoded d = decode_at(text, pos);
        width += static_cast<std::size_t>(char_width(d.cp));
        pos += d.length;
    }
    return width;
}

// The margin taken from both sides together is capped at the size, so the subtraction cannot wrap.
// Width 10 with margin 2 gives x + 2 and width 6; width 5 with margin 3 takes all 5, giving x + 2
// and width 0.
Rect Rect::inner(std::uint16_t margin) const {
    std::uint16_t dw = static_cast<std::uint16_t>(std::min<std::uint32_t>(width, 2u * margin));
    std::uint16_t dh = static_cast<std::uint16_t>(std::min<std::uint32_t>(height, 2u * margin));
    return Rect{static_cast<std::uint16_t>(x + dw / 2), static_cast<std::uint16_t>(y + dh / 2),
                static_cast<std::uint16_t>(width - dw), static_cast<std::uint16_t>(height - dh)};
}

// Colours the style leaves unset keep the cell's own, and modifiers are only added, so styles can
// be layered but not taken off this way.
void Cell::apply(const Style& style) {
    if (style.fg) fg = *style.fg;
    if (style.bg) bg = *style.bg;
    modifiers |= style.add_modifiers;
}

Buffer::Buffer(Rect area) : area_(area), cells_(area.area()) {}

namespace {

// A caller's bug: stop here rather than touch memory past the cells. Kept out
// of line so that the checked access stays small.
[[noreturn, gnu::cold, gnu::noinline]] void outside_the_area(unsigned x, unsigned y, const Rect& area) {
    std::fprintf(stderr, "term::Buffer::at(%u, %u) is outside the buffer's %ux%u area at (%u, %u)\n", x, y,
                 unsigned{area.width}, unsigned{area.height}, unsigned{area.x}, unsigned{area.y});
    std::abort();
}

}  // namespace

// Cells lie row by row, counted from the area's own corner. With the area starting at x = 5, x = 2
// becomes 4294967293, so one comparison per axis catches both sides.
std::size_t Buffer::index_of(std::uint16_t x, std::uint16_t y) const {
    // Left of or above the area, these wrap around to huge values.
    const std::uint32_t column = std::uint32_t{x} - area_.x;
    const std::uint32_t row = std::uint32_t{y} - area_.y;
    if (column >= area_.width || row >= area_.height) [[unlikely]]
        outside_the_area(x, y, area_);
    return std::size_t{row} * area_.width + column;
}

Cell& Buffer::at(std::uint16_t x, std::uint16_t y) { return cells_[index_of(x, y)]; }

const Cell& Buffer::at(std::uint16_t x, std::uint16_t y) const { return cells_[index_of(x, y)]; }

void Buffer::reset() { std::fill(cells_.begin(), cells_.end(), Cell{}); }

// Nothing of the old content survives, even when the size stays the same: every cell is assigned
// afresh.
void Buffer::resize(Rect area) {
    area_ = area;
    cells_.assign(area.area(), Cell{});
}

// Draws on one row, without wrapping, and returns the column after the last character drawn, so a
// caller can continue from there. A start outside the area draws nothing and returns `x`
// unchanged.
std::uint16_t Buffer::set_string(std::uint16_t x, std::uint16_t y, std::string_view text, const Style& style,
                                 std::uint16_t max_width) {
    if (y < area_.y || y >= area_.bottom() || x < area_.x || x >= area_.right()) return x;
    // Added in 32 bits: x = 10 with a `max_width` of 65535 would wrap in 16 bits and clip
    // everything.
    const std::uint32_t limit = std::min<std::uint32_t>(area_.right(), std::uint32_t{x} + max_width);
    // Every column reached below is inside the area: no need for `at`'s check.
    const std::size_t row = std::size_t{static_cast<std::uint16_t>(y - area_.y)} * area_.width;
    const auto cell_at = [&](std::uint32_t column) -> Cell& { return cells_[row + (column - area_.x)]; };
    std::uint32_t col = x;
    Cell* last = nullptr;  // the cell a following combining mark joins
    for (std::size_t pos = 0; pos < text.size();) {
        Decoded d = decode_at(text, pos);
        std::string_view bytes = d.invalid ? std::string_view("\xEF\xBF\xBD") : text.substr(pos, d.length);
        pos += d.length;
        if (is_control(d.cp)) continue;  // would move the terminal's cursor
        const int w = char_width(d.cp);
        if (w == 0) {
            // A mark that would pass the limit is dropped whole, so the cell's UTF-8 is never cut
            // in the middle. Marks before the first drawn character have no cell to join and are
            // dropped too.
            if (last && last->text.size() + bytes.size() <= MAX_CELL_BYTES) last->text.append(bytes);
            continue;
        }
        // A wide character is never halved: at column 9 with limit 10 it would end at 11, so the
        // text stops and 9 is returned. Stopping, rather than skipping, keeps later narrow
        // characters from filling the gap.
        if (col + static_cast<std::uint32_t>(w) > limit) break;
        // Overwriting half of a wide character leaves the other half blank.
        if (cell_at(col).is_continuation() && col > area_.x) cell_at(col - 1).text = " ";
        const std::uint32_t after = col + static_cast<std::uint32_t>(w);
        // Compared with the area's edge, not `limit`, because the orphaned half may lie just past
        // `max_width` and still be in the buffer.
        if (after < area_.right() && cell_at(after).is_continuation()) cell_at(after).text = " ";

        Cell& cell = cell_at(col);
        cell.text.assign(bytes);
        cell.apply(style);
        last = &cell;
        // The second column holds no text, so `to_chars` gives the character once, but takes the
        // style so that the background spans both columns.
        if (w == 2) {
            Cell& next = cell_at(col + 1);
            next.text.clear();
            next.apply(style);
        }
        col = after;
    }
    return static_cast<std::uint16_t>(col);
}

void Buffer::drop_colors() {
    for (Cell& cell : cells_) {
        cell.fg = Color{};
        cell.bg = Color{};
    }
}

void Buffer::map_colors(ColorMap& map) {
    // Neighbouring cells mostly share their colours: the last ones mapped
    // are tried before the map (the default maps to itself at every depth).
    Color fg_from, fg_to, bg_from, bg_to;
    for (Cell& cell : cells_) {
        if (cell.fg == fg_from)
            cell.fg = fg_to;
        else if (map.needs_mapping(cell.fg))
            fg_from = cell.fg, cell.fg = fg_to = map.foreground(cell.fg);
        // The background has its own remembered pair because the map treats the two roles through
        // separate calls. In the comma chain the old colour must be saved before the cell is
        // overwritten.
        if (cell.bg == bg_from)
            cell.bg = bg_to;
        else if (map.needs_mapping(cell.bg))
            bg_from = cell.bg, cell.bg = bg_to = map.background(cell.bg);
    }
}

void Buffer::set_style(const Rect& rect, const Style& style) {
    // A rectangle wholly outside the area leaves a start at or past its end, and the loops do
    // nothing.
    const std::uint32_t x0 = std::max(rect.x, area_.x), y0 = std::max(rect.y, area_.y);
    const std::uint32_t x1 = std::min<std::uint32_t>(std::uint32_t{rect.x} + rect.width, area_.right());
    const std::uint32_t y1 = std::min<std::uint32_t>(std::uint32_t{rect.y} + rect.height, area_.bottom());
    // Clipped to the area above: no need for `at`'s check.
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x)
            cells_[std::size_t{y - area_.y} * area_.width + (x - area_.x)].apply(style);
}

namespace {

std::string color_name(const Color& c) {
    if (c.kind == Color::Kind::Palette)
        return c.index < 16 ? std::string(PALETTE_NAMES[c.index]) : "palette" + std::to_string(c.index);
    // Exactly "#rrggbb" and its terminating zero.
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", c.r, c.g, c.b);
    return hex;
}

// Empty for a cell with default colours and neither bold nor underline; `to_text` prints such a
// cell as a dot.
std::string describe(const Cell& c) {
    std::string out;
    auto add = [&out](const std::string& part) {
        if (!out.empty()) out += ' ';
        out += part;
    };
    if (c.fg.kind != Color::Kind::Default) add("fg=" + color_name(c.fg));
    if (c.bg.kind != Color::Kind::Default) add("bg=" + color_name(c.bg));
    if (c.modifiers & Bold) add("bold");
    if (c.modifiers & Underline) add("underline");
    return out;
}

constexpr std::string_view STYLE_LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

}  // namespace

std::string Buffer::to_chars() const {
    std::string out;
    for (std::uint16_t row = 0; row < area_.height; ++row) {
        if (row) out += '\n';
        for (std::uint16_t col = 0; col < area_.width; ++col) out += cells_[std::size_t{row} * area_.width + col].text;
    }
    return out;
}

// The characters, a blank line, a grid of the same size with one style letter per cell, then the
// legend. A buffer whose first styled cell is bold shows "a" there and "a: bold" below.
std::string Buffer::to_text() const {
    std::string out = to_chars();
    if (area_.height) out += '\n';
    out += '\n';
    std::vector<std::string> legend;  // index = letter position
    for (std::uint16_t row = 0; row < area_.height; ++row) {
        for (std::uint16_t col = 0; col < area_.width; ++col) {
            std::string d = describe(cells_[std::size_t{row} * area_.width + col]);
            if (d.empty()) {
                out += '.';
                continue;
            }
            // Letters go out in order of first appearance, row by row, so equal buffers give equal
            // text.
            auto it = std::find(legend.begin(), legend.end(), d);
            std::size_t i = static_cast<std::size_t>(it - legend.begin());
            if (it == legend.end()) legend.push_back(d);
            // Past the 62 letters, styles share "?" and the legend loop below leaves them out.
            out += i < STYLE_LETTERS.size() ? STYLE_LETTERS[i] : '?';
        }
        out += '\n';
    }
    for (std::size_t i = 0; i < legend.size() && i < STYLE_LETTERS.size(); ++i) {
        out += STYLE_LETTERS[i];
        out += ": " + legend[i] + '\n';
    }
    return out;
}

}  // namespace term
