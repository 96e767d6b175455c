// The words shown for each kind of failure: one row per kind, with and
// without the number its words take.
#include "base.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace qw {
namespace {

TEST(ErrorWords, EveryKindHasItsOwnFewWords) {
    const struct {
        ErrorKind kind;
        std::uint64_t number;
        std::string want;
    } cases[] = {
        {ErrorKind::other, 0, "failed"},
        {ErrorKind::broken_state, 0, "internal error"},
        {ErrorKind::connection_refused, 0, "refused by host"},
        {ErrorKind::name_not_resolved, 0, "no such host"},
        {ErrorKind::certificate_refused, 0, "certificate not trusted"},
        {ErrorKind::name_mismatch, 0, "name does not match"},
        {ErrorKind::protocol_refused, 0, "protocol not agreed"},
        {ErrorKind::closed_by_peer, 1008, "closed by server (1008)"},
        {ErrorKind::auth_refused, 0, "login refused"},
        {ErrorKind::handshake_timed_out, 0, "handshake timed out"},
        {ErrorKind::silent, 35, "silent for 35 s"},
        {ErrorKind::stalled, 10, "message stalled for 10 s"},
        {ErrorKind::too_long, 64u * 1024 * 1024, "message over 64 MiB"},
        {ErrorKind::frame_too_long, 16u * 1024 * 1024, "frame over 16 MiB"},
        {ErrorKind::ended_early, 0, "cut short"},
        {ErrorKind::not_utf8, 0, "not UTF-8"},
        {ErrorKind::holds_data, 0, "file holds data"},
        {ErrorKind::broken_data, 0, "data broken"},
        {ErrorKind::terminal_failed, 0, "terminal failed"},
    };
    std::set<std::string> seen;
    int next_kind = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(c.kind), next_kind++) << c.want << ": a row per kind, in their order";
        EXPECT_EQ(error_words(c.kind, c.number), c.want);
        EXPECT_TRUE(seen.insert(error_words(c.kind)).second) << c.want << ": the same words as another kind";
    }
}

// The number goes only where the kind's words take one, and a 0 is none.
TEST(ErrorWords, TheNumberOnlyWhereItBelongs) {
    const struct {
        ErrorKind kind;
        std::uint64_t number;
        std::string want;
    } cases[] = {
        {ErrorKind::closed_by_peer, 0, "closed by server"},
        {ErrorKind::closed_by_peer, 1000, "closed by server (1000)"},
        {ErrorKind::silent, 0, "silent"},
        {ErrorKind::silent, 30, "silent for 30 s"},
        {ErrorKind::stalled, 0, "message stalled"},
        {ErrorKind::too_long, 0, "message too long"},
        {ErrorKind::too_long, 4096, "message over 4 KiB"},
        {ErrorKind::too_long, 2'000'000, "message over 2000000 bytes"},
        {ErrorKind::frame_too_long, 0, "frame too long"},
        {ErrorKind::connection_refused, 1008, "refused by host"},
        {ErrorKind::other, 7, "failed"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_words(c.kind, c.number), c.want);
}

}  // namespace
}  // namespace qw
