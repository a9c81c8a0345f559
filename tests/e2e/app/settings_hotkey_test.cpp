// Changing a hotkey in the running program as a user does: the Settings page's box
// records the new combination while every global hotkey is quiet, the new one
// proofreads in another application at once, and the old one does nothing any more.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/fake_openai_server.h"
#include "support/text_target.h"
#include "e2e/app/velno_desktop_fixture.h"

namespace velno {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::contains;
using testing::FakeOpenAiServer;
using testing::wait_until;

class SettingsHotkey : public testing::VelnoDesktopTest {
protected:
    json config() const { return json::parse(testing::read_file(home_.config_dir() / "config.json"), nullptr, false); }
    static void keys(std::initializer_list<const char*> names) {
        for (const char* name : names) ASSERT_NO_FATAL_FAILURE(press(name));
    }
};

TEST_F(SettingsHotkey, TheProofreadBoxRecordsANewCombinationThatWorksAtOnceInPlaceOfTheOldOne) {
    FakeOpenAiServer fake;
    fake.answer_text("I have an apple.");
    ASSERT_NO_FATAL_FAILURE(start_velno({{"provider", "ollama"},
                                         {"ollama_base_url", fake.base_url()},
                                         {"ollama_model", "fake-model"},
                                         {"app_language", "en"},
                                         {"enabled_languages", {"en"}},
                                         {"onboarding_completed", true},
                                         {"hotkey", "Ctrl+Alt+P"},
                                         {"hotkey_concise", "Ctrl+Alt+C"}}));

    // Home's item has the focus: three Tabs reach Settings. On the page, Tab passes
    // the rest of the sidebar (History, Donate, About), the activation mode, the
    // dictation language, the auto-fix switch and the Speech to Text box.
    ASSERT_NO_FATAL_FAILURE(keys({"Tab", "Tab", "Tab", "space"}));
    for (int i = 0; i < 8; ++i) ASSERT_NO_FATAL_FAILURE(press("Tab"));
    ASSERT_NO_FATAL_FAILURE(press("space"));

    // Concise's combination reaches the box (it is refused there) and runs nothing.
    ASSERT_NO_FATAL_FAILURE(press("ctrl+alt+c"));
    ASSERT_NO_FATAL_FAILURE(press("ctrl+alt+k"));
    ASSERT_TRUE(wait_until([&] { return config().value("hotkey", "") == "Ctrl+Alt+k"; }, 10s))
        << config().dump(2) << "\n" << output();
    EXPECT_EQ(config().value("hotkey_concise", ""), "Ctrl+Alt+C");
    EXPECT_FALSE(contains(output(), "Hotkey pressed")) << "no hotkey fired while the box recorded\n" << output();

    auto field = open_field("i has a apple", {0, 13});
    ASSERT_NO_FATAL_FAILURE(press("ctrl+alt+k"));
    EXPECT_EQ(field->wait_for([](const auto& s) { return s.text == "I have an apple."; }).text, "I have an apple.")
        << output();
    ASSERT_EQ(fake.requests().size(), 1u);

    auto second = open_field("she go home", {0, 11});
    ASSERT_NO_FATAL_FAILURE(press("ctrl+alt+p"));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(second->wait_for([](const auto&) { return true; }).text, "she go home");
    EXPECT_EQ(fake.requests().size(), 1u) << "the old combination does nothing any more";
    EXPECT_FALSE(contains(output(), "Hotkey pressed: Ctrl+Alt+P")) << output();
    ASSERT_NO_FATAL_FAILURE(quit_velno());
}

}  // namespace
}  // namespace velno
