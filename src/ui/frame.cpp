// The whole screen composed into a buffer.
#include "ui.hpp"

namespace qw::ui {

void compose_frame(term::Buffer& buf, const AppState& state) {
    const std::vector<term::Rect> regions =
        term::split_vertical(buf.area(), {term::Constraint::length(6), term::Constraint::min(0)});
    draw_header(buf, regions[0], state);
    draw_main_panel(buf, regions[1], state);
}

}  // namespace qw::ui
