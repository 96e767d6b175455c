// Inside the terminal toolkit: what changed between two frames, as plain
// data, and the writer that turns those changes into terminal output.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "term.hpp"

namespace term {

// A cell's resolved style, as the terminal's current rendition holds it.
struct CellStyle {
    Color fg;
    Color bg;
    std::uint8_t modifiers = 0;
    bool operator==(const CellStyle&) const = default;
};

// Changed cells of one row that sit side by side and share one style, drawn
// by writing their texts from (x, y) on. `cells` covers exactly the columns
// the run draws: the continuation cell after each wide character is in it and
// adds no text.
struct CellRun {
    std::uint16_t x = 0, y = 0;  // screen position of the first cell
    CellStyle style;
    std::span<const Cell> cells;  // points into the newer frame
};

// The runs that turn `before` into `after` (both of one area), in screen
// order. A cell is changed when its text or style differs; a continuation
// cell is never a change of its own, its wide character draws it.
std::vector<CellRun> diff_frames(const Buffer& before, const Buffer& after);

// Appends what draws `runs` on a terminal whose cursor and rendition are not
// known: a cursor move only where a run does not start where the text before
// it ended, SGR only for the attributes that differ from the last ones set,
// and a final SGR reset unless the default rendition is the last one set.
void append_runs(std::string& out, std::span<const CellRun> runs);

}  // namespace term
