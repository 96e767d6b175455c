// The whole screen composed into a buffer.
#include "ui.hpp"

namespace qw::ui {

ScreenRegions screen_regions(term::Rect screen) {
    const std::vector<term::Rect> regions =
        term::split_vertical(screen, {term::Constraint::length(HEADER_ROWS), term::Constraint::min(0)});
    return {regions[0], regions[1]};
}

void compose_frame(term::Buffer& buf, const AppState& state, std::string_view version) {
    const ScreenRegions regions = screen_regions(buf.area());
    draw_header(buf, regions.header, state, version);
    draw_main_panel(buf, regions.panel, state);
}

}  // namespace qw::ui
