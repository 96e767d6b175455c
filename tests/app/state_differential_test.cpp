// The kept views, counts and header figures against a plain computation.
//
// Random snapshots, updates, after-hours lists and key presses go through
// the real paths (feed texts through apply_feed_message, keys through
// handle_key, frames through compose_frame). After every step the current
// tab's rows, the row count the keys use and the header's figures must be
// what a plain computation over a plain map gives: filter, sort with
// std::stable_sort, cut; sums and means in the obvious way. Rows with equal
// keys may come in any order, so views are compared by their keys and by
// each row being one the plain view could show there.
#include "app.hpp"
#include "sim.hpp"
#include "ui.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace qw {
namespace {

using PlainMap = std::map<std::string, SymbolRow>;

// --- The plain computations ------------------------------------------------

bool plain_matches(const std::string& sym, const std::optional<std::string>& name, const std::string& search) {
    const std::string needle = to_lower(search);
    if (needle.empty()) return true;
    if (to_lower(sym).find(needle) != std::string::npos) return true;
    return name && to_lower(*name).find(needle) != std::string::npos;
}

bool plain_filter(const SymbolRow& r, TabFilter f) {
    switch (f) {
    case TabFilter::All: return true;
    case TabFilter::Gainers: return r.chg && *r.chg > 0;
    case TabFilter::Losers: return r.chg && *r.chg < 0;
    case TabFilter::HodBreaks: return r.hodc != 0;
    }
    return false;
}

// The sort key as a comparable pair: a number, or a text for the symbol tab.
struct Key {
    double number = 0;
    std::string text;
    bool operator==(const Key&) const = default;
};

Key plain_key(const SymbolRow& r, const TabSpec& spec) {
    auto abs_if = [&](double x) { return spec.absolute ? std::fabs(x) : x; };
    switch (spec.sort) {
    case FieldId::Vol: return {static_cast<double>(r.vol), {}};
    case FieldId::Chg: return {abs_if(r.chg.value_or(0)), {}};
    case FieldId::Gap: return {abs_if(r.gap.value_or(0)), {}};
    case FieldId::Tc: return {static_cast<double>(r.tc), {}};
    case FieldId::Hodc: return {static_cast<double>(r.hodc), {}};
    case FieldId::Vpm: return {static_cast<double>(r.vpm), {}};
    case FieldId::Sym: return {0, r.sym};
    default: ADD_FAILURE() << "a built-in tab sorted by " << field_key(spec.sort); return {};
    }
}

bool plain_first(const Key& a, const Key& b, bool ascending) {
    if (a.text != b.text) return ascending ? a.text < b.text : b.text < a.text;
    return ascending ? a.number < b.number : b.number < a.number;
}

std::vector<SymbolRow> plain_view(const PlainMap& map, const AppState& s) {
    const TabSpec& spec = TABS.at(s.tab);
    std::vector<SymbolRow> rows;
    for (const auto& [sym, r] : map)
        if (plain_filter(r, spec.filter) && r.last > 0 && plain_matches(r.sym, r.name, s.search)) rows.push_back(r);
    std::stable_sort(rows.begin(), rows.end(), [&](const SymbolRow& a, const SymbolRow& b) {
        return plain_first(plain_key(a, spec), plain_key(b, spec), !spec.descending);
    });
    if (rows.size() > s.max_rows) rows.resize(s.max_rows);
    return rows;
}

std::size_t plain_count(const PlainMap& map, const AppState& s) {
    if (s.tab == AH_TAB) {
        std::size_t n = 0;
        for (const AhRow& r : s.ah_rows) n += plain_matches(r.sym, r.name, s.search);
        return n;
    }
    return plain_view(map, s).size();
}

// The rows the plain view holds before its cut, by symbol: any of them with
// the key at a position may stand there.
void expect_same_view(const std::vector<const SymbolRow*>& got, const PlainMap& map, const AppState& s,
                      const std::string& step) {
    const std::vector<SymbolRow> want = plain_view(map, s);
    ASSERT_EQ(got.size(), want.size()) << step;
    const TabSpec& spec = TABS.at(s.tab);
    std::set<std::string> seen;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const SymbolRow& row = *got[i];
        ASSERT_TRUE(seen.insert(row.sym).second) << step << ": " << row.sym << " twice";
        const auto it = map.find(row.sym);
        ASSERT_NE(it, map.end()) << step << ": " << row.sym << " is not stored";
        ASSERT_EQ(row, it->second) << step << ": stale row " << row.sym;
        ASSERT_TRUE(plain_filter(row, spec.filter) && row.last > 0 && plain_matches(row.sym, row.name, s.search))
            << step << ": " << row.sym << " does not belong in the view";
        ASSERT_EQ(plain_key(row, spec), plain_key(want[i], spec)) << step << ": position " << i;
    }
}

// Every stored row equals the plain map's: an update writes over a stored
// row in place, whatever its texts' sizes and presence were before.
void expect_same_table(const SymbolTable& table, const PlainMap& map, const std::string& step) {
    ASSERT_EQ(table.size(), map.size()) << step;
    for (const auto& [sym, row] : map) {
        const SymbolRow* stored = table.find(sym);
        ASSERT_NE(stored, nullptr) << step << ": " << sym << " is not stored";
        ASSERT_EQ(*stored, row) << step << ": stale row " << sym;
    }
}

struct PlainSummary {
    std::uint64_t n = 0, u = 0, d = 0, b = 0;
    std::map<std::string, std::vector<double>> sectors;
    std::vector<std::pair<std::string, double>> dollars;
    std::vector<std::pair<std::string, std::uint32_t>> hods;
};

PlainSummary plain_summary(const PlainMap& map) {
    PlainSummary p;
    for (const auto& [sym, r] : map) {
        p.n += r.last > 0;
        p.u += r.chg && *r.chg > 0;
        p.d += r.chg && *r.chg < 0;
        p.b += r.hodc >= 1;
        if (r.sector && r.chg) p.sectors[*r.sector].push_back(*r.chg);
        if (r.last > 0) p.dollars.push_back({sym, r.dvol});
        if (r.hodc > 0) p.hods.push_back({sym, r.hodc});
    }
    auto by_value = [](const auto& a, const auto& b) { return a.second > b.second; };
    std::stable_sort(p.dollars.begin(), p.dollars.end(), by_value);
    std::stable_sort(p.hods.begin(), p.hods.end(), by_value);
    return p;
}

// The mean as the obvious sum over the count; the values of the test are
// multiples of 1/4, so any order of summing gives the same sum, short of
// an overflow, where the mean is taken over values divided first.
double plain_mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v;
    if (std::isfinite(sum)) return sum / static_cast<double>(values.size());
    double mean = 0;
    for (double v : values) mean += v / static_cast<double>(values.size());
    return mean;
}

void expect_same_summary(const AppState& s, const PlainMap& map, const std::string& step) {
    const PlainSummary p = plain_summary(map);
    const ui::MarketSummary got = ui::market_summary(s);
    EXPECT_EQ(got.counts.symbols, p.n) << step;
    EXPECT_EQ(got.counts.advancers, p.u) << step;
    EXPECT_EQ(got.counts.decliners, p.d) << step;
    EXPECT_EQ(got.counts.unchanged, p.n >= p.u + p.d ? p.n - (p.u + p.d) : 0) << step;
    EXPECT_EQ(got.hod_breaks, p.b) << step;

    ASSERT_EQ(got.dollar_leader_count, std::min<std::size_t>(3, p.dollars.size())) << step;
    for (std::size_t i = 0; i < got.dollar_leader_count; ++i) {
        EXPECT_EQ(got.dollar_leaders[i].dvol, p.dollars[i].second) << step;
        const SymbolRow& r = map.at(std::string(got.dollar_leaders[i].sym));
        EXPECT_TRUE(r.last > 0 && r.dvol == got.dollar_leaders[i].dvol) << step;
    }
    ASSERT_EQ(got.hod_leader_count, std::min<std::size_t>(3, p.hods.size())) << step;
    for (std::size_t i = 0; i < got.hod_leader_count; ++i) {
        EXPECT_EQ(got.hod_leaders[i].hodc, p.hods[i].second) << step;
        EXPECT_EQ(map.at(std::string(got.hod_leaders[i].sym)).hodc, got.hod_leaders[i].hodc) << step;
    }

    std::vector<double> means;
    for (const auto& [sector, values] : p.sectors) means.push_back(plain_mean(values));
    std::stable_sort(means.begin(), means.end(), [](double a, double b) { return std::fabs(a) > std::fabs(b); });
    ASSERT_EQ(got.sector_count, std::min<std::size_t>(3, means.size())) << step;
    for (std::size_t i = 0; i < got.sector_count; ++i) {
        const double mean = got.sectors[i].mean;
        ASSERT_TRUE(std::isfinite(mean)) << step;
        const double want = plain_mean(p.sectors.at(std::string(got.sectors[i].sector)));
        EXPECT_NEAR(mean, want, std::fabs(want) * 1e-12) << step << ": " << got.sectors[i].sector;
        EXPECT_NEAR(std::fabs(mean), std::fabs(means[i]), std::fabs(means[i]) * 1e-12) << step << ": position " << i;
    }
}

// --- Random feed texts and keys --------------------------------------------

class World {
public:
    explicit World(std::uint64_t seed) : rng_(seed) {}

    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

    // Few distinct symbols, names and values, so that updates hit known
    // symbols and keys tie often.
    SymbolRow row() {
        static const std::vector<std::string> letters = {"A", "B", "C", "a", "\xC3\x89", "AB", "Ab"};
        static const std::vector<std::string> words = {"Apple", "abc", "Bank", "\xC3\x89tat", "zeta", "Co", ""};
        static const std::vector<std::string> sectors = {"Tech", "Energy", "tech", "", "Long sector name here"};
        SymbolRow r;
        const std::size_t length = 1 + below(3);
        for (std::size_t i = 0; i < length; ++i) r.sym += letters[below(letters.size())];
        if (chance(0.8)) r.name = words[below(words.size())] + " " + words[below(words.size())];
        r.last = chance(0.1) ? (chance(0.5) ? 0.0 : -1.0) : static_cast<double>(1 + below(20)) / 4;
        if (chance(0.85)) r.chg = quarter(40);
        r.vol = static_cast<std::int64_t>(below(50)) - 5;
        if (chance(0.7)) r.rvol = quarter(8);
        if (chance(0.7)) r.gap = quarter(40);
        r.hod = r.last;
        r.hodc = chance(0.5) ? 0u : static_cast<std::uint32_t>(below(6));
        r.dvol = static_cast<double>(below(30));
        if (chance(0.8)) r.sector = sectors[below(sectors.size())];
        r.tc = static_cast<std::int64_t>(below(30));
        r.vpm = static_cast<std::int64_t>(below(30)) - 3;
        // Now and then a change large enough that a sector's sum overflows.
        if (r.chg && chance(0.01)) r.chg = 1.5e308;
        return r;
    }

    double quarter(int range) { return static_cast<double>(static_cast<int>(below(2 * range + 1)) - range) / 4; }

    std::string rows_text(const std::vector<SymbolRow>& rows) {
        std::string out;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i) out += ',';
            sim::append_symbol_row(out, rows[i], chance(0.5));
        }
        return out;
    }

    // One step of the feed, applied to `plain` as the rules say.
    std::string message(PlainMap& plain) {
        const std::size_t kind = below(10);
        if (kind == 0) {  // snapshot, duplicates included
            std::vector<SymbolRow> rows(below(40));
            for (SymbolRow& r : rows) r = row();
            plain.clear();
            for (const SymbolRow& r : rows) plain[r.sym] = r;
            return R"({"type":"snapshot","symbols":[)" + rows_text(rows) + "]}";
        }
        if (kind == 1) {  // after-hours list
            std::vector<AhRow> rows(below(6));
            for (AhRow& a : rows) {
                const SymbolRow r = row();
                a = AhRow{r.sym, r.name, r.last, 1, quarter(8), r.vol, r.dvol};
            }
            return sim::encode_after_hours(rows);
        }
        std::vector<SymbolRow> rows(1 + below(chance(0.2) ? 8 : 2));
        for (SymbolRow& r : rows) r = row();
        for (const SymbolRow& r : rows) plain[r.sym] = r;
        return R"({"type":"update","symbols":[)" + rows_text(rows) + "]}";
    }

    term::KeyEvent key() {
        auto named = [](term::KeyName n) { return term::KeyEvent{n, 0, 0, 0, term::KeyKind::Press}; };
        auto ch = [](char32_t c) { return term::KeyEvent{term::KeyName::Char, c, 0, 0, term::KeyKind::Press}; };
        switch (below(12)) {
        case 0:
        case 1: return ch(static_cast<char32_t>('1' + below(9)));
        case 2: return named(term::KeyName::Down);
        case 3: return named(term::KeyName::PageDown);
        case 4: return named(term::KeyName::Up);
        case 5: return named(term::KeyName::PageUp);
        case 6: return ch('/');
        case 7: return named(term::KeyName::Backspace);
        case 8: return named(term::KeyName::Enter);
        case 9: return named(term::KeyName::Esc);
        default: {
            static const std::vector<char32_t> typed = {'a', 'b', 'A', 'e', 0xE9, ' ', 'j', 'k', 'p'};
            return ch(typed[below(typed.size())]);
        }
        }
    }

private:
    std::mt19937_64 rng_;
};

TEST(StateDifferential, KeptViewsCountsAndFiguresMatchAPlainComputation) {
    World world(13);
    for (int run = 0; run < 6; ++run) {
        SharedState shared = make_shared_state(run % 3 == 0 ? 3 : run % 3 == 1 ? 50 : 0);
        PlainMap plain;
        term::Buffer buf(term::Rect{0, 0, 90, 24});
        const std::uint16_t page_size = static_cast<std::uint16_t>(world.below(8));
        for (int step = 0; step < 700; ++step) {
            const std::string what = "run " + std::to_string(run) + " step " + std::to_string(step);
            if (world.chance(0.5)) {
                const std::string text = world.message(plain);
                ASSERT_TRUE(apply_feed_message(shared, text).ok()) << what;
            }
            auto guard = lock_state(shared);
            ASSERT_TRUE(guard.ok());
            AppState& s = **guard;
            expect_same_table(s.symbols, plain, what);
            // A frame now and then, as the loop draws them: it fills the kept
            // results that the keys and the next frames may then use.
            if (world.chance(0.5)) ui::compose_frame(buf, s, "v");
            const std::uint64_t scroll_before = s.scroll;
            const term::KeyEvent key = world.key();
            // In the detail view (Enter opens it) ↓ steps to the next symbol
            // and the table stays where it was.
            const bool in_detail = !s.search_mode && s.detail.has_value();
            const bool down =
                !s.search_mode && (key.name == term::KeyName::Down || key.name == term::KeyName::PageDown);
            const std::size_t count_before = plain_count(plain, s);
            handle_key(key, s, page_size);
            if (down && in_detail) {
                EXPECT_EQ(s.scroll, scroll_before) << what;
            } else if (down) {
                const std::uint64_t visible = page_size > 0 ? page_size - 1u : 0u;
                const std::uint64_t max = count_before > visible ? count_before - visible : 0;
                const std::uint64_t by = key.name == term::KeyName::Down ? 1 : page_size;
                EXPECT_EQ(s.scroll, std::min(scroll_before + by, max)) << what;
            }

            ASSERT_EQ(view_row_count(s), plain_count(plain, s))
                << what << " (tab " << s.tab << ", search \"" << s.search << "\")";
            if (s.tab != AH_TAB) expect_same_view(tab_row_refs(s), plain, s, what);
            expect_same_summary(s, plain, what);
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

// The frame from the kept results equals the frame of a fresh state that
// holds the same table: a copy of the state keeps nothing of what was kept.
TEST(StateDifferential, FramesFromKeptResultsEqualFreshOnes) {
    World world(7);
    SharedState shared = make_shared_state(20);
    PlainMap plain;
    term::Buffer kept(term::Rect{0, 0, 100, 30});
    term::Buffer fresh(term::Rect{0, 0, 100, 30});
    for (int step = 0; step < 1500; ++step) {
        if (world.chance(0.5)) {
            ASSERT_TRUE(apply_feed_message(shared, world.message(plain)).ok());
        }
        auto guard = lock_state(shared);
        handle_key(world.key(), **guard, 10);
        kept.reset();
        ui::compose_frame(kept, **guard, "v");
        const AppState copy = **guard;
        fresh.reset();
        ui::compose_frame(fresh, copy, "v");
        ASSERT_EQ(kept.to_text(), fresh.to_text()) << "step " << step;
    }
}

}  // namespace
}  // namespace qw
