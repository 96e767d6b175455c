/*
 * Wraps the simulator's generator and encoders to give benchmarks a market, feed messages or a
 * filled state. The message builders that take a market only read it, so one market can serve
 * several of them. The update stream and the state each make a market of their own from the seed.
 */
#include "testkit/seeded_market.hpp"

#include <unordered_set>

namespace qw::testkit {

sim::Market seeded_market(std::uint64_t seed, std::size_t count) { return sim::make_market(seed, count); }

std::string snapshot_message(const sim::Market& market) { return sim::encode_snapshot(market); }

std::vector<std::string> update_per_symbol(const sim::Market& market) {
    std::vector<std::string> out;
    out.reserve(market.symbols.size());
    for (std::size_t i = 0; i < market.symbols.size(); ++i) out.push_back(sim::encode_update(market, {&i, 1}));
    return out;
}

std::string after_hours_of_every_symbol(const sim::Market& market) {
    std::vector<AhRow> rows;
    rows.reserve(market.symbols.size());
    for (const sim::SimSymbol& s : market.symbols) {
        // Rows without a positive last price are left out, so the message can have fewer rows than
        // the market has symbols.
        if (s.row.last <= 0) continue;
        AhRow ah;
        ah.sym = s.row.sym;
        ah.name = s.row.name;
        ah.prev = s.row.last;
        ah.last = s.row.last * 1.1;
        ah.chg = 10;
        ah.vol = 1000;
        ah.dvol = ah.last * 1000;
        rows.push_back(std::move(ah));
    }
    return sim::encode_after_hours(rows);
}

UpdateStream update_stream(std::uint64_t seed, std::size_t symbols, std::size_t count) {
    sim::Market market = sim::make_market(seed, symbols);
    UpdateStream out;
    out.messages.reserve(count);
    std::unordered_set<std::size_t> named;
    std::vector<std::size_t> changed;
    // Leaves room for the closing message. Adding to the size, not subtracting from `count`, keeps
    // a `count` of 0 from wrapping; 0 and 1 both give the closing message alone.
    while (out.messages.size() + 1 < count) {
        sim::tick(market, 1, 0.01, changed);
        // A tick that changed nothing adds no message, so the loop runs until enough ticks did.
        if (changed.empty()) continue;
        named.insert(changed.front());
        out.messages.push_back(sim::encode_update(market, changed));
    }
    // The last one: a copy of a traded symbol under a ticker longer than
    // the generator makes, outside the market's activity table so that no
    // tick picks it.
    sim::SimSymbol last = market.symbols.at(out.messages.empty() ? 0 : changed.front());
    last.row.sym = out.last_symbol = "ZZLAST";
    market.symbols.push_back(std::move(last));
    const std::size_t index = market.symbols.size() - 1;
    out.messages.push_back(sim::encode_update(market, {&index, 1}));
    // The closing ticker was never put in `named`, hence the 1.
    out.distinct_symbols = named.size() + 1;
    return out;
}

SharedState seeded_state(std::uint64_t seed, std::size_t count) {
    const sim::Market market = sim::make_market(seed, count);
    SharedState shared = make_shared_state(50);
    std::vector<SymbolRow> rows;
    rows.reserve(market.symbols.size());
    for (const sim::SimSymbol& s : market.symbols) rows.push_back(s.row);
    shared->state.symbols = SymbolTable(std::move(rows));
    return shared;
}

}  // namespace qw::testkit
