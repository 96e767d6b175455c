// Reading a recording back: lines out of a plain, gzip or zstd file, and the
// recording's header and texts out of those lines.
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>

#include "os.hpp"
#include "record.hpp"

namespace qw::record {

namespace {

constexpr unsigned char GZIP_MAGIC[] = {0x1f, 0x8b};
constexpr unsigned char ZSTD_MAGIC[] = {0x28, 0xb5, 0x2f, 0xfd};
constexpr int GZIP_WINDOW = 15 + 16;  // any window, gzip wrapper only

template <std::size_t N>
bool starts_with(std::string_view data, const unsigned char (&magic)[N]) {
    return data.size() >= N && std::memcmp(data.data(), magic, N) == 0;
}

}  // namespace

struct LineReader::State {
    ReaderOptions options;
    int fd = -1;
    Compression compression = Compression::None;
    z_stream gzip{};
    bool gzip_ready = false;
    ZSTD_DCtx* zstd = nullptr;

    std::string raw;  // bytes read from the file, not yet decompressed
    std::size_t raw_pos = 0;
    bool raw_end = false;
    bool mid_stream = false;      // a gzip member or zstd frame is open
    bool output_pending = false;  // the decompressor filled its output: it may hold more

    std::string text;            // decompressed text; lines are taken from its front
    std::size_t line_start = 0;  // where the next line starts in `text`
    std::size_t scanned = 0;     // `text` holds no line feed between line_start and here
    bool text_end = false;

    std::uint64_t line_number = 0;
    bool cut_short = false;

    ~State() {
        if (gzip_ready) inflateEnd(&gzip);
        ZSTD_freeDCtx(zstd);
        if (fd >= 0) ::close(fd);
    }

    // Reads more of the file into `raw`; false at its end.
    Result<bool> read_raw() {
        raw.erase(0, raw_pos);
        raw_pos = 0;
        const std::size_t old = raw.size();
        raw.resize(old + options.chunk);
        ssize_t n = 0;
        do {
            n = ::read(fd, raw.data() + old, options.chunk);
        } while (n < 0 && errno == EINTR);
        raw.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0) return Error{std::strerror(errno)};
        if (n == 0) raw_end = true;
        return n > 0;
    }

    // Appends more text; false when there is no more.
    Result<bool> fill() {
        for (;;) {
            if (raw_pos == raw.size() && !output_pending) {
                if (raw_end) break;
                auto more = read_raw();
                if (!more) return more.error();
                if (!*more) break;
            }
            std::string_view input(raw.data() + raw_pos, raw.size() - raw_pos);
            if (compression == Compression::None) {
                text.append(input);
                raw_pos = raw.size();
                return true;
            }
            const std::size_t old = text.size();
            text.resize(old + options.chunk);
            auto produced = compression == Compression::Gzip ? inflate_some(input, old) : unzstd_some(input, old);
            text.resize(old + (produced ? *produced : 0));
            if (!produced) return produced.error();
            if (*produced > 0) return true;
        }
        // The file ends inside a compressed stream: a writer that never closed it.
        if (mid_stream) cut_short = true;
        return false;
    }

    Result<std::size_t> inflate_some(std::string_view input, std::size_t at) {
        if (!mid_stream && input.empty()) {
            output_pending = false;
            return std::size_t{0};
        }
        mid_stream = true;
        gzip.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        gzip.avail_in = static_cast<uInt>(input.size());
        gzip.next_out = reinterpret_cast<Bytef*>(text.data() + at);
        gzip.avail_out = static_cast<uInt>(options.chunk);
        const int rc = inflate(&gzip, Z_NO_FLUSH);
        raw_pos += input.size() - gzip.avail_in;
        output_pending = gzip.avail_out == 0;
        if (rc == Z_STREAM_END) {
            // Another member may follow.
            mid_stream = false;
            inflateReset(&gzip);
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            return Error{std::string("the gzip data is broken (") + (gzip.msg ? gzip.msg : "zlib error") + ")",
                         ErrorKind::broken_data};
        }
        return options.chunk - gzip.avail_out;
    }

    Result<std::size_t> unzstd_some(std::string_view input, std::size_t at) {
        // Between frames, no input is no frame: asked anyway (a frame that
        // ended as the output filled up), zstd would wait for the next one,
        // and the file would seem cut short.
        if (!mid_stream && input.empty()) {
            output_pending = false;
            return std::size_t{0};
        }
        ZSTD_inBuffer in{input.data(), input.size(), 0};
        ZSTD_outBuffer out{text.data() + at, options.chunk, 0};
        const std::size_t rc = ZSTD_decompressStream(zstd, &out, &in);
        raw_pos += in.pos;
        if (ZSTD_isError(rc)) {
            return Error{std::string("the zstd data is broken (") + ZSTD_getErrorName(rc) + ")",
                         ErrorKind::broken_data};
        }
        output_pending = out.pos == out.size;
        // 0: a frame ended and all of it is out.
        mid_stream = rc != 0;
        return out.pos;
    }
};

LineReader::LineReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
LineReader::~LineReader() = default;
LineReader::LineReader(LineReader&&) noexcept = default;
LineReader& LineReader::operator=(LineReader&&) noexcept = default;

Result<LineReader> LineReader::open(const std::string& path, ReaderOptions options) {
    auto state = std::make_unique<State>();
    state->options = options;
    state->fd = os::open_for_reading(path);
    if (state->fd < 0) return Error{"cannot read " + path + ": " + std::strerror(errno)};
    // Enough of the start to tell the compression.
    while (state->raw.size() < sizeof ZSTD_MAGIC && !state->raw_end) {
        if (auto more = state->read_raw(); !more) return with_context("cannot read " + path + ": ", more.error());
    }
    if (starts_with(state->raw, GZIP_MAGIC)) {
        state->compression = Compression::Gzip;
        if (inflateInit2(&state->gzip, GZIP_WINDOW) != Z_OK) return Error{"zlib cannot start"};
        state->gzip_ready = true;
    } else if (starts_with(state->raw, ZSTD_MAGIC)) {
        state->compression = Compression::Zstd;
        state->zstd = ZSTD_createDCtx();
        if (state->zstd == nullptr) return Error{"zstd cannot start"};
    }
    return LineReader(std::move(state));
}

Result<std::optional<std::string_view>> LineReader::next_line() {
    State& s = *state_;
    const auto too_long = [&s] {
        return Error{"line " + std::to_string(s.line_number + 1) + " is longer than any recorded text",
                     ErrorKind::too_long};
    };
    for (;;) {
        const std::size_t feed = s.text.find('\n', s.scanned);
        // A fill adds up to a chunk at once: a line found whole may still be
        // over the limit.
        if (feed != std::string::npos && feed - s.line_start > s.options.line_max) return too_long();
        if (feed != std::string::npos) {
            const std::string_view line(s.text.data() + s.line_start, feed - s.line_start);
            s.line_start = s.scanned = feed + 1;
            ++s.line_number;
            return std::optional<std::string_view>(line);
        }
        s.scanned = s.text.size();
        if (s.scanned - s.line_start > s.options.line_max) return too_long();
        if (s.text_end) return std::optional<std::string_view>();
        // What was given is no longer needed.
        s.text.erase(0, s.line_start);
        s.scanned -= s.line_start;
        s.line_start = 0;
        auto more = s.fill();
        if (!more) return with_context("line " + std::to_string(s.line_number + 1) + ": ", more.error());
        if (!*more) {
            s.text_end = true;
            // A line the writer never finished.
            if (s.line_start < s.text.size()) s.cut_short = true;
        }
    }
}

std::uint64_t LineReader::line_number() const { return state_->line_number; }
bool LineReader::cut_short() const { return state_->cut_short; }
Compression LineReader::compression() const { return state_->compression; }

// ---------------------------------------------------------------------------

RecordingFile::RecordingFile(std::string path, LineReader lines, Header header)
    : path_(std::move(path)), lines_(std::move(lines)), header_(std::move(header)) {}

Error RecordingFile::at_line(std::string_view what) const {
    return Error{path_ + ": line " + std::to_string(lines_.line_number()) + ": " + std::string(what)};
}

Result<RecordingFile> RecordingFile::open(const std::string& path, ReaderOptions options) {
    auto lines = LineReader::open(path, options);
    if (!lines) return lines.error();
    auto first = lines->next_line();
    if (!first) return with_context(path + ": ", first.error());
    if (!*first)
        return Error{path + ": line 1: " + (lines->cut_short() ? "an unfinished first line" : "empty file") +
                     ", not a quotewall recording"};
    auto header = parse_header_line(**first);
    if (!header) return with_context(path + ": line 1: ", header.error());
    return RecordingFile(path, std::move(*lines), std::move(*header));
}

Result<std::optional<RecordedText>> RecordingFile::next() {
    auto line = lines_.next_line();
    if (!line) return with_context(path_ + ": ", line.error());
    if (!*line) return std::optional<RecordedText>();
    auto text = parse_text_line(**line);
    if (!text) return at_line(text.error().message);
    if (text->ms < last_ms_)
        return at_line("its time goes back (" + std::to_string(text->ms) + " ms after " + std::to_string(last_ms_) +
                       " ms)");
    last_ms_ = text->ms;
    return std::optional<RecordedText>(std::move(*text));
}

}  // namespace qw::record
