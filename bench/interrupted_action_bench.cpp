// Kills the built velno with SIGKILL at random moments around a Proofread in a real
// text field (while it copies the selection, pastes the placeholder, waits for a
// provider that answers after a random delay, selects the placeholder again or
// pastes the answer), starts it again each time, and counts what the user would find
// damaged: a field that holds neither the selected text nor the answer while the
// History lacks the selected text too (the text is lost), a key still down once velno
// runs again, and a plain key typed next arriving with a modifier. Runs in the test
// session (bench/run.sh).
//
//   interrupted_action_bench [kills] [seed]      (default 200, a random seed)

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_openai_server.h"
#include "support/text_target.h"

// After httplib (through the fake server): Xlib's macros clash with its names.
#include "bench_velno.h"

#include <X11/extensions/XTest.h>

namespace {

using namespace std::chrono_literals;
using velno::testing::FakeOpenAiServer;
using velno::testing::TextTarget;
using velno::testing::VelnoProcess;
using velno::testing::wait_until;

const std::string TEXT = "Dear team, i has a apple. Bye";
const std::pair<int, int> SELECTION{11, 14};
const std::string SELECTED = "i has a apple.";
const std::string ANSWER = "I have an apple.";
// From the hotkey to the restored clipboard takes about 2.5 s with an answer that
// comes within 0.6 s: the kills fall anywhere in it, and a little after.
constexpr int KILL_WINDOW_MS = 3000;
constexpr int MAX_ANSWER_DELAY_MS = 600;

std::vector<unsigned> keys_down(Display* display) {
    char map[32] = {};
    XSync(display, False);
    XQueryKeymap(display, map);
    std::vector<unsigned> down;
    for (unsigned code = 8; code < 256; ++code)
        if (map[code / 8] & (1 << (code % 8))) down.push_back(code);
    return down;
}

// velno in `home`, once its hotkeys listen and its main window shows; null when it
// did not start (its output is printed).
std::unique_ptr<VelnoProcess> start_velno(velno::testing::X11Display& x, const velno::testing::TempHome& home) {
    auto velno = std::make_unique<VelnoProcess>(home.path());
    const bool started = wait_until(
        [&] {
            if (velno->output().find("Velno application started") == std::string::npos) return false;
            for (Window w : x.windows_titled("Velno"))
                if (x.is_viewable(w) && x.window_pid(w) == velno->process().pid()) return true;
            return false;
        },
        30s);
    if (!started) {
        std::fprintf(stderr, "velno did not start:\n%s\n", velno->output().c_str());
        return nullptr;
    }
    return velno;
}

}  // namespace

int main(int argc, char** argv) {
    const int kills = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : std::random_device{}();
    if (!velno::testing::in_test_session()) return 2;
    std::printf("seed %u\n", seed);
    std::mt19937 random(seed);

    FakeOpenAiServer fake;
    fake.answer_text(ANSWER);
    velno::testing::TempHome home;
    velno::testing::write_config_past_first_run(home.path(), velno::testing::stand_in_provider(fake.base_url()));
    velno::testing::X11Display x;
    const auto history_holds_selected = [&] {
        const auto entries =
            nlohmann::json::parse(velno::testing::read_file(home.config_dir() / "history.json"), nullptr, false);
        if (!entries.is_array()) return false;
        for (const auto& entry : entries)
            if (entry.value("original", "") == SELECTED) return true;
        return false;
    };

    std::map<std::string, int> outcomes;
    int lost = 0, keys_left_down = 0, modified_keys = 0;
    std::unique_ptr<VelnoProcess> velno = start_velno(x, home);
    if (!velno) return 1;
    const auto began = std::chrono::steady_clock::now();
    for (int kill = 1; kill <= kills; ++kill) {
        // Each round begins with an empty history, so what it finds there is its own.
        velno::testing::write_file(home.config_dir() / "history.json", "[]");
        fake.set_delay(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, MAX_ANSWER_DELAY_MS)(random)));
        TextTarget field(home.path(), TEXT, SELECTION);
        if (!field.focus()) {
            std::fprintf(stderr, "round %d: the field did not get the focus\n", kill);
            return 1;
        }
        field.wait_for([](const TextTarget::State& s) { return s.selected == SELECTED; });
        const int after_ms = std::uniform_int_distribution<int>(0, KILL_WINDOW_MS)(random);
        velno::testing::xdotool({"key", "ctrl+alt+p"});
        std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
        velno->process().kill();
        velno->process().wait_for(20s);

        velno = start_velno(x, home);
        if (!velno) return 1;
        const std::vector<unsigned> down = keys_down(x.get());
        const auto state = field.state();
        const bool intact = state.text == TEXT || state.text == "Dear team, " + ANSWER + " Bye";
        const bool recovered = !intact && history_holds_selected();
        std::string outcome = intact ? (state.text == TEXT ? "field as before" : "field holds the answer")
                                     : (recovered ? "text in History" : "TEXT LOST");
        if (!intact && !recovered) ++lost;
        if (!down.empty()) ++keys_left_down;
        // What the user types next.
        bool plain = false;
        if (field.focus()) {
            const size_t before = field.state().keys.size();
            velno::testing::xdotool({"key", "q"});
            const auto typed = field.wait_for([&](const TextTarget::State& s) { return s.keys.size() > before; });
            plain = typed.keys.size() > before && typed.keys.back() == "Q";
        }
        if (!plain) ++modified_keys;
        ++outcomes[outcome];
        std::printf("round %3d: killed %4d ms after the hotkey: %s%s%s\n", kill, after_ms, outcome.c_str(),
                    down.empty() ? "" : ", A KEY LEFT DOWN", plain ? "" : ", THE NEXT KEY ARRIVED MODIFIED");
        std::fflush(stdout);
        // A key left down would spoil the rounds after this one.
        for (unsigned code : down) XTestFakeKeyEvent(x.get(), code, False, CurrentTime);
        XSync(x.get(), False);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    velno->process().terminate();
    velno->process().wait_for(20s);

    std::printf("\n%d kills in %.0f s\n", kills, seconds);
    for (const auto& [outcome, count] : outcomes) std::printf("  %-24s %d\n", outcome.c_str(), count);
    std::printf("fields whose text was lost: %d\n", lost);
    std::printf("kills after which a key stayed down: %d\n", keys_left_down);
    std::printf("kills after which the next key arrived modified: %d\n", modified_keys);
    return lost == 0 && keys_left_down == 0 && modified_keys == 0 ? 0 : 1;
}
