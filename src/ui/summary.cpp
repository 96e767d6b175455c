// The market summary: status counts, sector means and the top-three lists,
// all from one pass over the symbols, and the header lines that show them.
#include "ui.hpp"

#include <cmath>
#include <unordered_map>
#include <vector>

namespace qw::ui {

namespace {

term::Style fg(term::Color color) { return term::Style{}.foreground(color); }

std::string decimal(std::uint64_t n) { return std::to_string(n); }

// Keeps the three largest by `key`, in the order a stable sort, largest
// first, would give them: a newcomer goes before an element only when its key
// is strictly greater, so the earlier of two equal keys stays in front.
template <class T, class Key>
void offer_top3(std::array<T, 3>& top, std::size_t& count, const T& item, Key key) {
    std::size_t at = 0;
    while (at < count && !(key(item) > key(top[at]))) ++at;
    if (at == top.size()) return;
    std::size_t last = count < top.size() ? count : top.size() - 1;
    for (std::size_t i = last; i > at; --i) top[i] = top[i - 1];
    top[at] = item;
    if (count < top.size()) ++count;
}

void count_row(StatusCounts& c, const SymbolRow& row) {
    if (row.last > 0) ++c.symbols;
    if (row.chg) {
        if (*row.chg > 0)
            ++c.advancers;
        else if (*row.chg < 0)
            ++c.decliners;
    }
}

void finish_counts(StatusCounts& c) {
    const std::uint64_t moved = c.advancers + c.decliners;
    c.unchanged = c.symbols >= moved ? c.symbols - moved : 0;
}

}  // namespace

StatusCounts status_counts(const AppState& state) {
    StatusCounts c;
    for (const auto& [sym, row] : state.symbols) count_row(c, row);
    finish_counts(c);
    return c;
}

std::string_view cut_sector_name(std::string_view sector) {
    constexpr std::size_t max_bytes = 12;
    if (sector.size() <= max_bytes) return sector;
    std::size_t cut = max_bytes;
    // Step back over continuation bytes so the cut lands before a character
    // that does not fit whole.
    while (cut > 0 && (static_cast<unsigned char>(sector[cut]) & 0xC0) == 0x80) --cut;
    return sector.substr(0, cut);
}

MarketSummary market_summary(const AppState& state) {
    MarketSummary s;

    // Sector groups in the order of their first entry; the sum runs in the
    // map's order, as the mean of the collected values would. A market has a
    // dozen sectors or so: a short scan finds one faster than hashing its
    // name, and the hash index only comes in when there are many.
    // Changes near the largest double overflow the plain sum; the same sum
    // scaled down by 2^64 cannot, and gives the mean then.
    constexpr double scale = 0x1p-64;
    struct Group {
        std::string_view sector;
        double sum = 0;
        double scaled_sum = 0;
        std::uint64_t count = 0;

        double mean() const {
            const double n = static_cast<double>(count);
            return std::isfinite(sum) ? sum / n : scaled_sum / n / scale;
        }
    };
    constexpr std::size_t scan_limit = 16;
    std::vector<Group> groups;
    std::unordered_map<std::string_view, std::size_t> group_of;
    auto group_for = [&](std::string_view sector) -> Group& {
        if (groups.size() <= scan_limit) {
            for (Group& g : groups)
                if (g.sector == sector) return g;
            groups.push_back({sector});
            if (groups.size() > scan_limit)
                for (std::size_t i = 0; i < groups.size(); ++i) group_of.emplace(groups[i].sector, i);
            return groups.back();
        }
        auto [it, added] = group_of.try_emplace(sector, groups.size());
        if (added) groups.push_back({sector});
        return groups[it->second];
    };

    for (const auto& [sym, row] : state.symbols) {
        count_row(s.counts, row);
        if (row.sector && row.chg) {
            Group& g = group_for(*row.sector);
            g.sum += *row.chg;
            g.scaled_sum += *row.chg * scale;
            ++g.count;
        }
        if (row.last > 0)
            offer_top3(s.dollar_leaders, s.dollar_leader_count, DollarLeader{row.sym, row.dvol},
                       [](const DollarLeader& d) { return d.dvol; });
        if (row.hodc > 0) {
            ++s.hod_breaks;
            offer_top3(s.hod_leaders, s.hod_leader_count, HodLeader{row.sym, row.hodc},
                       [](const HodLeader& h) { return h.hodc; });
        }
    }
    for (const Group& g : groups)
        offer_top3(s.sectors, s.sector_count, SectorMean{g.sector, g.mean()},
                   [](const SectorMean& m) { return std::fabs(m.mean); });
    finish_counts(s.counts);
    return s;
}

std::array<term::Line, 3> summary_lines(const AppState& state) { return summary_lines(market_summary(state)); }

std::array<term::Line, 3> summary_lines(const MarketSummary& s) {
    const term::Style dim = fg(DARK_GRAY);
    const std::string separator = "  ·  ";
    std::array<term::Line, 3> lines;

    auto& sectors = lines[0].spans;
    sectors.push_back({"Sectors:  ", dim});
    for (std::size_t i = 0; i < s.sector_count; ++i) {
        if (i > 0) sectors.push_back({separator, {}});
        sectors.push_back({std::string(cut_sector_name(s.sectors[i].sector)) + " ", {}});
        sectors.push_back({format_percent(s.sectors[i].mean), fg(change_color(s.sectors[i].mean))});
    }
    if (s.sector_count == 0) sectors.push_back({"no data", dim});

    auto& leaders = lines[1].spans;
    leaders.push_back({"$ Leaders:  ", dim});
    for (std::size_t i = 0; i < s.dollar_leader_count; ++i) {
        if (i > 0) leaders.push_back({separator, {}});
        leaders.push_back({std::string(s.dollar_leaders[i].sym), term::Style{}.foreground(WHITE).bold()});
        leaders.push_back({" " + format_dollars(s.dollar_leaders[i].dvol), {}});
    }
    if (s.dollar_leader_count == 0) leaders.push_back({"no data", dim});

    auto& hod = lines[2].spans;
    hod.push_back({"HOD Breaks:  ", dim});
    hod.push_back({decimal(s.hod_breaks) + " symbols", {}});
    if (s.hod_leader_count > 0) hod.push_back({"  ·  Top: ", {}});
    for (std::size_t i = 0; i < s.hod_leader_count; ++i) {
        if (i > 0) hod.push_back({"  ", {}});
        hod.push_back({std::string(s.hod_leaders[i].sym), term::Style{}.foreground(YELLOW).bold()});
        hod.push_back({" " + decimal(s.hod_leaders[i].hodc) + "x", fg(YELLOW)});
    }
    return lines;
}

}  // namespace qw::ui
