// quotewall: start-up, the full-screen session, the main loop and the quit path.
//
// The main thread owns the terminal and runs an ordinary blocking loop; the
// Asio worker pool runs the one feed task. The two meet only in the shared
// state, under its lock.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "app.hpp"
#include "feed.hpp"
#include "frame_step.hpp"
#include "record.hpp"
#include "signals.hpp"
#include "ui.hpp"

namespace {

constexpr int TERMINAL_FAILURE_STATUS = 1;
constexpr int OUTPUT_FAILURE_STATUS = 1;  // --once could not write its rows
constexpr int USAGE_ERROR_STATUS = 2;
constexpr int INTERNAL_FAILURE_STATUS = 70;  // EX_SOFTWARE
// The longest wait for an event: the clock's own tick, which redraws what
// changes with time (the feed line's ages, alert marks that wear off).
constexpr auto EVENT_WAIT = std::chrono::milliseconds(100);

// The terminal's side of standard input and output.
constexpr int STDIN = 0;
constexpr int STDOUT = 1;

// ---------------------------------------------------------------------------
// The runtime: an io_context and one worker thread per hardware thread.

struct Runtime {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    std::vector<std::thread> workers;

    // Stops every worker after the handler it is running, if any. Whatever
    // the feed task was waiting for is then never resumed: its frame is
    // destroyed with the io_context, without running another step.
    void shut_down() {
        io.stop();
        for (std::thread& worker : workers) {
            if (worker.joinable()) worker.join();
        }
    }

    ~Runtime() { shut_down(); }
};

qw::Result<std::unique_ptr<Runtime>> build_runtime() {
    // The workers never run the handler of the ending signals.
    std::unique_ptr<Runtime> runtime;
    std::string failure;
    qw::signals::start_threads_without_handler([&] {
        try {
            runtime = std::make_unique<Runtime>();
            const unsigned count = std::max(1u, std::thread::hardware_concurrency());
            for (unsigned i = 0; i < count; ++i) runtime->workers.emplace_back([io = &runtime->io] { io->run(); });
        } catch (const std::exception& e) {
            failure = e.what();
            runtime.reset();
        }
    });
    if (!runtime) return qw::Error{failure};
    return runtime;
}

// ---------------------------------------------------------------------------
// The session.

// How a session ends: ok when the user quit. The kind of a failure decides
// how the program ends: a failure of the terminal (`terminal_failed`) with
// "Error:" and TERMINAL_FAILURE_STATUS, any other (a state lock left broken)
// as an internal error.
using SessionEnd = qw::Status;

// A failure of the terminal, whatever kind the call that failed gave it.
qw::Error terminal_failure(qw::Error error) { return qw::with_kind(qw::ErrorKind::terminal_failed, std::move(error)); }

// ---------------------------------------------------------------------------
// Recording the feed (--record).

// Every text a transport hands over fits a recorded line.
static_assert(qw::WS_MESSAGE_MAX <= qw::record::TEXT_MAX && qw::MAX_FEED_MESSAGE <= qw::record::TEXT_MAX);

// What the recording says about its feed: the transport and the host, never
// the key, nor anything else of the URL.
qw::record::Header recording_header(const qw::Args& args) {
    const qw::FeedSpec spec = qw::feed_spec(args.protocol, args.url, args.quic_url, args.api_key);
    return {"quotewall " + std::string(qw::VERSION_TEXT), std::string(qw::transport_of(spec.transport).name),
            spec.endpoint.host, ""};
}

// Said once the program is done with the terminal; the exit status stays.
void report_recording(const qw::record::Recorder& recorder, const qw::record::RecordingStatus& status) {
    if (status.state != qw::record::RecordingStatus::State::Stopped) return;
    std::cerr << "quotewall: the recording to " << recorder.path() << " stopped: " << status.reason
              << "; it holds the feed up to then\n";
}

// The feed task writes `health` and offers every text to `tap`.
void start_feed_task(Runtime& runtime, const qw::Args& args, const qw::SharedState& state,
                     const std::shared_ptr<qw::FeedHealth>& health, qw::FeedTap tap) {
    qw::FeedSpec spec = qw::feed_spec(args.protocol, args.url, args.quic_url, args.api_key);
    health->set_endpoint(spec.endpoint);
    qw::FeedOptions options;
    options.health = health;
    options.tap = std::move(tap);
    boost::asio::co_spawn(runtime.io, qw::feed_task(std::move(spec), state, std::move(options)), boost::asio::detached);
}

// The terminal's size now, if it can be had.
std::optional<term::Size> current_size() {
    term::Result<term::Size> size = term::terminal_size();
    return size ? std::optional<term::Size>(*size) : std::nullopt;
}

std::uint16_t page_size_of(const std::optional<term::Size>& size) {
    return qw::page_size_for(size ? std::optional<std::uint16_t>(size->rows) : std::nullopt);
}

// Applies one input event to the state under its lock: a key press or repeat,
// or a mouse event. True when the program is to quit.
qw::Result<bool> handle_event(const term::Event& event, const qw::SharedState& state,
                              const std::optional<term::Size>& size) {
    const auto* key = std::get_if<term::KeyEvent>(&event);
    const auto* mouse = std::get_if<term::MouseEvent>(&event);
    if ((key == nullptr || key->kind == term::KeyKind::Release) && mouse == nullptr) return false;
    qw::Result<qw::StateGuard> guard = qw::lock_state(state);
    if (!guard) return guard.error();
    if (key != nullptr) return qw::handle_key(*key, **guard, page_size_of(size));
    // Without a size the tab bar's place is unknown: the wheel still scrolls.
    const term::Rect screen = size ? term::Rect{0, 0, size->columns, size->rows} : term::Rect{};
    qw::handle_mouse(*mouse, **guard, page_size_of(size), screen);
    return false;
}

// From raw mode on to the end of the quit path.
SessionEnd run_session(Runtime& runtime, const qw::Args& args, qw::record::Recorder* recorder) {
    // Said plainly, instead of the first terminal call's "Inappropriate ioctl for device".
    if (!term::is_terminal(STDIN) || !term::is_terminal(STDOUT)) {
        return qw::Error{"standard input and output must be a terminal", qw::ErrorKind::terminal_failed};
    }
    if (qw::Status taken = qw::signals::take_terminal(); !taken) return terminal_failure(taken.error());
    qw::Status entered = args.mouse ? term::enter_alternate_screen_and_capture_mouse() : term::enter_alternate_screen();
    if (!entered) return terminal_failure(entered.error());
    term::Result<term::Terminal> terminal = term::Terminal::open(STDOUT);
    if (!terminal) return terminal_failure(terminal.error());
    terminal->set_color_depth(args.colors);

    // The feed wakes the loop for each change; it may outlive the loop, so
    // its copy of the waker keeps the wake-up open until the feed is gone.
    term::Result<term::Waker> waker = term::Waker::open();
    if (!waker) return terminal_failure(waker.error());
    qw::SharedState state = qw::make_shared_state(args.max_rows, args.tabs);
    if (args.cursor) state->state.cursor = 0;  // before the feed task shares the state
    const auto health = std::make_shared<qw::FeedHealth>();
    qw::FeedTap tap;
    if (recorder != nullptr) tap = [recorder](std::string_view text) { recorder->record(text); };
    state->on_change = [feed_waker = *waker] { feed_waker.wake(); };
    start_feed_task(runtime, args, state, health, std::move(tap));
    qw::FrameConsumers consumers = qw::make_frame_consumers(args);

    // A key, or any other event, is drawn at once; a feed change and the
    // clock's tick when the pace allows (plan_frame). The frame memo leaves
    // out a frame that would show nothing new.
    qw::ui::FrameMemo frame_memo;
    std::optional<term::Size> size;
    bool event_handled = true;                // the first frame, and the one after each event
    bool feed_changed = false;                // a wake that no frame has taken in yet
    qw::FrameClock::time_point last_frame{};  // when a frame was last composed
    qw::FrameClock::time_point next_tick{};   // when the clock's tick is due
    for (;;) {
        qw::FrameClock::time_point now = qw::FrameClock::now();
        const bool pending = feed_changed || now >= next_tick;
        const qw::FramePlan plan = qw::plan_frame(last_frame, now, pending, args.max_fps);
        qw::FrameClock::time_point wake_at = pending ? plan.wait_until : next_tick;
        if (event_handled || plan.draw_now) {
            size = current_size();
            // Whether a frame was composed: the memo counts those it wrote.
            const std::uint64_t written_before = frame_memo.frames_written;
            // Its failures are the terminal's, or a broken state lock's.
            if (qw::Status drawn = qw::run_frame(*terminal, state, qw::VERSION_TEXT, frame_memo, consumers,
                                                 qw::FrameClock::now(), health.get(), args.theme);
                !drawn)
                return drawn;
            if (frame_memo.frames_written != written_before) last_frame = now;
            event_handled = feed_changed = false;
            next_tick = wake_at = now + EVENT_WAIT;
            now = qw::FrameClock::now();
        }

        const auto timeout = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(wake_at - now),
                                        std::chrono::milliseconds(0), EVENT_WAIT);
        // While a change waits for its frame, more wakes would add nothing:
        // they are left pending, not taken one by one.
        term::Result<term::PollEnd> ended = term::PollEnd::Timeout;
        if (feed_changed) {
            term::Result<bool> ready = term::poll_event(timeout);
            if (!ready) return terminal_failure(ready.error());
            ended = *ready ? term::PollEnd::Event : term::PollEnd::Timeout;
        } else {
            ended = term::poll_event(timeout, *waker);
            if (!ended) return terminal_failure(ended.error());
        }
        if (*ended == term::PollEnd::Woken) feed_changed = true;
        if (*ended != term::PollEnd::Event) continue;

        term::Result<term::Event> event = term::read_event();
        if (!event) return terminal_failure(event.error());
        qw::Result<bool> quit = handle_event(*event, state, size);
        if (!quit) return quit.error();  // a broken state lock: internal
        if (*quit) break;
        event_handled = true;
    }

    // The quit path, in this order; a failure skips the rest.
    if (qw::Status off = term::disable_raw_mode(); !off) return terminal_failure(off.error());
    if (qw::Status left = term::leave_alternate_screen_and_release_mouse(); !left) {
        return terminal_failure(left.error());
    }
    if (qw::Status shown = terminal->show_cursor(); !shown) return terminal_failure(shown.error());
    qw::signals::terminal_given_back();
    return {};
}

// --once: the view printed to standard output; the terminal is never touched.
int run_once(Runtime& runtime, const qw::Args& args, const qw::TabSetup& setup) {
    const qw::OnceEnd end = qw::run_once(
        args, setup, [&runtime, &args](const qw::SharedState& state, const std::shared_ptr<qw::FeedHealth>& health) {
            start_feed_task(runtime, args, state, health, {});
        });
    runtime.shut_down();
    std::fputs(end.err.c_str(), stderr);
    if (std::fwrite(end.out.data(), 1, end.out.size(), stdout) != end.out.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "quotewall: writing the rows to standard output failed: %s\n", std::strerror(errno));
        return OUTPUT_FAILURE_STATUS;
    }
    return end.status;
}

int run(int argc, char** argv) {
    qw::signals::ignore_broken_pipes();
    qw::Result<std::unique_ptr<Runtime>> runtime = build_runtime();
    if (!runtime) {
        std::cerr << "Failed building the Runtime: " << runtime.error().message << '\n';
        return INTERNAL_FAILURE_STATUS;
    }

    std::variant<qw::Args, qw::ParseExit> parsed =
        qw::parse_args(std::vector<std::string>(argv, argv + argc), qw::Environment::of_process());
    if (auto* exit = std::get_if<qw::ParseExit>(&parsed)) {
        std::cout << exit->out << std::flush;
        std::cerr << exit->err << std::flush;
        return exit->status;
    }
    const qw::Args args = std::move(std::get<qw::Args>(parsed));
    qw::mask_api_key(argc, argv);
    if (args.once) return run_once(**runtime, args, args.tabs);

    // Without a terminal the session ends at once: no recording is begun for
    // it, or the file would be left holding a header and refuse the next try.
    std::unique_ptr<qw::record::Recorder> recorder;
    if (args.record && term::is_terminal(STDIN) && term::is_terminal(STDOUT)) {
        // The writer thread never runs the handler, as the workers do not.
        qw::Result<std::unique_ptr<qw::record::Recorder>> opened = qw::Error{""};
        qw::signals::start_threads_without_handler(
            [&] { opened = qw::record::Recorder::open(*args.record, recording_header(args)); });
        if (!opened) {
            std::cerr << "quotewall: " << opened.error().message << '\n';
            return USAGE_ERROR_STATUS;
        }
        recorder = std::move(*opened);
    }

    qw::signals::install_ending_handler();
    const SessionEnd end = run_session(**runtime, args, recorder.get());
    // Whatever went wrong, the user's shell gets its terminal back before
    // the message, so that the message is seen.
    qw::signals::give_terminal_back_if_taken();

    (*runtime)->shut_down();
    int status = 0;
    if (!end) {
        const bool terminal = end.error().kind == qw::ErrorKind::terminal_failed;
        std::cerr << (terminal ? "Error: " : "quotewall: internal error: ") << end.error().message << '\n';
        status = terminal ? TERMINAL_FAILURE_STATUS : INTERNAL_FAILURE_STATUS;
    }
    // The feed task is gone, so the recording holds all it will.
    if (recorder) report_recording(*recorder, recorder->finish());
    return status;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
