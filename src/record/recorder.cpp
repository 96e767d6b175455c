// Writing a recording. The feed's thread only copies each text into a
// buffer; a writer thread of the recorder's own turns the buffer into lines,
// compresses them and writes them out every FLUSH_INTERVAL, so the disk (slow,
// full or gone) never holds up the feed, nor the screen.
//
// Every write ends on a whole line and, compressed, on a flushed block (a
// zlib sync flush, a zstd flush), so the file is readable up to the last
// write whatever happens to the process afterwards.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "os.hpp"
#include "record.hpp"

namespace qw::record {

namespace {

// The writer wakes early once this much is waiting, so one big snapshot is
// not held in memory longer than it must be.
constexpr std::size_t WAKE_BYTES = 4u * 1024 * 1024;
constexpr std::size_t OUT_CHUNK = 256 * 1024;
constexpr int GZIP_LEVEL = 6;         // gzip's own default
constexpr int ZSTD_LEVEL = 3;         // zstd's own default
constexpr int GZIP_WINDOW = 15 + 16;  // the largest window, with a gzip wrapper

// A text as the feed thread queues it: arrival and length, then its bytes.
struct Entry {
    std::uint64_t ms;
    std::uint64_t length;
};

// Writes all of `data` to `fd`.
Status write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{std::strerror(errno)};
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// One compressed (or plain) stream into a descriptor.
class Sink {
public:
    Sink(int fd, Compression compression) : fd_(fd), compression_(compression) {}
    ~Sink() {
        if (gzip_ready_) deflateEnd(&gzip_);
        ZSTD_freeCCtx(zstd_);
    }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    Status start() {
        if (compression_ == Compression::Gzip) {
            if (deflateInit2(&gzip_, GZIP_LEVEL, Z_DEFLATED, GZIP_WINDOW, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
                return Error{"zlib cannot start"};
            }
            gzip_ready_ = true;
        } else if (compression_ == Compression::Zstd) {
            zstd_ = ZSTD_createCCtx();
            if (zstd_ == nullptr) return Error{"zstd cannot start"};
            ZSTD_CCtx_setParameter(zstd_, ZSTD_c_compressionLevel, ZSTD_LEVEL);
            ZSTD_CCtx_setParameter(zstd_, ZSTD_c_checksumFlag, 1);
        }
        return {};
    }

    // Writes `lines` and flushes them through the compressor to the file.
    Status write(std::string_view lines) { return put(lines, false); }

    // Ends the compressed stream (a gzip trailer, the zstd frame's end).
    Status end() { return put({}, true); }

private:
    Status put(std::string_view data, bool last) {
        switch (compression_) {
        case Compression::None: return write_all(fd_, data);
        case Compression::Gzip: return put_gzip(data, last);
        case Compression::Zstd: return put_zstd(data, last);
        }
        return {};
    }

    Status put_gzip(std::string_view data, bool last) {
        out_.resize(OUT_CHUNK);
        gzip_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        gzip_.avail_in = static_cast<uInt>(data.size());
        const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            gzip_.next_out = reinterpret_cast<Bytef*>(out_.data());
            gzip_.avail_out = static_cast<uInt>(out_.size());
            const int rc = deflate(&gzip_, flush);
            if (rc == Z_STREAM_ERROR) return Error{"zlib failed"};
            const std::size_t produced = out_.size() - gzip_.avail_out;
            if (Status written = write_all(fd_, std::string_view(out_.data(), produced)); !written) return written;
            // Done when zlib had room to spare: everything is out, the flush included.
            if (last ? rc == Z_STREAM_END : gzip_.avail_out != 0) return {};
        }
    }

    Status put_zstd(std::string_view data, bool last) {
        out_.resize(OUT_CHUNK);
        ZSTD_inBuffer in{data.data(), data.size(), 0};
        const ZSTD_EndDirective directive = last ? ZSTD_e_end : ZSTD_e_flush;
        for (;;) {
            ZSTD_outBuffer out{out_.data(), out_.size(), 0};
            const std::size_t left = ZSTD_compressStream2(zstd_, &out, &in, directive);
            if (ZSTD_isError(left)) return Error{std::string("zstd failed: ") + ZSTD_getErrorName(left)};
            if (Status written = write_all(fd_, std::string_view(out_.data(), out.pos)); !written) return written;
            if (left == 0) return {};
        }
    }

    int fd_;
    Compression compression_;
    z_stream gzip_{};
    bool gzip_ready_ = false;
    ZSTD_CCtx* zstd_ = nullptr;
    std::string out_;
};

}  // namespace

// What the recorder and its writer thread share. The writer holds a reference
// too, so a writer left behind by `finish` ends on its own.
struct Recorder::Shared {
    std::string path;
    std::string header;  // the header line
    Compression compression = Compression::None;
    RecorderOptions options;
    int fd = -1;
    std::chrono::steady_clock::time_point start;

    std::atomic<bool> taking{true};  // false once stopped or finishing: `record` returns at once

    std::mutex mutex;  // guards what follows; never held while writing
    std::condition_variable wake;
    std::condition_variable finished_signal;
    std::string pending;  // Entry, bytes, Entry, bytes, ...
    bool finishing = false;
    bool finished = false;
    RecordingStatus status;

    // Under the lock: no more texts, and say why.
    void stop_locked(std::string reason) {
        taking.store(false, std::memory_order_relaxed);
        if (status.state == RecordingStatus::State::Recording) {
            status.state = RecordingStatus::State::Stopped;
            status.reason = std::move(reason);
        }
    }

    void stop(std::string reason) {
        std::lock_guard lock(mutex);
        stop_locked(std::move(reason));
    }
};

namespace {

// Turns the queued entries into lines.
void format_lines(std::string_view queued, std::string& lines) {
    while (queued.size() >= sizeof(Entry)) {
        Entry entry;
        std::memcpy(&entry, queued.data(), sizeof entry);
        queued.remove_prefix(sizeof entry);
        append_text_line(lines, entry.ms, queued.substr(0, entry.length));
        queued.remove_prefix(entry.length);
    }
}

void run_writer(std::shared_ptr<Recorder::Shared> shared) {
    // A pipe whose reader has gone fails the write (EPIPE) rather than kill
    // the program.
    os::keep_broken_pipes_from_ending_the_program();

    Recorder::Shared& r = *shared;
    Sink sink(r.fd, r.compression);
    Status written = sink.start();
    if (written) written = sink.write(r.header);
    if (!written) r.stop(written.error().message);

    std::string batch;
    std::string lines;
    for (bool last = false; !last;) {
        {
            std::unique_lock lock(r.mutex);
            r.wake.wait_for(lock, r.options.flush_interval,
                            [&] { return r.finishing || r.pending.size() >= WAKE_BYTES; });
            std::swap(batch, r.pending);
            // Once nothing more is taken, this batch is the last.
            last = !r.taking.load(std::memory_order_relaxed);
        }
        if (written) {
            format_lines(batch, lines);
            if (!lines.empty()) written = sink.write(lines);
            if (!written) r.stop(written.error().message);
        }
        batch.clear();
        lines.clear();
        // Memory a big snapshot took goes back.
        if (batch.capacity() > WAKE_BYTES) std::string().swap(batch);
        if (lines.capacity() > WAKE_BYTES) std::string().swap(lines);
    }
    if (written) written = sink.end();
    if (::close(r.fd) != 0 && written) written = Error{std::strerror(errno)};

    std::lock_guard lock(r.mutex);
    if (!written) r.stop_locked(written.error().message);
    if (r.status.state == RecordingStatus::State::Recording) r.status.state = RecordingStatus::State::Finished;
    r.finished = true;
    r.finished_signal.notify_all();
}

}  // namespace

Result<std::unique_ptr<Recorder>> Recorder::open(const std::string& path, Header header, RecorderOptions options) {
    const auto failure = [&path](const std::string& why, ErrorKind kind = ErrorKind::other) {
        return Error{"cannot record to " + path + ": " + why, kind};
    };
    const int fd = os::open_for_appending(path);
    if (fd < 0) return failure(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return failure(std::strerror(error));
    }
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        ::close(fd);
        return failure("the file already holds data (a recording is never overwritten)", ErrorKind::holds_data);
    }

    auto shared = std::make_shared<Shared>();
    shared->path = path;
    shared->compression = compression_for(path);
    shared->options = options;
    shared->fd = fd;
    shared->start = std::chrono::steady_clock::now();
    header.start = utc_timestamp(std::chrono::system_clock::now());
    shared->header = header_line(header);
    return std::unique_ptr<Recorder>(new Recorder(std::move(shared)));
}

Recorder::Recorder(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
    writer_ = std::thread(run_writer, shared_);
}

Recorder::~Recorder() { finish(); }

void Recorder::record(std::string_view text) {
    Shared& r = *shared_;
    if (!r.taking.load(std::memory_order_relaxed)) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - r.start);
    std::lock_guard lock(r.mutex);
    if (!r.taking.load(std::memory_order_relaxed)) return;
    if (r.pending.size() + sizeof(Entry) + text.size() > r.options.backlog_max) {
        r.stop_locked("the disk did not keep up with the feed");
        r.wake.notify_one();
        return;
    }
    const Entry entry{static_cast<std::uint64_t>(ms.count()), text.size()};
    r.pending.append(reinterpret_cast<const char*>(&entry), sizeof entry);
    r.pending.append(text);
    ++r.status.texts;
    if (r.pending.size() >= WAKE_BYTES) r.wake.notify_one();
}

RecordingStatus Recorder::status() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->status;
}

RecordingStatus Recorder::finish(std::chrono::milliseconds grace) {
    Shared& r = *shared_;
    std::unique_lock lock(r.mutex);
    if (writer_.joinable()) {
        r.taking.store(false, std::memory_order_relaxed);
        r.finishing = true;
        r.wake.notify_one();
        if (r.finished_signal.wait_for(lock, grace, [&] { return r.finished; })) {
            lock.unlock();
            writer_.join();
            lock.lock();
        } else {
            r.stop_locked("the last writes did not finish in time");
            writer_.detach();
        }
    }
    return r.status;
}

const std::string& Recorder::path() const { return shared_->path; }

}  // namespace qw::record
