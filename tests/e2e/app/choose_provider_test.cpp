// Choosing a provider in the running program with nothing but the keyboard, as a
// newcomer would: the Models page, the provider's window, a key typed and saved, and
// the next hotkey action going to that provider with that key.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/fake_openai_server.h"
#include "support/temp_home.h"
#include "support/text_target.h"
#include "e2e/app/velno_desktop_fixture.h"

namespace velno {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::contains;
using testing::FakeOpenAiServer;

constexpr const char* KEY = "sk-e2e-typed-key";

class ChooseProvider : public testing::VelnoDesktopTest {
protected:
    void TearDown() override {
        // The session's keyring outlives this test's home.
        run_child("secret-tool", {"clear", "server", "Velno", "user", "openai_api_key"}, 20s);
        VelnoDesktopTest::TearDown();
    }
    static void keys(std::initializer_list<const char*> names) {
        for (const char* name : names) ASSERT_NO_FATAL_FAILURE(press(name));
    }
    json config() const { return json::parse(testing::read_file(home_.config_dir() / "config.json"), nullptr, false); }
};

TEST_F(ChooseProvider, AKeyTypedInTheModelsPageIsWhatTheNextActionSends) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the test session's keyring";
    FakeOpenAiServer fake;
    fake.require_key(KEY);
    ASSERT_NO_FATAL_FAILURE(start_velno({{"provider", "local_ultralite"}, {"setup_complete", true}},
                                        {{"VELNO_OPENAI_BASE_URL", fake.base_url()}}));

    // The window opens with Home's item focused: two Tabs reach Models. On the page,
    // Tab passes the rest of the sidebar (Settings, History, Donate, About), the four
    // speech rows, the three local rows and Claude before it reaches ChatGPT.
    ASSERT_NO_FATAL_FAILURE(keys({"Tab", "Tab", "space"}));
    for (int i = 0; i < 13; ++i) ASSERT_NO_FATAL_FAILURE(press("Tab"));
    ASSERT_NO_FATAL_FAILURE(press("space"));
    const Window modal = wait_for_window("Configure Provider");
    ASSERT_NE(modal, 0u) << output();

    // The key entry has the focus; Tab moves to the model list, Down opens it and
    // moves to the second model, Return picks it, Tab and Space save.
    ASSERT_TRUE(testing::xdotool({"type", "--delay", "20", KEY}));
    ASSERT_NO_FATAL_FAILURE(keys({"Tab", "Down", "Down", "Return", "Tab", "space"}));
    ASSERT_TRUE(testing::wait_until([&] { return !x_->is_viewable(modal); }, 10s)) << "the modal closes after the save";

    ASSERT_TRUE(testing::wait_until([&] { return config().value("provider", "") == "openai"; }, 10s)) << config().dump();
    EXPECT_EQ(config().value("openai_model", ""), "gpt-6.1-terra");
    EXPECT_FALSE(contains(config().dump(), KEY)) << "the key stays out of config.json";
    auto capture = ChildProcessOptions::capturing();
    EXPECT_EQ(run_child("secret-tool", {"lookup", "server", "Velno", "user", "openai_api_key"}, 20s, capture).output,
              KEY);

    auto field = open_field("i has a apple", {0, 13});
    ASSERT_NO_FATAL_FAILURE(press("ctrl+alt+p"));
    ASSERT_TRUE(fake.wait_for_requests(1, 20s)) << output();
    EXPECT_EQ(fake.requests().at(0).header("Authorization"), std::string("Bearer ") + KEY);
    const std::string rewritten = std::string(FakeOpenAiServer::REWRITE_PREFIX) + "i has a apple";
    EXPECT_EQ(field->wait_for([&](const auto& s) { return s.text == rewritten; }).text, rewritten) << output();
    EXPECT_FALSE(contains(output(), KEY)) << "the key never reaches the log";
    ASSERT_NO_FATAL_FAILURE(quit_velno());

    // The same lines went to the log file kept for bug reports, readable by the user alone.
    const auto log_file = home_.config_dir() / "logs" / "velno.log";
    const std::string logged = testing::read_file(log_file);
    EXPECT_TRUE(contains(logged, "[INFO] velno.app: Velno application started")) << logged;
    EXPECT_FALSE(contains(logged, KEY)) << "the key never reaches the log file";
    EXPECT_EQ(std::filesystem::status(log_file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace velno
