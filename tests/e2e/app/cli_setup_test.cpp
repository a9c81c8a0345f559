// The installer's setup command, run as the installer runs it: the built velno
// with --setup-provider, a temporary HOME, no display, and the GitHub release
// listing, the model host and llama-server replaced by stand-ins on 127.0.0.1.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ai/local_model_server.h"
#include "support/fake_release_server.h"
#include "support/free_port.h"
#include "support/temp_home.h"
#include "support/velno_process.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeModelHost;
using testing::FakeReleaseServer;
using testing::LlamaArchive;
using testing::ScopedEnv;
using testing::TempHome;
using testing::VelnoProcess;
using testing::lines_of;

int count_lines(const std::string& text, const std::string& line) {
    const auto all = lines_of(text);
    return static_cast<int>(std::count(all.begin(), all.end(), line));
}

class SetupCommandProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(testing::port_listening(LOCAL_MODEL_PORT)) << "something else already listens on 127.0.0.1:8091";
        release_.set_assets({
            {"llama-b9999-bin-win-vulkan-x64.zip", "not for this system"},
            {"llama-b9999-bin-ubuntu-vulkan-x64.tar.gz", LlamaArchive().folder("build/bin").bytes()},
            {"llama-b9999-bin-ubuntu-x64.tar.gz", LlamaArchive().bytes()},
        });
        // Stands for a French system; installers run without a display.
        env_ = {{"VELNO_GITHUB_API_BASE", release_.api_base()},
                {"VELNO_HF_BASE", models_.base()},
                {"VELNO_FAKE_LLAMA_LOG", (home_.path() / "launches.jsonl").string()},
                {"LC_ALL", "fr_FR.UTF-8"}};
    }

    // Runs velno to its end and returns its exit status (absent when it hangs).
    std::optional<int> run(const std::vector<std::string>& args, std::string& output) {
        ScopedEnv no_display("DISPLAY", std::nullopt);
        VelnoProcess velno(home_.path(), args, env_);
        auto status = velno.process().wait_for(240s);
        if (!status) velno.process().kill();
        output = velno.output();
        return status;
    }

    nlohmann::json config() const {
        return nlohmann::json::parse(testing::read_file(home_.config_dir() / "config.json"), nullptr, false);
    }

    TempHome home_;
    FakeReleaseServer release_;
    FakeModelHost models_;
    std::map<std::string, std::string> env_;
};

TEST_F(SetupCommandProgram, ALocalTierIsSavedInstalledStartedAndStoppedThenAFailureOnlyLogs) {
    std::string output;
    const auto status = run({"--setup-provider", "local_lite", "--setup-languages", "fr,zh"}, output);
    ASSERT_TRUE(status.has_value()) << output;
    EXPECT_EQ(*status, 0) << output;

    const nlohmann::json saved = config();
    EXPECT_EQ(saved.value("provider", ""), "local_lite");
    EXPECT_EQ(saved["enabled_languages"], nlohmann::json({"en", "fr", "zh"}));
    EXPECT_EQ(saved.value("app_language", ""), "fr");

    const fs::path llama = home_.config_dir() / "llama";
    EXPECT_TRUE(fs::is_regular_file(llama / "llama-server"));
    EXPECT_EQ(fs::exists(llama / ".gpu_build") + fs::exists(llama / ".cpu_build"), 1) << "exactly one build marker";
    EXPECT_FALSE(fs::exists(llama / "llama-b9999-bin-ubuntu-vulkan-x64.tar.gz"));
    EXPECT_TRUE(is_tier_downloaded("local_lite")) << "llama-server fetched the model";

    const auto lines = lines_of(output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "INFO:velno.cli_setup:Local model setup complete.") << output;
    // The server's status texts reach the installer's log.
    EXPECT_EQ(count_lines(output, "INFO:velno.cli_setup:Downloading llama-b9999-bin-ubuntu-vulkan-x64.tar.gz..."), 1)
        << output;
    EXPECT_EQ(count_lines(output, "INFO:velno.cli_setup:Local model ready."), 1) << output;
    EXPECT_FALSE(testing::port_listening(LOCAL_MODEL_PORT)) << "the server was stopped";

    const auto launches = lines_of(testing::read_file(home_.path() / "launches.jsonl"));
    ASSERT_EQ(launches.size(), 1u);
    const auto args = nlohmann::json::parse(launches[0])["args"];
    EXPECT_EQ(args[2], "--host");
    EXPECT_EQ(args[3], "127.0.0.1") << "bound to loopback only";
    EXPECT_EQ(args[5], "8091");
    EXPECT_EQ(::kill(nlohmann::json::parse(launches[0])["pid"].get<int>(), 0), -1) << "the server process has ended";

    // A second run that cannot reach GitHub: the settings are saved all the same.
    fs::remove_all(llama);
    release_.stop();
    const auto second = run({"--setup-provider", "local_ultralite", "--setup-languages", "es"}, output);
    ASSERT_TRUE(second.has_value()) << output;
    EXPECT_EQ(*second, 0) << output;
    EXPECT_EQ(count_lines(output,
                          "ERROR:velno.cli_setup:Local model setup failed; it will be downloaded on first use instead."),
              1)
        << output;
    EXPECT_EQ(output.find("Local model setup complete."), std::string::npos);
    const nlohmann::json resaved = config();
    EXPECT_EQ(resaved.value("provider", ""), "local_ultralite");
    EXPECT_EQ(resaved["enabled_languages"], nlohmann::json({"en", "es"}));
    EXPECT_EQ(resaved.value("app_language", ""), "en") << "French is not enabled";
    EXPECT_FALSE(is_server_binary_installed());
    EXPECT_FALSE(testing::port_listening(LOCAL_MODEL_PORT));
}

TEST_F(SetupCommandProgram, WithMinimizedOnlyTheSetupCommandRunsAndTheKeyNeverShows) {
    const std::string key = "sk-ant-e2e-0c4f1d9b";
    std::string output;
    const auto status = run({"--minimized", "--setup-provider", "claude", "--api-key", key}, output);
    ASSERT_TRUE(status.has_value()) << "the application would keep running";
    EXPECT_EQ(*status, 0) << output;
    EXPECT_EQ(output.find("X11 display"), std::string::npos) << "no display is needed: " << output;
    EXPECT_EQ(output.find(key), std::string::npos) << output;
    EXPECT_EQ(output.find("[INFO]"), std::string::npos) << "the application's start-up did not run: " << output;
    EXPECT_EQ(config().value("provider", ""), "claude");
    EXPECT_EQ(testing::read_file(home_.config_dir() / "config.json").find(key), std::string::npos);
    EXPECT_EQ(release_.release_queries(), 0) << "a cloud provider fetches nothing";
    EXPECT_FALSE(fs::exists(home_.config_dir() / "llama"));

    // In the test session's keyring the key is kept as the Claude key.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no D-Bus session, so no keyring to look the key up in; run this test through "
                        "tests/run-in-session.sh";
    auto capture = ChildProcessOptions::capturing();
    const ChildResult lookup = run_child("secret-tool", {"lookup", "server", "Velno", "user", "api_key"}, 20s, capture);
    EXPECT_EQ(lookup.output, key);
}

// What the test session's keyring holds under a settings key's entry ("" for none).
std::string keyring_entry(const std::string& entry) {
    auto capture = ChildProcessOptions::capturing();
    return run_child("secret-tool", {"lookup", "server", "Velno", "user", entry}, 20s, capture).output;
}

TEST_F(SetupCommandProgram, TheKeyGoesToTheEntryOfTheProviderBeingSetUp) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no D-Bus session, so no keyring to look the key up in; run this test through "
                        "tests/run-in-session.sh";
    release_.set_release_status(404);  // a local tier's prefetch fails at once
    const std::vector<std::string> entries{"api_key", "openai_api_key", "gemini_api_key", "grok_api_key"};
    const struct {
        const char* provider;
        const char* entry;  // null: refused, the provider takes no key
    } cases[] = {{"claude", "api_key"},     {"openai", "openai_api_key"}, {"gemini", "gemini_api_key"},
                 {"grok", "grok_api_key"},  {"ollama", nullptr},          {"local_ultralite", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        for (const auto& entry : entries)
            run_child("secret-tool", {"clear", "server", "Velno", "user", entry}, 20s);
        const std::string key = std::string("sk-e2e-setup-") + c.provider;
        std::string output;
        const auto status = run({"--setup-provider", c.provider, "--api-key", key}, output);
        ASSERT_TRUE(status.has_value()) << output;
        EXPECT_EQ(*status, 0) << output;
        EXPECT_EQ(config().value("provider", ""), c.provider);
        for (const auto& entry : entries) EXPECT_EQ(keyring_entry(entry), c.entry && entry == c.entry ? key : "") << entry;
        const std::string refusal =
            std::string("ERROR:velno.cli_setup:The provider ") + c.provider + " takes no API key; the key was not stored";
        EXPECT_EQ(count_lines(output, refusal), c.entry ? 0 : 1) << output;
        EXPECT_EQ(output.find(key), std::string::npos) << output;
    }
    for (const auto& entry : entries) run_child("secret-tool", {"clear", "server", "Velno", "user", entry}, 20s);
}

TEST_F(SetupCommandProgram, WithoutACredentialStoreItSaysSoInOneLineAndStillSucceeds) {
    env_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/velno-no-bus";
    std::string output;
    const auto status = run({"--setup-provider", "gemini", "--api-key", "gm-e2e-nowhere"}, output);
    ASSERT_TRUE(status.has_value()) << output;
    EXPECT_EQ(*status, 0) << output;
    EXPECT_EQ(lines_of(output),
              std::vector<std::string>{
                  "ERROR:velno.cli_setup:The API key was not stored: no system credential store is available"})
        << output;
    EXPECT_EQ(config().value("provider", ""), "gemini");
}

}  // namespace
}  // namespace velno
