// The simulated market: how symbols are born and how they move.
#include "sim.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_set>

namespace qw::sim {

// SplitMix64: the state moves on by a fixed odd constant and the result is a mix of it. The state
// is the whole memory of the generator, so equal states give equal sequences.
std::uint64_t Rng::next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// The top 53 bits, as many as a double's precision, scaled into [0, 1). The result can be 0 but
// not 1.
double Rng::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

double Rng::uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }

// `bound` must not be 0, since it is the divisor.
std::uint64_t Rng::below(std::uint64_t bound) { return next() % bound; }

double Rng::normal() {
    // Box–Muller; 1 - uniform() keeps the logarithm away from 0.
    double u = 1.0 - uniform();
    // Each call uses two draws and drops the second normal value the method could yield, so no
    // state is carried between calls.
    double v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * v);
}

namespace {

constexpr double OPEN_MINUTES = 390;  // length of the regular session

// Equal ratios are equally likely: between 1 and 600, half the draws fall below about 24.5, the
// square root of 600. Both bounds must be above 0.
double log_uniform(Rng& rng, double lo, double hi) { return std::exp(rng.uniform(std::log(lo), std::log(hi))); }

// Nearest multiple of `step`: 1234 with a step of 100 gives 1200.
double round_to(double value, double step) { return std::round(value / step) * step; }

// Rounds to `per_unit` parts of one; dividing last gives the double nearest
// the decimal, which then prints as short as it reads ("216.64").
double round_decimal(double value, double per_unit) { return std::round(value * per_unit) / per_unit; }

// Prices trade in cents, below a dollar in hundredths of a cent.
double round_price(double price) { return std::max(round_decimal(price, price >= 1.0 ? 100 : 10000), 0.0001); }

double round_percent(double value) { return round_decimal(value, 100); }

// Ticker lengths: mostly three and four letters, as on the real exchanges.
std::string make_ticker(Rng& rng) {
    // The weights add up to 1 and the loop walks through them. A pick of 0.30 loses 0.01 and then
    // 0.06, and the 0.23 left is below 0.38, so the length is 3.
    static constexpr double length_weights[] = {0.01, 0.06, 0.38, 0.45, 0.10};
    double pick = rng.uniform();
    std::size_t length = 1;
    for (double w : length_weights) {
        if (pick < w) break;
        pick -= w;
        ++length;
    }
    // Rounding in the subtractions may leave a pick just past the last weight, which would give
    // length 6.
    length = std::min<std::size_t>(length, 5);
    std::string ticker(length, 'A');
    for (char& c : ticker) c = static_cast<char>('A' + rng.below(26));
    return ticker;
}

constexpr std::string_view NAME_HEADS[] = {
    "Ar",  "Bel", "Cor", "Dyn", "El",  "Fin", "Gal", "Hel", "Ion", "Jun", "Kel", "Lum", "Mer", "Nov", "Or",
    "Pax", "Qua", "Ros", "Sol", "Tri", "Ul",  "Ver", "Wex", "Xen", "Yor", "Zen", "Alt", "Bri", "Cas", "Del",
    "Ev",  "Gen", "Hal", "Mar", "Nor", "Pin", "Red", "Sil", "Tor", "Val", "Ré",  "Mö",  "Ål",
};
constexpr std::string_view NAME_TAILS[] = {
    "ex", "ia", "on", "ix", "ant", "ora", "um", "is", "ent", "ara", "ico", "ada", "ion", "yx", "ell",
};
constexpr std::string_view NAME_FORMS[] = {
    "Inc.", "Corp.", "Holdings", "Ltd.", "Group", "plc", "& Co.", "S.A.", "AG", "Trust",
};
// A descriptive word per sector, in the order of SECTORS.
constexpr std::string_view SECTOR_WORDS[][4] = {
    {"Systems", "Software", "Semiconductor", "Networks"},
    {"Therapeutics", "Biosciences", "Medical", "Pharma"},
    {"Bancorp", "Financial", "Capital", "Insurance"},
    {"Energy", "Petroleum", "Resources", "Solar"},
    {"Industries", "Machinery", "Aerospace", "Logistics"},
    {"Brands", "Motors", "Retail", "Entertainment"},
    {"Foods", "Beverages", "Household", "Farms"},
    {"Power", "Electric", "Water", "Utilities"},
    {"Realty", "Properties", "REIT", "Land"},
    {"Mining", "Chemicals", "Steel", "Materials"},
    {"Media", "Telecom", "Wireless", "Interactive"},
};

// `sector` indexes SECTOR_WORDS unchecked, so it must be below that table's row count.
std::string make_name(Rng& rng, std::size_t sector) {
    std::string name;
    name += NAME_HEADS[rng.below(std::size(NAME_HEADS))];
    name += NAME_TAILS[rng.below(std::size(NAME_TAILS))];
    if (rng.chance(0.7)) {
        name += ' ';
        name += SECTOR_WORDS[sector][rng.below(4)];
    }
    name += ' ';
    name += NAME_FORMS[rng.below(std::size(NAME_FORMS))];
    return name;
}

// Sectors drift as groups, so that the summary's sector line has a leader.
double sector_bias(std::size_t sector) {
    static constexpr double bias[] = {0.6, -0.4, 0.2, -1.1, 0.1, 0.8, -0.2, -0.5, 0.3, -0.7, 0.4};
    return bias[sector % std::size(bias)];
}

// The order of the draws is part of the result: adding, removing or moving one changes this symbol
// and those born after it for the same seed.
SimSymbol make_symbol(Rng& rng, std::string ticker) {
    SimSymbol s;
    SymbolRow& r = s.row;
    std::size_t sector = rng.below(std::size(SECTORS));
    r.sym = std::move(ticker);
    if (!rng.chance(0.01)) r.name = make_name(rng, sector);
    // The drawn sector still shapes the name and the drift when the row itself carries none.
    if (!rng.chance(0.03)) r.sector = std::string(SECTORS[sector]);
    // About half the symbols leave absent fields out of their messages; the others send them as
    // null.
    s.omit_absent = rng.chance(0.5);

    bool penny = rng.chance(0.15);
    s.prev_close = round_price(penny ? log_uniform(rng, 0.05, 1.0) : log_uniform(rng, 1.0, 600.0));
    // Average days of at most about $150M, so that most dollar volumes fit
    // the client's columns as they do in a real session.
    s.avg_volume = std::min(log_uniform(rng, 2e4, 6e7), 1.5e8 / s.prev_close);
    s.lot = penny ? 1000 : (s.prev_close > 100 ? 20 : 100);
    s.shares = log_uniform(rng, 5e6, 5e9);
    s.volatility = (penny ? 0.004 : 0.0015) * rng.uniform(0.5, 2.0);
    bool runner = rng.chance(0.03);
    // A runner drifts by 10 to 30 percent of its volatility per step, others by around 1 percent
    // in either direction. make_market tells them apart by a threshold of 5 percent.
    s.drift = runner ? s.volatility * rng.uniform(0.1, 0.3)
                     : s.volatility * 0.01 * sector_bias(sector) + s.volatility * 0.01 * rng.normal();

    // A few symbols have not traded yet today.
    if (rng.chance(0.005)) {
        // A last price of 0 marks a symbol as untraded. It gets no activity weight and is passed
        // over for the after-hours list. Returning here leaves the fields derived from a price
        // unset.
        r.last = 0;
        r.hod = 0;
        if (!rng.chance(0.3)) r.float_ = static_cast<std::int64_t>(s.shares * rng.uniform(0.3, 0.95));
        return s;
    }

    // The open: most names open flat, some gap hard on news.
    double gap = rng.normal() * 1.5 + sector_bias(sector);
    if (rng.chance(0.06)) gap += (rng.chance(0.6) ? 1 : -1) * rng.uniform(5, 45);
    // The floor of -80 keeps the open above zero. Rounding comes before the open is computed, so
    // price and published gap agree: a close of 50 with a gap of 4 opens at 52.
    gap = round_percent(std::max(gap, -80.0));
    double open = round_price(s.prev_close * (1 + gap / 100));
    double walked = open * std::exp(rng.normal() * s.volatility * 25 + s.drift * 80);
    r.last = round_price(walked);
    // The high must not be below the open or the last price, even after rounding.
    r.hod = std::max({open, r.last, round_price(std::max(open, r.last) * (1 + rng.uniform(0, 0.04)))});
    // A symbol standing at its high, or a runner, counts at least one new high.
    if (r.last >= r.hod || runner) {
        r.hod = std::max(r.hod, r.last);
        r.hodc = static_cast<std::uint32_t>(1 + rng.below(runner ? 12 : 4));
    } else if (rng.chance(0.1)) {
        r.hodc = static_cast<std::uint32_t>(1 + rng.below(3));
    }

    double rvol = std::exp(rng.normal() * 0.6) * (runner || std::abs(gap) > 5 ? rng.uniform(3, 15) : 1);
    // The market starts 150 minutes into the session, about 0.385 of a day. An average volume of
    // 1,000,000 with rvol 2 and a lot of 100 gives 769,231, rounded to 769,200.
    double day_share = 150 / OPEN_MINUTES;
    r.vol = static_cast<std::int64_t>(round_to(s.avg_volume * day_share * rvol, s.lot));
    // Rounding up gives at least one trade wherever there is volume.
    r.tc = static_cast<std::int64_t>(std::ceil(static_cast<double>(r.vol) / s.lot * rng.uniform(0.3, 1.2)));
    r.vpm = static_cast<std::int64_t>(static_cast<double>(r.vol) / 150 * std::exp(rng.normal() * 0.4));
    r.dvol = r.last * static_cast<double>(r.vol);

    // Computed from the rounded price, so the percentage matches the prices shown.
    if (!rng.chance(0.02)) r.chg = round_percent((r.last / s.prev_close - 1) * 100);
    if (!rng.chance(0.04)) r.gap = gap;
    if (!rng.chance(0.05)) r.rvol = round_decimal(rvol, 100);
    if (!rng.chance(0.08)) r.float_ = static_cast<std::int64_t>(s.shares * rng.uniform(0.3, 0.95));
    if (!rng.chance(0.05)) r.mcap = std::round(r.last * s.shares);
    return s;
}

// One price step and one trade.
void step(SimSymbol& s, Rng& rng, double minutes) {
    SymbolRow& r = s.row;
    double log_return = rng.normal() * s.volatility + s.drift;
    // round_price does not go below 0.0001, so a traded symbol cannot fall to 0 and turn into an
    // untraded one.
    r.last = round_price(r.last * std::exp(log_return));
    // Only a strictly higher price counts as a new high; touching the old one does not.
    if (r.last > r.hod) {
        r.hod = r.last;
        ++r.hodc;
    }
    // At least one lot: with an average volume of 1,000,000, a normal draw of -2 gives about 27
    // shares, which rounds to 0 in lots of 100 and is raised to 100.
    double trade = std::max(s.lot, round_to(s.avg_volume * 2e-4 * std::exp(rng.normal()), s.lot));
    r.vol += static_cast<std::int64_t>(trade);
    r.tc += 1 + static_cast<std::int64_t>(rng.below(4));
    // `minutes` is a divisor here and below, so it must be above 0.
    r.vpm = static_cast<std::int64_t>(static_cast<double>(r.vol) / minutes * std::exp(rng.normal() * 0.3));
    r.dvol = r.last * static_cast<double>(r.vol);
    // Optional fields are refreshed only where present; one absent at birth stays absent.
    if (r.chg) r.chg = round_percent((r.last / s.prev_close - 1) * 100);
    // Volume against the share of an average day expected by now: 750,000 traded at minute 195 of
    // 390, with an average of 1,000,000, gives 1.5.
    if (r.rvol) r.rvol = round_decimal(static_cast<double>(r.vol) / (s.avg_volume * minutes / OPEN_MINUTES), 100);
    if (r.mcap) r.mcap = std::round(r.last * s.shares);
}

}  // namespace

// Birth, ticks and after-hours lists draw from separate generators, so an after-hours refresh does
// not disturb the price sequence. For one seed, a smaller count gives the first symbols of a
// larger market.
Market make_market(std::uint64_t seed, std::size_t count) {
    Market m;
    m.rng.state = seed;
    m.ah_rng.state = seed ^ 0x5ca1ab1e0ddba11ULL;
    Rng born{seed * 0x2545f4914f6cdd1dULL + 1};

    std::unordered_set<std::string> taken;
    taken.reserve(count);
    m.symbols.reserve(count);
    while (m.symbols.size() < count) {
        std::string ticker = make_ticker(born);
        // A ticker already taken is drawn again. There are 12,356,630 tickers of one to five
        // letters; a larger `count` would loop forever.
        if (!taken.insert(ticker).second) continue;
        m.symbols.push_back(make_symbol(born, std::move(ticker)));
    }

    // Busy names (high relative volume, runners) trade more often; symbols
    // without a trade yet stay as they are.
    m.cumulative_activity.reserve(count);
    double total = 0;
    for (const SimSymbol& s : m.symbols) {
        double weight = 0;
        if (s.row.last > 0) {
            double rvol = s.row.vol / (s.avg_volume * 150 / OPEN_MINUTES);
            // The clamp keeps quiet symbols moving and stops one busy name from taking most of the
            // trades. A strong drift multiplies the weight by 4.
            weight = std::clamp(rvol, 0.2, 20.0) * (s.drift > s.volatility * 0.05 ? 4 : 1);
        }
        total += weight;
        m.cumulative_activity.push_back(total);
    }
    // Must follow the births, as it picks from the symbols that have traded.
    refresh_after_hours(m);
    return m;
}

// `rows` counts trades, not symbols: one picked twice moves twice but appears once in `changed`,
// so that list may be shorter. Its order is that of first movement.
void tick(Market& m, std::size_t rows, double seconds, std::vector<std::size_t>& changed) {
    changed.clear();
    // Ten minutes of market time pass per real minute, up to the close.
    m.minutes = std::min(OPEN_MINUTES, m.minutes + seconds / 6);
    // Without any symbol that can trade, only the clock moves.
    if (m.cumulative_activity.empty() || m.cumulative_activity.back() <= 0) return;
    double total = m.cumulative_activity.back();
    for (std::size_t i = 0; i < rows; ++i) {
        double pick = m.rng.uniform() * total;
        // Finds the first running total above the pick, so a symbol's chance is its weight.
        // Weights 1, 0, 4 give totals 1, 1, 5: a pick of 0.5 finds index 0, a pick of 1 finds
        // index 2, and index 1 is not reachable.
        auto it = std::upper_bound(m.cumulative_activity.begin(), m.cumulative_activity.end(), pick);
        auto index =
            static_cast<std::size_t>(std::min(it, m.cumulative_activity.end() - 1) - m.cumulative_activity.begin());
        if (m.symbols[index].row.last <= 0) continue;  // cannot happen with weight 0; kept for safety
        step(m.symbols[index], m.rng, m.minutes);
        if (std::find(changed.begin(), changed.end(), index) == changed.end()) changed.push_back(index);
    }
}

void refresh_after_hours(Market& m) {
    m.after_hours.clear();
    std::vector<std::size_t> traded;
    for (std::size_t i = 0; i < m.symbols.size(); ++i)
        if (m.symbols[i].row.last > 0) traded.push_back(i);
    if (traded.empty()) return;

    Rng& rng = m.ah_rng;
    // Between 20 and 40 entries, or as many as have traded.
    std::size_t want = std::min<std::size_t>(20 + rng.below(21), traded.size());
    // A partial shuffle picks `want` distinct symbols.
    for (std::size_t i = 0; i < want; ++i) {
        // Swapping with position i or a later one leaves the earlier picks settled, so no symbol
        // is listed twice.
        std::swap(traded[i], traded[i + rng.below(traded.size() - i)]);
        const SimSymbol& s = m.symbols[traded[i]];
        AhRow ah;
        ah.sym = s.row.sym;
        ah.name = s.row.name;
        ah.prev = s.row.last;
        double gain = std::exp(rng.uniform(std::log(1.5), std::log(80.0)));
        ah.last = round_price(ah.prev * (1 + gain / 100));
        // Worked out again from the rounded price: a gain of 1.6 percent on 2.00 gives 2.03, which
        // is shown as 1.5.
        ah.chg = round_percent((ah.last / ah.prev - 1) * 100);
        ah.vol = static_cast<std::int64_t>(round_to(log_uniform(rng, 5e3, 3e6), 100));
        ah.dvol = ah.last * static_cast<double>(ah.vol);
        m.after_hours.push_back(std::move(ah));
    }
    // Largest gain first; the stable sort keeps ties in draw order, so the list depends on the
    // generator alone.
    std::stable_sort(m.after_hours.begin(), m.after_hours.end(),
                     [](const AhRow& a, const AhRow& b) { return a.chg > b.chg; });
}

}  // namespace qw::sim
