// The Windows console back-end: console modes for raw input and VT output,
// UTF-8 as the output code page, the size of the screen buffer's visible
// window, input records read with ReadConsoleInputW and turned into the bytes
// a terminal would send (console_records.cpp), and an event object that other
// threads set to end a wait. Descriptors 0, 1 and 2 stand for the standard
// handles.
#include "console_records.hpp"
#include "platform.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace term::platform {

// A manual-reset event: setting one that is set already adds nothing.
struct WakeSource {
    HANDLE event = nullptr;
};

namespace {

namespace con = term::console;

// The translation's own values are the console's.
static_assert(con::RIGHT_ALT == RIGHT_ALT_PRESSED && con::LEFT_ALT == LEFT_ALT_PRESSED &&
              con::RIGHT_CTRL == RIGHT_CTRL_PRESSED && con::LEFT_CTRL == LEFT_CTRL_PRESSED &&
              con::SHIFT == SHIFT_PRESSED);
static_assert(con::KEY_BACK == VK_BACK && con::KEY_TAB == VK_TAB && con::KEY_RETURN == VK_RETURN &&
              con::KEY_MENU == VK_MENU && con::KEY_ESCAPE == VK_ESCAPE && con::KEY_PRIOR == VK_PRIOR &&
              con::KEY_NEXT == VK_NEXT && con::KEY_END == VK_END && con::KEY_HOME == VK_HOME &&
              con::KEY_LEFT == VK_LEFT && con::KEY_UP == VK_UP && con::KEY_RIGHT == VK_RIGHT &&
              con::KEY_DOWN == VK_DOWN && con::KEY_INSERT == VK_INSERT && con::KEY_DELETE == VK_DELETE &&
              con::KEY_F1 == VK_F1 && con::KEY_F12 == VK_F12);
static_assert(con::LEFT_BUTTON == FROM_LEFT_1ST_BUTTON_PRESSED && con::RIGHT_BUTTON == RIGHTMOST_BUTTON_PRESSED &&
              con::MIDDLE_BUTTON == FROM_LEFT_2ND_BUTTON_PRESSED);
static_assert(con::MOVED == MOUSE_MOVED && con::DOUBLE_CLICKED == DOUBLE_CLICK && con::WHEELED == MOUSE_WHEELED &&
              con::WHEELED_SIDEWAYS == MOUSE_HWHEELED);

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
#ifndef DISABLE_NEWLINE_AUTO_RETURN
#define DISABLE_NEWLINE_AUTO_RETURN 0x0008
#endif
#ifndef ENABLE_VIRTUAL_TERMINAL_INPUT
#define ENABLE_VIRTUAL_TERMINAL_INPUT 0x0200
#endif

constexpr DWORD RAW_INPUT_OFF = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT |
    ENABLE_VIRTUAL_TERMINAL_INPUT | ENABLE_MOUSE_INPUT | ENABLE_QUICK_EDIT_MODE;

Error system_error(DWORD code = ::GetLastError()) {
    char text[512];
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                               sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.')) --n;
    if (n == 0) return Error{"system error " + std::to_string(code)};
    return Error{std::string(text, n)};
}

HANDLE handle_of(int fd) {
    switch (fd) {
    case 0: return ::GetStdHandle(STD_INPUT_HANDLE);
    case 1: return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case 2: return ::GetStdHandle(STD_ERROR_HANDLE);
    default: return INVALID_HANDLE_VALUE;
    }
}

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

// A console host that shows escape sequences as text leaves one way to a
// terminal: a pipe to it (`program.exe | cat`). Whoever runs the program so
// says so with QW_TERMINAL_PIPE=1; then a pipe on standard output counts as
// the terminal, as long as the keys come from the console.
bool output_piped_to_terminal(HANDLE output) {
    static const bool said = [] {
        const char* value = std::getenv("QW_TERMINAL_PIPE");
        return value != nullptr && std::string_view(value) == "1";
    }();
    return said && ::GetFileType(output) == FILE_TYPE_PIPE && is_console(handle_of(0));
}

// The console's screen buffer, for its size when standard output is not the
// console itself. Opened once and kept.
HANDLE screen_buffer() {
    static const HANDLE buffer = [] {
        const HANDLE out = handle_of(1);
        if (is_console(out)) return out;
        return ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    }();
    return buffer;
}

// What raw mode changed, to put back. The input's mode goes back when raw
// mode goes off; the output's VT mode and code page only when the process
// ends (or the control handler ends it), as the quit path writes its last
// sequences after raw mode is off. The console's modes are changed only
// under `modes_lock`, so that the control handler's thread, which restores
// them and ends the process, cannot have the main thread set them again
// after it.
struct SavedInput {
    HANDLE handle = nullptr;
    DWORD mode = 0;
};
struct SavedOutput {
    HANDLE handle = nullptr;  // null when standard output is not a console
    DWORD mode = 0;
    UINT code_page = 0;
};
std::mutex modes_lock;
std::optional<SavedInput> saved_input;
std::optional<SavedOutput> saved_output;
bool mouse_wanted = false;

DWORD raw_input_mode(DWORD original, bool mouse) {
    DWORD mode = (original & ~RAW_INPUT_OFF) | ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS;
    // Quick edit selects text with the mouse: kept as it was unless the
    // program takes the mouse.
    if (mouse)
        mode |= ENABLE_MOUSE_INPUT;
    else
        mode |= original & ENABLE_QUICK_EDIT_MODE;
    return mode;
}

// With the extended flags, so that quick edit is as it was too.
void put_back(const SavedInput& input) noexcept { ::SetConsoleMode(input.handle, input.mode | ENABLE_EXTENDED_FLAGS); }

void put_back(const SavedOutput& output) noexcept {
    if (output.handle != nullptr) ::SetConsoleMode(output.handle, output.mode);
    ::SetConsoleOutputCP(output.code_page);
}

void put_back_output_at_exit() {
    const std::lock_guard<std::mutex> hold(modes_lock);
    if (saved_output) put_back(*saved_output);
    saved_output.reset();
}

// VT processing and UTF-8 on standard output, if it is the console, once
// for the process.
Status take_output() {
    if (saved_output) return {};
    SavedOutput output;
    output.code_page = ::GetConsoleOutputCP();
    const HANDLE handle = handle_of(1);
    if (DWORD mode = 0; ::GetConsoleMode(handle, &mode)) {
        const DWORD vt = mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
        // A console that takes VT processing but not the newline flag will
        // do; one that takes neither is too old.
        if (!::SetConsoleMode(handle, vt | DISABLE_NEWLINE_AUTO_RETURN) && !::SetConsoleMode(handle, vt)) {
            const Error failed = system_error();
            return Error{"the console does not take VT sequences (" + failed.message +
                         "); Windows 10 1809 or later is needed"};
        }
        output.handle = handle;
        output.mode = mode;
    }
    ::SetConsoleOutputCP(CP_UTF8);
    saved_output = output;
    static const bool registered = std::atexit(put_back_output_at_exit) == 0;
    (void)registered;
    return {};
}

// Records read but not yet handed out as bytes, and the translation's memory.
struct ConsoleInput {
    con::RecordState records;
    std::string bytes;
};
ConsoleInput& console_input() {
    static ConsoleInput in;
    return in;
}

// Reads the records waiting now (never blocks) into the bytes; true when one
// of them said the window size changed.
Result<bool> read_records(HANDLE input) {
    ConsoleInput& in = console_input();
    bool resized = false;
    for (;;) {
        DWORD waiting = 0;
        if (!::GetNumberOfConsoleInputEvents(input, &waiting)) return system_error();
        if (waiting == 0) return resized;
        INPUT_RECORD records[64];
        DWORD got = 0;
        if (!::ReadConsoleInputW(input, records, std::min<DWORD>(waiting, 64), &got)) return system_error();
        bool window_known = false;
        for (DWORD i = 0; i < got; ++i) {
            const INPUT_RECORD& r = records[i];
            con::Record record;
            switch (r.EventType) {
            case KEY_EVENT:
                record.kind = con::Record::Kind::Key;
                record.key = {
                    r.Event.KeyEvent.bKeyDown != 0, r.Event.KeyEvent.wRepeatCount, r.Event.KeyEvent.wVirtualKeyCode,
                    static_cast<char16_t>(r.Event.KeyEvent.uChar.UnicodeChar), r.Event.KeyEvent.dwControlKeyState};
                break;
            case MOUSE_EVENT:
                if (!window_known) {
                    // Mouse positions are the buffer's; the screen is its visible window.
                    CONSOLE_SCREEN_BUFFER_INFO info;
                    if (::GetConsoleScreenBufferInfo(screen_buffer(), &info)) {
                        in.records.window_left = info.srWindow.Left;
                        in.records.window_top = info.srWindow.Top;
                    }
                    window_known = true;
                }
                record.kind = con::Record::Kind::Mouse;
                record.mouse = {r.Event.MouseEvent.dwMousePosition.X, r.Event.MouseEvent.dwMousePosition.Y,
                                r.Event.MouseEvent.dwButtonState, r.Event.MouseEvent.dwControlKeyState,
                                r.Event.MouseEvent.dwEventFlags};
                break;
            case WINDOW_BUFFER_SIZE_EVENT: record.kind = con::Record::Kind::Resize; break;
            default: break;  // focus and menu records
            }
            if (con::translate_record(in.records, record, in.bytes)) resized = true;
        }
    }
}

}  // namespace

Result<WakeSource*> open_wake_source() {
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) return system_error();
    return new WakeSource{event};
}

void close_wake_source(WakeSource* source) noexcept {
    if (source == nullptr) return;
    ::CloseHandle(source->event);
    delete source;
}

void signal_wake_source(WakeSource& source) noexcept { ::SetEvent(source.event); }

Status write_all(int fd, std::string_view bytes) {
    const HANDLE handle = handle_of(fd);
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return system_error();
        if (written == 0) return system_error(ERROR_WRITE_FAULT);
        bytes.remove_prefix(written);
    }
    return {};
}

Result<Size> size_of(int fd) {
    const HANDLE handle = fd == 1 ? screen_buffer() : handle_of(fd);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(handle, &info)) return system_error();
    return Size{static_cast<std::uint16_t>(info.srWindow.Right - info.srWindow.Left + 1),
                static_cast<std::uint16_t>(info.srWindow.Bottom - info.srWindow.Top + 1)};
}

Status check_descriptor(int fd) {
    const HANDLE handle = handle_of(fd);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return system_error(ERROR_INVALID_HANDLE);
    if (::GetFileType(handle) == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return system_error();
    return {};
}

bool is_terminal(int fd) {
    const HANDLE handle = handle_of(fd);
    return is_console(handle) || (fd == 1 && output_piped_to_terminal(handle));
}

Status raw_mode_on() {
    const std::lock_guard<std::mutex> hold(modes_lock);
    if (saved_input) return {};  // switching on twice keeps the first saved settings
    SavedInput input{handle_of(0), 0};
    if (!::GetConsoleMode(input.handle, &input.mode)) return system_error();
    if (Status output = take_output(); !output) return output;
    if (!::SetConsoleMode(input.handle, raw_input_mode(input.mode, mouse_wanted))) return system_error();
    saved_input = input;
    return {};
}

Status raw_mode_off() {
    const std::lock_guard<std::mutex> hold(modes_lock);
    if (!saved_input) return {};
    put_back(*saved_input);
    saved_input.reset();
    return {};
}

Status capture_mouse(bool on) {
    const std::lock_guard<std::mutex> hold(modes_lock);
    mouse_wanted = on;
    if (!saved_input) return {};
    if (!::SetConsoleMode(saved_input->handle, raw_input_mode(saved_input->mode, on))) return system_error();
    return {};
}

// Not a signal handler on this system: the console's control handler runs on
// a thread of its own, which may wait for the lock. The bytes go first,
// while the console still reads VT sequences.
void restore_best_effort(std::string_view bytes) noexcept {
    const std::lock_guard<std::mutex> hold(modes_lock);
    const HANDLE output = handle_of(1);
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!::WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0)
            break;
        bytes.remove_prefix(written);
    }
    if (saved_input) put_back(*saved_input);
    if (saved_output) put_back(*saved_output);
    saved_input.reset();
    saved_output.reset();
}

Result<Wake> wait_input(std::chrono::milliseconds timeout, WakeSource* wake) {
    if (!console_input().bytes.empty()) return Wake::Input;
    using clock = std::chrono::steady_clock;
    const bool forever = timeout.count() < 0;
    const auto deadline = clock::now() + (forever ? std::chrono::milliseconds(0) : timeout);
    const HANDLE handles[2] = {handle_of(0), wake != nullptr ? wake->event : nullptr};
    while (true) {
        DWORD wait_ms = INFINITE;
        if (!forever) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
            wait_ms = static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        // With both ready the first is reported: input before a wake.
        const DWORD woke = ::WaitForMultipleObjects(wake != nullptr ? 2 : 1, handles, FALSE, wait_ms);
        if (woke == WAIT_OBJECT_0) {
            Result<bool> resized = read_records(handles[0]);
            if (!resized) return resized.error();
            if (*resized) return Wake::Resize;  // keys read with it wait for the next call
            if (!console_input().bytes.empty()) return Wake::Input;
            // Key releases, focus changes and the like: nothing to tell.
        } else if (woke == WAIT_OBJECT_0 + 1) {
            ::ResetEvent(wake->event);
            return Wake::Woken;
        } else if (woke == WAIT_TIMEOUT) {
            return Wake::Timeout;
        } else {
            return system_error();
        }
        if (!forever && clock::now() >= deadline) return Wake::Timeout;
    }
}

Result<std::size_t> read_input(char* buf, std::size_t capacity) {
    std::string& bytes = console_input().bytes;
    while (bytes.empty()) {
        Result<Wake> woke = wait_input(std::chrono::milliseconds(-1));
        if (!woke) return woke.error();
    }
    const std::size_t n = std::min(capacity, bytes.size());
    bytes.copy(buf, n);
    bytes.erase(0, n);
    return n;
}

}  // namespace term::platform
