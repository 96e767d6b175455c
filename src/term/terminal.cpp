// The double-buffered frame: compares the new frame with the last one written
// and sends only the cells that changed.
#include "platform.hpp"
#include "term.hpp"

#include <charconv>
#include <cstdio>
#include <utility>

namespace term {

namespace {

constexpr std::string_view SYNC_BEGIN = "\x1b[?2026h";
constexpr std::string_view SYNC_END = "\x1b[?2026l";
constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";
constexpr std::string_view RESET_AND_CLEAR = "\x1b[0m\x1b[2J";
constexpr std::string_view RESET = "\x1b[0m";

void append_number(std::string& out, unsigned n) {
    char digits[12];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    (void)ec;
    out.append(digits, end);
}

// SGR parameters of a colour: base is 30 (foreground) or 40 (background).
void append_color(std::string& out, const Color& c, unsigned base) {
    switch (c.kind) {
    case Color::Kind::Default: append_number(out, base + 9); return;
    case Color::Kind::Palette:
        if (c.index < 8)
            append_number(out, base + c.index);
        else if (c.index < 16)
            append_number(out, base + 60 + (c.index - 8u));
        else {
            append_number(out, base + 8);
            out += ";5;";
            append_number(out, c.index);
        }
        return;
    case Color::Kind::Rgb:
        append_number(out, base + 8);
        out += ";2;";
        append_number(out, c.r);
        out += ';';
        append_number(out, c.g);
        out += ';';
        append_number(out, c.b);
        return;
    }
}

// The terminal's current rendition, as far as this frame's output has set it.
struct Pen {
    bool known = false;
    Color fg, bg;
    std::uint8_t modifiers = 0;
};

void append_style_change(std::string& out, Pen& pen, const Cell& cell) {
    if (pen.known && pen.fg == cell.fg && pen.bg == cell.bg && pen.modifiers == cell.modifiers) return;
    std::string params;
    auto next = [&params] {
        if (!params.empty()) params += ';';
    };
    if (!pen.known) {
        params = "0";
        pen = Pen{true, Color{}, Color{}, 0};
    }
    const std::uint8_t removed = pen.modifiers & ~cell.modifiers;
    const std::uint8_t added = cell.modifiers & ~pen.modifiers;
    if (removed & Bold) next(), params += "22";
    if (removed & Underline) next(), params += "24";
    if (added & Bold) next(), params += '1';
    if (added & Underline) next(), params += '4';
    if (pen.fg != cell.fg) next(), append_color(params, cell.fg, 30);
    if (pen.bg != cell.bg) next(), append_color(params, cell.bg, 40);
    out += "\x1b[";
    out += params;
    out += 'm';
    pen = Pen{true, cell.fg, cell.bg, cell.modifiers};
}

void append_move(std::string& out, unsigned x, unsigned y) {
    out += "\x1b[";
    append_number(out, y + 1);
    out += ';';
    append_number(out, x + 1);
    out += 'H';
}

// The escape sequences and text that turn `before` into `after` on screen.
void append_diff(std::string& out, const Buffer& before, const Buffer& after) {
    const Rect area = after.area();
    const auto& now = after.cells();
    const auto& then = before.cells();
    Pen pen;
    unsigned cursor_x = ~0u, cursor_y = ~0u;
    for (unsigned y = 0; y < area.height; ++y) {
        const std::size_t row = std::size_t{y} * area.width;
        for (unsigned x = 0; x < area.width; ++x) {
            const Cell& cell = now[row + x];
            // A continuation is drawn by the wide character before it.
            if (cell == then[row + x] || cell.is_continuation()) continue;
            if (x != cursor_x || y != cursor_y) append_move(out, area.x + x, area.y + y);
            append_style_change(out, pen, cell);
            out += cell.text;
            const bool wide = x + 1 < area.width && now[row + x + 1].is_continuation();
            cursor_x = x + (wide ? 2 : 1);
            cursor_y = y;
        }
    }
    if (pen.known && (pen.fg != Color{} || pen.bg != Color{} || pen.modifiers)) out += RESET;
}

}  // namespace

struct Terminal::Impl {
    int fd = 1;
    Buffer current;   // the frame being built
    Buffer previous;  // the frame last written
    bool cursor_hidden = false;
    bool clear_next = false;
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
    append_diff(t.out, t.previous, t.current);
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

std::uint64_t Terminal::bytes_written() const { return impl_->bytes; }

}  // namespace term
