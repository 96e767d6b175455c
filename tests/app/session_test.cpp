// The real program in a real pseudo-terminal: full-screen session, keys,
// quitting, failures and ending signals.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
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
    explicit PtyRun(std::vector<std::string> extra_args = {}, std::vector<std::pair<std::string, std::string>> env = {})
        : child_(arguments(extra_args), options(std::move(env))) {}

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

    static testkit::ChildOptions options(std::vector<std::pair<std::string, std::string>> env) {
        testkit::ChildOptions options;
        options.pty = true;
        options.rows = 30;
        options.columns = 120;
        options.env = {{"TERM", "xterm-256color"}};
        options.env.insert(options.env.end(), env.begin(), env.end());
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

constexpr std::string_view NOT_A_TERMINAL = "Error: standard input and output must be a terminal\n";

// Keyboard on a terminal, screen output into a pipe (quotewall | less).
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
    EXPECT_EQ(child.errors, NOT_A_TERMINAL);
    EXPECT_EQ(child.output, "") << "nothing drawn into the pipe";

    // The keyboard's terminal is in line mode, as before.
    termios settings{};
    tcgetattr(master, &settings);
    EXPECT_TRUE(is_cooked(settings));
    close(master);
}

// No terminal at all: input from /dev/null (quotewall < /dev/null).
TEST(Session, InputThatIsNoTerminalFailsWithStatus1) {
    testkit::ChildOptions options;
    options.errors = testkit::ChildOptions::Errors::Pipe;
    testkit::Child child({QUOTEWALL_BINARY, "--url", closed_port_url()}, options);
    child.read_to_end(5s);
    EXPECT_EQ(child.stop(0), 1);
    EXPECT_EQ(child.errors, NOT_A_TERMINAL);
}

constexpr std::string_view MOUSE_ON = "\x1b[?1000h";

TEST(Session, NoMouseLeavesTheMouseToTheTerminal) {
    for (bool no_mouse : {false, true}) {
        PtyRun run(no_mouse ? std::vector<std::string>{"--no-mouse"} : std::vector<std::string>{});
        ASSERT_TRUE(run.wait_for_output("Disconnected"));
        EXPECT_NE(run.output().find(ALT_SCREEN_ON), std::string::npos);
        EXPECT_EQ(run.output().find(MOUSE_ON) == std::string::npos, no_mouse);
        run.type("q");
        EXPECT_EQ(run.wait_for_exit(), 0);
        expect_restored_in_order(run);
    }
}

// Every SGR parameter written, in order.
std::vector<int> sgr_parameters(const std::string& output) {
    std::vector<int> found;
    static const std::regex sgr("\x1b\\[([0-9;]*)m");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), sgr); it != std::sregex_iterator(); ++it) {
        std::stringstream params((*it)[1].str());
        std::string p;
        while (std::getline(params, p, ';')) found.push_back(p.empty() ? 0 : std::stoi(p));
    }
    return found;
}

// Those that set a colour: 30-38, 40-48, 90-97, 100-107.
bool is_colour(int n) {
    return (n >= 30 && n <= 38) || (n >= 40 && n <= 48) || (n >= 90 && n <= 97) || (n >= 100 && n <= 107);
}

// NO_COLOR set and not empty: no colour at all, bold still there.
TEST(Session, NoColorWritesNoColour) {
    for (const char* value : {"1", ""}) {
        PtyRun run({}, {{"NO_COLOR", value}});
        ASSERT_TRUE(run.wait_for_output("Disconnected"));
        run.type("/");                                // the yellow search line, then the cyan filter
        ASSERT_TRUE(run.wait_for_output("Search:"));  // only changed cells are written: no blank after it
        run.type("x\r");
        ASSERT_TRUE(run.wait_for_output("Filter"));
        const std::vector<int> params = sgr_parameters(run.output());
        const bool coloured = std::any_of(params.begin(), params.end(), is_colour);
        EXPECT_EQ(coloured, *value == '\0') << "NO_COLOR=" << value;
        EXPECT_NE(std::find(params.begin(), params.end(), 1), params.end()) << "bold stays";
        EXPECT_NE(std::find(params.begin(), params.end(), 4), params.end()) << "underline stays";
        run.type("q");
        EXPECT_EQ(run.wait_for_exit(), 0);
    }
}

}  // namespace
