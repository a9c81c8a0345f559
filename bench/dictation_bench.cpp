// Dictation benchmark: the built velno, a real Qt text field with the focus, the
// session's virtual microphone, the speech engine stand-ins (installed by the first,
// uncounted dictation from the fake release and model hosts) and a provider stand-in
// that fixes the grammar at once. Push-to-talk: Right Alt is held 0.6 s through XTest
// and let go. Runs in the test session (bench/run.sh).
//
//   dictation_bench [runs]      (default 9)
//
// Reports, as medians over the runs:
// - key release -> the text standing in the field, as a ratio to the floor made of
//   the fixed pauses on that path (the paste's settle and key-event pauses);
// - key press -> the recording's first audio block, as velno logs it (the first
//   dictation of a process, which also starts the sound system, on its own line);
// - key press -> the indicator window on screen.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_openai_server.h"
#include "support/fake_speech_hosts.h"
#include "support/temp_home.h"
#include "support/text_target.h"
#include "support/velno_process.h"
#include "support/wait_until.h"
#include "support/x11_windows.h"

// After httplib (through the fake servers): Xlib's macros clash with its names.
#include "bench_velno.h"
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace std::chrono;
using velno::testing::TextTarget;

namespace {

// The fixed pauses between the key release and the text in the field (Linux): the
// paste writes the clipboard and settles, then waits before each of Ctrl and V.
constexpr double KEY_EVENT_DELAY = 0.05;
constexpr double SETTLE_DELAY = 0.05;
constexpr double FLOOR_MS = (SETTLE_DELAY + 2 * KEY_EVENT_DELAY) * 1000;
constexpr auto HOLD = milliseconds(600);

const std::string HEARD = "hello from the stand-in";
const std::string FIXED = std::string(velno::testing::FakeOpenAiServer::REWRITE_PREFIX) + HEARD;

double ms(steady_clock::duration d) { return duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The first-block delays velno logged, in order.
std::vector<double> first_block_delays(const std::string& output) {
    static const std::regex line("first audio block ([0-9]+) ms after the key press");
    std::vector<double> out;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it)
        out.push_back(std::stod((*it)[1]));
    return out;
}

void right_alt(Display* d, bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Alt_R), down ? True : False, CurrentTime);
    XSync(d, False);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    if (!velno::testing::in_test_session(true)) return 2;
    velno::testing::FakeOpenAiServer provider;
    velno::testing::FakeSpeechHosts hosts;
    auto env = hosts.environment();
    env["VELNO_FAKE_WHISPER_SPEECH_RMS"] = "-1";  // the silent microphone counts as speech
    auto config = velno::testing::stand_in_provider(provider.base_url());
    config.update({{"log_level", "DEBUG"}, {"dictation_mode", "push_to_talk"}, {"whisper_model_tier", "whisper_tiny"}});
    velno::testing::BenchVelno velno(config, env);
    if (!velno.started_or_say_why()) return 1;
    velno::testing::X11Display& x = velno.x();
    const long pid = velno.pid();
    velno::testing::set_clipboard_text("the user's clipboard");

    std::vector<double> turnarounds, indicators;
    for (int i = 0; i <= runs; ++i) {  // run 0 installs the engine and is not counted
        TextTarget field(velno.reports(), "", std::nullopt);
        if (!field.focus()) {
            std::fprintf(stderr, "the field did not get the focus\n");
            return 1;
        }
        std::this_thread::sleep_for(milliseconds(300));  // let the window manager settle

        const auto pressed = steady_clock::now();
        right_alt(x.get(), true);
        double indicator_ms = -1;
        while (steady_clock::now() - pressed < HOLD) {
            if (indicator_ms < 0) {
                auto popup = x.popup_of(pid);
                if (popup && popup->width == 292) indicator_ms = ms(steady_clock::now() - pressed);
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
        const auto released = steady_clock::now();
        right_alt(x.get(), false);

        const std::string expected = (i == 0 ? "" : " ") + FIXED;
        const auto s = field.wait_for([&](const TextTarget::State& st) { return st.text == expected; },
                                      i == 0 ? seconds(120) : seconds(15));
        if (s.text != expected) {
            std::fprintf(stderr, "run %d: the text never reached the field (field: \"%s\")\n%s\n", i,
                         s.text.c_str(), velno.output().c_str());
            return 1;
        }
        if (i > 0) {
            turnarounds.push_back(ms(s.text_changed - released));
            if (indicator_ms >= 0) indicators.push_back(indicator_ms);
        }
        std::this_thread::sleep_for(seconds(1));  // the clipboard restore and the dictation's end
    }

    std::printf("floor: the fixed pauses from the key release to the text (paste: settle + 2 x key-event delay) "
                "%.1f ms\n\nper run: release -> text in the field | ratio\n",
                FLOOR_MS);
    for (size_t i = 0; i < turnarounds.size(); ++i)
        std::printf("  run %2zu: %7.1f ms | %.3f\n", i + 1, turnarounds[i], turnarounds[i] / FLOOR_MS);
    const double med = median(turnarounds);
    std::printf("\nmedian release -> text (%d runs) %.1f ms, ratio %.3f (target <= 1.05)\n", runs, med,
                med / FLOOR_MS);

    const std::vector<double> blocks = first_block_delays(velno.output());
    if (!blocks.empty()) {
        std::printf("key press -> first audio block: first dictation of the process %.0f ms", blocks.front());
        if (blocks.size() > 1)
            std::printf(", median of the later ones %.0f ms, worst %.0f ms", median({blocks.begin() + 1, blocks.end()}),
                        *std::max_element(blocks.begin() + 1, blocks.end()));
        std::printf(" (target < 150 ms)\n");
    }
    std::printf("key press -> indicator on screen: median %.1f ms\n", median(indicators));

    return 0;
}
