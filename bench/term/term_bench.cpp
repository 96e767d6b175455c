// Composing a full 200x60 frame of styled cells and writing what changed:
// unchanged, 5% of the cells changed, every cell changed (also at 256 and
// 16 colours). Output goes to
// /dev/null; the counters give the bytes one frame writes.
#include "term.hpp"

#include <benchmark/benchmark.h>

#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr term::Size SIZE{200, 60};
constexpr std::uint16_t SPAN = 10;

const term::Color PALETTE[] = {term::colors::Red,           term::colors::Green, term::colors::Yellow,
                               term::colors::Cyan,          term::colors::White, term::colors::DarkGray,
                               term::Color::rgb(20, 20, 28)};

// Every cell styled: rows of 10-cell spans with varying colours and attributes.
// `variant` selects the text; `changed` says which cells take the variant.
void compose(term::Buffer& buf, int variant, int changed_every) {
    for (std::uint16_t y = 0; y < SIZE.rows; ++y) {
        for (std::uint16_t x = 0; x < SIZE.columns; x = static_cast<std::uint16_t>(x + SPAN)) {
            const unsigned k = x / SPAN + y;
            term::Style style;
            style.foreground(PALETTE[k % 6]).background(k % 2 ? PALETTE[6] : term::colors::Default);
            if (k % 3 == 0) style.bold();
            if (k % 5 == 0) style.underline();
            buf.set_string(x, y, "  12.34 AB", style);
        }
        if (changed_every == 0 || variant == 0) continue;
        for (std::uint16_t x = static_cast<std::uint16_t>(y % changed_every); x < SIZE.columns;
             x = static_cast<std::uint16_t>(x + changed_every))
            buf.set_string(x, y, variant == 1 ? "#" : "%", term::Style{});
    }
}

// A terminal writing to /dev/null, released before its descriptor is closed.
struct NullTerminal {
    int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::optional<term::Terminal> terminal;
    explicit NullTerminal(benchmark::State& state) {
        auto t = term::Terminal::open(fd);
        if (t)
            terminal.emplace(std::move(*t));
        else
            state.SkipWithError(t.error().message.c_str());
    }
    ~NullTerminal() {
        terminal.reset();
        ::close(fd);
    }
};

void run(benchmark::State& state, int changed_every) {
    NullTerminal sink(state);
    if (!sink.terminal) return;
    auto& terminal = sink.terminal;
    compose(*terminal->begin_frame_with_size(SIZE), 0, 0);
    (void)terminal->end_frame();
    const std::uint64_t start = terminal->bytes_written();
    int variant = 0;
    for (auto _ : state) {
        if (changed_every) variant = variant == 1 ? 2 : 1;
        term::Buffer* buf = terminal->begin_frame_with_size(SIZE);
        compose(*buf, variant, changed_every);
        if (term::Status s = terminal->end_frame(); !s) {
            state.SkipWithError(s.error().message.c_str());
            break;
        }
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["bytes_per_frame"] = static_cast<double>(terminal->bytes_written() - start) / frames;
    state.counters["cells"] = double(SIZE.columns) * SIZE.rows;
}

void BM_ComposeAndDiff_Unchanged(benchmark::State& state) { run(state, 0); }
void BM_ComposeAndDiff_FivePercentChanged(benchmark::State& state) { run(state, 20); }
// Every cell of the frame differs from the one before, written at `depth`.
void full_redraw(benchmark::State& state, term::ColorDepth depth) {
    NullTerminal sink(state);
    if (!sink.terminal) return;
    auto& terminal = sink.terminal;
    terminal->set_color_depth(depth);
    (void)terminal->begin_frame_with_size(SIZE);
    (void)terminal->end_frame();
    const std::uint64_t start = terminal->bytes_written();
    bool odd = false;
    for (auto _ : state) {
        odd = !odd;
        term::Buffer* buf = terminal->begin_frame_with_size(SIZE);
        compose(*buf, 0, 0);
        if (odd) buf->set_style(buf->area(), term::Style{}.underline());  // every cell's style differs
        if (term::Status s = terminal->end_frame(); !s) {
            state.SkipWithError(s.error().message.c_str());
            break;
        }
    }
    state.counters["bytes_per_frame"] =
        static_cast<double>(terminal->bytes_written() - start) / static_cast<double>(state.iterations());
    state.counters["cells"] = double(SIZE.columns) * SIZE.rows;
}

void BM_ComposeAndDiff_FullRedraw(benchmark::State& state) { full_redraw(state, term::ColorDepth::TrueColor); }
// The same frames on a terminal of 256 colours: every 24-bit colour brought
// to its nearest index before the comparison.
void BM_ComposeAndDiff_FullRedraw256(benchmark::State& state) { full_redraw(state, term::ColorDepth::Indexed256); }
void BM_ComposeAndDiff_FullRedraw16(benchmark::State& state) { full_redraw(state, term::ColorDepth::Palette16); }

}  // namespace

BENCHMARK(BM_ComposeAndDiff_Unchanged);
BENCHMARK(BM_ComposeAndDiff_FivePercentChanged);
BENCHMARK(BM_ComposeAndDiff_FullRedraw);
BENCHMARK(BM_ComposeAndDiff_FullRedraw256);
BENCHMARK(BM_ComposeAndDiff_FullRedraw16);
