// Running commands on Windows: CreateProcessW with a command line quoted as
// the C runtime splits it, no console of its own shown, no handles
// inherited. Nothing is left to reap once its handles are closed.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "run_command.hpp"

namespace qw {

namespace {

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// One argument as CommandLineToArgvW reads it back: quoted, with the
// backslashes before a quote doubled.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line.push_back(c);
    }
    line.append(2 * backslashes, L'\\');
    line.push_back(L'"');
}

}  // namespace

Status start_command(const std::vector<std::string>& argv, RunningCommands&) {
    if (argv.empty() || argv.front().empty()) return Error{"no command to run"};
    std::wstring line;
    for (const std::string& arg : argv) {
        if (!line.empty()) line.push_back(L' ');
        append_quoted(line, wide(arg));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW | DETACHED_PROCESS, nullptr, nullptr, &startup,
                        &process))
        return Error{argv.front() + ": cannot start it (error " + std::to_string(GetLastError()) + ")"};
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

void reap_commands(RunningCommands&) {}

}  // namespace qw
