// Soak: 300 Proofread actions in a row with the built velno on a real text field,
// against an OpenAI-compatible stand-in that now and then answers slowly, fails with
// HTTP 500, closes the connection, or answers with nothing. Reports the counts, any
// broken promise (placeholder left, text lost, clipboard not given back, history
// wrong), and velno's resident memory and open descriptors after 20 actions and at
// the end. Runs in the test session (bench/run.sh); tests/e2e runs a short version.
//
//   proofread_soak_bench [actions] [seed]      (default 300, a random seed)

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "support/fake_openai_server.h"
#include "support/proofread_soak.h"
#include "support/text_target.h"

// After httplib (through the fake server): Xlib's macros clash with its names.
#include "bench_velno.h"

namespace {

// The name of the window with the keyboard focus, as xdotool reads it.
std::string focused_window_name() {
    std::string name;
    if (FILE* pipe = popen("xdotool getwindowfocus getwindowname 2>&1", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, pipe)) name += line;
        pclose(pipe);
    }
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    velno::testing::SoakOptions options;
    options.actions = argc > 1 ? std::max(21, std::atoi(argv[1])) : 300;
    options.seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : std::random_device{}();
    options.baseline_after = 20;
    options.verbose = true;
    // A line at a time, so a log read while the soak runs is up to date.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!velno::testing::in_test_session()) return 2;
    velno::testing::FakeOpenAiServer fake;
    velno::testing::BenchVelno velno(velno::testing::stand_in_provider(fake.base_url()));
    if (!velno.started_or_say_why()) return 1;
    velno::testing::TextTarget field(velno.reports(), "start", std::pair{0, 5});
    if (!field.focus()) {
        std::fprintf(stderr, "the field did not get the focus\n");
        return 1;
    }
    std::printf("seed %u\n", options.seed);
    // A broken promise is looked at while velno is still in the state that broke it:
    // every thread's stack (gdb, when it is installed) and the end of velno's log.
    options.on_fault = [&](int action) {
        std::printf("--- action %d: the field %s; the focus is on \"%s\"\n", action,
                    field.running() ? "runs" : "has ENDED", focused_window_name().c_str());
        std::printf("--- action %d: velno's last log lines\n", action);
        const std::string out = velno.output();
        std::printf("%s\n", out.substr(out.size() > 6000 ? out.size() - 6000 : 0).c_str());
        const std::string gdb = "gdb -p " + std::to_string(velno.pid()) +
                                " -batch -nx -ex 'set pagination off' -ex 'thread apply all bt' 2>&1";
        std::printf("--- action %d: velno's threads\n", action);
        std::fflush(stdout);
        if (std::system(gdb.c_str()) != 0) std::printf("(gdb could not attach)\n");
        std::fflush(stdout);
    };
    const auto report = velno::testing::run_proofread_soak(fake, field, velno.pid(),
                                                           velno.home().config_dir() / "history.json", options);

    std::printf("\n%d actions in %.0f s (%.2f s each), %d successes, %d failures\n", report.actions, report.seconds,
                report.actions ? report.seconds / report.actions : 0.0, report.successes,
                report.actions - report.successes);
    for (const auto& [kind, count] : report.by_kind) std::printf("  %-18s %d\n", kind.c_str(), count);
    const bool rss_ok = velno::testing::within_percent(report.baseline.rss_kb, report.at_end.rss_kb, 10);
    const bool fds_ok = velno::testing::within_percent(report.baseline.fds, report.at_end.fds, 10);
    std::printf("RSS after %d actions %ld kB, at the end %ld kB (%s)\n", options.baseline_after,
                report.baseline.rss_kb, report.at_end.rss_kb, rss_ok ? "within 10 %" : "MORE THAN 10 % APART");
    std::printf("open fds after %d actions %ld, at the end %ld (%s)\n", options.baseline_after, report.baseline.fds,
                report.at_end.fds, fds_ok ? "within 10 %" : "MORE THAN 10 % APART");
    for (const auto& fault : report.faults) std::printf("FAULT %s\n", fault.c_str());
    if (report.faults.empty()) std::printf("no faults\n");
    return report.faults.empty() && rss_ok && fds_ok && report.actions == options.actions ? 0 : 1;
}
