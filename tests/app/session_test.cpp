// The real program in a real pseudo-terminal: full-screen session, keys,
// quitting, failures and ending signals.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view ALT_SCREEN_ON = "\x1b[?1049h";
constexpr std::string_view ALT_SCREEN_OFF = "\x1b[?1049l";
constexpr std::string_view MOUSE_OFF = "\x1b[?1000l";
constexpr std::string_view CURSOR_SHOWN = "\x1b[?25h";

// A loopback port with nothing listening: the feed just stays disconnected.
std::string closed_port_url() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return "ws://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

std::vector<char*> exec_argv(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

// Exit status, or minus the signal that killed the process.
int status_of(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status); }

// The program on the slave side of a pseudo-terminal of 30 rows by 120 columns.
class PtyRun {
public:
    explicit PtyRun(std::vector<std::string> extra_args = {}) {
        std::vector<std::string> args = {QUOTEWALL_BINARY, "--url", closed_port_url()};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        std::vector<char*> argv = exec_argv(args);
        winsize size{30, 120, 0, 0};
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            setenv("TERM", "xterm-256color", 1);
            execv(argv[0], argv.data());
            _exit(127);
        }
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }

    ~PtyRun() {
        if (!exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
    }

    PtyRun(const PtyRun&) = delete;
    PtyRun& operator=(const PtyRun&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& output() const { return output_; }

    void type(std::string_view keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Reads output until `text` has appeared after position `from`.
    bool wait_for_output(std::string_view text, std::size_t from = 0, std::chrono::milliseconds limit = 5s) {
        const auto deadline = Clock::now() + limit;
        while (output_.find(text, from) == std::string::npos) {
            if (Clock::now() > deadline || !drain(50ms)) return false;
        }
        return true;
    }

    // Reads output until the program ends; its status, or nothing on time-out.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit = 5s) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            int wait_status = 0;
            if (waitpid(pid_, &wait_status, WNOHANG) == pid_) {
                exited_ = true;
                drain(0ms);
                return status_of(wait_status);
            }
            if (Clock::now() > deadline) return std::nullopt;
            drain(20ms);
        }
    }

    // The pseudo-terminal's line settings (shared by both of its sides).
    termios line_settings() const {
        termios settings{};
        tcgetattr(master_, &settings);
        return settings;
    }

private:
    // False once the slave side is gone.
    bool drain(std::chrono::milliseconds wait) {
        pollfd pfd{master_, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(wait.count())) <= 0) return true;
        char chunk[4096];
        for (;;) {
            const ssize_t n = read(master_, chunk, sizeof chunk);
            if (n > 0) {
                output_.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            return n < 0 && errno == EAGAIN;
        }
    }

    pid_t pid_ = -1;
    int master_ = -1;
    bool exited_ = false;
    std::string output_;
};

bool is_raw(const termios& settings) { return (settings.c_lflag & (ICANON | ECHO | ISIG)) == 0; }
bool is_cooked(const termios& settings) {
    return (settings.c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG);
}

// The terminal is given back in order after the full-screen session started:
// primary screen with mouse capture off, then the cursor shown.
void expect_restored_in_order(const PtyRun& run) {
    const std::string& out = run.output();
    const std::size_t on = out.find(ALT_SCREEN_ON);
    ASSERT_NE(on, std::string::npos);
    const std::size_t off = out.find(ALT_SCREEN_OFF, on);
    ASSERT_NE(off, std::string::npos);
    const std::size_t mouse_off = out.find(MOUSE_OFF, off);
    ASSERT_NE(mouse_off, std::string::npos);
    EXPECT_NE(out.find(CURSOR_SHOWN, mouse_off), std::string::npos);
    EXPECT_TRUE(is_cooked(run.line_settings()));
}

TEST(Session, QuitsOnLowerCaseQAndRestoresTheTerminal) {
    PtyRun run;
    ASSERT_TRUE(run.wait_for_output(ALT_SCREEN_ON));
    ASSERT_TRUE(run.wait_for_output("Disconnected")) << run.output();
    EXPECT_TRUE(is_raw(run.line_settings()));

    // Shift+q and a search for "q" do not quit.
    const std::size_t before = run.output().size();
    run.type("Q");
    run.type("/q");
    ASSERT_TRUE(run.wait_for_output("q_", before)) << "the search line should show the typed q";
    EXPECT_FALSE(run.wait_for_exit(300ms).has_value());

    run.type("\x1b");  // Esc leaves the search
    std::this_thread::sleep_for(100ms);
    run.type("q");
    EXPECT_EQ(run.wait_for_exit(), 0);
    expect_restored_in_order(run);
}

TEST(Session, ControlCQuitsInsteadOfInterrupting) {
    PtyRun run;
    ASSERT_TRUE(run.wait_for_output("Disconnected"));
    run.type("\x03");
    EXPECT_EQ(run.wait_for_exit(), 0);
    expect_restored_in_order(run);
}

// Ended from outside, the program gives the terminal back first.
TEST(Session, EndingSignalRestoresTheTerminal) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        PtyRun run;
        ASSERT_TRUE(run.wait_for_output("Disconnected"));
        kill(run.pid(), signal);
        EXPECT_EQ(run.wait_for_exit(), 128 + signal) << strsignal(signal);
        expect_restored_in_order(run);
    }
}

TEST(Session, ApiKeyDoesNotShowInTheProcessList) {
    PtyRun run({"--api-key", "hunter2-secret"});
    ASSERT_TRUE(run.wait_for_output("Disconnected"));
    std::ifstream cmdline("/proc/" + std::to_string(run.pid()) + "/cmdline", std::ios::binary);
    const std::string shown((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    EXPECT_NE(shown.find("--api-key"), std::string::npos);
    EXPECT_EQ(shown.find("hunter2"), std::string::npos);
    run.type("q");
    EXPECT_EQ(run.wait_for_exit(), 0);
}

// Keyboard on a terminal, screen output into a pipe: the first frame fails.
TEST(Session, OutputThatIsNoTerminalFailsWithStatus1) {
    int master = -1;
    int slave = -1;
    winsize size{30, 120, 0, 0};
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    int out_pipe[2];
    int err_pipe[2];
    ASSERT_EQ(pipe(out_pipe), 0);
    ASSERT_EQ(pipe(err_pipe), 0);

    std::vector<std::string> args = {QUOTEWALL_BINARY, "--url", closed_port_url()};
    std::vector<char*> argv = exec_argv(args);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(slave, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(slave);
    close(out_pipe[1]);
    close(err_pipe[1]);

    // Read both pipes to their ends (the child may write more than a pipe holds).
    std::string out;
    std::string err;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open_count = 2;
    const auto deadline = Clock::now() + 5s;
    while (open_count > 0 && Clock::now() < deadline) {
        if (poll(fds, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int wait_status = 0;
    ASSERT_EQ(waitpid(pid, &wait_status, 0), pid);
    EXPECT_EQ(status_of(wait_status), 1);
    EXPECT_EQ(err.rfind("Error: ", 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n');

    // Raw mode was on; the keyboard's terminal is back to line mode.
    termios settings{};
    tcgetattr(master, &settings);
    EXPECT_TRUE(is_cooked(settings));
    close(master);
}

}  // namespace
