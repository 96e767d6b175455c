// The simulated market and its message texts, without a network.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "market.hpp"
#include "sim.hpp"

namespace {

using namespace std::string_literals;
using qw::AfterHoursGainers;
using qw::AhRow;
using qw::Snapshot;
using qw::SymbolRow;
using qw::Update;
using qw::sim::Market;

// The empty check is needed because all_of holds for an empty range. The bounds are compared
// directly, so lower case, digits and bytes outside ASCII fail whatever the locale.
bool is_ticker(const std::string& s) {
    return !s.empty() && s.size() <= 5 && std::all_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

TEST(SimMarket, HasTheShapeOfARealMarket) {
    Market m = qw::sim::make_market(7, 3000);
    ASSERT_EQ(m.symbols.size(), 3000u);

    std::set<std::string> tickers;
    std::set<std::string> sectors;
    std::set<std::size_t> lengths;
    // Each counter takes a trait that some rows must have and others must lack. The loop at the
    // end asks for more than 0 and fewer than 3000 of each, so neither branch of a trait can
    // vanish from the generated market.
    std::size_t no_trade = 0, no_name = 0, no_chg = 0, hod_breakers = 0, left_out = 0;
    for (const auto& s : m.symbols) {
        const SymbolRow& r = s.row;
        EXPECT_TRUE(is_ticker(r.sym)) << r.sym;
        tickers.insert(r.sym);
        lengths.insert(r.sym.size());
        if (r.sector) sectors.insert(*r.sector);
        no_name += !r.name;
        no_chg += !r.chg;
        hod_breakers += r.hodc > 0;
        left_out += s.omit_absent;
        // A last price of exactly 0 marks a symbol that has not traded. It must have no volume
        // either, and it skips the price checks below, which it could not pass.
        if (r.last == 0) {
            ++no_trade;
            EXPECT_EQ(r.vol, 0);
            continue;
        }
        EXPECT_GT(r.last, 0);
        EXPECT_GE(r.hod, r.last) << r.sym;
        // Exact equality of doubles holds here only while the generator forms the same product
        // from the same two values. A running total of single trades would round differently.
        EXPECT_EQ(r.dvol, r.last * static_cast<double>(r.vol)) << r.sym;
        EXPECT_GT(r.vol, 0);
    }
    EXPECT_EQ(tickers.size(), 3000u) << "tickers must be unique";
    // is_ticker already limits lengths to 1 to 5, so five different lengths mean that each one
    // occurs.
    EXPECT_EQ(lengths.size(), 5u) << "tickers of every length from 1 to 5";
    EXPECT_EQ(sectors.size(), std::size(qw::sim::SECTORS));
    for (std::size_t n : {no_trade, no_name, no_chg, hod_breakers, left_out}) {
        EXPECT_GT(n, 0u);
        EXPECT_LT(n, 3000u);
    }
}

TEST(SimMarket, TicksMoveRowsConsistently) {
    Market m = qw::sim::make_market(11, 500);
    const Market start = m;
    std::vector<std::size_t> changed;
    std::uint32_t breaks = 0;
    for (int t = 0; t < 150; ++t) {
        // Rows are compared with their earlier state by index, so a tick must keep the symbols in
        // place.
        std::vector<SymbolRow> before;
        for (const auto& s : m.symbols) before.push_back(s.row);
        qw::sim::tick(m, 25, 0.05, changed);
        ASSERT_FALSE(changed.empty());
        for (std::size_t i = 0; i < m.symbols.size(); ++i) {
            const SymbolRow& was = before[i];
            const SymbolRow& now = m.symbols[i].row;
            // The vector holds indices into m.symbols and is reused for every tick, so tick must
            // replace its contents. An index left over from an earlier tick would fail the trade
            // count check below if its row had not moved.
            bool stepped = std::find(changed.begin(), changed.end(), i) != changed.end();
            if (!stepped) {
                ASSERT_EQ(now, was);
                continue;
            }
            ASSERT_GT(was.last, 0) << "a symbol without a trade never moves";
            ASSERT_GE(now.vol, was.vol);
            ASSERT_GT(now.tc, was.tc);
            ASSERT_GE(now.hod, now.last);
            // Dollar volume is the whole volume at the latest price, not a sum over trades: going
            // from 100 shares at 10 to 110 shares at 11 gives 1210, not 1110.
            ASSERT_EQ(now.dvol, now.last * static_cast<double>(now.vol));
            // The break count goes up exactly when a new high is made.
            ASSERT_EQ(now.hodc > was.hodc, now.hod > was.hod) << now.sym;
            breaks += now.hodc - was.hodc;
            ASSERT_EQ(now.chg.has_value(), was.chg.has_value());
            ASSERT_EQ(now.sym, was.sym);
        }
    }
    // Without at least one new high, the equivalence checked in the loop could hold with both
    // sides false throughout.
    EXPECT_GT(breaks, 0u);
    for (std::size_t i = 0; i < m.symbols.size(); ++i) {
        if (start.symbols[i].row.last == 0) {
            EXPECT_EQ(m.symbols[i].row, start.symbols[i].row);
        }
    }
}

// The two markets are ticked in turn, so the random state has to belong to each market. With one
// shared generator, a and b would draw different numbers and part ways.
TEST(SimMarket, SameSeedSameMarket) {
    Market a = qw::sim::make_market(5, 400);
    Market b = qw::sim::make_market(5, 400);
    std::vector<std::size_t> changed_a, changed_b;
    for (int t = 0; t < 20; ++t) {
        qw::sim::tick(a, 10, 0.05, changed_a);
        qw::sim::tick(b, 10, 0.05, changed_b);
        ASSERT_EQ(changed_a, changed_b);
    }
    qw::sim::refresh_after_hours(a);
    qw::sim::refresh_after_hours(b);
    EXPECT_EQ(qw::sim::encode_snapshot(a), qw::sim::encode_snapshot(b));
    EXPECT_EQ(a.after_hours, b.after_hours);
    EXPECT_NE(qw::sim::encode_snapshot(qw::sim::make_market(6, 400)), qw::sim::encode_snapshot(a));
}

TEST(SimMarket, AfterHoursListIsGainersBestFirst) {
    Market m = qw::sim::make_market(3, 1000);
    // Refreshing the same market repeatedly shows that the list is rebuilt: appending at least 20
    // entries per round would reach 100 by the fifth, past the limit of 40.
    for (int round = 0; round < 5; ++round) {
        qw::sim::refresh_after_hours(m);
        const auto& ah = m.after_hours;
        ASSERT_GE(ah.size(), 20u);
        ASSERT_LE(ah.size(), 40u);
        std::set<std::string> syms;
        for (std::size_t i = 0; i < ah.size(); ++i) {
            syms.insert(ah[i].sym);
            EXPECT_GT(ah[i].chg, 0);
            EXPECT_GT(ah[i].last, ah[i].prev);
            if (i > 0) {
                // Equal gains may stand next to each other; only a rise from one entry to the next
                // breaks the order.
                EXPECT_GE(ah[i - 1].chg, ah[i].chg);
            }
        }
        EXPECT_EQ(syms.size(), ah.size());
    }
}

// Every text decodes with the client's own decoder back to exactly the rows it was made from.
TEST(SimMessages, DecodeToTheRowsTheyCarry) {
    Market m = qw::sim::make_market(9, 2000);
    std::string snapshot = qw::sim::encode_snapshot(m);
    EXPECT_NE(snapshot.find("null"), std::string::npos);

    auto decoded = qw::decode_message(snapshot);
    ASSERT_TRUE(decoded);
    ASSERT_TRUE(std::holds_alternative<Snapshot>(*decoded));
    const auto& rows = std::get<Snapshot>(*decoded).symbols;
    ASSERT_EQ(rows.size(), m.symbols.size());
    for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i], m.symbols[i].row) << i;

    std::vector<std::size_t> changed;
    qw::sim::tick(m, 30, 0.05, changed);
    auto update = qw::decode_message(qw::sim::encode_update(m, changed));
    ASSERT_TRUE(update && std::holds_alternative<Update>(*update));
    const auto& updated = std::get<Update>(*update).symbols;
    ASSERT_EQ(updated.size(), changed.size());
    // Rows in an update follow the order of the indices passed in, so entry i belongs to symbol
    // changed[i], not to symbol i.
    for (std::size_t i = 0; i < changed.size(); ++i) EXPECT_EQ(updated[i], m.symbols[changed[i]].row);

    auto ah = qw::decode_message(qw::sim::encode_after_hours(m.after_hours));
    ASSERT_TRUE(ah && std::holds_alternative<AfterHoursGainers>(*ah));
    EXPECT_EQ(std::get<AfterHoursGainers>(*ah).symbols, m.after_hours);

    auto ping = qw::decode_message(qw::sim::encode_ping());
    ASSERT_TRUE(ping && std::holds_alternative<qw::Ping>(*ping));
}

// A market larger than a message: a snapshot of what fits, then updates
// adding the rest, each within the limit, every symbol once and in order.
TEST(SimMessages, LargeMarketsComeAsASnapshotAndUpdatesWithinTheLimit) {
    const Market m = qw::sim::make_market(3, 3000);
    struct Case {
        std::size_t max_bytes;
        bool one_part;
    };
    // The limit of 1 << 30 bytes holds the whole market in one part, while 100'000 and 1000 force
    // a split. Ten bytes cannot hold even one row, which reaches the rule of one row per message.
    for (const Case c : {Case{1 << 30, true}, Case{100'000, false}, Case{1000, false}, Case{10, false}}) {
        const std::vector<std::string> parts = qw::sim::encode_snapshot_parts(m, c.max_bytes);
        EXPECT_EQ(parts.size() == 1, c.one_part) << c.max_bytes;
        if (c.one_part) {
            EXPECT_EQ(parts[0], qw::sim::encode_snapshot(m));
        }
        // This position runs on across the parts and is not reset. A repeated, skipped or
        // reordered symbol therefore fails the row comparison, and a missing tail fails the final
        // count.
        std::size_t next = 0;
        for (std::size_t p = 0; p < parts.size(); ++p) {
            // A limit below one row's size still sends one row per message.
            if (c.max_bytes >= 1000) {
                EXPECT_LE(parts[p].size(), c.max_bytes) << p;
            }
            auto decoded = qw::decode_message(parts[p]);
            ASSERT_TRUE(decoded) << p;
            ASSERT_EQ(std::holds_alternative<Snapshot>(*decoded), p == 0) << p;
            const auto& rows = p == 0 ? std::get<Snapshot>(*decoded).symbols : std::get<Update>(*decoded).symbols;
            ASSERT_FALSE(rows.empty());
            for (const SymbolRow& row : rows) ASSERT_EQ(row, m.symbols.at(next++).row);
        }
        EXPECT_EQ(next, m.symbols.size()) << c.max_bytes;
    }
}

TEST(SimMessages, TextsAndNumbersSurviveTheRoundTrip) {
    struct Case {
        std::string name;
        double number;
    };
    // The s suffix on the control character case keeps its embedded nul, where a plain literal
    // would end the string there. 5e-324 is the smallest positive double and would become 0 if the
    // writer rounded to fixed decimals.
    const Case cases[] = {
        {"Plain Name Inc.", 0.1},
        {"Quote \" and backslash \\", 1e-7},
        {"Tab\tnewline\nreturn\rformfeed\fbackspace\b", 123456789.123},
        {"nul \0 and \x01 \x1f \x7f"s, 9.87654321e21},
        {"Société Générale Nordström 株式会社", 5e-324},
        {"", -0.0},
    };
    for (const auto& c : cases) {
        SymbolRow row;
        row.sym = "X";
        row.name = c.name;
        row.sector = c.name;
        row.last = c.number;
        row.mcap = c.number;
        // The extremes show that integers do not pass through a double on the way: INT64_MAX would
        // round up to 2^63, one past the largest value.
        row.vol = INT64_MIN;
        row.tc = INT64_MAX;
        row.hodc = UINT32_MAX;
        // Fields left unset above, such as chg, are absent. Whether they are written out or
        // omitted, the decoded row must be the same.
        for (bool omit : {false, true}) {
            // append_symbol_row adds only the row's own object, so the surrounding message is put
            // together by hand.
            std::string text = R"({"type":"update","symbols":[)";
            qw::sim::append_symbol_row(text, row, omit);
            text += "]}";
            auto decoded = qw::decode_message(text);
            ASSERT_TRUE(decoded) << text;
            ASSERT_EQ(std::get<Update>(*decoded).symbols.at(0), row) << text;
        }
    }
}

}  // namespace
