// A filter expression as a user writes it, parsed, then judged over a small
// table whose rows hold every kind of value (absent ones, zeros, negatives,
// texts in and out of ASCII).
//
// Input: the text, as it is.
//
// Checked:
// - an error's character N is within the text (or just past it), and it is
//   shown beginning "at character N: ";
// - a filter judges each row the same one at a time and as a list;
// - `not (…)` of a filter passes exactly the rows the filter turns away.
#include "market.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool ok, const char* what, std::string_view text) {
    if (ok) return;
    std::fprintf(stderr, "filter fuzz: %s: %.*s\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

const qw::SymbolTable& table() {
    static const qw::SymbolTable t = [] {
        std::vector<qw::SymbolRow> rows(5);
        rows[0].sym = "AAPL", rows[0].name = "Apple Inc", rows[0].sector = "Technology", rows[0].last = 189.25;
        rows[0].chg = 1.3, rows[0].rvol = 1.2, rows[0].float_ = 15'000'000'000, rows[0].mcap = 2.9e12;
        rows[0].vol = 52'000'000, rows[0].gap = 0.5, rows[0].tc = 9000, rows[0].hodc = 3, rows[0].dvol = 9.9e8;
        rows[1].sym = "PENNY", rows[1].name = "\xC3\x89tude Bank", rows[1].last = 0.45, rows[1].chg = -12.5;
        rows[1].rvol = 5.25, rows[1].float_ = 12'000'000, rows[1].vpm = 2500;
        rows[2].sym = "NONE";  // every optional absent, last 0
        rows[3].sym = "ZERO", rows[3].last = 1, rows[3].chg = 0.0, rows[3].gap = -0.0, rows[3].sector = "";
        rows[4].sym = "\xF0\x9F\x9A\x80", rows[4].name = "\xFF\xFE", rows[4].last = 3, rows[4].chg = 1e300;
        return qw::SymbolTable(std::move(rows));
    }();
    return t;
}

std::vector<std::uint8_t> judged(const qw::Filter& filter, std::string_view text) {
    const qw::SymbolTable& t = table();
    std::vector<std::uint8_t> one_by_one;
    std::vector<std::uint32_t> slots;
    for (std::uint32_t s = 0; s < t.size(); ++s) {
        one_by_one.push_back(qw::filter_passes(filter, t, s));
        slots.push_back(s);
    }
    slots.resize(qw::keep_passing(filter, t, slots.data(), slots.size()));
    std::vector<std::uint8_t> at_once(t.size(), 0);
    for (std::uint32_t s : slots) at_once[s] = 1;
    check(one_by_one == at_once, "a row alone and the list disagree", text);
    return one_by_one;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const qw::Result<qw::Filter, qw::FilterError> filter = qw::parse_filter(text);
    if (!filter) {
        const std::size_t at = filter.error().character;
        check(qw::filter_error_text(filter.error()).starts_with("at character " + std::to_string(at) + ": "),
              "an error shown without its place", text);
        check(at >= 1 && at <= size + 1, "an error placed outside the text", text);
        return 0;
    }
    check(filter->source == text, "the source is not the text", text);
    const std::vector<std::uint8_t> passed = judged(*filter, text);
    const std::string negated_text = "not (" + std::string(text) + ")";
    const qw::Result<qw::Filter, qw::FilterError> negated = qw::parse_filter(negated_text);
    // An empty filter has nothing to negate, and one at the nesting limit no room for another level.
    if (negated && filter->steps && !filter->steps->empty()) {
        std::vector<std::uint8_t> flipped = judged(*negated, negated_text);
        for (std::uint8_t& p : flipped) p ^= 1;
        check(flipped == passed, "not (...) is not the other rows", text);
    }
    return 0;
}
