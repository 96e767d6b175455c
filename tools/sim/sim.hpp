// The demo feed simulator: a seeded, self-contained stock market (symbols,
// names, sectors, prices, volumes, high-of-day breaks, an after-hours list)
// and the JSON texts of the feed messages that describe it. The network
// server is server.hpp; everything here is plain data and free functions
// so the tests can drive it without a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "market.hpp"

namespace qw::sim {

// A small generator with a fixed algorithm (splitmix64), so that one seed
// gives the same market with every compiler and standard library.
struct Rng {
    std::uint64_t state = 0;

    std::uint64_t next();
    double uniform();                          // [0, 1)
    double uniform(double lo, double hi);      // [lo, hi)
    std::uint64_t below(std::uint64_t bound);  // [0, bound), bound > 0
    double normal();                           // mean 0, deviation 1
    bool chance(double p) { return uniform() < p; }
};

// The sectors every symbol is drawn from.
inline constexpr std::string_view SECTORS[] = {
    "Technology",
    "Healthcare",
    "Financials",
    "Energy",
    "Industrials",
    "Consumer Discretionary",
    "Consumer Staples",
    "Utilities",
    "Real Estate",
    "Materials",
    "Communication Services",
};

// One symbol: the row the feed shows plus the hidden state that drives it.
struct SimSymbol {
    SymbolRow row;
    double prev_close = 0;     // the previous session's close; "chg" is measured from it
    double volatility = 0;     // deviation of one price step, as a log return
    double drift = 0;          // mean of one price step (momentum names run up)
    double avg_volume = 0;     // typical daily volume; "rvol" is measured against it
    double shares = 0;         // shares outstanding, for "mcap"
    double lot = 1;            // typical trade size
    bool omit_absent = false;  // absent optional fields are left out rather than null
};

struct Market {
    Rng rng;     // drives the price steps
    Rng ah_rng;  // drives the after-hours list, apart so it does not depend on the ticks
    std::vector<SimSymbol> symbols;
    std::vector<double> cumulative_activity;  // for picking busy symbols more often
    double minutes = 150;                     // minutes into the trading day, for "rvol" and "vpm"
    std::vector<AhRow> after_hours;
};

// A market of `count` symbols with unique 1–5 letter tickers. A few rows have
// no trade yet (last 0) and never change; some lack optional fields.
Market make_market(std::uint64_t seed, std::size_t count);

// Moves the market on by `rows` price steps of symbols picked by activity and
// `seconds` of market time; `changed` gets the index of every stepped symbol,
// each once, in the order stepped.
void tick(Market& market, std::size_t rows, double seconds, std::vector<std::size_t>& changed);

// Draws a fresh after-hours gainers list of 20–40 rows, largest gain first.
void refresh_after_hours(Market& market);

// ---------------------------------------------------------------------------
// Feed message texts.

// Appends a JSON number that reads back as exactly `value` (0 when not finite).
void append_json_number(std::string& out, double value);

// Appends one row as a JSON object, its fields as the row's schema lists them
// (market.hpp); absent optional values are written as null, or left out when
// `omit_absent` is set. Texts are written with append_json_string.
void append_symbol_row(std::string& out, const SymbolRow& row, bool omit_absent);
void append_ah_row(std::string& out, const AhRow& row);

std::string encode_snapshot(const Market& market);

// The market as a feed shows it on connect when one snapshot would be too
// large for a message: texts of at most `max_bytes` each, a snapshot of as
// many symbols as fit, then updates that add the rest, in market order.
// Only the snapshot when the whole market fits.
std::vector<std::string> encode_snapshot_parts(const Market& market, std::size_t max_bytes);
std::string encode_update(const Market& market, std::span<const std::size_t> indices);
std::string encode_after_hours(const std::vector<AhRow>& rows);
std::string encode_ping();

}  // namespace qw::sim
