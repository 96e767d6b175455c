// The header box: title, version, status line and the market summary's lines.
#include "ui.hpp"

#include <vector>

namespace qw::ui {

namespace {

term::Style fg(term::Color color) { return term::Style{}.foreground(color); }

std::string decimal(std::uint64_t n) { return std::to_string(n); }

}  // namespace

// Counts the symbols itself and always uses the dark theme; draw_header calls the other overload
// with counts it already has.
term::Line status_line(const AppState& state) { return status_line(state.connected, status_counts(state), DARK_THEME); }

// The coloured figures are separate spans with unstyled gaps between them, seven spans in all,
// which is what the reserve allows for.
term::Line status_line(bool connected, const StatusCounts& c, const Theme& theme) {
    term::Line line;
    line.spans.reserve(7);
    line.spans.push_back({"●", fg(connected ? theme.connected : theme.disconnected)});
    line.spans.push_back(
        {std::string(" ") + (connected ? "Connected" : "Disconnected") + "  │  " + decimal(c.symbols) + " symbols  │  ",
         {}});
    line.spans.push_back({"▲ " + decimal(c.advancers), fg(theme.up)});
    line.spans.push_back({"  ", {}});
    line.spans.push_back({"▼ " + decimal(c.decliners), fg(theme.down)});
    line.spans.push_back({"  ", {}});
    line.spans.push_back({"─ " + decimal(c.unchanged), fg(theme.dim)});
    return line;
}

void draw_header(term::Buffer& buf, term::Rect area, const AppState& state, std::string_view version,
                 const Theme& theme) {
    if (area.width == 0 || area.height == 0) return;
    term::Block block;
    block.title_top_left = term::Line{{{" kestrune Scanner ", {}}}};
    block.title_bottom_right = term::Line{{{" v" + std::string(version) + " ", fg(theme.dim)}}};
    const term::Rect inner = term::render_block(buf, area, block);
    // The border and both titles are already drawn by now; a box with no inside simply gets no
    // text.
    if (inner.width == 0 || inner.height == 0) return;

    // Computed once per draw: the status line takes its counts from the same summary as the lines
    // below it, so the two cannot disagree within a frame.
    const MarketSummary summary = market_summary(state);
    std::vector<term::Line> text;
    // Only a capacity hint; more summary lines would still be added.
    text.reserve(4);
    text.push_back(status_line(state.connected, summary.counts, theme));
    for (term::Line& line : summary_lines(summary, theme)) text.push_back(std::move(line));
    term::render_paragraph(buf, inner, text);
}

}  // namespace qw::ui
