#include "support/proofread_soak.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/temp_home.h"
#include "support/wait_until.h"

namespace velno::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string PLACEHOLDER = "[Hang tight, proofreading\u2026 don't click away...]";
constexpr size_t HISTORY_KEPT = 200;  // the store keeps the newest 200 entries

enum class Kind { Answer, SlowAnswer, ServerError, HangUp, Empty };

struct KindInfo {
    Kind kind;
    const char* name;
    int weight;
    bool succeeds;
};

const KindInfo KINDS[] = {
    {Kind::Answer, "answer", 40, true},
    {Kind::SlowAnswer, "slow answer", 15, true},
    {Kind::ServerError, "HTTP 500", 15, false},
    {Kind::HangUp, "connection closed", 15, false},
    {Kind::Empty, "empty answer", 15, false},
};

const KindInfo& pick_kind(std::mt19937& random) {
    std::vector<int> weights;
    for (const auto& k : KINDS) weights.push_back(k.weight);
    std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
    return KINDS[pick(random)];
}

void program_provider(FakeAiServer& provider, const KindInfo& kind, const std::string& answer, std::mt19937& random) {
    provider.set_delay(0ms);
    switch (kind.kind) {
    case Kind::Answer: provider.answer_text(answer); break;
    case Kind::SlowAnswer:
        // Past the moment the user's clipboard is put back while the answer is awaited.
        provider.set_delay(std::chrono::milliseconds(std::uniform_int_distribution<int>(400, 1500)(random)));
        provider.answer_text(answer);
        break;
    case Kind::ServerError: provider.answer_error(500, R"({"error":{"message":"overloaded"}})"); break;
    case Kind::HangUp: provider.answer_hang_up(); break;
    case Kind::Empty: provider.answer_text(""); break;
    }
}

std::vector<nlohmann::json> history_entries(const fs::path& file) {
    const auto parsed = nlohmann::json::parse(read_file(file), nullptr, false);
    if (!parsed.is_array()) return {};
    return {parsed.begin(), parsed.end()};
}

// Puts `text` in the field, all of it selected, as a user would type it.
bool type_into(TextTarget& field, const std::string& text) {
    if (!xdotool({"key", "ctrl+a"}) || !xdotool({"type", "--delay", "4", text}) || !xdotool({"key", "ctrl+a"}))
        return false;
    return field.wait_for([&](const TextTarget::State& s) { return s.text == text && s.selected == text; }).text ==
           text;
}

}  // namespace

ProcessResources resources_of(long pid) {
    ProcessResources r;
    const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    if (const auto at = status.find("VmRSS:"); at != std::string::npos)
        r.rss_kb = std::strtol(status.c_str() + at + 6, nullptr, 10);
    std::error_code ec;
    long count = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec))
        ++count;
    if (!ec) r.fds = count;
    return r;
}

bool within_percent(long before, long after, double percent) {
    if (before <= 0 || after < 0) return false;
    return std::abs(static_cast<double>(after - before)) <= static_cast<double>(before) * percent / 100.0;
}

SoakReport run_proofread_soak(FakeAiServer& provider, TextTarget& field, long velno_pid,
                              const fs::path& history_file, const SoakOptions& options) {
    SoakReport report;
    std::mt19937 random(options.seed);
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::pair<std::string, std::string>> recorded;  // what the history must hold, oldest first
    for (const auto& entry : history_entries(history_file))
        recorded.emplace_back(entry.value("original", ""), entry.value("corrected", ""));
    int last_reported = 0;
    auto fault = [&](int action, const std::string& what) {
        report.faults.push_back("action " + std::to_string(action) + ": " + what);
        if (options.on_fault && last_reported != action) {
            last_reported = action;
            options.on_fault(action);
        }
    };

    for (int i = 1; i <= options.actions && report.faults.size() < 5; ++i) {
        const KindInfo& kind = pick_kind(random);
        const std::string original = "note " + std::to_string(i) + " i has a apple";
        const std::string answer = "Note " + std::to_string(i) + ": I have an apple.";
        const std::string expected = kind.succeeds ? answer : original;
        const std::string users_clipboard = "the user's clipboard before action " + std::to_string(i);
        program_provider(provider, kind, answer, random);
        if (!type_into(field, original)) {
            fault(i, "the field did not take the new text: \"" + field.state().text + "\"");
            continue;
        }
        set_clipboard_text(users_clipboard);
        const size_t requests_before = provider.request_count();

        if (!xdotool({"key", "ctrl+alt+p"})) {
            fault(i, "the hotkey could not be sent");
            continue;
        }
        ++report.actions;
        ++report.by_kind[kind.name];
        // The placeholder stands for at least the time it takes to select it again.
        const auto shown = field.wait_for([](const TextTarget::State& s) { return s.text == PLACEHOLDER; }, 15s);
        if (shown.text != PLACEHOLDER) {
            fault(i, "no placeholder, the field holds \"" + shown.text + "\"");
            continue;
        }
        const auto done = field.wait_for([](const TextTarget::State& s) { return s.text != PLACEHOLDER; }, 30s);
        if (done.text != expected)
            fault(i, std::string(kind.name) + ": the field holds \"" + done.text + "\", expected \"" + expected + "\"");
        if (!wait_until([&] { return clipboard_text() == users_clipboard; }, 10s))
            fault(i, std::string(kind.name) + ": the clipboard holds \"" + clipboard_text() + "\", not the user's");
        if (provider.request_count() != requests_before + 1)
            fault(i, "the provider got " + std::to_string(provider.request_count() - requests_before) +
                         " requests, expected 1");
        if (kind.succeeds) {
            ++report.successes;
            recorded.emplace_back(original, answer);
            // The entry is written right after the clipboard comes back.
            wait_until(
                [&] {
                    const auto entries = history_entries(history_file);
                    return !entries.empty() && entries.back().value("original", "") == original;
                },
                10s);
        } else {
            // Nothing marks the end of a failed action from outside: the worker is done
            // once the clipboard is back, give or take the write of no entry.
            std::this_thread::sleep_for(300ms);
        }
        const auto entries = history_entries(history_file);
        const size_t kept = std::min(recorded.size(), HISTORY_KEPT);
        bool same = entries.size() == kept;
        for (size_t k = 0; same && k < kept; ++k) {
            const auto& [want_original, want_corrected] = recorded[recorded.size() - kept + k];
            same = entries[k].value("original", "") == want_original &&
                   entries[k].value("corrected", "") == want_corrected &&
                   entries[k].value("action", "") == "proofread";
        }
        if (!same)
            fault(i, "the history holds " + std::to_string(entries.size()) + " entries, not the " +
                         std::to_string(kept) + " successful actions");
        if (options.verbose)
            std::printf("action %3d %-18s %s\n", i, kind.name, done.text == expected ? "ok" : "FAULT");
        if (i == options.baseline_after) report.baseline = resources_of(velno_pid);
    }
    report.at_end = resources_of(velno_pid);
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return report;
}

}  // namespace velno::testing
