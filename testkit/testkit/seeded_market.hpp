// Seeded markets for benchmarks, made by the demo simulator's generator
// (tools/sim), so that every benchmark measures the same kind of market the
// demo shows: the same seed gives the same rows and messages everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "market.hpp"
#include "sim.hpp"

namespace qw::testkit {

// The simulator's market of `count` symbols.
sim::Market seeded_market(std::uint64_t seed, std::size_t count);

// One snapshot message with every symbol of `market`.
std::string snapshot_message(const sim::Market& market);

// One single-row update message per symbol of `market`, in its order.
std::vector<std::string> update_per_symbol(const sim::Market& market);

// An after-hours message with one row per traded symbol of `market`.
std::string after_hours_of_every_symbol(const sim::Market& market);

// A live feed's updates: `count` single-row update messages as the market
// of `symbols` symbols moves, busy names more often than quiet ones. The last
// message is the only one for `last_symbol`, so a reader knows when all of
// them are in.
struct UpdateStream {
    std::vector<std::string> messages;
    std::string last_symbol;
    std::size_t distinct_symbols = 0;  // symbols named by the messages, the last one included
};
UpdateStream update_stream(std::uint64_t seed, std::size_t symbols, std::size_t count);

// A state (row limit 50) holding the rows of the market of `count` symbols.
SharedState seeded_state(std::uint64_t seed, std::size_t count);

}  // namespace qw::testkit
