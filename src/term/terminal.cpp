// The double-buffered frame: compares the new frame with the last one written
// and sends only the cells that changed.
#include "frame_diff.hpp"
#include "platform.hpp"
#include "term.hpp"

#include <cstdio>
#include <utility>

namespace term {

namespace {

constexpr std::string_view SYNC_BEGIN = "\x1b[?2026h";
constexpr std::string_view SYNC_END = "\x1b[?2026l";
constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";
constexpr std::string_view RESET_AND_CLEAR = "\x1b[0m\x1b[2J";

}  // namespace

struct Terminal::Impl {
    int fd = 1;
    Buffer current;   // the frame being built
    Buffer previous;  // the frame last written
    bool cursor_hidden = false;
    bool clear_next = false;
    ColorMap colors;  // to the terminal's colour depth
    std::uint64_t bytes = 0;
    std::string out;

    Status write(std::string_view bytes_out) {
        if (Status s = platform::write_all(fd, bytes_out); !s) return s;
        bytes += bytes_out.size();
        return {};
    }

    // On release: give the cursor back if this handle hid it.
    void release() {
        if (!cursor_hidden) return;
        if (Status s = write(SHOW_CURSOR); !s) {
            std::fprintf(stderr, "Failed to show the cursor: %s\n", s.error().message.c_str());
            return;
        }
        cursor_hidden = false;
    }
};

Result<Terminal> Terminal::open(int output_fd) {
    if (Status s = platform::check_descriptor(output_fd); !s) return s.error();
    Terminal t;
    t.impl_ = std::make_unique<Impl>();
    t.impl_->fd = output_fd;
    // Not a terminal (a file, a pipe): start empty; sizes come with the frames.
    Rect area;
    if (auto size = platform::size_of(output_fd)) area = Rect{0, 0, size->columns, size->rows};
    t.impl_->current.resize(area);
    t.impl_->previous.resize(area);
    return t;
}

Terminal::Terminal(Terminal&& other) noexcept = default;

Terminal& Terminal::operator=(Terminal&& other) noexcept {
    if (this != &other) {
        if (impl_) impl_->release();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

Terminal::~Terminal() {
    if (impl_) impl_->release();
}

Result<Buffer*> Terminal::begin_frame() {
    auto size = platform::size_of(impl_->fd);
    if (!size) return size.error();
    return begin_frame_with_size(*size);
}

Buffer* Terminal::begin_frame_with_size(Size size) {
    const Rect area{0, 0, size.columns, size.rows};
    if (area != impl_->previous.area()) {
        impl_->current.resize(area);
        impl_->previous.resize(area);  // blank, as the screen will be after the clear
        impl_->clear_next = true;
    } else {
        impl_->current.reset();
    }
    return &impl_->current;
}

Status Terminal::end_frame() {
    Impl& t = *impl_;
    t.out.clear();
    if (t.clear_next) t.out += RESET_AND_CLEAR;
    // At 24-bit every colour is written as composed: no pass over the cells.
    if (t.colors.depth() == ColorDepth::None)
        t.current.drop_colors();
    else if (t.colors.depth() != ColorDepth::TrueColor)
        t.current.map_colors(t.colors);
    append_runs(t.out, diff_frames(t.previous, t.current));
    if (!t.out.empty() || !t.cursor_hidden) {
        std::string frame;
        frame.reserve(t.out.size() + SYNC_BEGIN.size() + HIDE_CURSOR.size() + SYNC_END.size());
        frame += SYNC_BEGIN;
        if (!t.cursor_hidden) frame += HIDE_CURSOR;
        frame += t.out;
        frame += SYNC_END;
        if (Status s = t.write(frame); !s) return s;
        t.cursor_hidden = true;
        t.clear_next = false;
    }
    std::swap(t.previous, t.current);
    return {};
}

Status Terminal::show_cursor() {
    if (Status s = impl_->write(SHOW_CURSOR); !s) return s;
    impl_->cursor_hidden = false;
    return {};
}

Status Terminal::write_bytes(std::string_view bytes) { return impl_->write(bytes); }

std::uint64_t Terminal::bytes_written() const { return impl_->bytes; }

void Terminal::set_color_depth(ColorDepth depth) { impl_->colors = ColorMap(depth); }

ColorDepth Terminal::color_depth() const { return impl_->colors.depth(); }

bool Terminal::colors() const { return color_depth() != ColorDepth::None; }

}  // namespace term
