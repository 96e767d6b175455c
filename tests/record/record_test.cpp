// Recordings written by the recorder and read back: the format, the header's
// discretion about the URL, every compression, the flush cadence, a disk that
// fails or stalls, a writer killed mid-recording, and files that are not
// recordings. The Windows build runs all but the three that need POSIX: a
// child process killed mid-recording, /dev/full and a FIFO.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <zlib.h>
#include <zstd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "record.hpp"
#include "testkit/temp_dir.hpp"
#ifndef _WIN32
#include "testkit/process.hpp"
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qw::ErrorKind;
using qw::record::Compression;
using qw::record::Header;
using qw::record::RecordedText;
using qw::record::Recorder;
using qw::record::RecordingFile;
using qw::record::RecordingStatus;

// A folder of the test's own.
struct TempDir : qw::testkit::TempDir {
    TempDir() : qw::testkit::TempDir("qw-record") {}
};

// The start is left empty here, yet files written with this header hold a full timestamp:
// EveryTextReadsBackInOrder checks its length.
const Header HEADER{"quotewall test", "ws", "feed.example", ""};

// The recorder picks its compression from the file name, so tests choose one through this ending.
std::string extension(Compression compression) {
    switch (compression) {
    case Compression::None: return ".jsonl";
    case Compression::Gzip: return ".jsonl.gz";
    case Compression::Zstd: return ".jsonl.zst";
    }
    return "";
}

// Binary mode keeps the bytes as they are, with no line-end translation on Windows.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held, so tests can reuse one path for many cases. The temporary
// stream closes at the end of the statement, before a reader opens the file.
void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// `text` compressed as a whole, as gzip or zstd tools would write it.
std::string compress(const std::string& text, Compression compression) {
    if (compression == Compression::None) return text;
    if (compression == Compression::Zstd) {
        // Room for the worst case first, then cut down to the size ZSTD_compress returns.
        std::string out(ZSTD_compressBound(text.size()), '\0');
        out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
        return out;
    }
    z_stream z{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
    // own.
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The bound covers the worst case, so the single deflate call with Z_FINISH below can take in
    // all the input and end the stream.
    std::string out(deflateBound(&z, text.size()) + 64, '\0');
    // zlib declares its input pointer non-const by default but does not write through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // Drops the unused tail of the buffer; total_out is the number of bytes really produced.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// What one pass over a file gave. An empty error means it was read to its end; otherwise texts
// holds those read before the failure, and kind has a meaning. The header is missing if the file
// could not be opened as a recording.
struct ReadBack {
    std::optional<Header> header;
    std::vector<RecordedText> texts;
    std::string error;
    ErrorKind kind = ErrorKind::other;
    bool cut_short = false;
};

// Gathers failures of open() and of next() into the same two fields, so a test need not know
// whether a bad line is found at the header or later.
ReadBack read_recording(const std::string& path) {
    ReadBack back;
    auto file = RecordingFile::open(path);
    if (!file) {
        back.error = file.error().message;
        back.kind = file.error().kind;
        return back;
    }
    back.header = file->header();
    for (;;) {
        // Three outcomes: an error, a text, or an empty optional at the end of the file.
        auto text = file->next();
        if (!text) {
            back.error = text.error().message;
            back.kind = text.error().kind;
            break;
        }
        if (!*text) break;
        back.texts.push_back(std::move(**text));
    }
    // Asked after the loop, because how the file ends is known only once reading has got there.
    back.cut_short = file->cut_short();
    return back;
}

std::vector<std::string> texts_of(const ReadBack& back) {
    std::vector<std::string> texts;
    for (const auto& t : back.texts) texts.push_back(t.text);
    return texts;
}

// Uses EXPECT because ASSERT returns without a value and so cannot stand in a function that
// returns one. The message is built only on failure, when there is an error to read. Returns null
// if opening failed.
std::unique_ptr<Recorder> open_recorder(const std::string& path, qw::record::RecorderOptions options = {}) {
    auto recorder = Recorder::open(path, HEADER, options);
    EXPECT_TRUE(recorder) << recorder.error().message;
    return recorder ? std::move(*recorder) : nullptr;
}

// ---------------------------------------------------------------------------
// Lines

TEST(RecordFormat, HeaderLineReadsBack) {
    Header header{"quotewall 0.9.175 (0123abcd)", "quic", "feed.example", "2025-03-14T13:30:00.125Z"};
    const std::string line = qw::record::header_line(header);
    EXPECT_EQ(line,
              "{\"quotewall_recording\":1,\"program\":\"quotewall 0.9.175 (0123abcd)\",\"transport\":\"quic\","
              "\"host\":\"feed.example\",\"start\":\"2025-03-14T13:30:00.125Z\"}\n");
    // The parser takes a line without its line feed, so the last byte is cut off.
    auto back = qw::record::parse_header_line(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, header);
}

TEST(RecordFormat, UtcTimestampToTheMillisecond) {
    using namespace std::chrono;
    // Milliseconds are written with three digits even when they are zero, so timestamps have one
    // length, which EveryTextReadsBackInOrder relies on.
    EXPECT_EQ(qw::record::utc_timestamp(system_clock::time_point(milliseconds(1741959000125))),
              "2025-03-14T13:30:00.125Z");
    EXPECT_EQ(qw::record::utc_timestamp(system_clock::time_point(milliseconds(0))), "1970-01-01T00:00:00.000Z");
}

// The text is kept as a JSON string, not as JSON of its own, so broken JSON, control characters
// and the empty text survive.
TEST(RecordFormat, TextLinesHoldAnyTextOnOneLine) {
    const std::string texts[] = {
        R"({"type":"update","symbols":[{"sym":"AB\"C","name":"back\\slash"}]})",
        "line\nfeed, carriage\rreturn, tab\t, \x01\x1f and \x7f",
        "Ünïcødé 日本語 📈",
        "",
        "{not json at all",
    };
    for (const std::string& text : texts) {
        std::string line;
        qw::record::append_text_line(line, 1234, text);
        ASSERT_TRUE(line.ends_with('\n'));
        // The first line feed must be the closing one: a raw one inside a text would split it in
        // two when the file is read line by line.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << text;
        auto back = qw::record::parse_text_line(std::string_view(line).substr(0, line.size() - 1));
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, (RecordedText{1234, text}));
    }
}

// Each stray byte becomes its own U+FFFD: one for 0xFF, and two for the unfinished sequence E2 82.
// The bytes around them are kept. The literals are split so that the letters b and c are not read
// as part of the hex escapes.
TEST(RecordFormat, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    std::string line;
    qw::record::append_text_line(line, 0,
                                 "a\xff"
                                 "b\xe2\x82"
                                 "c");
    auto back = qw::record::parse_text_line(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->text,
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\xEF\xBF\xBD"
              "c");
}

// ---------------------------------------------------------------------------
// Writing

class EachCompression : public testing::TestWithParam<Compression> {};

// Google Test allows only letters, digits and underscores in these names, so the file endings
// would not do. ReadsTheSameWhateverTheChunk also uses it to label its failures.
std::string name_of(const testing::TestParamInfo<Compression>& info) {
    switch (info.param) {
    case Compression::None: return "plain";
    case Compression::Gzip: return "gzip";
    case Compression::Zstd: return "zstd";
    }
    return "";
}

// Runs each TEST_P of this suite three times, once per compression.
INSTANTIATE_TEST_SUITE_P(Record, EachCompression,
                         testing::Values(Compression::None, Compression::Gzip, Compression::Zstd), name_of);

// Mixes valid, broken and very large texts with many small ones, then compares the whole list, so
// a lost, doubled or reordered text shows up.
TEST_P(EachCompression, EveryTextReadsBackInOrder) {
    TempDir dir;
    const std::string path = dir.file("feed" + extension(GetParam()));
    std::vector<std::string> texts = {
        R"({"type":"snapshot","symbols":[]})", "{broken", R"({"type":"ping"})",
        std::string(3 * 1024 * 1024, 'x'),  // larger than one write, and than the compressors' chunks
    };
    for (int i = 0; i < 2000; ++i)
        texts.push_back(R"({"type":"update","symbols":[{"sym":"S)" + std::to_string(i) + "\"}]}");
    {
        auto recorder = open_recorder(path);
        for (const auto& text : texts) recorder->record(text);
        // Reading starts after finish(), when the file must be complete and its stream closed,
        // hence no cut at the end.
        const RecordingStatus status = recorder->finish();
        EXPECT_EQ(status.state, RecordingStatus::State::Finished) << status.reason;
        EXPECT_EQ(status.texts, texts.size());
    }
    auto lines = qw::record::LineReader::open(path);
    ASSERT_TRUE(lines);
    // Confirms that the file really has the compression its name asks for; otherwise a plain file
    // would pass the rest of the test too.
    EXPECT_EQ(lines->compression(), GetParam());

    const ReadBack back = read_recording(path);
    EXPECT_EQ(back.error, "");
    ASSERT_TRUE(back.header);
    EXPECT_EQ(back.header->transport, "ws");
    EXPECT_EQ(back.header->host, "feed.example");
    // The start comes from the clock, so its length is checked and not its value.
    EXPECT_EQ(back.header->start.size(), std::string("2025-03-14T13:30:00.125Z").size());
    EXPECT_EQ(texts_of(back), texts);
    EXPECT_FALSE(back.cut_short);
}

// Reads the file while the recorder still has it open. Two rounds show that flushing goes on after
// the first time and that a compressed file stays readable between flushes.
TEST_P(EachCompression, WhatWasRecordedIsInTheFileWithinASecond) {
    TempDir dir;
    const std::string path = dir.file("live" + extension(GetParam()));
    auto recorder = open_recorder(path);
    for (const char* text : {"first", "second"}) {
        recorder->record(text);
        const auto recorded = std::chrono::steady_clock::now();
        ReadBack back;
        // Opens and reads the file afresh every 20 ms and stops as soon as the text is there, so
        // the full second passes only on failure.
        while (std::chrono::steady_clock::now() - recorded < 1s) {
            back = read_recording(path);
            if (!back.texts.empty() && back.texts.back().text == text) break;
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_FALSE(back.texts.empty()) << text << ": " << back.error;
        EXPECT_EQ(back.texts.back().text, text);
        EXPECT_EQ(back.error, "");
        // Not finished yet: a compressed stream has no end so far, and says so.
        EXPECT_EQ(back.cut_short, GetParam() != Compression::None);
    }
    EXPECT_EQ(recorder->finish().state, RecordingStatus::State::Finished);
    // finish() writes the end of the compressed stream, so the same file no longer counts as cut
    // short.
    EXPECT_FALSE(read_recording(path).cut_short);
}

#ifndef _WIN32
// The writer is killed mid-recording: everything up to its last flush reads
// back, in order, and nothing else.
TEST_P(EachCompression, AKilledRecordingReadsBackUpToItsLastFlush) {
    TempDir dir;
    const std::string path = dir.file("killed" + extension(GetParam()));
    // The child prints 500 only after recording that many texts and sleeping for two flush
    // intervals, so the wait below returns once those texts should be in the file.
    qw::testkit::Child child({RECORD_CHILD_PATH, path, "500"});
    ASSERT_TRUE(child.wait_for_output("500\n", 10s)) << child.output;
    std::this_thread::sleep_for(100ms);  // into the one-a-millisecond texts
    // SIGKILL cannot be caught, so the child gets no chance to flush or to close its stream. The
    // negative result says it died of that signal.
    EXPECT_EQ(child.stop(SIGKILL), -SIGKILL);

    const ReadBack back = read_recording(path);
    EXPECT_EQ(back.error, "");
    ASSERT_GE(back.texts.size(), 500u);
    // Text i must carry number i, which rules out gaps, repeats and half-written texts. How many
    // there are past 500 depends on timing.
    for (std::size_t i = 0; i < back.texts.size(); ++i) ASSERT_EQ(back.texts[i].text, "text " + std::to_string(i));
    // A plain file may happen to end on a whole line, so nothing is expected of it here; a
    // compressed one lacks the end of its stream.
    if (GetParam() != Compression::None) {
        EXPECT_TRUE(back.cut_short);
    }
}
#endif

// Only the last ending counts: a.gz.txt is plain.
TEST(Recorder, ANameEndingInGzOrZstIsCompressed) {
    EXPECT_EQ(qw::record::compression_for("a.jsonl.gz"), Compression::Gzip);
    EXPECT_EQ(qw::record::compression_for("a.jsonl.zst"), Compression::Zstd);
    EXPECT_EQ(qw::record::compression_for("a.jsonl"), Compression::None);
    EXPECT_EQ(qw::record::compression_for("a.gz.txt"), Compression::None);
}

TEST(Recorder, TimesAreMillisecondsSinceTheStart) {
    TempDir dir;
    const std::string path = dir.file("times.jsonl");
    auto recorder = open_recorder(path);
    recorder->record("at once");
    std::this_thread::sleep_for(300ms);
    recorder->record("later");
    recorder->finish();
    const ReadBack back = read_recording(path);
    ASSERT_EQ(back.texts.size(), 2u);
    // Bounds the first time from above, because the clock starts with the recording and not at
    // some fixed date.
    EXPECT_LT(back.texts[0].ms, 100u);
    // sleep_for waits at least as long as asked but may take longer, so there is no upper bound.
    EXPECT_GE(back.texts[1].ms - back.texts[0].ms, 300u);
}

// A file with data is refused and left as it was, and the message names it. An empty file may be
// used, and a missing folder is an error, not something to create.
TEST(Recorder, NeverOverwritesAFileThatHoldsData) {
    TempDir dir;
    const std::string path = dir.file("morning.jsonl");
    write_file(path, "keep me\n");
    auto refused = Recorder::open(path, HEADER);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::holds_data);
    EXPECT_NE(refused.error().message.find(path), std::string::npos) << refused.error().message;
    EXPECT_EQ(read_file(path), "keep me\n");

    write_file(path, "");
    EXPECT_TRUE(Recorder::open(path, HEADER));

    auto missing = Recorder::open(dir.file("no/such/dir.jsonl"), HEADER);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos);
}

#ifndef _WIN32
// A full disk: the recording stops and says why; recording goes on costing nothing.
TEST(Recorder, AFullDiskStopsTheRecording) {
    // Opening /dev/full succeeds and each write to it fails for lack of space, so the failure
    // appears after open_recorder has returned.
    auto recorder = open_recorder("/dev/full");
    recorder->record("one");
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    // The write happens apart from record(), so the status is polled, for two seconds at most.
    while (recorder->status().state == RecordingStatus::State::Recording && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const RecordingStatus stopped = recorder->status();
    EXPECT_EQ(stopped.state, RecordingStatus::State::Stopped);
    EXPECT_EQ(stopped.reason, "No space left on device");
    recorder->record("two");
    // The whole status is compared, count of texts included: a text given after the stop changes
    // nothing, and finish() does not turn Stopped into Finished.
    EXPECT_EQ(recorder->status(), stopped);
    EXPECT_EQ(recorder->finish(), stopped);
}

// A disk that stalls (a pipe nobody reads): the feed's side never waits, and
// the recording stops once too much is waiting.
TEST(Recorder, AStalledDiskStopsTheRecordingInsteadOfTheFeed) {
    TempDir dir;
    const std::string path = dir.file("stalled");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Opened first and without blocking: opening a FIFO for writing waits for a reader, and
    // opening this end without O_NONBLOCK would wait for a writer. Nothing is ever read from it,
    // so the pipe fills up.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // The backlog holds 1 MiB, which is 16 of the 64 KiB texts below.
    auto recorder = open_recorder(path, {.flush_interval = 10ms, .backlog_max = 1024 * 1024});
    const std::string text(64 * 1024, 'x');
    for (int i = 0; i < 4; ++i) recorder->record(text);  // more than the pipe holds
    std::this_thread::sleep_for(200ms);                  // the writer is stuck in write()
    // Up to 40 texts make 2.5 MiB, well over the backlog, so the recorder has to give up before
    // the loop runs out.
    for (int i = 0; i < 40 && recorder->status().state == RecordingStatus::State::Recording; ++i) {
        recorder->record(text);
    }
    EXPECT_EQ(recorder->status().state, RecordingStatus::State::Stopped);
    EXPECT_EQ(recorder->status().reason, "the disk did not keep up with the feed");
    // The writer cannot end while it is stuck, so finish() gets a short limit and must return with
    // the writer still running.
    EXPECT_EQ(recorder->finish(100ms).state, RecordingStatus::State::Stopped);
    ::close(reader);  // the writer left behind fails its write and ends
    recorder.reset();
    // Gives the writer left behind time to end before the test and its folder are gone.
    std::this_thread::sleep_for(100ms);
}
#endif

// ---------------------------------------------------------------------------
// Reading

TEST(RecordingFile, RefusesWhatIsNotARecordingNamingTheLine) {
    const std::string header = qw::record::header_line(HEADER);
    const std::pair<std::string, std::string> cases[] = {
        {"", "line 1: empty file, not a quotewall recording"},
        {"hello\n", "line 1: not a quotewall recording: its first line is not JSON"},
        {"{\"type\":\"snapshot\",\"symbols\":[]}\n", "line 1: not a quotewall recording: its first line is not a"},
        {"{\"quotewall_recording\":2}\n", "line 1: a recording of format 2; this program reads format 1"},
        {header + "{\"ms\":1,\"text\":\"a\"}\n{\"ms\":2}\n", "line 3: not a recorded text: its \"text\" is missing"},
        {header + "{\"ms\":-1,\"text\":\"a\"}\n", "line 2: not a recorded text: its \"ms\" is missing"},
        {header + "{\"ms\":5,\"text\":\"a\"}\n{\"ms\":4,\"text\":\"b\"}\n", "line 3: its time goes back"},
        {header + "\n", "line 2: not a recorded text: not JSON"},
        {header + "[1,2]\n", "line 2: not a recorded text: not a JSON object"},
    };
    TempDir dir;
    // Line numbers refer to the unpacked text, so the messages must be the same for all three.
    // Even the empty case is a file with bytes in it once compressed.
    for (Compression compression : {Compression::None, Compression::Gzip, Compression::Zstd}) {
        for (const auto& [content, expected] : cases) {
            const std::string path = dir.file("bad" + extension(compression));
            write_file(path, compress(content, compression));
            const ReadBack back = read_recording(path);
            // rfind with position 0 tests whether the error starts with the expected text.
            EXPECT_EQ(back.error.rfind(path + ": " + expected, 0), 0u)
                << "got: " << back.error << "\nexpected: " << expected;
        }
    }
}

TEST(RecordingFile, BrokenCompressedDataIsAnError) {
    TempDir dir;
    const std::string header = qw::record::header_line(HEADER);
    std::string text = header;
    for (int i = 0; i < 100; ++i) text += "{\"ms\":" + std::to_string(i) + ",\"text\":\"t\"}\n";
    for (Compression compression : {Compression::Gzip, Compression::Zstd}) {
        std::string bytes = compress(text, compression);
        // Flips bits in every third byte from offset 12 up to the last 8 bytes. That spares the
        // 10-byte gzip header, its 8-byte trailer and the zstd magic number, so the file is still
        // recognised as compressed and the damage is met while unpacking.
        for (std::size_t i = 12; i < bytes.size() - 8; i += 3) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
        const std::string path = dir.file("broken" + extension(compression));
        write_file(path, bytes);
        const ReadBack back = read_recording(path);
        EXPECT_EQ(back.kind, ErrorKind::broken_data) << back.error;
    }
}

// However much is taken in at a time, a whole file reads whole and is not
// cut short; a chunk of 1 makes every stream end as the output fills up
// (found by the fuzzer: a zstd file ending so seemed cut short).
TEST(RecordingFile, ReadsTheSameWhateverTheChunk) {
    std::string text = qw::record::header_line(HEADER);
    std::vector<std::string> texts;
    // Each text is about seven bytes longer than the one before, so line ends fall at many
    // different places within the chunks.
    for (int i = 0; i < 50; ++i) {
        texts.push_back("text " + std::to_string(i) + std::string(static_cast<std::size_t>(i * 7), 'y'));
        qw::record::append_text_line(text, static_cast<std::uint64_t>(i), texts.back());
    }
    TempDir dir;
    for (Compression compression : {Compression::None, Compression::Gzip, Compression::Zstd}) {
        const std::string path = dir.file("chunks" + extension(compression));
        // Two gzip members or zstd frames, joined.
        write_file(path, compress(text.substr(0, 300), compression) + compress(text.substr(300), compression));
        for (std::size_t chunk : {1, 2, 3, 7, 64, 4096}) {
            // The chunk is the amount taken in at a time; with 1, each line and each stream header
            // is spread over many reads.
            auto file = RecordingFile::open(path, {.chunk = chunk});
            ASSERT_TRUE(file) << file.error().message;
            std::vector<std::string> read;
            for (;;) {
                auto next = file->next();
                ASSERT_TRUE(next) << next.error().message;
                if (!*next) break;
                read.push_back((*next)->text);
            }
            // Builds the parameter info by hand, with an index that name_of does not use, just to
            // get the readable name.
            EXPECT_EQ(read, texts) << name_of({compression, 0}) << ", chunk " << chunk;
            EXPECT_FALSE(file->cut_short()) << name_of({compression, 0}) << ", chunk " << chunk;
        }
    }
}

// A line one byte over the limit is refused, naming it, wherever it ends:
// with a line feed in the same chunk of the file (found by the fuzzer: that
// line was given whole), or at the end of the file.
TEST(RecordingFile, ALineOverTheLimitIsRefusedNamingIt) {
    // A small limit keeps the cases short. It bounds the line without its line feed: 200 bytes
    // pass and 201 do not.
    constexpr std::size_t LIMIT = 200;
    const std::string header = qw::record::header_line(HEADER);
    ASSERT_LT(header.size(), LIMIT);
    // Builds a valid line of exactly the given size: for 200, 16 bytes of start, 182 of x and 2 to
    // close. Lines made this way share the time 1, which is accepted, as only a time that goes
    // back is refused.
    const auto line_of = [](std::size_t size) {
        const std::string start = "{\"ms\":1,\"text\":\"";
        return start + std::string(size - start.size() - 2, 'x') + "\"}";
    };
    struct Case {
        std::string content;
        std::string error;  // after the path; empty: read whole
        std::size_t texts;
    };
    // The texts count is the number of good lines before the refused one: those are still handed
    // out, and nothing after the error is.
    const Case cases[] = {
        {header + line_of(LIMIT) + "\n" + line_of(LIMIT) + "\n", "", 2},
        {header + line_of(LIMIT) + "\n" + line_of(LIMIT + 1) + "\n", "line 3 is longer than any recorded text", 1},
        {header + line_of(LIMIT + 1) + "\n" + line_of(LIMIT) + "\n", "line 2 is longer than any recorded text", 0},
        {header + line_of(LIMIT + 1), "line 2 is longer than any recorded text", 0},
        {line_of(LIMIT + 1) + "\n", "line 1 is longer than any recorded text", 0},
    };
    TempDir dir;
    for (Compression compression : {Compression::None, Compression::Gzip, Compression::Zstd}) {
        for (const Case& c : cases) {
            const std::string path = dir.file("long" + extension(compression));
            write_file(path, compress(c.content, compression));
            ReadBack back;
            // read_recording takes no options, so its loop is repeated here with the limit set.
            auto file = RecordingFile::open(path, {.line_max = LIMIT});
            if (!file) {
                back.error = file.error().message;
                back.kind = file.error().kind;
            }
            // Skipped when open() failed, which is what happens when the header line is the one
            // too long.
            while (file) {
                auto text = file->next();
                if (!text) {
                    back.error = text.error().message;
                    back.kind = text.error().kind;
                }
                // Leaves on an error as well as at the end; testing the error first keeps the
                // empty result from being dereferenced.
                if (!text || !*text) break;
                back.texts.push_back(std::move(**text));
            }
            EXPECT_EQ(back.error, c.error.empty() ? "" : path + ": " + c.error);
            if (!c.error.empty()) {
                EXPECT_EQ(back.kind, ErrorKind::too_long);
            }
            EXPECT_EQ(back.texts.size(), c.texts) << back.error;
        }
    }
}

// A last line without its line feed is what an interrupted writer leaves, so it is dropped and
// reported through cut_short, not as an error. The same broken text followed by a line feed would
// be refused, as the cases above show.
TEST(RecordingFile, AnUnfinishedLastLineIsLeftOut) {
    TempDir dir;
    const std::string path = dir.file("cut.jsonl");
    write_file(path, qw::record::header_line(HEADER) + "{\"ms\":1,\"text\":\"a\"}\n{\"ms\":2,\"te");
    const ReadBack back = read_recording(path);
    EXPECT_EQ(back.error, "");
    EXPECT_EQ(texts_of(back), std::vector<std::string>{"a"});
    EXPECT_TRUE(back.cut_short);
}

// Gzip members and zstd frames may follow one another in a file. The end of the first must not be
// taken for the end of the recording, nor must the second need a header line of its own.
TEST(RecordingFile, JoinedCompressedStreamsReadAsOne) {
    TempDir dir;
    const std::string first = qw::record::header_line(HEADER) + "{\"ms\":1,\"text\":\"a\"}\n";
    const std::string second = "{\"ms\":2,\"text\":\"b\"}\n";
    for (Compression compression : {Compression::Gzip, Compression::Zstd}) {
        const std::string path = dir.file("joined" + extension(compression));
        write_file(path, compress(first, compression) + compress(second, compression));
        const ReadBack back = read_recording(path);
        EXPECT_EQ(back.error, "");
        EXPECT_EQ(texts_of(back), (std::vector<std::string>{"a", "b"}));
        EXPECT_FALSE(back.cut_short);
    }
}

}  // namespace
