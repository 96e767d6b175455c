// Running commands on POSIX: posix_spawnp, the null device for the standard
// streams, a process group of its own (the terminal's keys never reach it),
// the signals' default dispositions and an empty mask; reaped with
// waitpid(WNOHANG).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "run_command.hpp"

extern char** environ;

namespace qw {

Status start_command(const std::vector<std::string>& argv, RunningCommands& running) {
    if (argv.empty() || argv.front().empty()) return Error{"no command to run"};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return Error{"cannot set up a command"};
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return Error{"cannot set up a command"};
    }
    // These opens run in the child, so the program's own three streams stay on the terminal.
    for (const int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    sigset_t none, every;
    sigemptyset(&none);
    sigfillset(&every);
    posix_spawnattr_setsigmask(&attributes, &none);
    // An ignored signal stays ignored across exec: without this, the SIGPIPE that
    // ignore_broken_pipes ignores would be ignored in the command too.
    posix_spawnattr_setsigdefault(&attributes, &every);
    posix_spawnattr_setpgroup(&attributes, 0);
    // The mask, the defaults and the group set above count only through these flags; group 0 makes
    // the child the leader of a new group.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    // The array must end in a null pointer. The others point into `argv`, which outlives the call.
    args.push_back(nullptr);
    pid_t pid = 0;
    // The error number is the return value, not errno.
    const int failed = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) return Error{argv.front() + ": " + std::strerror(failed)};
    running.ids.push_back(pid);
    return {};
}

void reap_commands(RunningCommands& running) {
    std::erase_if(running.ids, [](std::int64_t id) {
        int status = 0;
        const pid_t done = waitpid(static_cast<pid_t>(id), &status, WNOHANG);
        // waitpid gives 0 while the command still runs, so its id stays for a later pass. ECHILD
        // means there is no such child to wait for; keeping that id would retry it forever.
        return done == static_cast<pid_t>(id) || (done < 0 && errno == ECHILD);
    });
}

}  // namespace qw
