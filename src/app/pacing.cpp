// The pace of frames that follow the feed: the loop's one decision of when
// to draw, apart from the loop so that it can be checked without a clock.
#include "app.hpp"

#include <algorithm>

namespace qw {

FramePlan plan_frame(FrameClock::time_point last_frame, FrameClock::time_point now, bool change_pending,
                     unsigned max_fps) {
    if (!change_pending) return {};
    const auto interval =
        std::chrono::duration_cast<FrameClock::duration>(std::chrono::seconds(1)) / std::max(max_fps, 1u);
    const FrameClock::time_point due = last_frame + interval;
    if (now >= due) return {true, FrameClock::time_point::max()};
    return {false, due};
}

}  // namespace qw
