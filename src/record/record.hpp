// record: recordings of the feed. `Recorder` writes every feed text as it
// arrives, with its arrival time, to a file (plain, gzip or zstd) on a thread
// of its own, so that the feed never waits for the disk; `RecordingFile`
// reads one back, line by line, for the demo simulator's replay. Depends on
// base alone: neither the market nor the feed knows it exists; the feed
// offers every text to a tap that the program points here.
//
// The format is JSON Lines. The first line is the header:
//
//   {"quotewall_recording":1,"program":"quotewall 0.9.175 (…)","transport":"ws","host":"feed.example",
//    "start":"2025-03-14T13:30:00.125Z"}
//
// then one line per text, its arrival in milliseconds since the start and the
// text as a JSON string:
//
//   {"ms":1042,"text":"{\"type\":\"update\",\"symbols\":[…]}"}
//
// The API key never appears: the header names the host alone, without the
// URL's user-info, port, path or query.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "result.hpp"

namespace qw::record {

// The version of the format this code writes and reads.
inline constexpr int FORMAT_VERSION = 1;

// The longest text a transport hands over (the WebSocket message limit; QUIC's
// is lower). A recorded line is at most six times that, every byte escaped.
inline constexpr std::size_t TEXT_MAX = 64u * 1024 * 1024;
inline constexpr std::size_t RECORDED_LINE_MAX = 6 * TEXT_MAX + 64;

// How often the writer hands what it has to the file: a reader, or a process
// that outlives a kill, sees the feed up to at most this long ago.
inline constexpr std::chrono::milliseconds FLUSH_INTERVAL{250};

// Texts waiting for the writer beyond this many bytes mean the disk cannot keep
// up: the recording stops rather than let memory grow or the feed wait.
inline constexpr std::size_t BACKLOG_MAX = 256u * 1024 * 1024;

enum class Compression { None, Gzip, Zstd };

// By the file name: ".gz" gzip, ".zst" zstd, anything else plain text.
Compression compression_for(std::string_view path);

// ---------------------------------------------------------------------------
// Lines

struct Header {
    std::string program;    // "quotewall 0.9.175 (…)"
    std::string transport;  // "ws" or "quic"
    std::string host;       // the feed's host, nothing else of its URL
    std::string start;      // UTC, ISO 8601 to the millisecond: "2025-03-14T13:30:00.125Z"

    bool operator==(const Header&) const = default;
};

// One text of the feed and when it arrived.
struct RecordedText {
    std::uint64_t ms = 0;
    std::string text;

    bool operator==(const RecordedText&) const = default;
};

// `when` as the header's "start" text.
std::string utc_timestamp(std::chrono::system_clock::time_point when);

// The lines as written, each with its line feed.
std::string header_line(const Header& header);
void append_text_line(std::string& out, std::uint64_t ms, std::string_view text);

// The lines as read, without their line feed. The error says what is wrong in
// a few words; the caller adds where.
Result<Header> parse_header_line(std::string_view line);
Result<RecordedText> parse_text_line(std::string_view line);

// ---------------------------------------------------------------------------
// Writing

struct RecordingStatus {
    enum class State { Recording, Stopped, Finished };
    State state = State::Recording;
    std::string reason;       // Stopped: why, in a few words ("No space left on device")
    std::uint64_t texts = 0;  // texts taken so far

    bool operator==(const RecordingStatus&) const = default;
};

// What only tests change.
struct RecorderOptions {
    std::chrono::milliseconds flush_interval = FLUSH_INTERVAL;
    std::size_t backlog_max = BACKLOG_MAX;
};

class Recorder {
public:
    // Opens `path` for writing, compressed as its name says, and starts the
    // writer, which writes `header` (its "start" filled in now) first. A path
    // that cannot be opened, or a regular file that already holds data (a
    // recording is never overwritten or mixed with another), is an error that
    // names the path. A device or a pipe is written as it is.
    static Result<std::unique_ptr<Recorder>> open(const std::string& path, Header header, RecorderOptions options = {});

    // Finishes with the default grace (see `finish`).
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Takes one text as it arrives. Any thread, one at a time; costs a copy of
    // the text into memory and never waits for the disk. Does nothing once the
    // recording has stopped or finished.
    void record(std::string_view text);

    // Where the recording stands; any thread.
    RecordingStatus status() const;

    // Takes no more texts, writes what is waiting, ends the compressed stream
    // and closes the file, waiting at most `grace` for the disk. A writer still
    // busy then is left to finish alone and the recording counts as stopped.
    RecordingStatus finish(std::chrono::milliseconds grace = std::chrono::seconds(2));

    const std::string& path() const;

    struct Shared;

private:
    explicit Recorder(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
    std::thread writer_;
};

// ---------------------------------------------------------------------------
// Reading

// What only tests change: a lower limit lets a fuzzer reach it, and small
// chunks the edges between them.
struct ReaderOptions {
    std::size_t line_max = RECORDED_LINE_MAX;
    std::size_t chunk = 256 * 1024;  // bytes read, or decompressed, at a time; at least 1
};

// Lines of a file, plain or compressed; the compression is told by the data
// (gzip and zstd by their magic numbers), not by the name. Several gzip
// members or zstd frames one after another read as one text.
class LineReader {
public:
    static Result<LineReader> open(const std::string& path, ReaderOptions options = {});
    ~LineReader();
    LineReader(LineReader&&) noexcept;
    LineReader& operator=(LineReader&&) noexcept;

    // The next whole line without its line feed, valid until the next call;
    // nothing at the end. A line longer than the limit is an error
    // (too_long). A last line without its line feed, or a compressed stream
    // that stops short of its end (a writer that was killed), ends the text
    // there: `cut_short` then tells.
    Result<std::optional<std::string_view>> next_line();

    // The number of the line last given, from 1.
    std::uint64_t line_number() const;
    bool cut_short() const;
    Compression compression() const;

    struct State;

private:
    explicit LineReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// A recording read back: the header, then its texts in order. Every error
// names the file and the line ("morning.jsonl.zst: line 17: …").
class RecordingFile {
public:
    static Result<RecordingFile> open(const std::string& path, ReaderOptions options = {});

    const Header& header() const { return header_; }

    // The next text; nothing at the end. Arrival times never go back.
    Result<std::optional<RecordedText>> next();

    std::uint64_t line_number() const { return lines_.line_number(); }
    bool cut_short() const { return lines_.cut_short(); }

private:
    RecordingFile(std::string path, LineReader lines, Header header);
    Error at_line(std::string_view what) const;

    std::string path_;
    LineReader lines_;
    Header header_;
    std::uint64_t last_ms_ = 0;
};

}  // namespace qw::record
