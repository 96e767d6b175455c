// The frame step: the consumers of frames as rows of one constant table, run
// around ui::draw_frame. The lock is held only while the frame is composed,
// so a consumer's copy is what that frame showed, and its work and output
// never hold up the feed.
#include "frame_step.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace qw {

namespace {

// One frame on its way through the consumers: what they add to it, what they
// copied under its lock hold and what they raise after it.
struct FramePass {
    FrameClock::time_point now;
    // Added before the lock.
    std::vector<std::vector<std::string>> marks;  // ui::FrameInputs::marks: the symbols marked, by tab
    // Copied under the lock, only when the frame is composed.
    bool composed = false;
    std::optional<alerts::AlertViews> alert_views;
    std::optional<SymbolSend> send;     // a send not carried out yet
    std::optional<std::string> notice;  // the help line's, added before the lock
    // Worked out after it.
    std::vector<alerts::Alert> alerts;  // raised by this frame, in the order of the rules
    std::vector<std::string> writes;    // for the terminal after the frame, in this order
};

// A consumer's three parts; one it does not need is null.
struct FrameStep {
    std::string_view name;
    void (*before)(FrameConsumers& consumers, FramePass& pass);
    void (*under_lock)(const FrameConsumers& consumers, const AppState& state, FramePass& pass);
    void (*after)(FrameConsumers& consumers, FramePass& pass);
};

// The alerts: the marks of every tab a rule watches (the shown tab's are
// drawn, and in the frame's key, so a mark coming or wearing off is drawn),
// each rule's top rows, and for every alert those rows raise a bell and a
// notification. Its marks show from the next frame on, whose key differs by
// them.
void alerts_before(FrameConsumers& consumers, FramePass& pass) {
    const alerts::AlertWatch& watch = consumers.alerts;
    if (watch.trackers.empty()) return;
    std::size_t tabs = TABS.size();
    for (const alerts::AlertTracker& tracker : watch.trackers) tabs = std::max(tabs, tracker.rule.tab + 1);
    pass.marks.resize(tabs);
    for (std::size_t tab = 0; tab < tabs; ++tab) pass.marks[tab] = alerts::marked_symbols(watch, tab, pass.now);
}

void alerts_under_lock(const FrameConsumers& consumers, const AppState& state, FramePass& pass) {
    if (consumers.alerts.trackers.empty()) return;
    pass.alert_views = alerts::copy_alert_views(consumers.alerts, state);
}

void alerts_after(FrameConsumers& consumers, FramePass& pass) {
    if (!pass.alert_views) return;
    pass.alerts = alerts::raise_alerts(consumers.alerts, *pass.alert_views, pass.now);
    for (const alerts::Alert& alert : pass.alerts) {
        pass.writes.push_back(
            alerts::alert_bytes(ui::alert_text(alert.sym, alert.place, alert.view_name, alert.chg, alert.hodc)));
    }
}

// The sender: reaps the commands that ended, shows its notice while it
// lasts, and carries out a send the keys asked for once: OSC 52 bytes for
// `y`, the open command started for `o`; a failure shows in the help line.
void sender_before(FrameConsumers& consumers, FramePass& pass) {
    SymbolSender& sender = consumers.sender;
    reap_commands(sender.running);
    if (sender.notice && pass.now < sender.notice_until) pass.notice = sender.notice;
}

void sender_under_lock(const FrameConsumers& consumers, const AppState& state, FramePass& pass) {
    if (state.send && state.send->number != consumers.sender.taken) pass.send = state.send;
}

void sender_after(FrameConsumers& consumers, FramePass& pass) {
    if (!pass.send) return;
    SymbolSender& sender = consumers.sender;
    sender.taken = pass.send->number;
    sender.notice_until = pass.now + NOTICE_TIME;
    if (pass.send->way == SymbolSend::Way::Copy) {
        pass.writes.push_back(term::osc52_bytes(pass.send->sym));
        sender.notice = "copied " + pass.send->sym;
        return;
    }
    if (sender.open_command.empty()) {
        sender.notice = "no open_command in the configuration";
        return;
    }
    const Status started = start_command(command_for(sender.open_command, pass.send->sym), sender.running);
    sender.notice = started ? "opened " + pass.send->sym : "open_command failed: " + started.error().message;
}

constexpr FrameStep FRAME_STEPS[] = {
    {"alerts", alerts_before, alerts_under_lock, alerts_after},
    {"sender", sender_before, sender_under_lock, sender_after},
};

}  // namespace

FrameConsumers make_frame_consumers(const Args& args) {
    FrameConsumers consumers;
    consumers.alerts = alerts::make_alert_watch(args.alerts);
    consumers.sender.open_command = args.open_command;
    return consumers;
}

Status run_frame(term::Terminal& terminal, const SharedState& state, std::string_view version, ui::FrameMemo& memo,
                 FrameConsumers& consumers, FrameClock::time_point now, const FeedHealth* health,
                 const ui::Theme& theme) {
    FramePass pass;
    pass.now = now;
    for (const FrameStep& step : FRAME_STEPS) {
        if (step.before) step.before(consumers, pass);
    }

    ui::FrameInputs inputs;
    inputs.health = health;
    inputs.theme = theme;
    inputs.marks = pass.marks;
    inputs.notice = pass.notice;
    inputs.on_composed = [&](const AppState& app) {
        pass.composed = true;
        for (const FrameStep& step : FRAME_STEPS) {
            if (step.under_lock) step.under_lock(consumers, app, pass);
        }
    };
    if (Status drawn = ui::draw_frame(terminal, state, version, memo, inputs); !drawn) return drawn;
    if (!pass.composed) return {};

    for (const FrameStep& step : FRAME_STEPS) {
        if (step.after) step.after(consumers, pass);
    }
    for (const std::string& bytes : pass.writes) {
        if (Status written = terminal.write_bytes(bytes); !written)
            return with_kind(ErrorKind::terminal_failed, written.error());
    }
    return {};
}

}  // namespace qw
