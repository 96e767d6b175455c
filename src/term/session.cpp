// The terminal session: modes, size, and events from standard input.
#include "platform.hpp"
#include "term.hpp"
#include "waker.hpp"

#include <deque>

namespace term {

namespace {

using std::chrono::milliseconds;
using clock = std::chrono::steady_clock;

constexpr std::string_view SCREEN_ON = "\x1b[?1049h";
constexpr std::string_view SCREEN_AND_MOUSE_ON = "\x1b[?1049h\x1b[?1000h\x1b[?1002h\x1b[?1006h";
constexpr std::string_view SCREEN_AND_MOUSE_OFF = "\x1b[?1049l\x1b[?1006l\x1b[?1002l\x1b[?1000l";
constexpr char RESTORE_ALL[] = "\x1b[?1049l\x1b[?1006l\x1b[?1002l\x1b[?1000l\x1b[0m\x1b[?25h";

// A lone ESC is the Esc key only when nothing follows it this soon: terminals
// send the bytes of one sequence together.
constexpr milliseconds ESCAPE_TIMEOUT{25};

struct Input {
    InputDecoder decoder;
    std::deque<Event> ready;
    clock::time_point last_bytes{};

    void collect() {
        while (auto e = decoder.next()) ready.push_back(std::move(*e));
    }
};

// The terminal has one standard input; so has its decoder.
Input& input() {
    static Input in;
    return in;
}

}  // namespace

Status enable_raw_mode() { return platform::raw_mode_on(); }
Status disable_raw_mode() { return platform::raw_mode_off(); }

Status enter_alternate_screen_and_capture_mouse() {
    if (Status s = platform::write_all(1, SCREEN_AND_MOUSE_ON); !s) return s;
    return platform::capture_mouse(true);
}
Status enter_alternate_screen() { return platform::write_all(1, SCREEN_ON); }
Status leave_alternate_screen_and_release_mouse() {
    if (Status s = platform::write_all(1, SCREEN_AND_MOUSE_OFF); !s) return s;
    return platform::capture_mouse(false);
}

void restore_terminal_best_effort() { platform::restore_best_effort({RESTORE_ALL, sizeof RESTORE_ALL - 1}); }

bool is_terminal(int fd) { return platform::is_terminal(fd); }

Result<Size> terminal_size() { return platform::size_of(1); }

namespace {

// Waits up to `timeout` for an event on standard input or, with `wake`, a
// wake of it; see poll_event.
Result<PollEnd> wait_for_event(milliseconds timeout, Waker::Shared* wake) {
    Input& in = input();
    in.collect();
    if (!in.ready.empty()) return PollEnd::Event;
    const bool forever = timeout.count() < 0;
    const auto deadline = clock::now() + (forever ? milliseconds(0) : timeout);
    while (true) {
        const auto now = clock::now();
        milliseconds wait =
            forever ? milliseconds(-1) : std::max(milliseconds(0), std::chrono::ceil<milliseconds>(deadline - now));
        const bool held_back = in.decoder.has_pending();
        if (held_back) {
            const auto escape_left =
                std::max(milliseconds(0), std::chrono::ceil<milliseconds>(in.last_bytes + ESCAPE_TIMEOUT - now));
            if (wait.count() < 0 || escape_left < wait) wait = escape_left;
        }
        auto woke = platform::wait_input(wait, wake != nullptr ? wake->source : nullptr);
        if (!woke) return woke.error();
        switch (*woke) {
        case platform::Wake::Resize:
            // The size is asked for now; when that fails the next frame finds out.
            if (auto size = platform::size_of(1)) {
                // Made in its place: a temporary Event moved in has g++ 12 at
                // -O3 see the paste text of that move as read uninitialized.
                in.ready.emplace_back(std::in_place_type<ResizeEvent>, ResizeEvent{size->columns, size->rows});
                return PollEnd::Event;
            }
            break;
        case platform::Wake::Input: {
            char bytes[4096];
            auto n = platform::read_input(bytes, sizeof bytes);
            if (!n) return n.error();
            if (*n == 0) return Error{"end of input on the terminal"};
            in.last_bytes = clock::now();
            in.decoder.feed(std::string_view(bytes, *n));
            in.collect();
            if (!in.ready.empty()) return PollEnd::Event;
            break;
        }
        case platform::Wake::Woken:
            // Taken out of the wake-up first, the flag cleared after: see Waker::Shared.
            wake->pending.store(false);
            return PollEnd::Woken;
        case platform::Wake::Timeout:
            if (held_back && clock::now() >= in.last_bytes + ESCAPE_TIMEOUT) {
                in.decoder.flush_pending();
                in.collect();
                if (!in.ready.empty()) return PollEnd::Event;
            }
            break;
        }
        if (!forever && clock::now() >= deadline) return PollEnd::Timeout;  // a held-back ESC waits for the next call
    }
}

}  // namespace

Result<bool> poll_event(milliseconds timeout) {
    Result<PollEnd> end = wait_for_event(timeout, nullptr);
    if (!end) return end.error();
    return *end == PollEnd::Event;
}

Result<PollEnd> poll_event(milliseconds timeout, const Waker& waker) {
    return wait_for_event(timeout, &WakerAccess::shared(waker));
}

Result<Event> read_event() {
    Input& in = input();
    while (in.ready.empty()) {
        auto ready = poll_event(milliseconds(-1));
        if (!ready) return ready.error();
    }
    Event e = std::move(in.ready.front());
    in.ready.pop_front();
    return e;
}

}  // namespace term
