// The recording reader over any file: `quotewall-sim --replay FILE` reads
// whatever a user was sent.
//
// Input: a first byte, then the rest. The first byte's low bit says what the
// rest is: 0, the file as it is (plain, gzip or zstd, whatever its bytes
// say); 1, a text, less its first two bytes, which is written as two gzip
// members or, when bit 5 is set, two zstd frames (split where the second byte
// says), and that file again cut short where the third byte says. Bits 1–2
// pick the line limit: 64, 512 or 4096 bytes, or the real one; bits 3–4 how
// much the reader takes in at a time: 7, 64, 509 or 4096 bytes.
//
// Checked:
// - a plain file (one without a compressor's magic number) reads as its
//   bytes split at line feeds: every whole line given, in order, up to the
//   first longer than the limit, which is an error (too_long) naming its
//   line; an unfinished last line left out and told by cut_short;
// - the text compressed reads as it would plain; cut short, as a first part
//   of those lines, without an error;
// - read as a recording, every error names the file and a line ("FILE: line
//   N"), arrival times never go back, and what was read, written again by the
//   recorder's own line writers, reads back the same.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record.hpp"

namespace {

using qw::record::LineReader;
using qw::record::ReaderOptions;
using qw::record::RecordingFile;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "record fuzz: %s\n", what);
    std::abort();
}

void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

// The reader opens a path: the input goes to a file in memory, opened again
// by its name under /proc, rewritten for every read.
struct MemoryFile {
    int fd = -1;
    std::string path;

    MemoryFile() {
        fd = memfd_create("record_fuzz", MFD_CLOEXEC);
        if (fd < 0) fail("memfd_create failed");
        path = "/proc/self/fd/" + std::to_string(fd);
    }

    void write(std::string_view bytes) const {
        if (ftruncate(fd, 0) != 0) fail("ftruncate failed");
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            if (n <= 0) fail("pwrite failed");
            done += static_cast<std::size_t>(n);
        }
    }
};

const MemoryFile& memory_file() {
    static const MemoryFile file;
    return file;
}

// Lines as a reader gives them, and how the reading ended.
struct Lines {
    std::vector<std::string> lines;
    std::optional<std::uint64_t> too_long_at;  // the line number of a too_long error
    bool other_error = false;
    bool cut_short = false;

    bool operator==(const Lines&) const = default;
};

bool has_magic(std::string_view bytes) {
    return bytes.starts_with("\x1f\x8b") || bytes.starts_with("\x28\xb5\x2f\xfd");
}

// What a plain file of `text` must read as.
Lines expected_lines(std::string_view text, std::size_t line_max) {
    Lines expected;
    while (!text.empty()) {
        const std::size_t feed = text.find('\n');
        const std::string_view line = text.substr(0, feed);
        if (line.size() > line_max) {
            expected.too_long_at = expected.lines.size() + 1;
            return expected;
        }
        if (feed == std::string_view::npos) {
            expected.cut_short = true;
            return expected;
        }
        expected.lines.emplace_back(line);
        text.remove_prefix(feed + 1);
    }
    return expected;
}

Lines read_lines(const ReaderOptions& options) {
    Lines read;
    auto reader = LineReader::open(memory_file().path, options);
    check(static_cast<bool>(reader), "a file in memory that does not open");
    for (;;) {
        auto line = reader->next_line();
        if (!line) {
            const std::string& message = line.error().message;
            if (line.error().kind == qw::ErrorKind::too_long) {
                read.too_long_at = reader->line_number() + 1;
                const std::string named = "line " + std::to_string(*read.too_long_at) + " ";
                check(message.starts_with(named), "a line too long without its number");
            } else {
                check(line.error().kind == qw::ErrorKind::broken_data, "an error of an unexpected kind");
                read.other_error = true;
            }
            break;
        }
        if (!*line) break;
        check((*line)->size() <= options.line_max, "a line longer than the limit given");
        check((*line)->find('\n') == std::string_view::npos, "a line feed inside a line");
        read.lines.emplace_back(**line);
        check(reader->line_number() == read.lines.size(), "line numbers that do not count the lines");
    }
    read.cut_short = reader->cut_short();
    return read;
}

// The compressors are made once: making one costs more than a run.
std::string gzip(std::string_view text) {
    static z_stream z = [] {
        z_stream made{};
        if (deflateInit2(&made, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) fail("deflateInit2 failed");
        return made;
    }();
    deflateReset(&z);
    std::string out(deflateBound(&z, text.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) fail("deflate failed");
    out.resize(z.total_out);
    return out;
}

std::string zstd(std::string_view text) {
    static ZSTD_CCtx* const context = ZSTD_createCCtx();
    std::string out(ZSTD_compressBound(text.size()), '\0');
    const std::size_t n = ZSTD_compressCCtx(context, out.data(), out.size(), text.data(), text.size(), 1);
    if (ZSTD_isError(n)) fail("ZSTD_compress failed");
    out.resize(n);
    return out;
}

// Read as a recording: errors name the file and a line, times never go back,
// and what was read reads back the same once written again.
void check_recording(const ReaderOptions& options) {
    const std::string& path = memory_file().path;
    const auto well_placed = [&path](const std::string& message) {
        const std::string prefix = path + ": line ";
        if (!message.starts_with(prefix)) return false;
        std::size_t i = prefix.size();
        const std::size_t digits_start = i;
        while (i < message.size() && message[i] >= '0' && message[i] <= '9') ++i;
        if (i == digits_start || message[digits_start] == '0') return false;
        return message.substr(i, 2) == ": " || message.substr(i, 1) == " ";
    };
    auto recording = RecordingFile::open(path, options);
    if (!recording) {
        check(well_placed(recording.error().message), "an error without the file and its line");
        return;
    }
    std::vector<qw::record::RecordedText> texts;
    for (;;) {
        auto next = recording->next();
        if (!next) {
            check(well_placed(next.error().message), "an error without the file and its line");
            break;
        }
        if (!*next) break;
        check(texts.empty() || (*next)->ms >= texts.back().ms, "an arrival time that goes back");
        texts.push_back(std::move(**next));
    }

    // Written again as the recorder writes, under the real limit: the texts
    // read may be longer once escaped again.
    std::string again = qw::record::header_line(recording->header());
    for (const auto& text : texts) qw::record::append_text_line(again, text.ms, text.text);
    memory_file().write(again);
    auto reread = RecordingFile::open(path);
    check(static_cast<bool>(reread), "a header written again that does not read back");
    check(reread->header() == recording->header(), "a header written again that reads back as another");
    for (const auto& text : texts) {
        auto next = reread->next();
        check(next && *next, "a text written again that does not read back");
        check(**next == text, "a text written again that reads back as another");
    }
    auto end = reread->next();
    check(end && !*end && !reread->cut_short(), "more than was written again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    static constexpr std::size_t LIMITS[] = {64, 512, 4096, qw::record::RECORDED_LINE_MAX};
    static constexpr std::size_t CHUNKS[] = {7, 64, 509, 4096};
    const ReaderOptions options{.line_max = LIMITS[(data[0] >> 1) & 3], .chunk = CHUNKS[(data[0] >> 3) & 3]};
    const bool as_text = data[0] & 1;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

    if (!as_text) {
        memory_file().write(rest);
        const Lines read = read_lines(options);
        if (!has_magic(rest)) check(read == expected_lines(rest, options.line_max), "a plain file misread");
        check_recording(options);
        return 0;
    }

    const std::size_t split_at = data[1], cut_at = data[2];
    const std::string_view text = rest.substr(2);
    if (has_magic(text)) return 0;  // it would not read as plain text
    const Lines expected = expected_lines(text, options.line_max);

    // One of the two compressions a run: a run costs half as much.
    const std::size_t split = std::min(split_at * text.size() / 255, text.size());
    const std::string bytes = data[0] & 0x20 ? zstd(text.substr(0, split)) + zstd(text.substr(split))
                                             : gzip(text.substr(0, split)) + gzip(text.substr(split));
    memory_file().write(bytes);
    check(read_lines(options) == expected, "a compressed file read otherwise than its text");

    // Cut short, as a writer that was killed leaves it.
    const std::size_t cut = cut_at * bytes.size() / 256;
    memory_file().write(std::string_view(bytes).substr(0, cut));
    const Lines part = read_lines(options);
    check(!part.other_error, "a compressed file cut short is broken");
    check(part.lines.size() <= expected.lines.size() &&
              std::equal(part.lines.begin(), part.lines.end(), expected.lines.begin()),
          "a compressed file cut short gives other lines");
    check(!part.too_long_at || part.too_long_at == expected.too_long_at,
          "a compressed file cut short has a line too long its text has not");
    return 0;
}
