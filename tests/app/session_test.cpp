// The real program in a real pseudo-terminal: full-screen session, keys,
// quitting, failures and ending signals.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/process.hpp"

namespace {

using namespace std::chrono_literals;
namespace testkit = qw::testkit;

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

// The program on the slave side of a pseudo-terminal of 30 rows by 120 columns.
class PtyRun {
public:
    explicit PtyRun(std::vector<std::string> extra_args = {}) : child_(arguments(extra_args), options()) {}

    pid_t pid() const { return child_.pid(); }
    const std::string& output() const { return child_.output; }

    void type(std::string_view keys) { ASSERT_TRUE(child_.write(keys)); }

    // Reads output until `text` has appeared after position `from`.
    bool wait_for_output(std::string_view text, std::size_t from = 0, std::chrono::milliseconds limit = 5s) {
        return child_.wait_for_output(text, limit, from);
    }

    // Reads output until the program ends; its status, or nothing on time-out.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit = 5s) { return child_.wait_exit(limit); }

    // The pseudo-terminal's line settings (shared by both of its sides).
    termios line_settings() const {
        termios settings{};
        tcgetattr(child_.terminal(), &settings);
        return settings;
    }

private:
    static std::vector<std::string> arguments(const std::vector<std::string>& extra_args) {
        std::vector<std::string> args = {QUOTEWALL_BINARY, "--url", closed_port_url()};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        return args;
    }

    static testkit::ChildOptions options() {
        testkit::ChildOptions options;
        options.pty = true;
        options.rows = 30;
        options.columns = 120;
        options.env = {{"TERM", "xterm-256color"}};
        return options;
    }

    testkit::Child child_;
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
    testkit::ChildOptions options;
    options.input_fd = slave;
    options.errors = testkit::ChildOptions::Errors::Pipe;
    testkit::Child child({QUOTEWALL_BINARY, "--url", closed_port_url()}, options);
    close(slave);

    // Read both pipes to their ends (the child may write more than a pipe holds).
    child.read_to_end(5s);
    EXPECT_EQ(child.stop(0), 1);
    const std::string& err = child.errors;
    EXPECT_EQ(err.rfind("Error: ", 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n');

    // Raw mode was on; the keyboard's terminal is back to line mode.
    termios settings{};
    tcgetattr(master, &settings);
    EXPECT_TRUE(is_cooked(settings));
    close(master);
}

}  // namespace
