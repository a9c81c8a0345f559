#pragma once
// What the benchmarks that drive the built velno share: a temporary home with the
// given configuration, a folder in memory for the text field's reports, velno started
// and waited for until its main window (or its tray icon) shows, and ended at the end.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>
#include <system_error>

#include <nlohmann/json.hpp>

#include "support/temp_home.h"
#include "support/velno_process.h"
#include "support/wait_until.h"
#include "support/x11_windows.h"

namespace velno::testing {

// Whether the benchmark runs in the test session (tests/run-in-session.sh), which
// gives it an X display and, when `needs_sound`, a sound server; says so when not.
inline bool in_test_session(bool needs_sound = false) {
    if (std::getenv("DISPLAY") && (!needs_sound || std::getenv("PULSE_SERVER"))) return true;
    std::fprintf(stderr, "needs the test session (tests/run-in-session.sh)\n");
    return false;
}


class BenchVelno {
public:
    // Where velno waits: with its main window open (there is no tray host), or in a
    // tray host started for the benchmark, as it idles on a desktop after a start at
    // login (--minimized): only its icon shows.
    enum class Start { Window, InTray };

    BenchVelno(const nlohmann::json& config, const std::map<std::string, std::string>& env = {},
               Start start = Start::Window) {
        // The field's reports go to memory: a report written to disk is synced, and a
        // slow sync would hold up the field's own event loop.
        std::string pattern = "/dev/shm/velno-bench-XXXXXX";
        reports_ = mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : home_.path();
        // Past the first-run windows unless the configuration says otherwise: a
        // benchmark measures the program at work, not its welcome.
        write_config_past_first_run(home_.path(), config);
        std::vector<std::string> args;
        if (start == Start::InTray) {
            tray_host_ = ChildProcess::start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request",
                                                        "--heighttype", "pixel", "--height", "32"},
                                             ChildProcessOptions::capturing());
            if (!wait_until([&] { return x_.tray_host_running(); }, std::chrono::seconds(20))) {
                std::fprintf(stderr, "the tray host did not start:\n%s\n", tray_host_->output().c_str());
                return;
            }
            args.push_back("--minimized");
        }
        velno_ = std::make_unique<VelnoProcess>(home_.path(), args, env);
        started_ = wait_until(
            [&] {
                if (velno_->output().find("Velno application started") == std::string::npos) return false;
                if (start == Start::InTray) return x_.tray_icon_of(pid(), tray_host_->pid()).has_value();
                for (Window w : x_.windows_titled("Velno"))
                    if (x_.is_viewable(w) && x_.window_pid(w) == pid()) return true;
                return false;
            },
            std::chrono::seconds(30));
    }
    // Ends velno as a logout does, then the tray host.
    ~BenchVelno() {
        if (velno_) {
            velno_->process().terminate();
            if (!velno_->process().wait_for(std::chrono::seconds(20))) velno_->process().kill();
        }
        if (tray_host_) tray_host_->kill();
        std::error_code ec;
        if (reports_ != home_.path()) std::filesystem::remove_all(reports_, ec);
    }
    BenchVelno(const BenchVelno&) = delete;
    BenchVelno& operator=(const BenchVelno&) = delete;

    // False when velno did not start within 30 s (its output says why).
    bool started() const { return started_; }
    // started(), printing velno's output when it did not.
    bool started_or_say_why() const {
        if (!started_) std::fprintf(stderr, "velno did not start:\n%s\n", velno_ ? velno_->output().c_str() : "");
        return started_;
    }
    long pid() const { return velno_->process().pid(); }
    std::string output() const { return velno_->output(); }
    const TempHome& home() const { return home_; }
    const std::filesystem::path& reports() const { return reports_; }
    X11Display& x() { return x_; }

private:
    TempHome home_;
    std::filesystem::path reports_;
    X11Display x_;
    std::unique_ptr<ChildProcess> tray_host_;
    std::unique_ptr<VelnoProcess> velno_;
    bool started_ = false;
};

}  // namespace velno::testing
