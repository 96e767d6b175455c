// Layout and widgets: vertical split, paragraph, bordered block, table.
#include "term.hpp"

#include <algorithm>

namespace term {

// Returns one rectangle per constraint, in the same order, stacked from the top of `area` at its
// full width. A constraint that gets no rows still has its rectangle, with height 0, so callers
// can index the result by constraint. With no Min in the list, spare rows stay unassigned at the
// bottom.
std::vector<Rect> split_vertical(Rect area, const std::vector<Constraint>& constraints) {
    std::vector<std::uint16_t> heights(constraints.size(), 0);
    std::uint16_t left = area.height;
    std::size_t mins = 0;
    // Fixed rows (and the minimum of each Min) in order, while rows last.
    for (std::size_t i = 0; i < constraints.size(); ++i) {
        // Capping at `left` keeps the subtraction below from wrapping; once the rows run out,
        // later constraints get 0.
        heights[i] = std::min(constraints[i].value, left);
        left = static_cast<std::uint16_t>(left - heights[i]);
        if (constraints[i].kind == Constraint::Kind::Min) ++mins;
    }
    // What is left goes to the Mins, shared evenly, the first ones taking the odd rows.
    for (std::size_t i = 0, seen = 0; i < constraints.size() && mins; ++i) {
        if (constraints[i].kind != Constraint::Kind::Min) continue;
        // `left` and `mins` stay fixed during this loop, so each share comes from the same total.
        // With 10 rows and a fixed 3, Min 2 and Min 0, 5 rows are left: the Mins add 3 and 2,
        // giving heights 3, 5 and 2.
        std::uint16_t share = static_cast<std::uint16_t>(left / mins + (seen < left % mins ? 1 : 0));
        heights[i] = static_cast<std::uint16_t>(heights[i] + share);
        ++seen;
    }
    std::vector<Rect> rects;
    rects.reserve(constraints.size());
    std::uint16_t y = area.y;
    for (std::uint16_t h : heights) {
        rects.push_back(Rect{area.x, y, area.width, h});
        y = static_cast<std::uint16_t>(y + h);
    }
    return rects;
}

namespace {

// Draws the spans of `line` from (x, y), never past `right`. Returns the next column.
std::uint16_t render_line(Buffer& buf, std::uint16_t x, std::uint16_t y, std::uint16_t right, const Line& line) {
    for (const Span& span : line.spans) {
        // Also keeps `right - x` from wrapping to a huge width in the cast below.
        if (x >= right) break;
        x = buf.set_string(x, y, span.text, span.style, static_cast<std::uint16_t>(right - x));
    }
    return x;
}

std::size_t line_width(const Line& line) {
    std::size_t w = 0;
    for (const Span& span : line.spans) w += text_width(span.text);
    return w;
}

}  // namespace

// One line per row, without wrapping: text past the right edge is cut, and lines beyond the height
// are dropped.
void render_paragraph(Buffer& buf, Rect area, const std::vector<Line>& lines) {
    for (std::size_t i = 0; i < lines.size() && i < area.height; ++i)
        render_line(buf, area.x, static_cast<std::uint16_t>(area.y + i), area.right(), lines[i]);
}

Rect block_inner(Rect area) {
    if (area.width == 0 || area.height == 0) return Rect{area.x, area.y, 0, 0};
    return area.inner(1);
}

Rect render_block(Buffer& buf, Rect area, const Block& block) {
    if (area.width == 0 || area.height == 0) return block_inner(area);
    const std::uint16_t left = area.x, top = area.y;
    // Both are the last column and row inside the area, so an empty area has to return before
    // this.
    const auto right = static_cast<std::uint16_t>(area.right() - 1);
    const auto bottom = static_cast<std::uint16_t>(area.bottom() - 1);
    for (std::uint16_t x = left; x <= right; ++x) {
        buf.set_string(x, top, "─", block.border_style);
        buf.set_string(x, bottom, "─", block.border_style);
    }
    for (std::uint16_t y = top; y <= bottom; ++y) {
        buf.set_string(left, y, "│", block.border_style);
        buf.set_string(right, y, "│", block.border_style);
    }
    // Corners come after the edges, as both loops also write the corner cells. In a block one row
    // high the bottom corners replace the top ones.
    buf.set_string(left, top, "┌", block.border_style);
    buf.set_string(right, top, "┐", block.border_style);
    buf.set_string(left, bottom, "└", block.border_style);
    buf.set_string(right, bottom, "┘", block.border_style);

    // Titles sit between the corners.
    if (area.width > 2) {
        const auto first = static_cast<std::uint16_t>(left + 1);
        if (block.title_top_left) render_line(buf, first, top, right, *block.title_top_left);
        if (block.title_bottom_right) {
            const std::size_t room = static_cast<std::size_t>(right - first);
            // Right-aligns the title, but never starts it left of `first`. With `left` 0 and width
            // 10, a 5-column title starts at column 4; a 12-column one starts at 1 and loses its
            // end.
            const std::size_t w = std::min(line_width(*block.title_bottom_right), room);
            render_line(buf, static_cast<std::uint16_t>(right - w), bottom, right, *block.title_bottom_right);
        }
    }
    return block_inner(area);
}

void render_table(Buffer& buf, Rect area, const Table& table) {
    auto draw_row = [&](const TableRow& row, std::uint16_t y) {
        buf.set_style(Rect{area.x, y, area.width, 1}, row.style);
        // Wider than the 16-bit columns, so that adding widths and gaps cannot wrap back into the
        // area.
        std::uint32_t x = area.x;
        for (std::size_t i = 0; i < table.widths.size() && x < area.right(); ++i) {
            const auto width = static_cast<std::uint16_t>(std::min<std::uint32_t>(table.widths[i], area.right() - x));
            // A row with fewer cells than widths keeps the row style in the remaining columns;
            // cells beyond the widths are not drawn.
            if (i < row.cells.size()) {
                const TableCell& cell = row.cells[i];
                // The cell's style covers its whole column; its text is cut at the column's edge.
                buf.set_style(Rect{static_cast<std::uint16_t>(x), y, width, 1}, cell.style);
                buf.set_string(static_cast<std::uint16_t>(x), y, cell.text, cell.style, width);
            }
            // Steps by the full width, even if the column was cut, so a cut column ends the loop.
            x += std::uint32_t{table.widths[i]} + table.column_gap;
        }
    };
    if (area.height == 0 || area.width == 0) return;
    draw_row(table.header, area.y);
    // The header takes one row: an area 4 high shows at most 3 rows.
    for (std::size_t i = 0; i < table.rows.size() && i + 1 < area.height; ++i)
        draw_row(table.rows[i], static_cast<std::uint16_t>(area.y + 1 + i));
}

}  // namespace term
