// The frame diff: changed cells grouped into runs, then written with as few
// cursor moves and attribute changes as the runs allow.
#include "frame_diff.hpp"

#include <charconv>

namespace term {

namespace {

constexpr std::string_view RESET = "\x1b[0m";

void append_number(std::string& out, unsigned n) {
    // A 32-bit number has at most ten digits, so the conversion cannot run out of room and its
    // error code can be ignored.
    char digits[12];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    (void)ec;
    out.append(digits, end);
}

// SGR parameters of a colour: base is 30 (foreground) or 40 (background).
void append_color(std::string& out, const Color& c, unsigned base) {
    switch (c.kind) {
    // 39 and 49 select the terminal's default text and background colour.
    case Color::Kind::Default: append_number(out, base + 9); return;
    case Color::Kind::Palette:
        // Each range has its own form: as foreground, index 1 gives 31, index 9 gives the bright
        // code 91, and index 196 gives 38;5;196.
        if (c.index < 8)
            append_number(out, base + c.index);
        else if (c.index < 16)
            append_number(out, base + 60 + (c.index - 8u));
        else {
            append_number(out, base + 8);
            out += ";5;";
            append_number(out, c.index);
        }
        return;
    case Color::Kind::Rgb:
        append_number(out, base + 8);
        out += ";2;";
        append_number(out, c.r);
        out += ';';
        append_number(out, c.g);
        out += ';';
        append_number(out, c.b);
        return;
    }
}

// The terminal's current rendition, as far as this output has set it.
struct Pen {
    bool known = false;
    CellStyle style;
};

// Writes one escape sequence holding just the differences from the pen, then records the new style
// in it. Nothing is written when a known pen already matches.
void append_style_change(std::string& out, Pen& pen, const CellStyle& style) {
    if (pen.known && pen.style == style) return;
    std::string params;
    auto next = [&params] {
        if (!params.empty()) params += ';';
    };
    // With an unknown pen a leading 0 resets the terminal, so the differences below can be taken
    // from the default style. A first run in bold palette red gives ESC[0;1;31m.
    if (!pen.known) {
        params = "0";
        pen = Pen{true, CellStyle{}};
    }
    const std::uint8_t removed = pen.style.modifiers & ~style.modifiers;
    const std::uint8_t added = style.modifiers & ~pen.style.modifiers;
    if (removed & Bold) next(), params += "22";
    if (removed & Underline) next(), params += "24";
    if (added & Bold) next(), params += '1';
    if (added & Underline) next(), params += '4';
    if (pen.style.fg != style.fg) next(), append_color(params, style.fg, 30);
    if (pen.style.bg != style.bg) next(), append_color(params, style.bg, 40);
    out += "\x1b[";
    out += params;
    out += 'm';
    pen = Pen{true, style};
}

// The sequence takes the row before the column and counts from 1, so cell (0, 0) becomes ESC[1;1H.
void append_move(std::string& out, unsigned x, unsigned y) {
    out += "\x1b[";
    append_number(out, y + 1);
    out += ';';
    append_number(out, x + 1);
    out += 'H';
}

}  // namespace

// Both buffers must have the same size, since the width of after indexes both. The runs hold spans
// into the cells of after, so they are valid only while those cells stay in place.
std::vector<CellRun> diff_frames(const Buffer& before, const Buffer& after) {
    std::vector<CellRun> runs;
    const Rect area = after.area();
    for (unsigned y = 0; y < area.height; ++y) {
        const Cell* const now = after.cells().data() + std::size_t{y} * area.width;
        const Cell* const then = before.cells().data() + std::size_t{y} * area.width;
        // The run being gathered: cells [start, end) of this row, all in the
        // style of its first cell.
        const Cell* first = nullptr;
        unsigned start = 0, end = 0;
        const auto close = [&] {
            runs.push_back(CellRun{static_cast<std::uint16_t>(area.x + start), static_cast<std::uint16_t>(area.y + y),
                                   CellStyle{first->fg, first->bg, first->modifiers},
                                   std::span<const Cell>(now + start, end - start)});
        };
        for (unsigned x = 0; x < area.width; ++x) {
            const Cell& cell = now[x];
            // A continuation is drawn by the wide character before it.
            if (cell == then[x] || cell.is_continuation()) continue;
            // A wide character takes its continuation into the run even if that cell did not
            // change: one at x = 4 sets end to 6, so a changed cell at 6 can still join.
            const bool wide = x + 1 < area.width && now[x + 1].is_continuation();
            // One unchanged cell in between makes end differ from x and starts a new run.
            const bool joins = first != nullptr && end == x && cell.fg == first->fg && cell.bg == first->bg &&
                cell.modifiers == first->modifiers;
            if (!joins) {
                if (first != nullptr) close();
                first = &cell;
                start = x;
            }
            end = x + (wide ? 2 : 1);
        }
        if (first != nullptr) close();
    }
    return runs;
}

void append_runs(std::string& out, std::span<const CellRun> runs) {
    Pen pen;
    // No run can start at this position, so the first one always gets a cursor move.
    unsigned cursor_x = ~0u, cursor_y = ~0u;
    for (const CellRun& run : runs) {
        // A run that starts where the last one ended needs no move: after four cells from x = 3
        // the cursor is at 7, and only the style may change.
        if (run.x != cursor_x || run.y != cursor_y) append_move(out, run.x, run.y);
        append_style_change(out, pen, run.style);
        for (const Cell& cell : run.cells) out += cell.text;  // a continuation's text is empty
        // The cell count serves as the column count because a wide character's continuation is
        // counted too.
        cursor_x = run.x + static_cast<unsigned>(run.cells.size());
        cursor_y = run.y;
    }
    // Keeps the last style from leaking into whatever is written next. With no runs the pen is
    // still unknown and nothing is written.
    if (pen.known && pen.style != CellStyle{}) out += RESET;
}

}  // namespace term
