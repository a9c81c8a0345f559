#include "support/gtk_text_field.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>

#include <unistd.h>

#include "support/text_target.h"
#include "support/wait_until.h"

namespace velno::testing {
namespace {

using namespace std::chrono_literals;

std::atomic<int> g_fields{0};

std::string run_capturing(const std::string& program, const std::vector<std::string>& args) {
    auto options = ChildProcessOptions::capturing();
    options.separate_error = true;
    const auto r = run_child(program, args, 10s, options);
    return r.status == 0 ? r.output : std::string{};
}

std::string trim_line_end(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

GtkTextField::GtkTextField(const std::filesystem::path& folder, const std::string& text) {
    const int n = ++g_fields;
    title_ = "Velno GTK field " + std::to_string(::getpid()) + "-" + std::to_string(n);
    const auto file = folder / ("gtk_field_" + std::to_string(n) + ".txt");
    std::ofstream(file) << text;
    if (find_program("zenity").empty()) throw std::runtime_error("zenity is not installed");
    ChildProcessOptions options;
    options.output = ChildProcessOptions::Output::Inherit;
    child_ = ChildProcess::start("zenity", {"--text-info", "--editable", "--filename=" + file.string(),
                                            "--title=" + title_, "--width=600", "--height=200"},
                                 options);
    auto search = ChildProcessOptions::capturing();
    search.separate_error = true;
    // A search can fail at once when another window vanishes while xdotool reads it
    // (the previous test's closing): ask again until the time is up.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    ChildResult r;
    do {
        r = run_child("xdotool", {"search", "--sync", "--name", "^" + title_ + "$"}, 15s, search);
    } while (r.status != 0 && std::chrono::steady_clock::now() < deadline);
    if (r.status != 0) throw std::runtime_error("the GTK field's window did not appear: " + r.error_output);
}

GtkTextField::~GtkTextField() {
    child_->terminate();
    if (!child_->wait_for(5s)) child_->kill();
}

bool GtkTextField::focus() {
    for (int attempt = 0; attempt < 3; ++attempt) {
        xdotool({"search", "--sync", "--name", "^" + title_ + "$", "windowactivate", "--sync"});
        const bool active = wait_until(
            [&] { return trim_line_end(run_capturing("xdotool", {"getactivewindow", "getwindowname"})) == title_; },
            5s);
        if (active) return true;
    }
    return false;
}

bool GtkTextField::caret_to_end() { return xdotool({"key", "--clearmodifiers", "ctrl+End"}); }

bool GtkTextField::select_last_line() { return caret_to_end() && xdotool({"key", "--clearmodifiers", "shift+Home"}); }

bool GtkTextField::select_line(int index) {
    std::vector<std::string> keys{"key", "--clearmodifiers", "ctrl+Home"};
    for (int i = 0; i < index; ++i) keys.emplace_back("Down");
    keys.insert(keys.end(), {"Home", "shift+End"});
    return xdotool(keys);
}

std::string GtkTextField::text() {
    const std::string before = selected();
    if (!xdotool({"key", "--clearmodifiers", "ctrl+a"})) return {};
    // GTK puts the new selection on PRIMARY once it has handled the keys.
    std::string all;
    wait_until([&] { return (all = selected()) != before; }, 2s);
    return all;
}

std::string GtkTextField::selected() const { return run_capturing("xsel", {"--primary", "--output"}); }

}  // namespace velno::testing
