#include "support/text_target.h"

#include <atomic>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "support/temp_home.h"
#include "support/velno_process.h"
#include "support/wait_until.h"

namespace velno::testing {
namespace {

using namespace std::chrono_literals;

std::atomic<int> g_targets{0};

}  // namespace

TextTarget::TextTarget(const std::filesystem::path& folder, const std::string& text,
                       std::optional<std::pair<int, int>> selection, std::optional<std::string> own_shortcut,
                       Copying copying, std::optional<SignalOnKeys> signal) {
    const int n = ++g_targets;
    title_ = "Velno text target " + std::to_string(::getpid()) + "-" + std::to_string(n);
    report_ = folder / ("text_target_" + std::to_string(n) + ".json");
    std::vector<std::string> args{"--title", title_, "--report", report_.string(), "--text", text};
    if (selection) {
        args.push_back("--select");
        args.push_back(std::to_string(selection->first));
        args.push_back("--select");
        args.push_back(std::to_string(selection->second));
    }
    if (own_shortcut) {
        args.push_back("--shortcut");
        args.push_back(*own_shortcut);
    }
    if (copying == Copying::LineWhenNothingSelected) args.push_back("--copy-line");
    if (copying == Copying::LikeATerminal) args.push_back("--terminal-keys");
    if (copying == Copying::SlowToPaste) args.push_back("--slow-paste");
    if (signal) {
        for (const std::string& arg : {std::string("--signal-on"), signal->keys, std::string("--signal-pid"),
                                       std::to_string(signal->pid), std::string("--signal"),
                                       std::to_string(signal->signal)})
            args.push_back(arg);
    }
    ChildProcessOptions options;
    options.output = ChildProcessOptions::Output::Inherit;
    child_ = ChildProcess::start((built_programs_dir() / "velno_text_target").string(), args, options);
}

TextTarget::~TextTarget() {
    child_->terminate();
    if (!child_->wait_for(5s)) child_->kill();
}

bool TextTarget::focus() {
    // The window manager may still be busy with the window that just closed: a
    // refused activation is asked for again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        xdotool({"search", "--sync", "--name", "^" + title_ + "$", "windowactivate", "--sync"});
        if (wait_for([](const State& s) { return s.focused; }, std::chrono::seconds(5)).focused) return true;
    }
    return false;
}

TextTarget::State TextTarget::state() const {
    State s;
    const std::string raw = read_file(report_);
    const auto json = nlohmann::json::parse(raw, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return s;
    s.text = json.value("text", "");
    s.selected = json.value("selected", "");
    s.cursor = json.value("cursor", -1);
    s.focused = json.value("focused", false);
    s.keys = json.value("keys", std::vector<std::string>{});
    using std::chrono::microseconds;
    using TimePoint = std::chrono::steady_clock::time_point;
    for (long long us : json.value("key_times_us", std::vector<long long>{})) s.key_times.emplace_back(microseconds(us));
    s.text_changed = TimePoint(microseconds(json.value("text_changed_us", 0LL)));
    s.shortcut_fired = json.value("shortcut_fired", 0);
    return s;
}

TextTarget::State TextTarget::wait_for(const std::function<bool(const State&)>& done,
                                       std::chrono::milliseconds limit) const {
    State last;
    wait_until([&] { return done(last = state()); }, limit);
    return last;
}

std::string clipboard_text() {
    auto options = ChildProcessOptions::capturing();
    options.separate_error = true;
    // A read can hang when the owner gives the selection up halfway through sending
    // a large text; the next read asks the new owner.
    // xsel also answers "" when the owner is still busy sending a large text to the
    // previous reader: an empty answer is asked again.
    ChildResult r;
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(150ms);
        r = run_child("xsel", {"--clipboard", "--output"}, 5s, options);
        if (r.status == 0 && !r.output.empty()) return r.output;
    }
    if (r.status == 0) return r.output;
    throw std::runtime_error("xsel --output failed: " + r.error_output);
}

void set_clipboard_text(const std::string& text) {
    // xsel forks a child that keeps the selection; its output must not be a pipe we wait on.
    ChildProcessOptions options;
    options.input = text;
    const auto r = run_child("xsel", {"--clipboard", "--input"}, 5s, options);
    if (r.status != 0) throw std::runtime_error("xsel --input failed");
    // xsel ends before its detached child owns the selection.
    if (!wait_until([&] { return clipboard_text() == text; }, 5s))
        throw std::runtime_error("the clipboard did not take the text");
}

void clear_clipboard() {
    const auto r = run_child("xsel", {"--clipboard", "--clear"}, 5s);
    if (r.status != 0) throw std::runtime_error("xsel --clear failed");
}

bool xdotool(const std::vector<std::string>& args) {
    const auto r = run_child("xdotool", args, 15s);
    return r.status == 0;
}

}  // namespace velno::testing
