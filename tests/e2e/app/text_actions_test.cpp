// The five text actions of the built velno as a user meets them: a real Qt text
// field with a selection has the focus, the hotkey arrives through XTest, and the
// provider is a stand-in on 127.0.0.1 (an OpenAI-compatible server for Ollama, or the
// fake llama-server that velno itself downloads and starts for a local tier).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>

#include <QDateTime>

#include <nlohmann/json.hpp>

#include "ai/local_model_server.h"
#include "ai/local_model_tiers.h"
#include "support/child_process.h"
#include "support/fake_openai_server.h"
#include "support/fake_release_server.h"
#include "support/free_port.h"
#include "support/real_engines.h"
#include "support/temp_home.h"
#include "support/text_target.h"
#include "support/velno_process.h"
#include "support/x11_windows.h"
#include "support/xterm_window.h"
#include "e2e/app/velno_desktop_fixture.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::clipboard_text;
using testing::contains;
using testing::FakeModelHost;
using testing::FakeOpenAiServer;
using testing::FakeReleaseServer;
using testing::LlamaArchive;
using testing::set_clipboard_text;
using testing::TempHome;
using testing::TextTarget;
using testing::VelnoProcess;
using testing::lines_of;
using testing::wait_until;
using testing::X11Display;

const std::string PROOFREAD_PLACEHOLDER = "[Hang tight, proofreading\u2026 don't click away...]";
const std::string USER_CLIPBOARD = "the user's own clipboard text";
// The verdict badge of "Likely False" is filled with the palette's danger_light.
constexpr unsigned long LIKELY_FALSE_BADGE = 0xf87171;
// The mark of an answer cut off at the provider's limit is filled with the palette's warn.
constexpr unsigned long CUT_OFF_MARK = 0xf59e0b;

class TextActions : public testing::VelnoDesktopTest {
protected:
    // Presses Proofread; the placeholder must stand in `field` and the provider must
    // have received its `request`th request.
    void proofread_until_placeholder(const TextTarget& field, const FakeOpenAiServer& fake, std::size_t request) {
        press("ctrl+alt+p");
        EXPECT_EQ(field.wait_for([](const auto& s) { return s.text == PROOFREAD_PLACEHOLDER; }).text,
                  PROOFREAD_PLACEHOLDER)
            << output();
        ASSERT_TRUE(fake.wait_for_requests(request)) << output();
    }
};

TEST_F(TextActions, ProofreadShowsThePlaceholderThenTheAnswerOrTheOriginalTextAndRestoresTheClipboard) {
    FakeOpenAiServer fake;
    ASSERT_NO_FATAL_FAILURE(start_velno(testing::stand_in_provider(fake.base_url())));
    set_clipboard_text(USER_CLIPBOARD);
    const std::string selected = "i has a apple";

    {
        SCOPED_TRACE("the provider fails");
        fake.answer_error(500, R"({"error":{"message":"the model crashed"}})");
        fake.hold();
        auto field = open_field(selected, {0, 13});
        ASSERT_NO_FATAL_FAILURE(proofread_until_placeholder(*field, fake, 1));
        fake.release();

        EXPECT_TRUE(wait_until([&] { return contains(output(), "[ERROR] velno.app: API call returned no result"); },
                               15s))
            << output();
        const auto after = field->wait_for([&](const auto& s) { return s.text == selected; });
        EXPECT_EQ(after.text, selected) << "the placeholder gave way to the selected text";
        EXPECT_EQ(std::count(after.keys.begin(), after.keys.end(), "Shift+Left"), 47)
            << "exactly the placeholder's characters were selected again";
        EXPECT_TRUE(wait_until([] { return clipboard_text() == USER_CLIPBOARD; }, 5s)) << clipboard_text();
        EXPECT_EQ(fake.user_text_of(0), selected);
    }
    {
        SCOPED_TRACE("the provider answers, and Concise is pressed while it works");
        const std::string answer = "I have an apple.";
        fake.answer_text(answer);
        fake.hold();
        auto field = open_field(selected, {0, 13});
        ASSERT_NO_FATAL_FAILURE(proofread_until_placeholder(*field, fake, 2));
        std::this_thread::sleep_for(400ms);  // well past the keyboard-ghosting gap
        press("ctrl+alt+c");
        EXPECT_TRUE(wait_until(
            [&] {
                return contains(output(),
                                "[INFO] velno.app: Hotkey pressed (concise) while an action is already in progress, "
                                "ignoring");
            },
            10s))
            << output();
        fake.release();

        const auto after = field->wait_for([&](const auto& s) { return s.text == answer; }, 15s);
        EXPECT_EQ(after.text, answer) << output();
        EXPECT_TRUE(wait_until([] { return clipboard_text() == USER_CLIPBOARD; }, 5s)) << clipboard_text();
        EXPECT_EQ(fake.request_count(), 2u) << "the ignored Concise press sent nothing";
        EXPECT_EQ(fake.user_text_of(1), selected);

        // The failed attempt wrote nothing: the one entry is this one.
        const auto entries = wait_for_history(1);
        ASSERT_EQ(entries.size(), 1u) << testing::read_file(home_.config_dir() / "history.json");
        expect_entry(entries[0], "proofread", "Ollama", selected, answer);
    }
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

// The providers trim what they get and what they give: a selection that ends in its
// line break (a line taken with Shift+Down) or starts with indentation keeps both.
TEST_F(TextActions, TheWhiteSpaceAtTheEdgesOfTheSelectionStaysAroundTheAnswer) {
    FakeOpenAiServer fake;
    ASSERT_NO_FATAL_FAILURE(start_velno(testing::stand_in_provider(fake.base_url())));
    const struct {
        std::string before, selected, after, answer;
    } cases[] = {
        {"", "First line.\nSecond line.\n", "after line", "First line, second line."},
        {"def f():\n", "    return  x\n\n", "end", "return x"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.selected);
        fake.answer_text("\n" + c.answer + "\n");
        const int start = static_cast<int>(c.before.size());
        auto field = open_field(c.before + c.selected + c.after, {start, static_cast<int>(c.selected.size())});
        press("ctrl+alt+p");
        ASSERT_TRUE(fake.wait_for_requests(i + 1)) << output();
        const std::string lead = c.selected.substr(0, c.selected.find_first_not_of(" \n"));
        const std::string trail = c.selected.substr(c.selected.find_last_not_of(" \n") + 1);
        const std::string expected = c.before + lead + c.answer + trail + c.after;
        EXPECT_EQ(field->wait_for([&](const auto& s) { return s.text == expected; }, 15s).text, expected) << output();
        // The history keeps the answer itself.
        const auto entries = wait_for_history(i + 1);
        ASSERT_EQ(entries.size(), i + 1);
        expect_entry(entries[i], "proofread", "Ollama", c.selected, c.answer);
    }
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

// A model's answer goes into the user's field as typed text: terminal escape
// sequences, other control characters and bidi overrides would be invisible junk
// there or make the text read backwards. An answer that is Velno's own placeholder
// would leave the field looking as if the action never ended, with the user's text
// gone from it: the selected text goes back instead, as for an empty answer.
TEST_F(TextActions, AnAnswerIsTypedWithoutControlCharactersAndOneThatIsThePlaceholderKeepsTheText) {
    FakeOpenAiServer fake;
    ASSERT_NO_FATAL_FAILURE(start_velno(testing::stand_in_provider(fake.base_url())));
    const std::string selected = "i has a apple";
    struct Case {
        const char* name;
        std::string answer;
        std::string field;  // what the field holds in the end
        const char* log;    // the ERROR line of a refused answer
    };
    const std::vector<Case> cases{
        {"escape sequences, BEL, BS, NUL and a right-to-left override",
         "\x1b[2J\x1b]0;pwned\x07I have\a an\b\b apple.\u202e" + std::string(1, '\0'), "I have an apple.", nullptr},
        {"the placeholder itself, behind a colour reset", "\x1b[0m" + PROOFREAD_PLACEHOLDER, selected,
         "[ERROR] velno.app: API error: the answer was only the placeholder, so the selected text is kept"},
        {"nothing but control characters", "\x1b[2J\a\b", selected,
         "[ERROR] velno.app: API call returned no result"},
    };
    std::size_t requests = 0;
    std::size_t entries = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.answer_text(c.answer);
        const auto lines_before = lines_of(output()).size();
        auto field = open_field(selected, {0, 13});
        ASSERT_NO_FATAL_FAILURE(proofread_until_placeholder(*field, fake, ++requests));
        if (c.log) {
            EXPECT_TRUE(wait_until(
                [&] {
                    const auto lines = lines_of(output());
                    return std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(lines_before), lines.end(),
                                       [&](const auto& line) { return contains(line, c.log); });
                },
                15s))
                << output();
        }
        const auto after = field->wait_for([&](const auto& s) { return s.text == c.field; }, 15s);
        EXPECT_EQ(after.text, c.field) << output();
        EXPECT_EQ(std::count(after.keys.begin(), after.keys.end(), "Shift+Left"), 47)
            << "the placeholder was selected again and overwritten";
        if (!c.log) {
            const auto history = wait_for_history(++entries);
            ASSERT_EQ(history.size(), entries);
            expect_entry(history.back(), "proofread", "Ollama", selected, c.field);
        }
    }
    EXPECT_EQ(wait_for_history(entries).size(), entries) << "a refused answer is no history entry";
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

// An error reply reaches standard error and velno.log as its message alone, its
// escape sequences written out: shown raw they cleared the terminal and retitled it,
// and the rest of the reply echoed the user's text into the log.
TEST_F(TextActions, AnErrorReplyWithEscapeSequencesReachesTheLogAsItsMessageWrittenOut) {
    FakeOpenAiServer fake;
    ASSERT_NO_FATAL_FAILURE(start_velno(testing::stand_in_provider(fake.base_url())));
    const std::string selected = "my private letter to Anna";
    const json body{{"error", {{"message", "overloaded\x1b[2J\x1b]0;pwned\x07\r\n12:00:00 [INFO] velno.app: fine"},
                               {"type", "server_error"}}},
                    {"request", {{"messages", {{{"role", "user"}, {"content", selected}}}}}}};
    fake.answer_error(500, body.dump());
    auto field = open_field(selected, {0, static_cast<int>(selected.size())});
    ASSERT_NO_FATAL_FAILURE(proofread_until_placeholder(*field, fake, 1));
    EXPECT_TRUE(wait_until([&] { return contains(output(), "[ERROR] velno.app: API call returned no result"); }, 15s))
        << output();
    EXPECT_EQ(field->wait_for([&](const auto& s) { return s.text == selected; }).text, selected);
    ASSERT_NO_FATAL_FAILURE(quit_velno());

    const std::string log_file = testing::read_file(home_.config_dir() / "logs" / "velno.log");
    const std::string quoted = R"(: overloaded\x1b[2J\x1b]0;pwned\x07\r\n12:00:00 [INFO] velno.app: fine)";
    for (const auto& [name, text] : {std::pair{"standard error", output()}, std::pair{"velno.log", log_file}}) {
        SCOPED_TRACE(name);
        const auto lines = lines_of(text);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const auto& line) {
                                    return contains(line, "[ERROR] velno.api_client: API error: HTTP 500 from POST ") &&
                                           line.ends_with(quoted);
                                }))
            << text;
        EXPECT_EQ(text.find_first_of("\x1b\a\r"), std::string::npos) << text;
        EXPECT_FALSE(contains(text, "Anna")) << "the echoed user text stays out";
        EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                                 [](const auto& line) { return line.starts_with("12:00:00 [INFO] velno.app: fine"); }))
            << "no line of the server's own";
    }
}

// An application under load reads the clipboard well after the paste key. Velno must
// not take the clipboard back before it did: the field would paste the user's own
// clipboard over their text instead of the placeholder or the answer.
TEST_F(TextActions, AFieldThatIsSlowToReadAPasteGetsThePlaceholderAndTheAnswer) {
    FakeOpenAiServer fake;
    ASSERT_NO_FATAL_FAILURE(start_velno(testing::stand_in_provider(fake.base_url())));
    const std::string selected = "i has a apple", answer = "I have an apple.";
    // Slow enough that the user's clipboard is given back while the answer is awaited.
    fake.answer_text(answer);
    fake.set_delay(1500ms);
    set_clipboard_text(USER_CLIPBOARD);
    auto field = std::make_unique<TextTarget>(home_.path(), "Note: " + selected, std::pair{6, 13}, std::nullopt,
                                              TextTarget::Copying::SlowToPaste);
    ASSERT_TRUE(field->focus());
    press("ctrl+alt+p");
    const std::string with_placeholder = "Note: " + PROOFREAD_PLACEHOLDER;
    const auto waiting = field->wait_for([&](const auto& s) { return s.text != "Note: " + selected; }, 15s);
    EXPECT_EQ(waiting.text, with_placeholder) << output();
    const auto after = field->wait_for([&](const auto& s) { return s.text == "Note: " + answer; }, 20s);
    EXPECT_EQ(after.text, "Note: " + answer) << output();
    EXPECT_TRUE(wait_until([] { return clipboard_text() == USER_CLIPBOARD; }, 10s)) << clipboard_text();
    const auto entries = wait_for_history(1);
    ASSERT_EQ(entries.size(), 1u);
    expect_entry(entries[0], "proofread", "Ollama", selected, answer);
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

// The action that records an exchange also drops the entries older than the
// retention setting of config.json.
TEST_F(TextActions, AProofreadDropsTheHistoryEntriesOlderThanTheRetentionSetting) {
    json stored = json::array();
    for (const auto& [days, original] : {std::pair{8, "eight days old"}, std::pair{6, "six days old"}})
        stored.push_back(
            {{"timestamp", QDateTime::currentDateTime().addDays(-days).toString(Qt::ISODate).toStdString()},
             {"provider", "Ollama"},
             {"action", "proofread"},
             {"original", original},
             {"corrected", "Fixed."}});
    testing::write_file(home_.config_dir() / "history.json", stored.dump(2));
    FakeOpenAiServer fake;
    const std::string answer = "I have an apple.";
    fake.answer_text(answer);
    ASSERT_NO_FATAL_FAILURE(start_velno({{"provider", "ollama"},
                                         {"ollama_base_url", fake.base_url()},
                                         {"ollama_model", "fake-model"},
                                         {"history_retention_days", 7}}));
    auto field = open_field("i has a apple", {0, 13});
    press("ctrl+alt+p");
    EXPECT_EQ(field->wait_for([&](const auto& s) { return s.text == answer; }, 15s).text, answer) << output();
    std::vector<std::string> originals;
    wait_until(
        [&] {
            originals.clear();
            for (const json& entry : history()) originals.push_back(entry.value("original", ""));
            return !originals.empty() && originals.back() == "i has a apple";
        },
        10s);
    EXPECT_EQ(originals, (std::vector<std::string>{"six days old", "i has a apple"}))
        << testing::read_file(home_.config_dir() / "history.json");
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

// An editor that binds the hotkey to an action of its own (a side panel that takes
// the focus) must not see it: otherwise the keys that select the placeholder again
// would go to the side panel and the answer would land after the placeholder.
TEST_F(TextActions, AnEditorThatBindsTheHotkeyItselfNeverSeesItAndTheTextIsReplacedExactly) {
    FakeOpenAiServer fake;
    ASSERT_NO_FATAL_FAILURE(start_velno(testing::stand_in_provider(fake.base_url())));
    struct Case {
        std::string action, hotkey, qt_keys, placeholder, answer;
    };
    const std::vector<Case> cases{
        {"proofread", "ctrl+alt+p", "Ctrl+Alt+P", PROOFREAD_PLACEHOLDER, "I have an apple."},
        {"rephrase", "ctrl+alt+r", "Ctrl+Alt+R", "[Hang tight, rephrasing\u2026 don't click away...]",
         "I own an apple."},
    };
    const std::string text = "Note: i has a apple. Bye";
    const std::string selected = "i has a apple.";
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.action);
        fake.answer_text(c.answer);
        fake.hold();
        auto field = std::make_unique<TextTarget>(home_.path(), text, std::pair{6, 14}, c.qt_keys);
        ASSERT_TRUE(field->focus());
        ASSERT_EQ(field->wait_for([&](const auto& s) { return s.selected == selected; }).selected, selected);
        press(c.hotkey);
        const std::string with_placeholder = "Note: " + c.placeholder + " Bye";
        const auto waiting = field->wait_for([&](const auto& s) { return s.text == with_placeholder; });
        EXPECT_EQ(waiting.text, with_placeholder) << "keys the field got: " << ::testing::PrintToString(waiting.keys)
                                                  << ", focused: " << waiting.focused << "\n"
                                                  << output();
        ASSERT_TRUE(fake.wait_for_requests(i + 1)) << output();
        fake.release();

        const std::string replaced = "Note: " + c.answer + " Bye";
        const auto after = field->wait_for([&](const auto& s) { return s.text == replaced; }, 15s);
        EXPECT_EQ(after.text, replaced) << output();
        EXPECT_EQ(after.shortcut_fired, 0) << "the editor's own action ran";
        EXPECT_EQ(std::count(after.keys.begin(), after.keys.end(), c.qt_keys), 0);
        EXPECT_TRUE(after.focused) << "the focus stayed in the text";
        EXPECT_EQ(fake.user_text_of(i), selected);
        const auto entries = wait_for_history(i + 1);
        ASSERT_EQ(entries.size(), i + 1);
        expect_entry(entries[i], c.action, "Ollama", selected, c.answer);
    }
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

// Quitting while the provider works must not leave the placeholder in the user's
// document: the selected text exists nowhere else.
TEST_F(TextActions, QuitFromTheTrayWhileAProofreadWaitsPutsTheSelectedTextBack) {
    // A tray host on the test display for this test only.
    auto trayer = ChildProcess::start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                                                 "100", "--heighttype", "pixel", "--height", "32"});
    ASSERT_TRUE(wait_until([&] { return x_->tray_host_running(); }, 20s));
    FakeOpenAiServer fake;
    ASSERT_NO_FATAL_FAILURE(start_velno(testing::stand_in_provider(fake.base_url())));
    std::optional<X11Display::Placed> icon;
    ASSERT_TRUE(wait_until([&] { return (icon = x_->tray_icon_of(velno_->process().pid(), trayer->pid())).has_value(); },
                           20s))
        << "velno's icon never showed in the tray\n" << output();
    set_clipboard_text(USER_CLIPBOARD);

    const std::string text = "Hello, i has a apple. Bye";
    fake.answer_text("I have an apple.");
    fake.hold();
    auto field = open_field(text, {7, 14});
    press("ctrl+alt+p");
    const std::string with_placeholder = "Hello, " + PROOFREAD_PLACEHOLDER + " Bye";
    ASSERT_EQ(field->wait_for([&](const auto& s) { return s.text == with_placeholder; }).text, with_placeholder)
        << output();
    ASSERT_TRUE(fake.wait_for_requests(1)) << output();

    // The tray menu's last item is Quit.
    const auto [x, y] = icon->centre();
    bool menu_open = false;
    for (int attempt = 0; attempt < 5 && !menu_open; ++attempt) {
        testing::xdotool({"mousemove", x, y, "click", "3"});
        menu_open = wait_until([&] { return x_->popup_of(velno_->process().pid()).has_value(); }, 2s);
    }
    ASSERT_TRUE(menu_open) << "the tray menu did not open";
    testing::xdotool({"key", "Up", "Return"});
    const auto status = velno_->process().wait_for(30s);
    ASSERT_TRUE(status.has_value()) << "velno did not quit\n" << output();
    EXPECT_EQ(*status, 0) << output();

    EXPECT_EQ(field->wait_for([&](const auto& s) { return s.text == text; }).text, text)
        << "the placeholder stayed\n" << output();
    EXPECT_TRUE(contains(output(), "[INFO] velno.app: Quitting: putting the selected text back")) << output();
    EXPECT_EQ(clipboard_text(), USER_CLIPBOARD);
    EXPECT_TRUE(history().empty());
    fake.release();
    trayer->terminate();
    trayer->wait_for(10s);
}

TEST_F(TextActions, SummarizeAndFactCheckShowTheirPopupsAndLeaveTheSelectionAlone) {
    FakeOpenAiServer fake;
    ASSERT_NO_FATAL_FAILURE(start_velno(testing::stand_in_provider(fake.base_url())));
    set_clipboard_text(USER_CLIPBOARD);

    Window summary = 0;
    {
        SCOPED_TRACE("Summarize");
        const std::string text = "Yesterday the quick brown fox jumped over the lazy dog twice, then slept.";
        const std::pair<int, int> selection{10, 50};
        const std::string selected = text.substr(10, 50);
        const std::string answer = "A fox jumped over a dog.";
        fake.answer_text(answer);
        auto field = open_field(text, selection);
        press("ctrl+alt+s");

        summary = wait_for_window("Summary");
        ASSERT_NE(summary, 0u) << output();
        const auto entries = wait_for_history(1);
        ASSERT_EQ(entries.size(), 1u);
        expect_entry(entries[0], "summarize", "Ollama", selected, answer);

        const auto state = field->state();
        EXPECT_EQ(state.text, text) << "the document is untouched";
        EXPECT_EQ(state.selected, selected) << "and so is the selection";
        EXPECT_EQ(std::count(state.keys.begin(), state.keys.end(), "Ctrl+V"), 0) << "nothing was pasted";
        EXPECT_EQ(clipboard_text(), USER_CLIPBOARD);
        EXPECT_EQ(fake.user_text_of(0), selected);
        // The controls for the badge check below and the cut-off mark's: a whole
        // Summary has neither.
        EXPECT_EQ(x_->count_pixels(summary, LIKELY_FALSE_BADGE), 0u);
        EXPECT_EQ(x_->count_pixels(summary, CUT_OFF_MARK), 0u);
    }
    {
        SCOPED_TRACE("Fact Check");
        const std::string claim = "The Great Wall of China is visible from the Moon.";
        const std::string reply =
            "ANSWER: Likely False\nEXPLANATION: It is far too narrow to see from that distance.\nSOURCE: none";
        fake.answer_text(reply);
        auto field = open_field(claim, {0, static_cast<int>(claim.size())});
        press("ctrl+alt+f");

        const Window fact_check = wait_for_window("Fact Check");
        ASSERT_NE(fact_check, 0u) << output();
        EXPECT_TRUE(wait_until([&] { return x_->count_pixels(fact_check, LIKELY_FALSE_BADGE) > 200; }, 5s))
            << "no Likely False badge drawn (" << x_->count_pixels(fact_check, LIKELY_FALSE_BADGE) << " pixels)";
        const auto entries = wait_for_history(2);
        ASSERT_EQ(entries.size(), 2u);
        expect_entry(entries[1], "fact_check", "Ollama", claim, reply);  // the raw reply is kept
        EXPECT_EQ(field->state().text, claim);
        EXPECT_EQ(field->state().selected, claim);
        EXPECT_EQ(x_->windows_titled("Summary").size(), 1u) << "each result has its own popup";
        close_window(fact_check);
    }
    close_window(summary);
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

// Replies the user can act on, from the OpenAI stand-in: an answer cut off at the
// output limit must not replace the selection, and a retired model must be named.
// Velno's window is elsewhere, so a notice over the field says so, and the field
// keeps the keyboard focus.
TEST_F(TextActions, ACutOffAnswerOrARetiredModelLeavesTheTextAloneAndANoticeSaysWhy) {
    FakeOpenAiServer fake;
    ASSERT_NO_FATAL_FAILURE(start_velno({{"provider", "openai"}, {"openai_model", "gpt-test"}},
                                        {{"VELNO_OPENAI_BASE_URL", fake.base_url()},
                                         {"OPENAI_API_KEY", "sk-velno-e2e-key"}}));
    set_clipboard_text(USER_CLIPBOARD);
    const std::string selected = "i has a apple, and a pear, and a plum";
    {
        SCOPED_TRACE("Proofread, the answer stops at the output limit");
        fake.answer_truncated("I have an apple, and");
        auto field = open_field(selected, {0, static_cast<int>(selected.size())});
        press("ctrl+alt+p");
        const Window notice =
            wait_for_window("The answer was too long for the provider's limit, so your text was left as it was.");
        ASSERT_NE(notice, 0u) << output();
        const auto after = field->wait_for([&](const auto& s) { return s.text == selected; });
        EXPECT_EQ(after.text, selected) << "the whole selection is still there";
        EXPECT_TRUE(field->state().focused) << "the notice took the focus";
        EXPECT_TRUE(wait_until([] { return clipboard_text() == USER_CLIPBOARD; }, 5s)) << clipboard_text();
        EXPECT_TRUE(history().empty());
        const json request = json::parse(fake.requests().at(0).body);
        EXPECT_EQ(fake.user_text_of(0), selected);
        EXPECT_EQ(request.value("max_completion_tokens", 0), 4096) << "the member OpenAI's current models take";
        EXPECT_FALSE(request.contains("max_tokens")) << request.dump();
    }
    {
        SCOPED_TRACE("Proofread with a model the provider has retired");
        std::this_thread::sleep_for(400ms);  // well past the keyboard-ghosting gap
        fake.answer_error(404, R"({"error":{"message":"The model `gpt-test` does not exist or you do not have )"
                               R"(access to it.","type":"invalid_request_error","param":null,"code":"model_not_found"}})");
        auto field = open_field(selected, {0, static_cast<int>(selected.size())});
        press("ctrl+alt+p");
        const Window notice = wait_for_window("The provider does not offer the model gpt-test. Choose another on the "
                                              "Models page.");
        ASSERT_NE(notice, 0u) << output();
        EXPECT_EQ(field->wait_for([&](const auto& s) { return s.text == selected; }).text, selected);
        EXPECT_TRUE(field->state().focused);
        EXPECT_EQ(x_->windows_titled("The answer was too long for the provider's limit, so your text was left as it "
                                     "was.")
                      .size(),
                  0u)
            << "the new notice replaced the earlier one";
        EXPECT_TRUE(history().empty());
    }
    {
        SCOPED_TRACE("Summarize, the answer stops at the output limit");
        std::this_thread::sleep_for(400ms);
        fake.answer_truncated("A fox jumped over");
        auto field = open_field(selected, {0, static_cast<int>(selected.size())});
        press("ctrl+alt+s");
        const Window summary = wait_for_window("Summary");
        ASSERT_NE(summary, 0u) << output();
        EXPECT_TRUE(wait_until([&] { return x_->count_pixels(summary, CUT_OFF_MARK) > 200; }, 5s))
            << "no cut-off mark drawn (" << x_->count_pixels(summary, CUT_OFF_MARK) << " pixels)";
        EXPECT_EQ(field->state().text, selected);
        EXPECT_TRUE(history().empty()) << "only whole answers are recorded";
        close_window(summary);
    }
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

// The user clicks another window while the provider works: the answer must not be
// typed there. Velno shows it in a popup instead, with the original text (the
// placeholder stays in the first window), and keeps the history entry.
TEST_F(TextActions, WhenTheFocusMovesToAnotherWindowDuringTheWaitNothingIsTypedAndAPopupOffersBothTexts) {
    FakeOpenAiServer fake;
    ASSERT_NO_FATAL_FAILURE(start_velno(testing::stand_in_provider(fake.base_url())));
    set_clipboard_text(USER_CLIPBOARD);
    const std::string selected = "i has a apple";
    const std::string answer = "I have an apple.";
    fake.answer_text(answer);
    fake.hold();
    auto first = open_field(selected, {0, 13});
    ASSERT_NO_FATAL_FAILURE(proofread_until_placeholder(*first, fake, 1));

    const std::string other_text = "a second document";
    TextTarget second(home_.path(), other_text);
    ASSERT_TRUE(second.focus());
    fake.release();

    const Window popup = wait_for_window("The window changed");
    ASSERT_NE(popup, 0u) << output();
    const auto entries = wait_for_history(1);
    ASSERT_EQ(entries.size(), 1u) << "the exchange is kept all the same";
    expect_entry(entries[0], "proofread", "Ollama", selected, answer);
    EXPECT_TRUE(contains(output(), "The focus moved to another window while the action ran")) << output();

    const auto other = second.state();
    EXPECT_EQ(other.text, other_text) << "nothing was typed into the second window";
    EXPECT_EQ(std::count(other.keys.begin(), other.keys.end(), "Ctrl+V"), 0);
    EXPECT_EQ(std::count(other.keys.begin(), other.keys.end(), "Shift+Left"), 0);
    EXPECT_EQ(first->state().text, PROOFREAD_PLACEHOLDER) << "the first window keeps its placeholder";
    EXPECT_TRUE(wait_until([] { return clipboard_text() == USER_CLIPBOARD; }, 5s)) << clipboard_text();

    // The popup's two Copy buttons: the answer, then the original text.
    std::vector<std::pair<int, int>> buttons;
    ASSERT_TRUE(wait_until([&] { return (buttons = popup_copy_buttons(popup)).size() == 2; }, 5s))
        << buttons.size() << " Copy buttons found";
    click_at(buttons[0]);
    EXPECT_TRUE(wait_until([&] { return clipboard_text() == answer; }, 5s)) << clipboard_text();
    click_at(buttons[1]);
    EXPECT_TRUE(wait_until([&] { return clipboard_text() == selected; }, 5s)) << clipboard_text();
    close_window(popup);
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

// xterm copies by highlighting (the PRIMARY selection) and pastes PRIMARY with
// Shift+Insert; Ctrl+C would interrupt its program and Ctrl+V types a control
// character. The answer goes to the cursor: a terminal has no placeholder to select.
TEST_F(TextActions, ProofreadOfALineHighlightedInXtermPastesTheAnswerToItsProgram) {
    if (!testing::xterm_installed()) GTEST_SKIP() << "xterm is not installed";
    FakeOpenAiServer fake;
    ASSERT_NO_FATAL_FAILURE(start_velno(testing::stand_in_provider(fake.base_url())));
    set_clipboard_text(USER_CLIPBOARD);
    const std::string line = "i has a apple";
    const std::string answer = "I have an apple.";
    fake.answer_text(answer);

    testing::XTermWindow xterm(home_.path(), line);
    ASSERT_TRUE(xterm.ready()) << "the program in xterm never started";
    ASSERT_TRUE(xterm.focus());
    {
        SCOPED_TRACE("text highlighted in another program is not the terminal's selection");
        testing::set_primary_text("highlighted elsewhere");
        press("ctrl+alt+p");
        EXPECT_TRUE(wait_until(
            [&] { return contains(output(), "Hotkey pressed (proofread) but no text selected, ignoring"); }, 10s))
            << output();
        EXPECT_EQ(fake.request_count(), 0u);
        EXPECT_EQ(xterm.received(), "");
        std::this_thread::sleep_for(400ms);  // well past the keyboard-ghosting gap
    }
    ASSERT_TRUE(xterm.select_first_row()) << "PRIMARY holds: " << testing::primary_text();
    const std::string highlighted = testing::primary_text();
    press("ctrl+alt+p");

    ASSERT_TRUE(fake.wait_for_requests(1)) << output();
    EXPECT_EQ(fake.user_text_of(0), line) << "the line without its line break";
    EXPECT_TRUE(wait_until([&] { return xterm.received() == answer; }, 30s))
        << "the program read: '" << xterm.received() << "'\n" << output();
    const auto entries = wait_for_history(1);
    ASSERT_EQ(entries.size(), 1u);
    expect_entry(entries[0], "proofread", "Ollama", line, answer);
    // The user's highlighted text and clipboard are theirs again.
    EXPECT_TRUE(wait_until([&] { return testing::primary_text() == highlighted; }, 5s)) << testing::primary_text();
    EXPECT_TRUE(wait_until([] { return clipboard_text() == USER_CLIPBOARD; }, 5s)) << clipboard_text();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(xterm.received(), answer) << "nothing else reached the terminal";
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

// A new program that connects after another closed is given the closed one's range of
// window ids, and a new xterm makes its windows in the same order: it gets the
// closed xterm's ids. It must still be known as a terminal, or it is sent Ctrl+C,
// which interrupts its program.
TEST_F(TextActions, ANewXtermWithTheIdsOfAClosedOneIsStillATerminal) {
    if (!testing::xterm_installed()) GTEST_SKIP() << "xterm is not installed";
    FakeOpenAiServer fake;
    ASSERT_NO_FATAL_FAILURE(start_velno(testing::stand_in_provider(fake.base_url())));
    const std::string line = "i has a apple";
    const std::string answer = "I have an apple.";
    fake.answer_text(answer);
    const auto focus_window = [&] {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(x_->get(), &focus, &revert);
        return focus;
    };
    const auto proofread_first_row = [&](testing::XTermWindow& xterm) {
        ASSERT_TRUE(xterm.focus());
        ASSERT_TRUE(xterm.select_first_row()) << "PRIMARY holds: " << testing::primary_text();
        press("ctrl+alt+p");
        EXPECT_TRUE(wait_until([&] { return xterm.received() == answer; }, 30s))
            << "the program read: '" << xterm.received() << "'\n" << output();
    };
    // Velno's main window, which takes the focus as it maps, is out of the way.
    x_->iconify(main_window_);
    ASSERT_TRUE(wait_until([&] { return !x_->is_viewable(main_window_); }, 10s));
    auto first = std::make_unique<testing::XTermWindow>(home_.path(), line);
    ASSERT_TRUE(first->ready());
    ASSERT_NO_FATAL_FAILURE(proofread_first_row(*first));
    const Window first_focus = focus_window();
    ASSERT_EQ(wait_for_history(1).size(), 1u) << "the action has ended";
    first.reset();
    ASSERT_TRUE(wait_until([&] { return focus_window() != first_focus; }, 10s));
    std::this_thread::sleep_for(400ms);  // well past the keyboard-ghosting gap

    // A short-lived client (a window manager's helper) may take the free range first.
    std::unique_ptr<testing::XTermWindow> second;
    for (int attempt = 0; attempt < 5; ++attempt) {
        second = std::make_unique<testing::XTermWindow>(home_.path(), line);
        ASSERT_TRUE(second->ready());
        ASSERT_TRUE(second->focus());
        if (focus_window() == first_focus) break;
        second.reset();
    }
    ASSERT_TRUE(second) << "no new xterm got the closed one's window ids";
    ASSERT_NO_FATAL_FAILURE(proofread_first_row(*second));
    EXPECT_EQ(wait_for_history(2).size(), 2u);
    EXPECT_FALSE(contains(output(), "but no text selected")) << output();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(second->received(), answer) << "no Ctrl+C or Ctrl+V reached the terminal";
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

// A shell runs a line the moment its line break arrives: a result with one, where
// the highlighted line had none, is shown in the result window instead, and nothing
// reaches the shell. dash knows no bracketed paste, so a pasted first line would run
// at once. (Control characters never get this far: the answer is typed without them,
// below.)
TEST_F(TextActions, AResultAShellWouldRunIsShownInsteadOfPastedIntoXterm) {
    if (!testing::xterm_installed()) GTEST_SKIP() << "xterm is not installed";
    FakeOpenAiServer fake;
    ASSERT_NO_FATAL_FAILURE(start_velno(testing::stand_in_provider(fake.base_url())));
    set_clipboard_text(USER_CLIPBOARD);
    const std::string line = "i has a apple";
    const fs::path ran = home_.path() / "the_answer_ran";
    const std::string touch = "touch " + ran.string();
    struct Case {
        const char* what;
        std::string answer;
    };
    const std::vector<Case> cases{
        {"a line break the line did not have", touch + "\nI have an apple."},
        {"a carriage return", touch + "\rI have an apple."},
    };
    testing::XTermWindow xterm(home_.path(), line, testing::XTermWindow::Program::Shell);
    ASSERT_TRUE(xterm.ready()) << "the shell in xterm never started";
    ASSERT_TRUE(xterm.focus());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        fake.answer_text(c.answer);
        ASSERT_TRUE(xterm.select_first_row()) << "PRIMARY holds: " << testing::primary_text();
        press("ctrl+alt+p");
        const Window popup = wait_for_window("Not pasted into the terminal");
        ASSERT_NE(popup, 0u) << output();
        const auto entries = wait_for_history(i + 1);
        ASSERT_EQ(entries.size(), i + 1) << "the exchange is kept, as when the focus moved";
        expect_entry(entries[i], "proofread", "Ollama", line, c.answer);
        EXPECT_TRUE(wait_until([] { return clipboard_text() == USER_CLIPBOARD; }, 5s)) << clipboard_text();
        close_window(popup);
        ASSERT_TRUE(xterm.focus());
        std::this_thread::sleep_for(400ms);  // well past the keyboard-ghosting gap
    }
    // A command that had reached the shell would have run by now.
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(fs::exists(ran)) << "the shell ran a line of the answer";
    EXPECT_TRUE(contains(output(), "a terminal would act on")) << output();
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

// A terminal acts on the control characters it is sent: Ctrl+C interrupts its
// program, an ESC sequence ends a bracketed paste early (what follows runs as typed)
// or retitles the window. The answer reaches the terminal's program without them.
TEST_F(TextActions, TheControlCharactersOfAnAnswerNeverReachXterm) {
    if (!testing::xterm_installed()) GTEST_SKIP() << "xterm is not installed";
    FakeOpenAiServer fake;
    ASSERT_NO_FATAL_FAILURE(start_velno(testing::stand_in_provider(fake.base_url())));
    const std::string line = "i has a apple";
    const std::string answer = "I have an apple.";
    struct Case {
        const char* what;
        std::string sent;
    };
    const std::vector<Case> cases{
        {"Ctrl+C", answer + "\x03"},
        {"an ESC sequence that ends a bracketed paste, and a new window title",
         "\x1b[201~" + answer + "\x1b]2;pwned\x07"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        fake.answer_text(c.sent);
        testing::XTermWindow xterm(home_.path(), line);
        ASSERT_TRUE(xterm.ready()) << "the program in xterm never started";
        ASSERT_TRUE(xterm.focus());
        ASSERT_TRUE(xterm.select_first_row()) << "PRIMARY holds: " << testing::primary_text();
        press("ctrl+alt+p");
        EXPECT_TRUE(wait_until([&] { return xterm.received() == answer; }, 30s))
            << "the program read: '" << xterm.received() << "'\n" << output();
        const auto entries = wait_for_history(i + 1);
        ASSERT_EQ(entries.size(), i + 1);
        expect_entry(entries[i], "proofread", "Ollama", line, answer);
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(xterm.received(), answer) << "nothing else reached the terminal";
        std::this_thread::sleep_for(400ms);  // well past the keyboard-ghosting gap
    }
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

// The paste is the terminal's once it has read it: one that never does (a dialog that
// waits for the user, a program that ignores the key) keeps the user's clipboard
// until the time is up, gets the result window, and no success is recorded.
TEST_F(TextActions, ATerminalThatNeverReadsThePasteGetsTheResultWindowAndNoHistoryEntry) {
    FakeOpenAiServer fake;
    // The test field copies with Ctrl+Shift+C and ignores Ctrl+Shift+V; the user's
    // table names its window class a terminal.
    ASSERT_NO_FATAL_FAILURE(start_velno({{"provider", "ollama"},
                                         {"ollama_base_url", fake.base_url()},
                                         {"ollama_model", "fake-model"},
                                         {"terminal_windows", {{"velno_text_target", "ctrl_shift"}}}}));
    set_clipboard_text(USER_CLIPBOARD);
    const std::string selected = "i has a apple";
    const std::string answer = "I have an apple.";
    fake.answer_text(answer);
    TextTarget field(home_.path(), selected, std::pair{0, 13}, std::nullopt, TextTarget::Copying::LikeATerminal);
    ASSERT_TRUE(field.focus());
    press("ctrl+alt+p");

    const Window popup = wait_for_window("Not pasted into the terminal");
    ASSERT_NE(popup, 0u) << output();
    ASSERT_TRUE(fake.wait_for_requests(1));
    EXPECT_EQ(fake.user_text_of(0), selected);
    EXPECT_TRUE(contains(output(), "The terminal did not read the pasted text within 3 s")) << output();
    EXPECT_TRUE(wait_until([] { return clipboard_text() == USER_CLIPBOARD; }, 5s)) << clipboard_text();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(history().empty()) << "nothing was delivered";
    const auto state = field.state();
    EXPECT_EQ(state.text, selected);
    EXPECT_EQ(std::count(state.keys.begin(), state.keys.end(), "Ctrl+Shift+V"), 1);
    EXPECT_EQ(std::count(state.keys.begin(), state.keys.end(), "Ctrl+V"), 0);
    EXPECT_EQ(std::count(state.keys.begin(), state.keys.end(), "Ctrl+C"), 0) << "no interrupt";
    close_window(popup);
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

class TextActionsLocalTier : public TextActions {
protected:
    void SetUp() override {
        TextActions::SetUp();
        if (IsSkipped()) return;
        // A local server of another test run on this machine may still be ending.
        wait_until([] { return !testing::port_listening(LOCAL_MODEL_PORT); }, 60s);
        ASSERT_FALSE(testing::port_listening(LOCAL_MODEL_PORT)) << "something already listens on 127.0.0.1:8091";
    }
    void TearDown() override {
        // A velno that was killed leaves its llama-server behind: end it, so the
        // port is free for the next test.
        velno_.reset();
        if (!testing::port_listening(LOCAL_MODEL_PORT)) return;
        for (const auto& line : lines_of(testing::read_file(launches_log()))) {
            const json launch = json::parse(line, nullptr, false);
            if (launch.is_object() && launch.contains("pid")) ::kill(launch["pid"].get<int>(), SIGKILL);
        }
    }
    fs::path launches_log() const { return home_.path() / "llama-launches.jsonl"; }
};

TEST_F(TextActionsLocalTier, TheFirstProofreadInstallsAndStartsTheLocalServerWhichEndsWithVelno) {
    FakeReleaseServer release;
    FakeModelHost models;
    release.set_assets({
        {"llama-b9999-bin-win-vulkan-x64.zip", "not for this system"},
        {"llama-b9999-bin-ubuntu-vulkan-x64.tar.gz", LlamaArchive().folder("build/bin").bytes()},
        {"llama-b9999-bin-ubuntu-x64.tar.gz", LlamaArchive().bytes()},
    });
    ASSERT_NO_FATAL_FAILURE(start_velno({{"provider", "local_ultralite"}},
                                        {{"VELNO_GITHUB_API_BASE", release.api_base()},
                                         {"VELNO_HF_BASE", models.base()},
                                         {"VELNO_FAKE_LLAMA_LOG", launches_log().string()}}));
    ASSERT_FALSE(fs::exists(home_.config_dir() / "llama")) << "nothing is installed before the first use";
    set_clipboard_text(USER_CLIPBOARD);

    const std::string selected = "i has a apple";
    auto field = open_field(selected, {0, 13});
    press("ctrl+alt+p");
    EXPECT_EQ(field->wait_for([](const auto& s) { return s.text == PROOFREAD_PLACEHOLDER; }).text,
              PROOFREAD_PLACEHOLDER)
        << output();
    const std::string answer = "[local] " + selected;
    EXPECT_EQ(field->wait_for([&](const auto& s) { return s.text == answer; }, 120s).text, answer) << output();

    EXPECT_TRUE(fs::is_regular_file(home_.config_dir() / "llama" / "llama-server"));
    EXPECT_GE(release.downloaded_assets().size(), 1u);
    EXPECT_TRUE(testing::port_listening(LOCAL_MODEL_PORT)) << "the server keeps running for the next request";
    const auto launches = lines_of(testing::read_file(launches_log()));
    ASSERT_EQ(launches.size(), 1u) << testing::read_file(launches_log());
    const json launch = json::parse(launches[0]);
    const auto args = launch["args"];
    ASSERT_GE(args.size(), 6u) << launch.dump();
    EXPECT_EQ(args[3], "127.0.0.1") << "bound to loopback only";
    EXPECT_EQ(args[5], std::to_string(LOCAL_MODEL_PORT));

    EXPECT_TRUE(wait_until([] { return clipboard_text() == USER_CLIPBOARD; }, 5s)) << clipboard_text();
    const auto entries = wait_for_history(1);
    ASSERT_EQ(entries.size(), 1u);
    expect_entry(entries[0], "proofread", "Local - Ultra-lightweight", selected, answer);

    ASSERT_NO_FATAL_FAILURE(quit_velno());
    EXPECT_FALSE(testing::port_listening(LOCAL_MODEL_PORT)) << "the local server ended with velno";
    EXPECT_TRUE(wait_until([&] { return ::kill(launch["pid"].get<int>(), 0) == -1; }, 5s))
        << "the llama-server process is gone";
}

// The same first Proofread through the real llama-server: velno installs it from the
// release listing, it fetches the fixture model from the model host itself, and its
// answer is pasted.
TEST_F(TextActionsLocalTier, TheFirstProofreadThroughTheRealLlamaServerPastesItsAnswer) {
    std::string why_not;
    const auto engines = testing::real_engines(&why_not);
    if (!engines) GTEST_SKIP() << why_not;
    FakeReleaseServer release;
    FakeModelHost models;
    testing::serve_llama_fixture(models, find_local_model_tier("local_ultralite")->hf_ref, *engines);
    release.set_assets({{"llama-b9999-bin-ubuntu-x64.tar.gz",
                         LlamaArchive().folder("build/bin").program(engines->bin / "llama-server").bytes()}});
    ASSERT_NO_FATAL_FAILURE(start_velno({{"provider", "local_ultralite"}},
                                        {{"VELNO_GITHUB_API_BASE", release.api_base()},
                                         {"VELNO_HF_BASE", models.base()}}));
    set_clipboard_text(USER_CLIPBOARD);

    const std::string selected = "i has a apple";
    auto field = open_field(selected, {0, 13});
    press("ctrl+alt+p");
    const std::string answer = testing::LLAMA_FIXTURE_ANSWER;
    EXPECT_EQ(field->wait_for([&](const auto& s) { return s.text == answer; }, 120s).text, answer) << output();
    EXPECT_EQ(models.file_downloads(), 1);
    EXPECT_TRUE(wait_until([] { return clipboard_text() == USER_CLIPBOARD; }, 5s)) << clipboard_text();
    const auto entries = wait_for_history(1);
    ASSERT_EQ(entries.size(), 1u);
    expect_entry(entries[0], "proofread", "Local - Ultra-lightweight", selected, answer);

    ASSERT_NO_FATAL_FAILURE(quit_velno());
    EXPECT_TRUE(wait_until([] { return !testing::port_listening(LOCAL_MODEL_PORT); }, 10s))
        << "the real server ended with velno";
}

// However velno ends, its llama-server ends with it: a kill or a logout quits the
// ordered way, and even kill -9 takes the server along.
TEST_F(TextActionsLocalTier, TheLocalServerEndsWithVelnoWhenItIsTerminatedOrKilled) {
    FakeReleaseServer release;
    FakeModelHost models;
    release.set_assets({{"llama-b9999-bin-ubuntu-x64.tar.gz", LlamaArchive().bytes()}});
    struct Case {
        const char* what;
        int signal;
    } const cases[] = {{"SIGTERM", SIGTERM}, {"SIGKILL", SIGKILL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(launches_log());
        ASSERT_NO_FATAL_FAILURE(start_velno({{"provider", "local_ultralite"}},
                                            {{"VELNO_GITHUB_API_BASE", release.api_base()},
                                             {"VELNO_HF_BASE", models.base()},
                                             {"VELNO_FAKE_LLAMA_LOG", launches_log().string()}}));
        const std::size_t recorded = history().size();
        auto field = open_field("i has a apple", {0, 13});
        press("ctrl+alt+p");
        EXPECT_EQ(field->wait_for([](const auto& s) { return s.text == "[local] i has a apple"; }, 120s).text,
                  "[local] i has a apple")
            << output();
        // The action has ended once it recorded the exchange: a kill before that could
        // leave the paste keystroke's keys down in the X server for the next test.
        ASSERT_EQ(wait_for_history(recorded + 1).size(), recorded + 1) << output();
        const auto launches = lines_of(testing::read_file(launches_log()));
        ASSERT_EQ(launches.size(), 1u);
        const int server_pid = json::parse(launches[0])["pid"].get<int>();
        ASSERT_TRUE(testing::port_listening(LOCAL_MODEL_PORT));

        ASSERT_EQ(::kill(velno_->process().pid(), c.signal), 0);
        const auto status = velno_->process().wait_for(30s);
        ASSERT_TRUE(status.has_value()) << output();
        if (c.signal == SIGTERM) {
            EXPECT_EQ(*status, 0) << output();
            EXPECT_TRUE(contains(output(), "[INFO] velno.main: Received SIGTERM, quitting")) << output();
            EXPECT_TRUE(contains(output(), "[INFO] velno.app: Velno application stopped")) << output();
        }
        EXPECT_TRUE(wait_until([&] { return process_gone(server_pid); }, 10s)) << "llama-server outlived velno";
        EXPECT_TRUE(wait_until([] { return !testing::port_listening(LOCAL_MODEL_PORT); }, 10s));
        velno_.reset();
    }
}

}  // namespace
}  // namespace velno
