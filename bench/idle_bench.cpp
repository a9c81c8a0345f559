// Idle cost: what the built velno costs while nothing happens, beside a bare Qt 6
// window measured over the same seconds. For each program: wake-ups per second (the
// voluntary context switches of all its threads), CPU time, thread count and
// resident memory. velno idles as it does all day on a desktop: started at login
// into a tray host, only its icon showing. It is measured after start-up, again
// after 20 Proofread actions with the stand-in provider (answers, slow answers and
// failures mixed, as in the soak), and once more with its main window opened.
// velno's wake-ups are also listed per thread, so a timer that still ticks shows
// where it lives, and its extra memory per mapping (heap, a library, a font, the
// window's pixels shared with the X server), so the largest costs show first. Runs
// in the test session (bench/run.sh).
//
//   idle_bench [settle seconds] [measured seconds]      (default 5 and 10)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/fake_openai_server.h"
#include "support/proofread_soak.h"
#include "support/text_target.h"
#include "support/velno_process.h"

// After httplib (through the fake server): Xlib's macros clash with its names.
#include "bench_velno.h"

using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

long field_of(const std::string& text, const std::string& name) {
    const auto at = text.find(name);
    return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + name.size(), nullptr, 10);
}

// What /proc says of a process at one moment.
struct Reading {
    std::map<long, std::pair<std::string, long>> wakes_by_thread;  // tid -> name, voluntary switches
    double cpu_ms = 0;  // user + system time of the whole process, ended threads included
    long threads = 0;
    double rss_mb = 0;
    std::map<std::string, long> rss_kb_by_mapping;  // "[heap]", a library's path, ...
};

// Resident kilobytes per mapped file or kind of anonymous memory, from smaps.
std::map<std::string, long> rss_by_mapping(const fs::path& smaps) {
    std::map<std::string, long> by_name;
    std::istringstream lines(velno::testing::read_file(smaps));
    std::string line, name;
    while (std::getline(lines, line)) {
        if (line.rfind("Rss:", 0) == 0) {
            by_name[name.empty() ? "[anonymous]" : name] += std::strtol(line.c_str() + 4, nullptr, 10);
            continue;
        }
        // A mapping's header: address range, permissions, offset, device, inode, name.
        std::istringstream header(line);
        std::string range, perms, offset, device, inode;
        if (!(header >> range >> perms >> offset >> device >> inode) || range.find('-') == std::string::npos ||
            line.find(':') < range.size())
            continue;
        std::getline(header >> std::ws, name);
    }
    return by_name;
}

Reading read_process(long pid) {
    Reading r;
    const fs::path proc = "/proc/" + std::to_string(pid);
    const std::string status = velno::testing::read_file(proc / "status");
    r.threads = field_of(status, "Threads:");
    r.rss_mb = static_cast<double>(field_of(status, "VmRSS:")) / 1024.0;
    r.rss_kb_by_mapping = rss_by_mapping(proc / "smaps");
    // utime and stime are the 14th and 15th fields, after the name in parentheses.
    const std::string stat = velno::testing::read_file(proc / "stat");
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) rest >> skip;
    long utime = 0, stime = 0;
    rest >> utime >> stime;
    r.cpu_ms = static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::error_code ec;
    for (fs::directory_iterator it(proc / "task", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string task = velno::testing::read_file(it->path() / "status");
        std::string name = velno::testing::read_file(it->path() / "comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        r.wakes_by_thread[std::stol(it->path().filename().string())] = {name,
                                                                         field_of(task, "voluntary_ctxt_switches:")};
    }
    return r;
}

struct Idle {
    double wakeups_per_s = 0;
    double cpu_ms = 0;
    long threads = 0;
    double rss_mb = 0;
    std::map<std::string, long> rss_kb_by_mapping;
    std::map<std::string, long> wakes_by_name;  // over the measured span, threads of one name together
    std::map<std::string, int> threads_by_name;
};

Idle between(const Reading& before, const Reading& after, double seconds) {
    Idle idle;
    long wakes = 0;
    for (const auto& [tid, named] : after.wakes_by_thread) {
        const auto was = before.wakes_by_thread.find(tid);
        const long woke = named.second - (was == before.wakes_by_thread.end() ? 0 : was->second.second);
        wakes += woke;
        idle.wakes_by_name[named.first] += woke;
        ++idle.threads_by_name[named.first];
    }
    idle.wakeups_per_s = static_cast<double>(wakes) / seconds;
    idle.cpu_ms = after.cpu_ms - before.cpu_ms;
    idle.threads = after.threads;
    idle.rss_mb = after.rss_mb;
    idle.rss_kb_by_mapping = after.rss_kb_by_mapping;
    return idle;
}

// Both programs over the same stretch of time, after letting them settle.
std::pair<Idle, Idle> measure(long velno_pid, long bare_pid, seconds settle, seconds span) {
    std::this_thread::sleep_for(settle);
    const Reading v0 = read_process(velno_pid), b0 = read_process(bare_pid);
    std::this_thread::sleep_for(span);
    const Reading v1 = read_process(velno_pid), b1 = read_process(bare_pid);
    const double s = duration<double>(span).count();
    return {between(v0, v1, s), between(b0, b1, s)};
}

void report(const char* when, const Idle& velno, const Idle& bare, double seconds) {
    std::printf("\n%s, idle for %.0f s:\n", when, seconds);
    std::printf("  %-22s %10s %10s %8s\n", "", "velno", "bare Qt", "target");
    std::printf("  %-22s %10.1f %10.1f %8s\n", "wake-ups per second", velno.wakeups_per_s, bare.wakeups_per_s, "<= 1");
    std::printf("  %-22s %10.0f %10.0f\n", "CPU time (ms)", velno.cpu_ms, bare.cpu_ms);
    std::printf("  %-22s %10ld %10ld %8s\n", "threads", velno.threads, bare.threads,
                ("<= " + std::to_string(bare.threads + 3)).c_str());
    std::printf("  %-22s %10.1f %10.1f %8s\n", "resident memory (MB)", velno.rss_mb, bare.rss_mb, "<= 1.3x");
    std::printf("  ratios: threads %+ld, memory %.2fx\n", velno.threads - bare.threads, velno.rss_mb / bare.rss_mb);
    std::printf("  velno's wake-ups by thread:");
    for (const auto& [name, wakes] : velno.wakes_by_name)
        if (wakes > 0) std::printf(" %s %ld;", name.c_str(), wakes);
    std::printf("\n  velno's threads:");
    for (const auto& [name, count] : velno.threads_by_name) std::printf(" %s x%d;", name.c_str(), count);
    std::printf("\n  velno's extra memory by mapping, largest first (KB, 256 and more):\n");
    std::vector<std::pair<long, std::string>> extra;
    for (const auto& [name, kb] : velno.rss_kb_by_mapping) {
        const auto in_bare = bare.rss_kb_by_mapping.find(name);
        const long more = kb - (in_bare == bare.rss_kb_by_mapping.end() ? 0 : in_bare->second);
        if (more >= 256) extra.emplace_back(more, name);
    }
    std::sort(extra.rbegin(), extra.rend());
    for (const auto& [kb, name] : extra) std::printf("    %7ld  %s\n", kb, name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const seconds settle(argc > 1 ? std::atoi(argv[1]) : 5);
    const seconds span(argc > 2 ? std::atoi(argv[2]) : 10);
    if (!velno::testing::in_test_session()) return 2;
    velno::testing::FakeOpenAiServer fake;
    velno::testing::BenchVelno velno(velno::testing::stand_in_provider(fake.base_url()), {},
                                     velno::testing::BenchVelno::Start::InTray);
    if (!velno.started_or_say_why()) return 1;
    auto bare = velno::ChildProcess::start((velno::testing::built_programs_dir() / "bare_qt_window").string(), {}, {});
    const bool bare_shown = velno::testing::wait_until(
        [&] {
            for (Window w : velno.x().windows_titled("Bare Qt"))
                if (velno.x().is_viewable(w)) return true;
            return false;
        },
        seconds(30));
    if (!bare_shown) {
        std::fprintf(stderr, "the bare Qt window never showed\n");
        return 1;
    }

    const auto [velno_start, bare_start] = measure(velno.pid(), bare->pid(), settle, span);
    report("After start-up", velno_start, bare_start, duration<double>(span).count());

    velno::testing::TextTarget field(velno.reports(), "start", std::pair{0, 5});
    if (!field.focus()) {
        std::fprintf(stderr, "the field did not get the focus\n");
        return 1;
    }
    velno::testing::SoakOptions options;
    options.actions = 20;
    options.baseline_after = 0;
    const auto soak = velno::testing::run_proofread_soak(fake, field, velno.pid(),
                                                         velno.home().config_dir() / "history.json", options);
    std::printf("\n%d Proofread actions, %d successes, %zu faults\n", soak.actions, soak.successes,
                soak.faults.size());
    for (const auto& fault : soak.faults) std::printf("FAULT %s\n", fault.c_str());

    const auto [velno_after, bare_after] = measure(velno.pid(), bare->pid(), settle, span);
    report("After 20 Proofread actions", velno_after, bare_after, duration<double>(span).count());

    // The user opens the main window: a second start hands over to the running
    // velno, which shows it. Its figures show what the window costs while open.
    velno::testing::VelnoProcess second(velno.home().path());
    second.process().wait_for(seconds(30));
    const bool window_shown = velno::testing::wait_until(
        [&] {
            for (Window w : velno.x().windows_titled("Velno"))
                if (velno.x().is_viewable(w) && velno.x().window_pid(w) == velno.pid()) return true;
            return false;
        },
        seconds(30));
    if (!window_shown) {
        std::fprintf(stderr, "the main window never showed:\n%s\n", velno.output().c_str());
        return 1;
    }
    const auto [velno_open, bare_open] = measure(velno.pid(), bare->pid(), settle, span);
    report("With the main window open (for comparison)", velno_open, bare_open, duration<double>(span).count());

    bare->kill();
    bare->wait();
    return soak.faults.empty() ? 0 : 1;
}
