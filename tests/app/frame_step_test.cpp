// The loop's frame step on a real pseudo-terminal, with the alerts as its
// consumer: a frame is drawn with their marks, and the alerts its views
// raise are written after it; a frame left out for its key raises nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "frame_step.hpp"
#include "pseudo_terminal.hpp"  // tests/ui's
#include "testkit/process.hpp"
#include "testkit/temp_dir.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace qw {
namespace {

using namespace std::chrono_literals;
using alerts::AlertClock;
using alerts::AlertRule;
using alerts::AlertWatch;
using alerts::make_alert_watch;
using alerts::marked_symbols;
using qw::test::PseudoTerminal;
using qw::testkit::read_available;  // everything written so far to the other end, without waiting

constexpr std::string_view VERSION_TEXT = "0.9.175 (0123abcd)";

std::string hod_row(const std::string& sym, int hodc) {
    return R"({"sym":")" + sym + R"(","last":2,"chg":12.34,"vol":1,"hod":2,"hodc":)" + std::to_string(hodc) +
        R"(,"dvol":1,"tc":1,"vpm":1})";
}

std::string feed(const std::string& type, const std::string& rows) {
    return R"({"type":")" + type + R"(","symbols":[)" + rows + "]}";
}

// The loop's alert path on a real terminal: nothing for the snapshot, one
// bell and notification for a symbol entering the top 2 of HOD (shown or
// not), its mark from the next frame on, gone after 10 s; nothing again for
// the snapshot of a reconnect.
TEST_F(PseudoTerminal, AlertsRingOnceAndMarkTheSymbol) {
    SharedState shared = make_shared_state(50);
    ASSERT_TRUE(apply_feed_message(
                    shared, feed("snapshot", hod_row("AAA", 5) + "," + hod_row("BBB", 4) + "," + hod_row("ABCD", 1)))
                    .ok());
    auto terminal = term::Terminal::open(slave);
    ASSERT_TRUE(terminal);
    const AlertRule rules[] = {{5, 2}};
    FrameConsumers consumers;
    consumers.alerts = make_alert_watch(rules);
    const AlertWatch& watch = consumers.alerts;
    ui::FrameMemo memo;
    const auto t0 = AlertClock::now();

    ASSERT_TRUE(run_frame(*terminal, shared, VERSION_TEXT, memo, consumers, t0));
    EXPECT_EQ(read_available(master).find('\a'), std::string::npos) << "the first snapshot is the scene";

    ASSERT_TRUE(apply_feed_message(shared, feed("update", hod_row("ABCD", 9))).ok());
    ASSERT_TRUE(run_frame(*terminal, shared, VERSION_TEXT, memo, consumers, t0 + 1s));
    const std::string alerted = read_available(master);
    const std::string text = "quotewall: ABCD #1 in HOD (+12.3%, 9x HOD)";
    EXPECT_NE(alerted.find("\a\x1b]777;notify;quotewall;" + text + "\x1b\\\x1b]9;" + text + "\x1b\\"),
              std::string::npos)
        << alerted;
    EXPECT_EQ(watch.alerts_raised, 1u);
    EXPECT_EQ(watch.next_change, t0 + 11s);

    // The volume tab is shown: the mark is HOD's, so it shows there only.
    ASSERT_TRUE(run_frame(*terminal, shared, VERSION_TEXT, memo, consumers, t0 + 2s));
    EXPECT_EQ(read_available(master), "") << "no mark on another tab, and no second alert";
    {
        auto guard = lock_state(shared);
        ASSERT_TRUE(guard);
        (*guard)->tab = 5;
    }
    // The modifiers of the cell where `sym` begins in the table (below the
    // header box, the panel's border, the tab bar, a blank row and the titles).
    auto symbol_modifiers = [&](const std::string& sym, AlertClock::time_point now) -> std::optional<std::uint8_t> {
        term::Buffer buf(term::Rect{0, 0, 100, 20});
        auto guard = lock_state(shared);
        ui::compose_frame(buf, **guard, VERSION_TEXT, std::nullopt, marked_symbols(watch, 5, now));
        for (std::uint16_t y = ui::HEADER_ROWS + 4; y < 20; ++y) {
            for (std::uint16_t x = 0; x + sym.size() <= 100; ++x) {
                bool here = true;
                for (std::size_t i = 0; i < sym.size() && here; ++i)
                    here = buf.at(static_cast<std::uint16_t>(x + i), y).text == std::string(1, sym[i]);
                if (here) return buf.at(x, y).modifiers;
            }
        }
        return std::nullopt;
    };
    EXPECT_EQ(symbol_modifiers("ABCD", t0 + 10s), term::Bold | term::Underline);
    EXPECT_EQ(symbol_modifiers("AAA", t0 + 10s), term::Bold) << "only the symbol that entered";
    EXPECT_EQ(symbol_modifiers("ABCD", t0 + 11s), term::Bold) << "the mark wears off after 10 s";

    // A reconnect's snapshot, whoever is in it: no alert.
    ASSERT_TRUE(apply_feed_message(shared, feed("snapshot", hod_row("ZZZ", 50) + "," + hod_row("YYY", 40))).ok());
    ASSERT_TRUE(run_frame(*terminal, shared, VERSION_TEXT, memo, consumers, t0 + 3s));
    EXPECT_EQ(read_available(master).find('\a'), std::string::npos);
    EXPECT_EQ(watch.alerts_raised, 1u);
}

// With the memo, a mark on the shown tab is part of the frame: its coming
// and its wearing off are drawn though nothing else changed, and between
// them an unchanged frame writes nothing and rings nothing.
TEST_F(PseudoTerminal, AMarkComingAndGoingIsDrawnWithTheMemo) {
    SharedState shared = make_shared_state(50);
    ASSERT_TRUE(apply_feed_message(shared, feed("snapshot", hod_row("AAA", 5) + "," + hod_row("BBB", 4))).ok());
    {
        auto guard = lock_state(shared);
        ASSERT_TRUE(guard);
        (*guard)->tab = 5;
    }
    auto terminal = term::Terminal::open(slave);
    ASSERT_TRUE(terminal);
    const AlertRule rules[] = {{5, 2}};
    FrameConsumers consumers;
    consumers.alerts = make_alert_watch(rules);
    const AlertWatch& watch = consumers.alerts;
    ui::FrameMemo memo;
    const auto t0 = AlertClock::now();
    ASSERT_TRUE(run_frame(*terminal, shared, VERSION_TEXT, memo, consumers, t0));
    read_available(master);
    ASSERT_TRUE(apply_feed_message(shared, feed("update", hod_row("ABCD", 9))).ok());
    ASSERT_TRUE(run_frame(*terminal, shared, VERSION_TEXT, memo, consumers, t0 + 1s));
    ASSERT_NE(read_available(master).find('\a'), std::string::npos);

    struct Step {
        std::chrono::milliseconds at;
        bool drawn;
        const char* what;
    };
    const Step steps[] = {
        {1500ms, true, "the mark comes"},  {2s, false, "the same frame"},  {10s, false, "still marked"},
        {11s, true, "the mark wears off"}, {12s, false, "the same frame"},
    };
    for (const Step& step : steps) {
        const std::uint64_t before = terminal->bytes_written();
        ASSERT_TRUE(run_frame(*terminal, shared, VERSION_TEXT, memo, consumers, t0 + step.at));
        const std::string out = read_available(master);
        EXPECT_EQ(terminal->bytes_written() > before, step.drawn) << step.what;
        EXPECT_EQ(out.find('\a'), std::string::npos) << step.what;
    }
    EXPECT_EQ(watch.alerts_raised, 1u);
}

// `y` on a real terminal: the OSC 52 bytes once, after the frame that shows
// the key's state; "copied ABCD" in the help line's place from the next frame
// on, for two seconds; then the key help again.
TEST_F(PseudoTerminal, YCopiesTheSymbolOnceAndSaysSoForTwoSeconds) {
    SharedState shared = make_shared_state(50);
    ASSERT_TRUE(apply_feed_message(shared, feed("snapshot", hod_row("ABCD", 1))).ok());
    auto terminal = term::Terminal::open(slave);
    ASSERT_TRUE(terminal);
    FrameConsumers consumers;
    ui::FrameMemo memo;
    const auto t0 = FrameClock::now();
    ASSERT_TRUE(run_frame(*terminal, shared, VERSION_TEXT, memo, consumers, t0));
    read_available(master);

    {
        auto guard = lock_state(shared);
        ASSERT_TRUE(guard);
        handle_key(term::KeyEvent{term::KeyName::Char, 'y', 0, 0, term::KeyKind::Press}, **guard, 20);
    }
    ASSERT_TRUE(run_frame(*terminal, shared, VERSION_TEXT, memo, consumers, t0 + 10ms));
    const std::string osc52 = "\x1b]52;c;QUJDRA==\x1b\\";
    std::string written = read_available(master);
    ASSERT_NE(written.find(osc52), std::string::npos) << written;
    ASSERT_TRUE(run_frame(*terminal, shared, VERSION_TEXT, memo, consumers, t0 + 100ms));
    written = read_available(master);
    EXPECT_EQ(written.find(osc52), std::string::npos) << "once for each press";
    EXPECT_NE(written.find("copied ABCD"), std::string::npos) << written;
    ASSERT_TRUE(run_frame(*terminal, shared, VERSION_TEXT, memo, consumers, t0 + 1900ms));
    EXPECT_EQ(read_available(master), "") << "nothing new to draw";
    ASSERT_TRUE(run_frame(*terminal, shared, VERSION_TEXT, memo, consumers, t0 + 2100ms));
    EXPECT_NE(read_available(master).find(":tabs"), std::string::npos) << "the key help back";
}

// `o` runs the configured command with the symbol in place of {sym}, as one
// argument whatever it holds, without a shell; a command that cannot start
// says so in the help line; no child is left unreaped.
TEST_F(PseudoTerminal, ORunsTheOpenCommandAndReapsIt) {
    const testkit::TempDir dir;
    const std::string out = dir.file("args");
    const std::string script =
        dir.write("open.sh", "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.tmp\"\nmv \"$0.tmp\" " + out + "\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    const std::string sym = "A$(touch x);B";
    SharedState shared = make_shared_state(50);
    ASSERT_TRUE(apply_feed_message(shared, feed("snapshot", hod_row("A$(touch x);B", 1))).ok());
    auto terminal = term::Terminal::open(slave);
    ASSERT_TRUE(terminal);
    FrameConsumers consumers;
    consumers.sender.open_command = {script, "https://charts.example/{sym}", "{sym}{sym}"};
    ui::FrameMemo memo;
    const auto press_o = [&] {
        auto guard = lock_state(shared);
        ASSERT_TRUE(guard);
        handle_key(term::KeyEvent{term::KeyName::Char, 'o', 0, 0, term::KeyKind::Press}, **guard, 20);
    };
    auto now = FrameClock::now();
    press_o();
    ASSERT_TRUE(run_frame(*terminal, shared, VERSION_TEXT, memo, consumers, now));
    ASSERT_EQ(consumers.sender.running.ids.size(), 1u);
    std::string args;
    for (int i = 0; i < 500 && args.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        args = text.str();
    }
    EXPECT_EQ(args, "https://charts.example/" + sym + "|" + sym + sym + "|");
    EXPECT_FALSE(std::ifstream(dir.file("x")).good()) << "no shell read the symbol";
    // Reaped by a later pass once it ended: no zombie stays.
    for (int i = 0; i < 500 && !consumers.sender.running.ids.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        now += 10ms;
        ASSERT_TRUE(run_frame(*terminal, shared, VERSION_TEXT, memo, consumers, now));
    }
    EXPECT_TRUE(consumers.sender.running.ids.empty());
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "no child left";

    consumers.sender.open_command = {dir.file("no-such-command")};
    press_o();
    ASSERT_TRUE(run_frame(*terminal, shared, VERSION_TEXT, memo, consumers, now + 10ms));
    read_available(master);
    ASSERT_TRUE(run_frame(*terminal, shared, VERSION_TEXT, memo, consumers, now + 100ms));
    ASSERT_TRUE(consumers.sender.notice);
    EXPECT_EQ(*consumers.sender.notice,
              "open_command failed: " + dir.file("no-such-command") + ": " + std::strerror(ENOENT));
    EXPECT_NE(read_available(master).find("no-such-command:"), std::string::npos);
}

}  // namespace
}  // namespace qw
