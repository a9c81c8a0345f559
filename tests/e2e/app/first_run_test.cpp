// The built velno's first start on a French system, driven as a user drives it: the
// language picker speaks French, Continue restarts the program in French, Escape
// finishes the walkthrough of the new copy for good, and the Settings page of the
// French copy gives Proofread a new combination that works at once in another
// program while the old one does nothing.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/fake_openai_server.h"
#include "support/text_target.h"
#include "e2e/app/velno_desktop_fixture.h"

namespace velno::testing {
namespace {

using namespace std::chrono_literals;

// Whether a process that is not our child still runs (a zombie has ended).
bool process_alive(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto state_at = line.rfind(')');
    return state_at != std::string::npos && state_at + 2 < line.size() && line[state_at + 2] != 'Z';
}

class FirstRun : public VelnoDesktopTest {
protected:
    void TearDown() override {
        // The relaunched copy is no child of ours; a test that stopped early leaves it.
        if (relaunched_pid_ > 0 && process_alive(relaunched_pid_)) ::kill(relaunched_pid_, SIGKILL);
    }

    nlohmann::json config() const {
        return nlohmann::json::parse(read_file(home_.config_dir() / "config.json"), nullptr, false);
    }

    // A viewable window titled `title` of a velno other than the one this test started.
    Window wait_for_relaunched_window(const std::string& title) {
        Window found = 0;
        wait_until(
            [&] {
                for (Window w : x_->windows_titled(title)) {
                    const long pid = x_->window_pid(w);
                    if (x_->is_viewable(w) && pid > 0 && pid != velno_->process().pid()) {
                        found = w;
                        relaunched_pid_ = pid;
                    }
                }
                return found != 0;
            },
            30s);
        return found;
    }

    long relaunched_pid_ = 0;
};

TEST_F(FirstRun, AFrenchSystemGetsThePickerInFrenchRestartsInFrenchAndThenAHotkeyIsChangedInSettings) {
    // A French system, and no settings but the provider an installer may have stored:
    // a stand-in on 127.0.0.1 that answers every request.
    FakeOpenAiServer fake;
    fake.answer_text("J'ai une pomme.");
    write_file(home_.config_dir() / "config.json",
               nlohmann::json{{"provider", "ollama"}, {"ollama_base_url", fake.base_url()}, {"ollama_model", "m"}}
                   .dump(2));
    velno_ = std::make_unique<VelnoProcess>(home_.path(), std::vector<std::string>{},
                                            std::map<std::string, std::string>{
                                                {"LANG", "fr_FR.UTF-8"}, {"LC_ALL", ""}, {"LC_CTYPE", ""}});

    const Window picker = wait_for_window("Choisissez vos langues", 30s);
    ASSERT_NE(picker, 0u) << "the picker speaks the system's language\n" << output();
    ASSERT_NE(wait_for_window("Velno", 5s), 0u) << "the main window is out behind it";
    EXPECT_EQ(config().value("app_language", ""), "") << "nothing is stored before Continue";
    EXPECT_TRUE(wait_until([&] { return x_->active_window() == picker; }, 10s)) << "the picker has the focus";

    // Continue sits in the picker's bottom-right corner, inside its 24 px padding.
    const auto where = x_->placement(picker);
    ASSERT_TRUE(where.has_value());
    const int x = where->x + where->width - 24 - 20;
    const int y = where->y + where->height - 24 - 15;
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}));

    const auto status = velno_->process().wait_for(30s);
    ASSERT_TRUE(status.has_value()) << "the first copy quits after starting the new one\n" << output();
    EXPECT_EQ(*status, 0) << output();
    const nlohmann::json chosen = config();
    EXPECT_EQ(chosen.value("app_language", ""), "fr") << chosen.dump();
    EXPECT_EQ(chosen["enabled_languages"], nlohmann::json({"en", "fr"})) << chosen.dump();
    EXPECT_FALSE(chosen.value("onboarding_completed", true));

    // The new copy passes the picker and opens the walkthrough, in French.
    const Window walkthrough = wait_for_relaunched_window("Bienvenue dans Velno");
    ASSERT_NE(walkthrough, 0u) << "the relaunched copy shows the walkthrough in French\n" << output();
    EXPECT_TRUE(x_->windows_titled("Choisissez vos langues").empty() ||
                !x_->is_viewable(x_->windows_titled("Choisissez vos langues").front()))
        << "the picker does not come back";
    ASSERT_TRUE(wait_until([&] { return x_->active_window() == walkthrough; }, 10s)) << "the walkthrough has the focus";
    press("Escape");

    EXPECT_TRUE(wait_until([&] { return config().value("onboarding_completed", false); }, 10s))
        << "Escape on the first page finishes the walkthrough";
    EXPECT_TRUE(wait_until([&] { return !x_->is_viewable(walkthrough); }, 10s));
    EXPECT_EQ(config().value("app_language", ""), "fr");

    Window main = 0;
    ASSERT_TRUE(wait_until(
        [&] {
            for (Window w : x_->windows_titled("Velno"))
                if (x_->is_viewable(w) && x_->window_pid(w) == relaunched_pid_) main = w;
            return main != 0;
        },
        10s));
    ASSERT_TRUE(wait_until([&] { return x_->active_window() == main; }, 10s)) << "the main window has the focus";

    // Nothing has the focus after the walkthrough: the first Tab reaches Home's item,
    // three more Settings. On the page, Tab passes
    // the rest of the sidebar (History, Donate, About), the activation mode, the
    // dictation language, the auto-fix switch, the interface language (two are
    // enabled) and the Speech to Text box; Space starts the Proofread box recording.
    for (const char* key : {"Tab", "Tab", "Tab", "Tab", "space"}) press(key);
    for (int i = 0; i < 9; ++i) press("Tab");
    press("space");
    // The combination the box has now reaches it and runs nothing: the recording ends
    // with the same value. Space records again.
    press("ctrl+alt+p");
    press("space");
    press("ctrl+alt+k");
    ASSERT_TRUE(wait_until([&] { return config().value("hotkey", "") == "Ctrl+Alt+k"; }, 10s)) << config().dump(2);

    {
        TextTarget field(home_.path(), "j'ai un pome", std::pair{0, 12});
        ASSERT_TRUE(field.focus());
        ASSERT_EQ(field.wait_for([](const auto& s) { return s.focused && s.selected == "j'ai un pome"; }).selected,
                  "j'ai un pome");
        press("ctrl+alt+k");
        EXPECT_EQ(field.wait_for([](const auto& s) { return s.text == "J'ai une pomme."; }).text, "J'ai une pomme.");
        EXPECT_EQ(fake.requests().size(), 1u) << "Ctrl+Alt+P ran nothing while the box recorded";
    }
    {
        TextTarget field(home_.path(), "elle va", std::pair{0, 7});
        ASSERT_TRUE(field.focus());
        ASSERT_EQ(field.wait_for([](const auto& s) { return s.focused && s.selected == "elle va"; }).selected,
                  "elle va");
        press("ctrl+alt+p");
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(fake.requests().size(), 1u) << "the old combination does nothing any more";
        EXPECT_EQ(field.wait_for([](const auto&) { return true; }).text, "elle va");
    }

    // The relaunched copy's main window closes it, as no tray host runs here.
    x_->request_close(main);
    EXPECT_TRUE(wait_until([&] { return !process_alive(relaunched_pid_); }, 20s)) << "closing its window ends it";
}

}  // namespace
}  // namespace velno::testing
