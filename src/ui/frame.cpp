// The whole screen composed into a buffer.
#include "ui.hpp"

namespace qw::ui {

void compose_frame(term::Buffer& buf, const AppState& state, std::string_view version) {
    const std::vector<term::Rect> regions =
        term::split_vertical(buf.area(), {term::Constraint::length(HEADER_ROWS), term::Constraint::min(0)});
    draw_header(buf, regions[0], state, version);
    draw_main_panel(buf, regions[1], state);
}

}  // namespace qw::ui
