// The whole screen composed into a buffer.
#include "ui.hpp"

namespace qw::ui {

// Drawing, the help line's width and the panel's mouse lookups all take their split from here, so
// a click is matched against the same rows that were drawn.
ScreenRegions screen_regions(term::Rect screen) {
    const std::vector<term::Rect> regions =
        term::split_vertical(screen, {term::Constraint::length(HEADER_ROWS), term::Constraint::min(0)});
    return {regions[0], regions[1]};
}

void compose_frame(term::Buffer& buf, const AppState& state, std::string_view version,
                   const std::optional<std::string>& feed_line, std::span<const std::string> marked, const Theme& theme,
                   ClockText clock_text) {
    const ScreenRegions regions = screen_regions(buf.area());
    draw_header(buf, regions.header, state, version, theme);
    draw_main_panel(buf, regions.panel, state, feed_line, marked, theme, clock_text);
}

std::size_t help_line_width(term::Rect screen) { return term::block_inner(screen_regions(screen).panel).width; }

std::optional<std::string> frame_feed_line(const FeedHealth* health, const AppState& state, term::Rect screen,
                                           FeedClock::time_point now) {
    // Without a line, draw_main_panel shows the key help in that row instead.
    if (!state.show_feed_health) return std::nullopt;
    // Stands in for a null `health`, so the line still appears when there are no counters to read.
    static const FeedHealth not_begun;
    const FeedHealth& counters = health != nullptr ? *health : not_begun;
    // One `now` serves both calls, so the snapshot and the ages worked out from it refer to the
    // same moment.
    return feed_health_line(counters.snapshot(now, state.connected), now, help_line_width(screen));
}

}  // namespace qw::ui
