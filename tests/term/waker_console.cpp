// The waker's checks (waker_steps.hpp) in a Windows console, with the console
// back-end's real wait (the input handle and the waker's event together). Run
// under Wine in a tmux pane by tests/windows/test_console.py: Wine makes the
// pane's terminal the program's console. The key comes as a record written
// into the console's own input. Prints "WAKER DONE", status 0, or
// "WAKER FAIL <step>", status 1.
#include <windows.h>

#include <cstdio>

#include "term.hpp"
#include "waker_steps.hpp"

namespace {

// The key `x` pressed and released, as the console reports a key.
bool send_key() {
    INPUT_RECORD records[2] = {};
    for (int i = 0; i < 2; ++i) {
        records[i].EventType = KEY_EVENT;
        KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
        key.bKeyDown = i == 0;
        key.wRepeatCount = 1;
        key.wVirtualKeyCode = 'X';
        key.uChar.UnicodeChar = L'x';
    }
    DWORD written = 0;
    return ::WriteConsoleInputW(::GetStdHandle(STD_INPUT_HANDLE), records, 2, &written) && written == 2;
}

int finish(const char* failed) {
    if (failed == nullptr)
        std::fputs("WAKER DONE\n", stdout);
    else
        std::printf("WAKER FAIL %s\n", failed);
    std::fflush(stdout);
    return failed == nullptr ? 0 : 1;
}

}  // namespace

int main() {
    if (!term::enable_raw_mode()) return finish("raw on");
    term::Result<term::Waker> opened = term::Waker::open();
    if (!opened) return finish("open");
    const char* failed = waker_steps::run(*opened, send_key);
    if (!term::disable_raw_mode() && failed == nullptr) failed = "raw off";
    return finish(failed);
}
