/*
 * Checks the status line and the three summary lines by filling an AppState with made-up rows and
 * comparing what the ui functions return with expected numbers, text and styles. Rows go in
 * through add(), and the state is then passed to status_counts, status_line, market_summary or
 * summary_lines. Most expectations are worked out by hand. The last test instead ranks random rows
 * itself with a stable sort and expects market_summary to agree, ties included.
 */
#include "ui.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

namespace qw::ui {
namespace {

// One row in short form. The constructor is implicit and takes its values by position, so {1, 2.0,
// "Energy"} in a table or a call becomes a price of 1, a change of 2.0 and a sector. Left-out
// values give a price of 1, no change, no sector and zero for the rest, which means a default row
// counts as a symbol.
struct Fields {
    Fields(double last_ = 1, std::optional<double> chg_ = {}, std::optional<std::string> sector_ = {}, double dvol_ = 0,
           std::uint32_t hodc_ = 0)
        : last(last_), chg(chg_), sector(std::move(sector_)), dvol(dvol_), hodc(hodc_) {}
    double last;
    std::optional<double> chg;
    std::optional<std::string> sector;
    double dvol;
    std::uint32_t hodc;
};

void add(AppState& state, const std::string& sym, const Fields& f) {
    SymbolRow row;
    row.sym = sym;
    row.last = f.last;
    row.chg = f.chg;
    row.sector = f.sector;
    row.dvol = f.dvol;
    row.hodc = f.hodc;
    state.symbols.put(row);
}

// Joins the span texts so that a test can check the visible line without depending on where it is
// split; styles are checked span by span instead.
std::string text_of(const term::Line& line) {
    std::string out;
    for (const term::Span& s : line.spans) out += s.text;
    return out;
}

term::Style fg(term::Color c) { return term::Style{}.foreground(c); }

TEST(StatusCounts, CountsAndClampedRest) {
    struct Case {
        const char* what;
        std::vector<Fields> rows;
        StatusCounts want;
    };
    // Expected values stand in the order symbols, advancers, decliners, unchanged. The last is
    // symbols minus advancers minus decliners, held at 0: "one of each" gives 4 - 1 - 1 = 2,
    // covering both the zero change and the missing one, while N=1 U=2 would give -1 and becomes
    // 0. Advancers and decliners are counted whatever the price, but a symbol needs a price above
    // 0.
    const Case cases[] = {
        {"empty", {}, {0, 0, 0, 0}},
        {"one of each", {{1, 2.0}, {1, -1.0}, {1, 0.0}, {1, std::nullopt}}, {4, 1, 1, 2}},
        {"last 0 counts in U only", {{0, 3.0}, {5, std::nullopt}}, {1, 1, 0, 0}},
        {"F never below 0: N=1 U=2", {{1, 1.0}, {0, 1.0}}, {1, 2, 0, 0}},
        {"negative zero is neither", {{1, -0.0}}, {1, 0, 0, 1}},
        {"negative last is not a symbol", {{-1, -1.0}}, {0, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        AppState state;
        // The index makes every symbol name distinct, so no two rows of a case share a key.
        for (std::size_t i = 0; i < c.rows.size(); ++i) add(state, "S" + std::to_string(i), c.rows[i]);
        const StatusCounts got = status_counts(state);
        EXPECT_EQ(got.symbols, c.want.symbols) << c.what;
        EXPECT_EQ(got.advancers, c.want.advancers) << c.what;
        EXPECT_EQ(got.decliners, c.want.decliners) << c.what;
        EXPECT_EQ(got.unchanged, c.want.unchanged) << c.what;
    }
}

TEST(StatusLine, PiecesAndStyles) {
    AppState state;
    state.connected = true;
    // 5 up, 3 down and 4 flat rows make the 12 symbols, and the three different counts would show
    // up a swap between the pieces.
    for (int i = 0; i < 5; ++i) add(state, "U" + std::to_string(i), {1, 1.0});
    for (int i = 0; i < 3; ++i) add(state, "D" + std::to_string(i), {1, -1.0});
    for (int i = 0; i < 4; ++i) add(state, "F" + std::to_string(i), {1, 0.0});
    const term::Line line = status_line(state);
    // An assertion rather than an expectation, because the loop below indexes spans by position.
    ASSERT_EQ(line.spans.size(), 7u);
    const std::vector<std::pair<std::string, term::Style>> want = {
        {"●", fg(GREEN)},       {" Connected  │  12 symbols  │  ", {}},
        {"▲ 5", fg(GREEN)},     {"  ", {}},
        {"▼ 3", fg(RED)},       {"  ", {}},
        {"─ 4", fg(DARK_GRAY)},
    };
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(line.spans[i].text, want[i].first) << i;
        EXPECT_EQ(line.spans[i].style, want[i].second) << i;
    }
    state.connected = false;
    const term::Line off = status_line(state);
    EXPECT_EQ(off.spans[0].style, fg(RED));
    EXPECT_EQ(off.spans[1].text, " Disconnected  │  12 symbols  │  ");
}

// The limit is 12 bytes, not 12 characters, and a UTF-8 character that would cross it is dropped
// whole, so the result can be shorter than 12.
TEST(Summary, SectorNameCut) {
    EXPECT_EQ(cut_sector_name("Technology"), "Technology");
    EXPECT_EQ(cut_sector_name("ABCDEFGHIJKL"), "ABCDEFGHIJKL");
    EXPECT_EQ(cut_sector_name("Consumer Cyclicals!"), "Consumer Cyc");      // 19 bytes -> 12
    EXPECT_EQ(cut_sector_name("ABCDEFGHIJé"), "ABCDEFGHIJé");               // é ends at byte 12
    EXPECT_EQ(cut_sector_name("ABCDEFGHIJKéX"), "ABCDEFGHIJK");             // é would span 12..13
    // 9 letters plus 4 bytes is 13, so 9 bytes remain. The letter after \x88 must not be a hex
    // digit, or the compiler would read it as part of the escape.
    EXPECT_EQ(cut_sector_name("ABCDEFGHI\xF0\x9F\x93\x88Z"), "ABCDEFGHI");  // 4-byte character
    EXPECT_EQ(cut_sector_name(""), "");
}

TEST(Summary, EmptyStateShowsNoData) {
    const AppState state;
    const auto lines = summary_lines(state);
    EXPECT_EQ(text_of(lines[0]), "Sectors:  no data");
    EXPECT_EQ(text_of(lines[1]), "$ Leaders:  no data");
    EXPECT_EQ(text_of(lines[2]), "HOD Breaks:  0 symbols");
    EXPECT_EQ(lines[0].spans.back().style, fg(DARK_GRAY));
    EXPECT_EQ(lines[1].spans.back().style, fg(DARK_GRAY));
}

// Ranking uses the size of the mean and ignores its sign, so Energy at (-2 - 4) / 2 = -3 comes
// before Technology at +2.
TEST(Summary, SectorsByAbsoluteMean) {
    AppState state;
    add(state, "A", {1, -2.0, "Energy"});
    add(state, "B", {1, -4.0, "Energy"});     // Energy mean -3.0
    add(state, "C", {1, 2.0, "Technology"});  // +2.0
    add(state, "D", {1, 0.25, "Utilities"});
    add(state, "E", {1, 0.75, "Utilities"});            // +0.5
    add(state, "F", {1, 0.25, "Consumer Cyclicals!"});  // fourth: not shown
    add(state, "G", {1, std::nullopt, "Materials"});    // no change: no group
    add(state, "H", {0, 9.0, std::nullopt});            // no sector: no group
    const auto lines = summary_lines(state);
    EXPECT_EQ(text_of(lines[0]), "Sectors:  Energy -3.0%  ·  Technology +2.0%  ·  Utilities +0.5%");
    const auto& s = lines[0].spans;
    // Nine spans are one label, a name and a value for each of three sectors, and two separators:
    // 1 + 3 * 2 + 2. The values therefore sit at 2, 5 and 8.
    ASSERT_EQ(s.size(), 9u);
    EXPECT_EQ(s[2].style, fg(RED));
    EXPECT_EQ(s[3].style, term::Style{});
    EXPECT_EQ(s[5].style, fg(GREEN));
    EXPECT_EQ(s[8].style, fg(GREEN));

    // The sector now averages (0.25 - 50.25) / 2 = -25, which moves it from fourth to first and
    // pushes Utilities out.
    add(state, "I", {1, -50.25, "Consumer Cyclicals!"});  // now the largest move, name cut
    EXPECT_EQ(text_of(summary_lines(state)[0]), "Sectors:  Consumer Cyc -25.0%  ·  Energy -3.0%  ·  Technology +2.0%");
}

TEST(Summary, SectorMeanOfChangesNearTheLargestDoubleIsFinite) {
    AppState state;
    add(state, "A", {1, 1.7e308, "Tech"});
    add(state, "B", {1, 1.7e308, "Tech"});  // the plain sum overflows
    // The first two Auto changes already overflow a plain sum to minus infinity, and adding the
    // third would not bring it back.
    add(state, "C", {1, -1.7e308, "Auto"});
    add(state, "D", {1, -1.7e308, "Auto"});
    add(state, "E", {1, 1.7e308, "Auto"});
    const MarketSummary summary = market_summary(state);
    ASSERT_EQ(summary.sector_count, 2u);
    EXPECT_EQ(summary.sectors[0].mean, 1.7e308);
    EXPECT_DOUBLE_EQ(summary.sectors[1].mean, -1.7e308 / 3);
    EXPECT_EQ(text_of(summary_lines(summary)[0]), "Sectors:  Tech +1.7e308%  ·  Auto -5.7e307%");
}

// An empty name is still a sector, unlike a missing one. Its text adds nothing, which leaves three
// spaces in a row before the value.
TEST(Summary, SectorMeanOfZeroIsWhiteAndEmptyNameIsAGroup) {
    AppState state;
    add(state, "A", {1, 1.0, ""});
    add(state, "B", {1, -1.0, ""});
    const auto lines = summary_lines(state);
    EXPECT_EQ(text_of(lines[0]), "Sectors:   +0.0%");
    EXPECT_EQ(lines[0].spans.back().style, fg(WHITE));
}

// A sum that would overflow does not make the mean infinite: the mean is
// taken in steps that stay finite.
TEST(Summary, SectorMeansNeverOverflow) {
    const double max = std::numeric_limits<double>::max();
    struct Case {
        const char* what;
        std::vector<double> changes;
        double mean;
    };
    // In "large and small" the added 1.0 is far below the precision of a double near 1e308, so the
    // expected value is simply 1e308. "largest both ways" has to cancel to zero, since the
    // comparison leaves practically no tolerance there.
    const Case cases[] = {
        {"two of the largest", {max, max}, max},
        {"three of the largest", {max, max, max}, max},
        {"largest both ways", {max, max, -max, -max}, 0},
        {"large and small", {1.5e308, 1.5e308, 3.0}, 1e308 + 1.0},
        {"ordinary values stay exact", {0.25, 0.5, -1.5}, -0.25},
    };
    for (const Case& c : cases) {
        AppState state;
        for (std::size_t i = 0; i < c.changes.size(); ++i)
            add(state, "S" + std::to_string(i), {1, c.changes[i], "Tech"});
        const MarketSummary s = market_summary(state);
        ASSERT_EQ(s.sector_count, 1u) << c.what;
        // Needed beside the next check: EXPECT_DOUBLE_EQ compares by neighbouring representable
        // values, and infinity is the neighbour of the largest double, so an infinite mean would
        // pass it.
        EXPECT_TRUE(std::isfinite(s.sectors[0].mean)) << c.what;
        EXPECT_DOUBLE_EQ(s.sectors[0].mean, c.mean) << c.what;
    }
}

// ZERO and NEG have the largest volumes but no price above 0, so they are left out. DDD is priced
// but comes fourth.
TEST(Summary, DollarLeadersNeedAPrice) {
    AppState state;
    add(state, "ZERO", {0, 1.0, std::nullopt, 9e9});
    add(state, "NEG", {-1, 1.0, std::nullopt, 8e9});
    add(state, "AAA", {1, 1.0, std::nullopt, 2'500'000});
    add(state, "BBB", {1, 1.0, std::nullopt, 12'345});
    add(state, "CCC", {1, 1.0, std::nullopt, 5});
    add(state, "DDD", {1, 1.0, std::nullopt, 1});
    const auto lines = summary_lines(state);
    EXPECT_EQ(text_of(lines[1]), "$ Leaders:  AAA $2.5M  ·  BBB $12K  ·  CCC $5");
    EXPECT_EQ(lines[1].spans[1].style, term::Style{}.foreground(WHITE).bold());
    EXPECT_EQ(lines[1].spans[2].style, term::Style{});
}

// Rows with a zero count are neither counted nor listed, so two leaders appear here instead of
// three.
TEST(Summary, HodBreaksWithTwoLeaders) {
    AppState state;
    add(state, "LOW", {1, std::nullopt, std::nullopt, 0, 2});
    add(state, "HIGH", {0, std::nullopt, std::nullopt, 0, 7});  // counted whatever its price
    add(state, "NONE", {1, std::nullopt, std::nullopt, 0, 0});
    const auto lines = summary_lines(state);
    EXPECT_EQ(text_of(lines[2]), "HOD Breaks:  2 symbols  ·  Top: HIGH 7x  LOW 2x");
    const auto& s = lines[2].spans;
    ASSERT_EQ(s.size(), 8u);
    EXPECT_EQ(s[0].style, fg(DARK_GRAY));
    EXPECT_EQ(s[3].style, term::Style{}.foreground(YELLOW).bold());
    EXPECT_EQ(s[4].style, fg(YELLOW));
    EXPECT_EQ(s[5].style, term::Style{});
}

// The top three must be what a stable sort (largest first) of the entries in
// the map's own order gives, ties included.
TEST(Summary, TopThreeMatchAStableSortWithTies) {
    // The fixed seed gives the same rows on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        AppState state;
        // Few sectors, and (every other round) more than a short scan keeps.
        const unsigned sector_count = round % 2 ? 40 : 5;
        for (int i = 0; i < 200; ++i) {
            Fields f;
            f.last = static_cast<double>(rng() % 3);  // some at 0
            // Whole changes from -3 to 3. The cast to int comes before the subtraction because
            // unsigned arithmetic would wrap below zero.
            f.chg = static_cast<double>(static_cast<int>(rng() % 7) - 3);
            f.sector = "Sector " + std::to_string(rng() % sector_count);
            f.dvol = static_cast<double>(rng() % 4);  // many ties
            f.hodc = rng() % 4;
            add(state, "S" + std::to_string(i), f);
        }
        // The views own no text, so the state must stay unchanged until the comparisons below are
        // done.
        std::vector<std::pair<std::string_view, double>> dollars;
        std::vector<std::pair<std::string_view, std::uint32_t>> hods;
        std::vector<std::pair<std::string_view, std::pair<double, int>>> groups;
        for (const SymbolRow& row : state.symbols) {
            if (row.last > 0) dollars.push_back({row.sym, row.dvol});
            if (row.hodc > 0) hods.push_back({row.sym, row.hodc});
            // A linear search keeps the groups in the order they are first met, which decides ties
            // between equal means; a sorted map would lose it. The sector and change are read
            // unchecked because the loop above sets both on every row.
            auto g = std::find_if(groups.begin(), groups.end(), [&](auto& e) { return e.first == *row.sector; });
            if (g == groups.end())
                groups.push_back({*row.sector, {*row.chg, 1}});
            else
                g->second.first += *row.chg, ++g->second.second;
        }
        // The comparison is strict, so equal values count as ties and the stable sort leaves them
        // in map order.
        auto by_second = [](auto& a, auto& b) { return a.second > b.second; };
        std::stable_sort(dollars.begin(), dollars.end(), by_second);
        std::stable_sort(hods.begin(), hods.end(), by_second);
        std::vector<std::pair<std::string_view, double>> means;
        for (auto& [name, sum] : groups) means.push_back({name, sum.first / sum.second});
        std::stable_sort(means.begin(), means.end(),
                         [](auto& a, auto& b) { return std::fabs(a.second) > std::fabs(b.second); });

        const MarketSummary s = market_summary(state);
        ASSERT_EQ(s.dollar_leader_count, std::min<std::size_t>(3, dollars.size()));
        for (std::size_t i = 0; i < s.dollar_leader_count; ++i) EXPECT_EQ(s.dollar_leaders[i].sym, dollars[i].first);
        ASSERT_EQ(s.hod_leader_count, std::min<std::size_t>(3, hods.size()));
        for (std::size_t i = 0; i < s.hod_leader_count; ++i) EXPECT_EQ(s.hod_leaders[i].sym, hods[i].first);
        // The total covers every symbol with a break, not just the three leaders.
        EXPECT_EQ(s.hod_breaks, hods.size());
        const StatusCounts c = status_counts(state);
        EXPECT_EQ(s.counts.symbols, c.symbols);
        EXPECT_EQ(s.counts.advancers, c.advancers);
        EXPECT_EQ(s.counts.decliners, c.decliners);
        EXPECT_EQ(s.counts.unchanged, c.unchanged);
        ASSERT_EQ(s.sector_count, std::min<std::size_t>(3, means.size()));
        for (std::size_t i = 0; i < s.sector_count; ++i) {
            EXPECT_EQ(s.sectors[i].sector, means[i].first);
            // Exact equality works because sums of small whole numbers are exact in a double,
            // leaving the division as the one step that rounds.
            EXPECT_EQ(s.sectors[i].mean, means[i].second);
        }
    }
}

}  // namespace
}  // namespace qw::ui
