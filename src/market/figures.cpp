// The header's figures: status counts, sector means and the top-three lists,
// in one pass over the table's columns.
#include "table.hpp"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>

namespace qw {
namespace {

// Keeps the three largest by `key`, in the order a stable sort, largest
// first, would give them: a newcomer goes before an element only when its key
// is strictly greater, so the earlier of two equal keys stays in front.
template <class T, class Key>
void offer_top3(std::array<T, 3>& top, std::size_t& count, const T& item, Key key) {
    if (count == top.size() && !(key(item) > key(top[2]))) return;  // the usual case, decided at once
    std::size_t at = 0;
    while (at < count && !(key(item) > key(top[at]))) ++at;
    if (at == top.size()) return;
    std::size_t last = count < top.size() ? count : top.size() - 1;
    for (std::size_t i = last; i > at; --i) top[i] = top[i - 1];
    top[at] = item;
    if (count < top.size()) ++count;
}

// The mean of a sector whose plain sum overflowed: every value scaled down
// by a power of two at least twice the count (exact, short of the subnormal
// range), so that the sum stays finite, then scaled back.
double scaled_mean(const SymbolColumns& c, std::size_t rows, std::uint32_t sector, std::uint64_t count) {
    const int shift = static_cast<int>(std::bit_width(count)) + 1;
    double sum = 0;
    for (std::size_t i = 0; i < rows; ++i)
        if (c.mean_sector[i] == sector) sum += std::ldexp(c.chg[i], -shift);
    const double mean = std::ldexp(sum / static_cast<double>(count), shift);
    return std::isnan(mean) ? mean : std::clamp(mean, -DBL_MAX, DBL_MAX);
}

}  // namespace

MarketFigures market_figures(const SymbolTable& table) {
    const SymbolColumns& c = table.columns();
    const std::size_t n = table.size();
    MarketFigures f;

    // Sector sums by id; `order` lists the ids in the order of their first
    // row, the order in which a scan of the rows meets them.
    std::vector<double> sums(table.sector_count(), 0.0);
    std::vector<std::uint64_t> counts(table.sector_count(), 0);
    std::vector<std::uint32_t> order;

    using Leader = MarketFigures::Leader;
    const auto leader_key = [](const Leader& l) { return l.key; };
    for (std::size_t i = 0; i < n; ++i) {
        const double last = c.last[i];
        const double chg = c.chg[i];
        f.symbols += last > 0;
        f.advancers += chg > 0;
        f.decliners += chg < 0;
        if (const std::uint32_t sector = c.mean_sector[i]; sector != NO_SECTOR) {
            if (counts[sector]++ == 0) order.push_back(sector);
            sums[sector] += chg;
        }
        if (last > 0)
            offer_top3(f.dollar_leaders, f.dollar_leader_count, Leader{static_cast<std::uint32_t>(i), c.dvol[i]},
                       leader_key);
        if (const std::uint32_t hodc = c.hodc[i]; hodc > 0) {
            ++f.hod_breaks;
            offer_top3(f.hod_leaders, f.hod_leader_count,
                       Leader{static_cast<std::uint32_t>(i), static_cast<double>(hodc)}, leader_key);
        }
    }
    for (const std::uint32_t sector : order) {
        const double sum = sums[sector];
        const double mean =
            std::isfinite(sum) ? sum / static_cast<double>(counts[sector]) : scaled_mean(c, n, sector, counts[sector]);
        offer_top3(f.sectors, f.sector_count, MarketFigures::Sector{sector, mean},
                   [](const MarketFigures::Sector& s) { return std::fabs(s.mean); });
    }
    return f;
}

}  // namespace qw
