// The pace of frames that follow the feed, as plan_frame decides it.
#include "app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace qw {
namespace {

using namespace std::chrono_literals;
using Time = FrameClock::time_point;

const Time T0 = Time{} + 1h;  // any time after the clock's start
const Time NEVER{};           // before the first frame
const Time NO_WAIT = Time::max();

struct PlanCase {
    const char* what;
    Time last_frame;
    Time now;
    bool pending;
    unsigned max_fps;
    FramePlan expected;
};

TEST(Pacing, DrawNowOrWaitUntilTheIntervalIsUp) {
    const auto sixtieth = std::chrono::duration_cast<FrameClock::duration>(1s) / 60;  // 16.666666 ms
    const PlanCase cases[] = {
        {"nothing pending: nothing to pace", T0, T0 + 1s, false, 60, {false, NO_WAIT}},
        {"nothing pending right after a frame", T0, T0, false, 60, {false, NO_WAIT}},
        {"the first frame", NEVER, T0, true, 60, {true, NO_WAIT}},
        {"long after the last frame", T0, T0 + 1s, true, 60, {true, NO_WAIT}},
        {"just after the last frame", T0, T0 + 1ms, true, 60, {false, T0 + sixtieth}},
        {"right after the last frame", T0, T0, true, 60, {false, T0 + sixtieth}},
        {"a tick short of the interval", T0, T0 + sixtieth - 1ns, true, 60, {false, T0 + sixtieth}},
        {"exactly the interval", T0, T0 + sixtieth, true, 60, {true, NO_WAIT}},
        {"1 fps", T0, T0 + 999ms, true, 1, {false, T0 + 1s}},
        {"1 fps, a second on", T0, T0 + 1s, true, 1, {true, NO_WAIT}},
        {"10 fps: the clock's tick is never held back", T0, T0 + 100ms, true, 10, {true, NO_WAIT}},
        {"240 fps", T0, T0 + 4ms, true, 240, {false, T0 + std::chrono::nanoseconds(1s) / 240}},
        {"240 fps, the interval up", T0, T0 + 5ms, true, 240, {true, NO_WAIT}},
        {"a clock read before the last frame", T0, T0 - 1ms, true, 60, {false, T0 + sixtieth}},
        {"0 taken as 1", T0, T0 + 500ms, true, 0, {false, T0 + 1s}},
    };
    for (const PlanCase& c : cases) {
        const FramePlan plan = plan_frame(c.last_frame, c.now, c.pending, c.max_fps);
        EXPECT_EQ(plan.draw_now, c.expected.draw_now) << c.what;
        if (!c.expected.draw_now) {
            EXPECT_EQ(plan.wait_until, c.expected.wait_until) << c.what;
        }
    }
}

// A loop that follows the plan through a steady stream: any number of changes
// between two frames cost one frame, and none waits longer than the interval.
TEST(Pacing, AStreamOfChangesCostsOneFrameAnInterval) {
    struct StreamCase {
        unsigned max_fps;
        FrameClock::duration gap;  // between two changes
    };
    const StreamCase cases[] = {{60, 100us}, {60, 1ms}, {60, 50ms}, {10, 1ms}, {240, 1ms}, {1, 10ms}};
    for (const StreamCase& c : cases) {
        const auto interval = std::chrono::duration_cast<FrameClock::duration>(1s) / c.max_fps;
        Time last_frame = NEVER;
        Time first_unseen = NEVER;
        bool pending = false;
        int frames = 0;
        FrameClock::duration longest_wait{};
        Time wake_at = T0;
        // The loop's clock in small steps; a change comes every `gap`, and
        // the loop looks again when a change comes or its wait is up.
        constexpr auto step = 50us;
        for (Time now = T0; now < T0 + 10s; now += step) {
            const bool change = (now - T0) % c.gap < step;
            if (change && !pending) first_unseen = now;
            pending = pending || change;
            if (!change && now < wake_at) continue;
            const FramePlan plan = plan_frame(last_frame, now, pending, c.max_fps);
            if (!plan.draw_now) {
                wake_at = plan.wait_until;
                continue;
            }
            ++frames;
            longest_wait = std::max(longest_wait, now - first_unseen);
            last_frame = now;
            pending = false;
        }
        const std::string what = std::to_string(c.max_fps) + " fps, a change every " +
            std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(c.gap).count()) + " us";
        const int most = static_cast<int>(10 * c.max_fps);
        const int changes = static_cast<int>(10s / c.gap);
        EXPECT_LE(frames, most) << what;
        EXPECT_GE(frames, std::min(changes, most) * 9 / 10) << what;
        EXPECT_LE(longest_wait, interval + step) << what;
    }
}

}  // namespace
}  // namespace qw
