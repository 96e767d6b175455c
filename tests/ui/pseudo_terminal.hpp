// A pseudo-terminal of 100 x 20 for the tests that draw frames on a real
// terminal: the program's side is `slave`, the test reads what was written
// from `master` (non-blocking).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qw::test {

struct PseudoTerminal : ::testing::Test {
    int master = -1, slave = -1;

    void SetUp() override {
        winsize ws{};
        ws.ws_col = 100;
        ws.ws_row = 20;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
        ASSERT_EQ(::fcntl(master, F_SETFL, O_NONBLOCK), 0);
    }
    void TearDown() override {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
};

}  // namespace qw::test
