// A terminal writing into a pipe, for tests that check the bytes it writes.
#pragma once

#include "term.hpp"

#include <gtest/gtest.h>

#include "testkit/process.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

struct PipeTerminal : ::testing::Test {
    int fds[2] = {-1, -1};
    std::optional<term::Terminal> terminal;

    void SetUp() override {
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
        auto t = term::Terminal::open(fds[1]);
        ASSERT_TRUE(t) << t.error().message;
        terminal.emplace(std::move(*t));
    }
    void TearDown() override {
        terminal.reset();
        ::close(fds[0]);
        ::close(fds[1]);
    }

    // Draws one frame of the given size with `draw` and returns what was written.
    template <class Draw>
    std::string frame(term::Size size, Draw draw) {
        term::Buffer* buf = terminal->begin_frame_with_size(size);
        draw(*buf);
        term::Status s = terminal->end_frame();
        EXPECT_TRUE(s) << s.error().message;
        return qw::testkit::read_available(fds[0]);
    }
};
