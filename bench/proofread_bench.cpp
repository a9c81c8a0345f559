// Proofread round-trip benchmark: the built velno, a real Qt text field holding a
// selection, and an OpenAI-compatible stand-in that answers at once. Measures the
// time from the hotkey's key press to the answer standing in the field, and reports
// its median as a ratio to the floor: the sum of the fixed pauses that selection
// capture, the placeholder paste, selecting the placeholder again and the final
// paste must wait on Linux. Runs in the test session (bench/run.sh).
//
//   proofread_bench [runs]      (default 9)
//
// The start is taken just before the hotkey's last key goes to the X server; the end
// is the moment the field's text changed to the answer, as the field itself records
// it on the monotonic clock, so how often the report is polled does not matter.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_openai_server.h"
#include "support/temp_home.h"
#include "support/text_target.h"
#include "support/velno_process.h"
#include "support/wait_until.h"
#include "support/x11_windows.h"

// After httplib (through the fake server): Xlib's macros clash with its names.
#include "bench_velno.h"
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace std::chrono;
using velno::testing::TextTarget;

namespace {

// The fixed pauses of the Linux path, in seconds.
constexpr double KEY_EVENT_DELAY = 0.05;  // before and between the key events of Ctrl+C / Ctrl+V
constexpr double SETTLE_DELAY = 0.05;     // after writing the clipboard, after finishing a keystroke
constexpr double SELECT_KEY_PAUSE = 0.01;  // after each Shift+Left tap
constexpr int PLACEHOLDER_CHARS = 47;      // "[Hang tight, proofreading… don't click away...]"

const std::string PLACEHOLDER = "[Hang tight, proofreading\u2026 don't click away...]";
const std::string SELECTED = "i has a apple";
const std::string ANSWER = "I have an apple.";

struct FloorTerm {
    const char* what;
    double seconds;
};

// Only the pauses before the answer lands count: the final paste's key-up, Ctrl-up
// and settle pauses and the clipboard restore delay come after it.
std::vector<FloorTerm> floor_terms() {
    return {
        {"copy keystroke in get_selected_text: 4 x key-event delay", 4 * KEY_EVENT_DELAY},
        {"placeholder paste: settle + 4 x key-event delay + settle", SETTLE_DELAY + 4 * KEY_EVENT_DELAY + SETTLE_DELAY},
        {"select backward over 47 characters: 3 x key-event delay + 47 x 0.01 + settle",
         3 * KEY_EVENT_DELAY + PLACEHOLDER_CHARS * SELECT_KEY_PAUSE + SETTLE_DELAY},
        {"final paste until Ctrl+V lands: settle + 2 x key-event delay", SETTLE_DELAY + 2 * KEY_EVENT_DELAY},
    };
}

// Until the placeholder is in the field: the copy keystroke and the placeholder paste up to its V press.
constexpr double PLACEHOLDER_FLOOR = 4 * KEY_EVENT_DELAY + SETTLE_DELAY + 2 * KEY_EVENT_DELAY;

double ms(steady_clock::duration d) { return duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

size_t history_size(const std::filesystem::path& file) {
    const auto entries = nlohmann::json::parse(velno::testing::read_file(file), nullptr, false);
    return entries.is_array() ? entries.size() : 0;
}

// Ctrl+Alt+P as a user types it. Returns the moment just before P went down.
steady_clock::time_point press_proofread(Display* d) {
    const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L), alt = XKeysymToKeycode(d, XK_Alt_L),
                  p = XKeysymToKeycode(d, XK_p);
    XTestFakeKeyEvent(d, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(d, alt, True, CurrentTime);
    XSync(d, False);
    const auto t0 = steady_clock::now();
    XTestFakeKeyEvent(d, p, True, CurrentTime);
    XFlush(d);
    XTestFakeKeyEvent(d, p, False, CurrentTime);
    XTestFakeKeyEvent(d, alt, False, CurrentTime);
    XTestFakeKeyEvent(d, ctrl, False, CurrentTime);
    XSync(d, False);
    return t0;
}

// The round trip cut at the injected keys as the field received them, each stretch
// with the fixed pauses it holds.
struct Segment {
    const char* what;
    double floor_ms;
};
const std::vector<Segment> SEGMENTS{
    {"hotkey -> Ctrl+C (2 pauses before C goes down)", 2 * KEY_EVENT_DELAY * 1000},
    {"Ctrl+C -> placeholder Ctrl+V (C up, Ctrl up, settle, 2 pauses)", (4 * KEY_EVENT_DELAY + SETTLE_DELAY) * 1000},
    {"placeholder Ctrl+V -> first Shift+Left (V up, Ctrl up, settle, 2 pauses)",
     (4 * KEY_EVENT_DELAY + SETTLE_DELAY) * 1000},
    {"first -> 47th Shift+Left (46 x per-key pause)", (PLACEHOLDER_CHARS - 1) * SELECT_KEY_PAUSE * 1000},
    {"47th Shift+Left -> final Ctrl+V (key pause, 3 pauses, 2 settles)",
     (SELECT_KEY_PAUSE + 3 * KEY_EVENT_DELAY + 2 * SETTLE_DELAY) * 1000},
    {"final Ctrl+V -> answer in the field", 0},
};

struct Run {
    double to_placeholder_ms = -1;
    double round_trip_ms = -1;
    double detection_ms = -1;  // how long after the change the benchmark saw it
    std::vector<double> segments_ms;  // as SEGMENTS; empty when the keys did not come as expected
};

std::vector<double> cut_at_keys(const TextTarget::State& s, steady_clock::time_point t0) {
    auto first = [&](const std::string& key) {
        for (size_t i = 0; i < s.keys.size(); ++i)
            if (s.keys[i] == key && s.key_times[i] >= t0) return static_cast<long>(i);
        return -1L;
    };
    auto last = [&](const std::string& key) {
        for (size_t i = s.keys.size(); i-- > 0;)
            if (s.keys[i] == key && s.key_times[i] >= t0) return static_cast<long>(i);
        return -1L;
    };
    if (s.keys.size() != s.key_times.size()) return {};
    const long copy = first("Ctrl+C"), paste1 = first("Ctrl+V"), paste2 = last("Ctrl+V");
    const long left1 = first("Shift+Left"), left47 = last("Shift+Left");
    if (copy < 0 || paste1 < 0 || left1 < 0 || paste2 <= paste1 || left47 - left1 != PLACEHOLDER_CHARS - 1) return {};
    const std::vector<steady_clock::time_point> marks{t0, s.key_times[copy], s.key_times[paste1], s.key_times[left1],
                                                      s.key_times[left47], s.key_times[paste2], s.text_changed};
    std::vector<double> out;
    for (size_t i = 1; i < marks.size(); ++i) out.push_back(ms(marks[i] - marks[i - 1]));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    if (!velno::testing::in_test_session()) return 2;
    velno::testing::FakeOpenAiServer fake;
    fake.answer_text(ANSWER);
    velno::testing::BenchVelno velno(velno::testing::stand_in_provider(fake.base_url()));
    if (!velno.started_or_say_why()) return 1;
    velno::testing::X11Display& x = velno.x();
    const std::filesystem::path& reports = velno.reports();
    velno::testing::set_clipboard_text("the user's clipboard");
    const auto history_file = velno.home().config_dir() / "history.json";

    std::vector<Run> results;
    for (int i = 0; i <= runs; ++i) {  // run 0 warms the caches and is not counted
        TextTarget field(reports, SELECTED, std::pair{0, static_cast<int>(SELECTED.size())});
        if (!field.focus()) {
            std::fprintf(stderr, "the field did not get the focus\n");
            return 1;
        }
        field.wait_for([](const TextTarget::State& s) { return s.selected == SELECTED; });
        std::this_thread::sleep_for(milliseconds(300));  // let the window manager settle

        const auto t0 = press_proofread(x.get());
        Run run;
        TextTarget::State s;
        const auto limit = t0 + seconds(15);
        while (steady_clock::now() < limit) {
            s = field.state();
            if (run.to_placeholder_ms < 0 && s.text == PLACEHOLDER) run.to_placeholder_ms = ms(s.text_changed - t0);
            if (s.text == ANSWER) {
                run.detection_ms = ms(steady_clock::now() - s.text_changed);
                run.round_trip_ms = ms(s.text_changed - t0);
                run.segments_ms = cut_at_keys(s, t0);
                break;
            }
            std::this_thread::sleep_for(milliseconds(2));
        }
        if (run.round_trip_ms < 0) {
            std::fprintf(stderr, "run %d: the answer never reached the field (field: \"%s\")\n%s\n", i,
                         s.text.c_str(), velno.output().c_str());
            return 1;
        }
        // The action ends (clipboard restored, history written) before the next press.
        velno::testing::wait_until([&] { return history_size(history_file) >= static_cast<size_t>(i + 1); },
                                   seconds(10));
        if (i > 0) results.push_back(run);
    }

    double floor_s = 0;
    std::printf("floor: the fixed pauses on the Proofread path (Linux)\n");
    for (const FloorTerm& term : floor_terms()) {
        std::printf("  %-82s %7.1f ms\n", term.what, term.seconds * 1000);
        floor_s += term.seconds;
    }
    const double floor_ms = floor_s * 1000;
    std::printf("  %-82s %7.1f ms\n", "floor", floor_ms);

    std::vector<double> totals, placeholders, second_parts, detections;
    std::printf("\nper run: hotkey -> placeholder in field | hotkey -> answer in field | ratio | seen after\n");
    for (size_t i = 0; i < results.size(); ++i) {
        const Run& r = results[i];
        std::printf("  run %2zu: %7.1f ms (floor %.0f) | %7.1f ms | %.3f | %.1f ms\n", i + 1, r.to_placeholder_ms,
                    PLACEHOLDER_FLOOR * 1000, r.round_trip_ms, r.round_trip_ms / floor_ms, r.detection_ms);
        totals.push_back(r.round_trip_ms);
        placeholders.push_back(r.to_placeholder_ms);
        second_parts.push_back(r.round_trip_ms - r.to_placeholder_ms);
        detections.push_back(r.detection_ms);
    }
    std::printf("\nwhere the time goes (median over the runs, as the field received the injected keys)\n");
    std::printf("  %-76s %9s %9s %9s\n", "stretch", "measured", "pauses", "overhead");
    for (size_t k = 0; k < SEGMENTS.size(); ++k) {
        std::vector<double> values;
        for (const Run& r : results)
            if (!r.segments_ms.empty()) values.push_back(r.segments_ms[k]);
        if (values.empty()) continue;
        const double m = median(values);
        std::printf("  %-76s %7.1f ms %6.1f ms %6.1f ms\n", SEGMENTS[k].what, m, SEGMENTS[k].floor_ms,
                    m - SEGMENTS[k].floor_ms);
    }

    const double med = median(totals);
    std::printf("\nfloor %.1f ms, median round trip (%d runs) %.1f ms, ratio %.3f (target <= 1.05)\n", floor_ms, runs,
                med, med / floor_ms);
    std::printf("median hotkey -> placeholder %.1f ms (floor %.0f ms), placeholder -> answer %.1f ms (floor %.0f ms)\n",
                median(placeholders), PLACEHOLDER_FLOOR * 1000, median(second_parts),
                floor_ms - PLACEHOLDER_FLOOR * 1000);
    std::printf("median delay before the benchmark saw the change (not part of the figures) %.1f ms\n",
                median(detections));

    return 0;
}
