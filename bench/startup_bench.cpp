// Start-up benchmark: time from launch to the first window on screen, and resident
// memory 2 s later, for velno and for a bare Qt 6 Widgets window, reported as
// ratios. Runs in the test session (bench/run.sh).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_home.h"
#include "support/velno_process.h"
#include "support/x11_windows.h"

using namespace std::chrono;
using velno::ChildProcess;
using velno::ChildProcessOptions;

namespace {

struct Sample {
    double start_ms;
    double rss_mb;
};

double rss_mb(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

Sample measure(const std::string& program, const std::string& title, velno::testing::X11Display& x) {
    // A cold start: no history, and no settings but the first-run answers, without
    // which velno would stop at its language picker (a bare window ignores them).
    velno::testing::TempHome home;
    velno::testing::write_config_past_first_run(home.path());
    ChildProcessOptions options;
    options.env["HOME"] = home.path().string();
    const auto t0 = steady_clock::now();
    auto child = ChildProcess::start(program, {}, options);
    bool mapped = false;
    while (!mapped && steady_clock::now() - t0 < seconds(30)) {
        for (Window w : x.windows_titled(title)) mapped = mapped || x.is_viewable(w);
        if (!mapped) std::this_thread::sleep_for(microseconds(500));
    }
    const double start_ms = duration<double, std::milli>(steady_clock::now() - t0).count();
    std::this_thread::sleep_for(seconds(2));
    const double rss = rss_mb(child->pid());
    child->kill();
    child->wait();
    if (!mapped) std::fprintf(stderr, "%s never showed its window\n", program.c_str());
    return {start_ms, rss};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::stoi(argv[1]) : 7;
    const auto dir = velno::testing::built_programs_dir();
    velno::testing::X11Display x;
    std::vector<double> velno_ms, velno_mb, bare_ms, bare_mb;
    // Warm the file cache once for both, then alternate so drift hits both alike.
    measure((dir / "bare_qt_window").string(), "Bare Qt", x);
    measure((dir / "velno").string(), "Velno", x);
    for (int i = 0; i < runs; ++i) {
        const Sample b = measure((dir / "bare_qt_window").string(), "Bare Qt", x);
        const Sample v = measure((dir / "velno").string(), "Velno", x);
        bare_ms.push_back(b.start_ms);
        bare_mb.push_back(b.rss_mb);
        velno_ms.push_back(v.start_ms);
        velno_mb.push_back(v.rss_mb);
    }
    const double vt = median(velno_ms), bt = median(bare_ms), vm = median(velno_mb), bm = median(bare_mb);
    std::printf("start-up to first window (median of %d): velno %.1f ms, bare Qt %.1f ms, ratio %.2f\n", runs, vt, bt,
                vt / bt);
    std::printf("resident memory 2 s after start (median): velno %.1f MB, bare Qt %.1f MB, ratio %.2f\n", vm, bm,
                vm / bm);
    return 0;
}
