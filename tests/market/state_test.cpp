#include "market.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qw {
namespace {

std::string row(const std::string& sym, double last, const std::string& extra = "") {
    return R"({"sym":")" + sym + R"(","last":)" + std::to_string(last) +
        R"(,"vol":1,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1)" + extra + "}";
}

std::string message(const std::string& type, const std::string& rows) {
    return R"({"type":")" + type + R"(","symbols":[)" + rows + "]}";
}

std::string ah(const std::string& sym) {
    return R"({"sym":")" + sym + R"(","last":1,"prev":1,"chg":1,"vol":1,"dvol":1})";
}

class Apply : public testing::Test {
protected:
    SharedState shared = make_shared_state(50);
    AppState& state() { return shared->state; }
    void apply(const std::string& text) { ASSERT_TRUE(apply_feed_message(shared, text).ok()); }
};

TEST_F(Apply, CreationStartsEmpty) {
    auto s = make_shared_state(7);
    EXPECT_TRUE(s->state.symbols.empty() && s->state.ah_rows.empty());
    EXPECT_FALSE(s->state.connected || s->state.search_mode);
    EXPECT_EQ(s->state.tab, 0u);
    EXPECT_EQ(s->state.scroll, 0u);
    EXPECT_EQ(s->state.max_rows, 7u);
}

TEST_F(Apply, SnapshotReplacesUpdateMergesAfterhoursIsIndependent) {
    apply(message("afterhours", ah("Z1") + "," + ah("Z2")));
    apply(message("snapshot", row("A", 1) + "," + row("B", 2) + "," + row("A", 3)));
    ASSERT_EQ(state().symbols.size(), 2u);
    EXPECT_EQ(state().symbols.at("A").last, 3);  // the later duplicate wins

    apply(message("update", row("B", 5) + "," + row("C", 6)));
    EXPECT_EQ(state().symbols.size(), 3u);
    EXPECT_EQ(state().symbols.at("A").last, 3);
    EXPECT_EQ(state().symbols.at("B").last, 5);
    EXPECT_EQ(state().ah_rows.size(), 2u);

    apply(message("snapshot", row("D", 1)));
    EXPECT_EQ(state().symbols.size(), 1u);
    EXPECT_TRUE(state().symbols.count("D"));
    EXPECT_EQ(state().ah_rows.size(), 2u);

    apply(message("afterhours", ""));
    EXPECT_TRUE(state().ah_rows.empty());
    EXPECT_EQ(state().symbols.size(), 1u);

    apply(message("snapshot", ""));
    EXPECT_TRUE(state().symbols.empty());
    EXPECT_EQ(state().snapshots, 3u) << "only snapshots count, empty ones too";
}

// Alerts start afresh with each snapshot; nothing else moves the count.
TEST_F(Apply, SnapshotsAreCounted) {
    EXPECT_EQ(state().snapshots, 0u);
    apply(message("update", row("A", 1)));
    apply(R"({"type":"ping"})");
    apply(message("snapshot", row("A", 1) + ",{\"sym\":1}"));  // does not decode
    ASSERT_TRUE(set_connected(shared, true).ok());
    EXPECT_EQ(state().snapshots, 0u);
    apply(message("snapshot", row("A", 1)));
    EXPECT_EQ(state().snapshots, 1u);
}

TEST_F(Apply, UpdateReplacesTheWholeRow) {
    apply(message("update", row("A", 1, R"(,"name":"Alpha","chg":2)")));
    apply(message("update", row("A", 2, R"(,"name":null)")));
    const SymbolRow& a = state().symbols.at("A");
    EXPECT_FALSE(a.name);
    EXPECT_FALSE(a.chg);
    EXPECT_EQ(a.last, 2);
}

// Symbols of every length up to two 8-byte words and a bit, in pairs that
// differ only in their first, middle or last byte: each stays a row of its
// own through a snapshot and updates, and is found again from a copy with
// other bytes after it (a lookup that read past a symbol's end would miss).
TEST_F(Apply, SymbolsOfEveryLengthAreFoundAgain) {
    std::vector<std::string> syms;
    for (std::size_t n = 1; n <= 17; ++n) {
        const std::string base(n, 'K');
        for (std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
            std::string other = base;
            other[at] = 'Q';
            syms.push_back(other);
        }
        syms.push_back(base);
    }
    std::sort(syms.begin(), syms.end());
    syms.erase(std::unique(syms.begin(), syms.end()), syms.end());

    std::string snapshot, update;
    for (std::size_t i = 0; i < syms.size(); ++i) {
        snapshot += (i ? "," : "") + row(syms[i], 1);
        if (i % 2 == 0) update += (update.empty() ? "" : ",") + row(syms[i], 2 + static_cast<double>(i));
    }
    apply(message("snapshot", snapshot));
    apply(message("update", update + "," + row("NEW", 9)));
    ASSERT_EQ(state().symbols.size(), syms.size() + 1);
    for (std::size_t i = 0; i < syms.size(); ++i) {
        const std::string padded = syms[i] + (i % 2 ? "ZZZZZZZZ" : "\xff\x01\x02\x03");
        const SymbolRow* found = state().symbols.find(std::string_view(padded).substr(0, syms[i].size()));
        ASSERT_NE(found, nullptr) << syms[i];
        EXPECT_EQ(found->sym, syms[i]);
        EXPECT_EQ(found->last, i % 2 == 0 ? 2 + static_cast<double>(i) : 1) << syms[i];
    }
}

// The decoder keeps room of each thread's own between messages; a thread
// that applied messages (the feed's, at the program's end) ends cleanly, on
// Windows too.
TEST_F(Apply, ThreadsThatAppliedMessagesEnd) {
    apply(message("snapshot", row("A", 1)));
    for (int i = 0; i < 4; ++i) {
        std::thread([&, i] {
            const std::string sym = "T" + std::to_string(i);
            EXPECT_TRUE(apply_feed_message(shared, message("update", row(sym, 1) + "," + row("A", i + 2))).ok());
            EXPECT_TRUE(apply_feed_message(shared, message("update", row(sym, 2))).ok());
        }).join();
    }
    EXPECT_EQ(state().symbols.size(), 5u);
    EXPECT_EQ(state().symbols.at("T3").last, 2);
    EXPECT_EQ(state().symbols.at("A").last, 5);
}

TEST_F(Apply, BadTextsChangeNothing) {
    apply(message("snapshot", row("A", 1)));
    state().tab = 3;
    state().scroll = 9;
    state().connected = true;
    const AppState before = state();

    apply(message("update", row("B", 1) + R"(,{"sym":"C"})"));  // second row lacks fields
    apply(message("update", row("B", 1)) + " x");
    apply(R"({"type":"ping","symbols":[)" + row("B", 1) + "]}");
    apply("not json");

    EXPECT_EQ(state().symbols, before.symbols);
    EXPECT_EQ(state().tab, 3u);
    EXPECT_EQ(state().scroll, 9u);
    EXPECT_TRUE(state().connected);

    apply(message("update", row("B", 1)) + " \r\n");
    EXPECT_EQ(state().symbols.size(), 2u);
}

// The change notice comes after the release of the lock, once for each text
// or connection flag that changed the state, and never for one that did not:
// what it wakes would draw a frame for nothing.
TEST_F(Apply, TheChangeNoticeFollowsEveryChangeWithoutTheLock) {
    struct Case {
        const char* what;
        std::string text;  // empty: the connection flag instead
        bool connected = false;
        bool notified;
    };
    const Case cases[] = {
        {"snapshot", message("snapshot", row("A", 1)), false, true},
        {"update", message("update", row("A", 2)), false, true},
        {"new symbol", message("update", row("B", 1)), false, true},
        {"after-hours list", R"({"type":"afterhours","symbols":[)" + ah("N") + "]}", false, true},
        {"not json", "not json", false, false},
        {"unknown type", R"({"type":"other"})", false, false},
        {"ping", R"({"type":"ping"})", false, false},
        {"connected", "", true, true},
        {"connected again", "", true, false},
        {"disconnected", "", false, true},
        {"disconnected again", "", false, false},
    };
    int notices = 0;
    std::size_t rows_then = 0;
    shared->on_change = [&] {
        std::unique_lock lock(shared->mutex, std::try_to_lock);
        EXPECT_TRUE(lock.owns_lock());
        ++notices;
        rows_then = shared->state.symbols.size();
    };
    for (const Case& c : cases) {
        notices = 0;
        if (c.text.empty()) {
            ASSERT_TRUE(set_connected(shared, c.connected).ok());
        } else {
            apply(c.text);
        }
        EXPECT_EQ(notices, c.notified ? 1 : 0) << c.what;
        if (c.notified) {
            EXPECT_EQ(rows_then, state().symbols.size()) << c.what << ": told before it was applied";
        }
    }
}

TEST_F(Apply, ConnectedFlagIsWrittenUnderTheLock) {
    ASSERT_TRUE(set_connected(shared, true).ok());
    EXPECT_TRUE(state().connected);
    ASSERT_TRUE(set_connected(shared, false).ok());
    EXPECT_FALSE(state().connected);

    // While someone else holds the lock, set_connected waits for it.
    std::atomic<bool> returned{false};
    std::thread writer;
    {
        auto guard = lock_state(shared);
        ASSERT_TRUE(guard.ok());
        writer = std::thread([&] {
            EXPECT_TRUE(set_connected(shared, true).ok());
            returned = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(returned);
        EXPECT_FALSE((*guard)->connected);
    }
    writer.join();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(state().connected);
}

TEST_F(Apply, AHolderThatFailsBreaksTheLock) {
    try {
        auto guard = lock_state(shared);
        ASSERT_TRUE(guard.ok());
        throw std::runtime_error("failed while holding");
    } catch (const std::runtime_error&) {}
    // Of these calls the only error, on which the feed tasks stop.
    const Result<StateGuard> locked = lock_state(shared);
    ASSERT_FALSE(locked.ok());
    EXPECT_EQ(locked.error().kind, ErrorKind::broken_state);
    const Status applied = apply_feed_message(shared, message("update", row("A", 1)));
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error().kind, ErrorKind::broken_state);
    const Status marked = set_connected(shared, true);
    ASSERT_FALSE(marked.ok());
    EXPECT_EQ(marked.error().kind, ErrorKind::broken_state);
    EXPECT_TRUE(state().symbols.empty());
}

TEST_F(Apply, AGuardReleasedNormallyLeavesTheLockSound) {
    {
        auto guard = lock_state(shared);
        ASSERT_TRUE(guard.ok());
    }
    EXPECT_TRUE(lock_state(shared).ok());
}

}  // namespace
}  // namespace qw
