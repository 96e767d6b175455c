// Objects of each thread's own: one per thread, kept across calls, destroyed
// when the thread ends. Run under Wine too, where a thread_local of a type
// with a destructor crashes the program as the thread ends.
#include "base.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Counted {
    static inline std::atomic<int> made{0};
    static inline std::atomic<int> destroyed{0};
    std::vector<std::string> texts;  // heap room, as the program's own scratch objects hold
    Counted() { ++made; }
    ~Counted() { ++destroyed; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
};

TEST(PerThread, EachThreadHasItsOwnObjectDestroyedWhenTheThreadEnds) {
    Counted& mine = qw::per_thread<Counted>();
    mine.texts.assign(3, "the main thread's");
    const int made = Counted::made;
    const int destroyed = Counted::destroyed;

    constexpr int THREADS = 8;
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([i] {
            Counted& own = qw::per_thread<Counted>();
            EXPECT_TRUE(own.texts.empty());
            own.texts.assign(100, std::string(64, static_cast<char>('a' + i)));
            EXPECT_EQ(&qw::per_thread<Counted>(), &own);  // the same object on the next call
            EXPECT_EQ(qw::per_thread<Counted>().texts.size(), 100u);
        });
    }
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(Counted::made - made, THREADS);
    EXPECT_EQ(Counted::destroyed - destroyed, THREADS);
    EXPECT_EQ(&qw::per_thread<Counted>(), &mine);
    EXPECT_EQ(mine.texts.size(), 3u);
}

}  // namespace
