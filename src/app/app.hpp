// app: the program shell. It owns the command line (`Args` and its parsing),
// the key handler that moves through the views, and the start-up, main loop
// and quit path of `quotewall` itself (the last in main.cpp, on top of this
// library).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "market.hpp"
#include "term.hpp"

namespace qw {

inline constexpr std::string_view DEFAULT_WS_URL = "wss://api.kestrune.com/api/ws/scanner";
inline constexpr std::string_view DEFAULT_QUIC_URL = "quic://api.kestrune.com:4433";
inline constexpr std::uint64_t DEFAULT_MAX_ROWS = 50;

// "0.9.175 (" + 8-digit build id + ")", fixed at build time: the `--version`
// text, also shown in the screen's header.
extern const std::string_view VERSION_TEXT;

// The parsed options. Built once at start-up and never changed.
struct Args {
    std::string url{DEFAULT_WS_URL};
    std::uint64_t max_rows = DEFAULT_MAX_ROWS;
    std::string protocol = "ws";
    std::string quic_url{DEFAULT_QUIC_URL};
    std::optional<std::string> api_key;  // absent differs from present-but-empty

    bool operator==(const Args&) const = default;
};

// What the process does instead of running when the command line asks for
// help or the version, or is wrong: print these texts and exit with `status`.
struct ParseExit {
    int status = 0;
    std::string out;  // for standard output
    std::string err;  // for standard error

    bool operator==(const ParseExit&) const = default;
};

// `args` are the process's arguments, program path first. Never exits.
std::variant<Args, ParseExit> parse_args(const std::vector<std::string>& args);

// Overwrites the text of every `--api-key` value in the process's own argument
// vector, so the key does not show in the process list. Call after parsing:
// the parsed `Args` holds its own copy.
void mask_api_key(int argc, char** argv);

// `--max-rows` value: an optional "+" and one or more decimal digits, at most
// 2^64 - 1. The error is the reason alone.
Result<std::uint64_t> parse_max_rows(std::string_view text);

// Exactly "quic" (byte for byte) selects the QUIC transport.
bool uses_quic(std::string_view protocol);

// Rows by which the table pages: the height of the table area on a full
// screen, terminal rows minus 11 (not below 0), or 20 when the size is unknown.
std::uint16_t page_size_for(const std::optional<std::uint16_t>& terminal_rows);

// Applies one key press to the view state (called with the lock held).
// Returns true when the program is to quit.
bool handle_key(const term::KeyEvent& key, AppState& state, std::uint16_t page_size);

}  // namespace qw
