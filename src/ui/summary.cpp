// The market summary: status counts, sector means and the top-three lists
// (the market module's figures, kept until the symbols change), and the
// header lines that show them.
#include "ui.hpp"

#include <span>

namespace qw::ui {

namespace {

term::Style fg(term::Color color) { return term::Style{}.foreground(color); }

std::string decimal(std::uint64_t n) { return std::to_string(n); }

// Both the status line and the summary get their counts through here, so the two cannot differ for
// the same figures.
StatusCounts counts_of(const MarketFigures& f) {
    StatusCounts c;
    c.symbols = f.symbols;
    c.advancers = f.advancers;
    c.decliners = f.decliners;
    const std::uint64_t moved = c.advancers + c.decliners;
    // The counts are unsigned, so a plain subtraction could wrap to a huge number: 5 symbols with
    // 4 up and 3 down give 0 here, while 10 with 4 and 3 give 3.
    c.unchanged = c.symbols >= moved ? c.symbols - moved : 0;
    return c;
}

}  // namespace

StatusCounts status_counts(const AppState& state) { return counts_of(current_market_figures(state)); }

// The result is a view into the caller's text, not a copy, so it lasts only as long as that text.
std::string_view cut_sector_name(std::string_view sector) {
    constexpr std::size_t max_bytes = 12;
    if (sector.size() <= max_bytes) return sector;
    // Index 12 is the first byte left out, and it exists because the name is longer than 12. If a
    // three-byte character fills bytes 11 to 13, byte 12 is a continuation byte, so the cut moves
    // back to 11 and the whole character is dropped.
    std::size_t cut = max_bytes;
    // Step back over continuation bytes so the cut lands before a character
    // that does not fit whole.
    while (cut > 0 && (static_cast<unsigned char>(sector[cut]) & 0xC0) == 0x80) --cut;
    return sector.substr(0, cut);
}

MarketSummary market_summary(const AppState& state) {
    const MarketFigures& f = current_market_figures(state);
    const std::span<const SymbolRow> rows = state.symbols.rows();
    MarketSummary s;
    s.counts = counts_of(f);
    s.sector_count = f.sector_count;
    // Only the first `sector_count` entries are filled; the rest keep their defaults, so readers
    // must go by the count.
    for (std::size_t i = 0; i < f.sector_count; ++i)
        s.sectors[i] = {state.symbols.sector_name(f.sectors[i].id), f.sectors[i].mean};
    s.dollar_leader_count = f.dollar_leader_count;
    // A leader's `slot` indexes `rows`, so the figures and the rows must come from the same state
    // of the symbols. The dollar amount is the leader's own `key`, whereas the loop below reads
    // `hodc` from the row.
    for (std::size_t i = 0; i < f.dollar_leader_count; ++i)
        s.dollar_leaders[i] = {rows[f.dollar_leaders[i].slot].sym, f.dollar_leaders[i].key};
    s.hod_leader_count = f.hod_leader_count;
    for (std::size_t i = 0; i < f.hod_leader_count; ++i)
        s.hod_leaders[i] = {rows[f.hod_leaders[i].slot].sym, rows[f.hod_leaders[i].slot].hodc};
    s.hod_breaks = f.hod_breaks;
    return s;
}

// Takes the default theme, so a caller with another theme must use the overload below.
std::array<term::Line, 3> summary_lines(const AppState& state) { return summary_lines(market_summary(state)); }

std::array<term::Line, 3> summary_lines(const MarketSummary& s, const Theme& theme) {
    const term::Style dim = fg(theme.dim);
    const std::string separator = "  ·  ";
    std::array<term::Line, 3> lines;

    auto& sectors = lines[0].spans;
    sectors.push_back({"Sectors:  ", dim});
    for (std::size_t i = 0; i < s.sector_count; ++i) {
        if (i > 0) sectors.push_back({separator, {}});
        sectors.push_back({std::string(cut_sector_name(s.sectors[i].sector)) + " ", {}});
        // The colour follows the mean itself, not its rounded text: 0.04 reads "+0.0%" but takes
        // the up colour.
        sectors.push_back({format_percent(s.sectors[i].mean), fg(change_color(s.sectors[i].mean, theme))});
    }
    if (s.sector_count == 0) sectors.push_back({"no data", dim});

    auto& leaders = lines[1].spans;
    leaders.push_back({"$ Leaders:  ", dim});
    for (std::size_t i = 0; i < s.dollar_leader_count; ++i) {
        if (i > 0) leaders.push_back({separator, {}});
        leaders.push_back({std::string(s.dollar_leaders[i].sym), theme.symbol});
        leaders.push_back({" " + format_dollars(s.dollar_leaders[i].dvol), {}});
    }
    if (s.dollar_leader_count == 0) leaders.push_back({"no data", dim});

    auto& hod = lines[2].spans;
    hod.push_back({"HOD Breaks:  ", dim});
    hod.push_back({decimal(s.hod_breaks) + " symbols", {}});
    // The number of breaks is shown even at 0, so this line needs no "no data"; only the "Top"
    // label depends on there being leaders.
    if (s.hod_leader_count > 0) hod.push_back({"  ·  Top: ", {}});
    for (std::size_t i = 0; i < s.hod_leader_count; ++i) {
        if (i > 0) hod.push_back({"  ", {}});
        hod.push_back({std::string(s.hod_leaders[i].sym), term::Style{}.foreground(theme.highlight).bold()});
        hod.push_back({" " + decimal(s.hod_leaders[i].hodc) + "x", fg(theme.highlight)});
    }
    return lines;
}

}  // namespace qw::ui
