#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "store/settings_manager.h"
#include "support/temp_home.h"

namespace velno {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempHome;
using testing::write_file;

// The file a fresh store writes on Linux: every non-secret key in table order.
const char* const DEFAULT_FILE_LINUX = R"({
  "provider": "local_ultralite",
  "model": "claude-sonnet-4-5-20250929",
  "openai_model": "gpt-4o-mini",
  "gemini_model": "gemini-2.0-flash",
  "grok_model": "grok-2-latest",
  "ollama_base_url": "http://127.0.0.1:11434/v1",
  "ollama_model": "llama3",
  "hotkey": "Ctrl+Alt+P",
  "hotkey_concise": "Ctrl+Alt+C",
  "hotkey_rephrase": "Ctrl+Alt+R",
  "hotkey_summarize": "Ctrl+Alt+S",
  "hotkey_fact_check": "Ctrl+Alt+F",
  "hotkey_dictate": "Right Alt",
  "dictation_mode": "hybrid",
  "dictation_language": "Auto",
  "dictation_auto_fix_grammar": true,
  "whisper_model_tier": "whisper_small",
  "rephrase_tone": "standard",
  "history_retention_days": 30,
  "auto_paste": true,
  "output_dir": "",
  "log_level": "INFO",
  "launch_at_startup": false,
  "minimize_to_tray": true,
  "onboarding_completed": false,
  "app_language": "",
  "enabled_languages": [
    "en"
  ]
})";

class Settings : public ::testing::Test {
protected:
    Settings() {
        for (const char* var : {"CLAUDE_API", "OPENAI_API_KEY", "GEMINI_API_KEY", "XAI_API_KEY"})
            env_.emplace_back(std::make_unique<ScopedEnv>(var, std::nullopt));
    }
    std::unique_ptr<SettingsManager> make() { return std::make_unique<SettingsManager>(store_); }
    std::filesystem::path config() const { return home_.config_dir() / "config.json"; }

    TempHome home_;
    std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

TEST_F(Settings, FreshStoreHasEveryDefaultAndCreatesNoFolder) {
    auto s = make();
    EXPECT_EQ(s->get_all().size(), 31u);
    EXPECT_EQ(s->get_provider(), "local_ultralite");
    EXPECT_EQ(s->get_history_retention_days(), 30);
    EXPECT_TRUE(s->get_minimize_to_tray());
    EXPECT_EQ(s->get_enabled_languages(), std::vector<std::string>{"en"});
    EXPECT_FALSE(std::filesystem::exists(home_.config_dir()));
}

TEST_F(Settings, SaveWritesTheExactFileLayout) {
    auto s = make();
    ASSERT_TRUE(s->save());
    EXPECT_EQ(read_file(config()), DEFAULT_FILE_LINUX);
}

TEST_F(Settings, EmptyArrayStaysOnOneLineAndNonAsciiIsWrittenAsItself) {
    auto s = make();
    s->set("enabled_languages", json::array());
    s->set("ollama_model", "mistral-café-模型");
    ASSERT_TRUE(s->save());
    const std::string text = read_file(config());
    EXPECT_NE(text.find("  \"enabled_languages\": []\n}"), std::string::npos) << text;
    EXPECT_NE(text.find("\"ollama_model\": \"mistral-café-模型\""), std::string::npos) << text;
    EXPECT_EQ(make()->get_ollama_model(), "mistral-café-模型");
}

TEST_F(Settings, UnusableFilesGiveDefaultsSilently) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"array", R"(["provider", "claude"])"},
        {"truncated", R"({"provider": "claude", "model": "cl)"},
        {"not json", "provider = claude"},
        {"not utf-8", "{\"provider\": \"cl\xff\xfe""aude\"}"},
        {"empty", ""},
        {"number", "42"},
    };
    for (const auto& [name, content] : cases) {
        write_file(config(), content);
        auto s = make();
        EXPECT_EQ(s->get_provider(), "local_ultralite") << name;
        EXPECT_EQ(s->get_all(), DEFAULTS()) << name;
    }
}

TEST_F(Settings, AFolderWhereTheFileShouldBeGivesDefaults) {
    std::filesystem::create_directories(config());
    EXPECT_EQ(make()->get_provider(), "local_ultralite");
}

TEST_F(Settings, KnownKeysAreLoadedAndUnknownOnesDroppedAtTheNextSave) {
    write_file(config(), R"({"mystery": 1, "provider": "claude"})");
    auto s = make();
    EXPECT_EQ(s->get_provider(), "claude");
    EXPECT_EQ(s->get_model(), "claude-sonnet-4-5-20250929");
    ASSERT_TRUE(s->save());
    const json saved = json::parse(read_file(config()));
    EXPECT_EQ(saved.size(), 27u);
    EXPECT_FALSE(saved.contains("mystery"));
    EXPECT_EQ(saved["provider"], "claude");
    EXPECT_EQ(saved.begin().key(), "provider") << "members keep the table order";
}

TEST_F(Settings, SetWithoutSaveIsNotSeenByANewStore) {
    auto s = make();
    s->set("provider", "openai");
    EXPECT_EQ(s->get_provider(), "openai");
    EXPECT_EQ(make()->get_provider(), "local_ultralite");
}

TEST_F(Settings, ZeroRetentionIsKeptDistinctFromTheDefault) {
    auto s = make();
    s->set("history_retention_days", 0);
    ASSERT_TRUE(s->save());
    EXPECT_EQ(make()->get_history_retention_days(), 0);
}

TEST_F(Settings, ValuesOfTheWrongTypeReadAsTheDefault) {
    write_file(config(), R"({"provider": null, "history_retention_days": "ten", "minimize_to_tray": 0,
                             "enabled_languages": "fr"})");
    auto s = make();
    EXPECT_EQ(s->get_provider(), "local_ultralite");
    EXPECT_EQ(s->get_history_retention_days(), 30);
    EXPECT_TRUE(s->get_minimize_to_tray());
    EXPECT_EQ(s->get_enabled_languages(), std::vector<std::string>{"en"});
    EXPECT_TRUE(s->get("provider").is_null()) << "get returns the stored value as it is";
}

TEST_F(Settings, KeysOutsideTheTableCanBeSetAndFollowTheTable) {
    auto s = make();
    EXPECT_EQ(s->get("extra", "fallback"), "fallback");
    s->set("extra", 5);
    ASSERT_TRUE(s->save());
    const json saved = json::parse(read_file(config()));
    EXPECT_EQ(std::prev(saved.end()).key(), "extra");
}

TEST_F(Settings, EnvironmentKeysComeFirstWhenSetAndNotEmpty) {
    auto s = make();
    s->set("openai_api_key", "stored-key");
    struct Case {
        std::optional<std::string> env;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{{"env-key", "env-key"}, {"", "stored-key"}, {std::nullopt, "stored-key"}}) {
        ScopedEnv env("OPENAI_API_KEY", c.env);
        EXPECT_EQ(s->get_openai_api_key(), c.expected);
        EXPECT_EQ(s->get("openai_api_key"), "stored-key") << "get never consults the environment";
    }
    const std::vector<std::pair<const char*, std::string (SettingsManager::*)() const>> getters{
        {"CLAUDE_API", &SettingsManager::get_api_key},
        {"GEMINI_API_KEY", &SettingsManager::get_gemini_api_key},
        {"XAI_API_KEY", &SettingsManager::get_grok_api_key},
    };
    for (const auto& [var, getter] : getters) {
        ScopedEnv env(var, "from-env");
        EXPECT_EQ(((*s).*getter)(), "from-env") << var;
    }
}

TEST_F(Settings, HotkeyDefaultsFollowTheOperatingSystem) {
    struct Case {
        Os os;
        std::string proofread, fact_check, dictate;
    };
    for (const auto& c : std::vector<Case>{{Os::MacOS, "Cmd+Ctrl+Option+1", "Cmd+Ctrl+Option+5", "Right Cmd"},
                                           {Os::Windows, "Ctrl+Alt+P", "Ctrl+Alt+F", "Right Alt"},
                                           {Os::Linux, "Ctrl+Alt+P", "Ctrl+Alt+F", "Right Alt"}}) {
        set_os_override(c.os);
        auto s = make();
        set_os_override(std::nullopt);
        EXPECT_EQ(s->get_hotkey(), c.proofread);
        EXPECT_EQ(s->get_hotkey_fact_check(), c.fact_check);
        EXPECT_EQ(s->get_hotkey_dictate(), c.dictate);
    }
}

TEST_F(Settings, SecretsGoToTheCredentialStoreAndNeverToTheFile) {
    auto s = make();
    s->set("api_key", "sk-ant-secret-1");
    s->set("grok_api_key", "xai-secret-2");
    ASSERT_TRUE(s->save());
    const std::string text = read_file(config());
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("api_key"), std::string::npos) << text;
    auto again = make();
    EXPECT_EQ(again->get_api_key(), "sk-ant-secret-1");
    EXPECT_EQ(again->get_grok_api_key(), "xai-secret-2");
    // Clearing a key removes it from the store.
    again->set("api_key", "");
    ASSERT_TRUE(again->save());
    EXPECT_EQ(store_->read({"api_key"})["api_key"].status, CredentialStore::Status::NotFound);
}

TEST_F(Settings, ASecretFoundInTheFileMovesToTheStoreAndLeavesTheFile) {
    write_file(config(), R"({"provider": "openai", "openai_api_key": "sk-from-file"})");
    auto s = make();
    EXPECT_EQ(s->get_openai_api_key(), "sk-from-file");
    EXPECT_EQ(store_->read({"openai_api_key"})["openai_api_key"].value, "sk-from-file");
    ASSERT_TRUE(s->save());
    EXPECT_EQ(read_file(config()).find("sk-from-file"), std::string::npos);
    EXPECT_EQ(make()->get_openai_api_key(), "sk-from-file");
}

// A credential store that refuses every write, as a keyring does when access is denied.
class RefusingStore : public MemoryCredentialStore {
public:
    std::map<std::string, Status> write(const std::map<std::string, std::string>& values) override {
        std::map<std::string, Status> r;
        for (const auto& [k, v] : values) r[k] = Status::Failed;
        return r;
    }
};

TEST_F(Settings, SaveReportsARefusingCredentialStore) {
    SettingsManager s(std::make_shared<RefusingStore>());
    s.set("gemini_api_key", "g-key");
    EXPECT_FALSE(s.save());
    EXPECT_EQ(s.get_gemini_api_key(), "g-key") << "memory is unchanged";
}

TEST_F(Settings, SaveFailsCleanlyWhenTheFolderCannotBeCreated) {
    write_file(home_.config_dir(), "a file where the folder belongs");
    auto s = make();
    EXPECT_FALSE(s->save());
}

TEST_F(Settings, SaveReplacesTheFileWholeAndLeavesNoTemporaryFiles) {
    auto s = make();
    ASSERT_TRUE(s->save());
    s->set("provider", "grok");
    ASSERT_TRUE(s->save());
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(home_.config_dir()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"config.json"});
    EXPECT_EQ(make()->get_provider(), "grok");
}

TEST_F(Settings, ConcurrentReadersSeeConsistentValuesWhileTheUiThreadWrites) {
    auto s = make();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            const std::string p = s->get_provider();
            ASSERT_TRUE(p == "local_ultralite" || p == "claude" || p == "ollama") << p;
        }
    });
    for (int i = 0; i < 2000; ++i) s->set("provider", i % 2 ? "claude" : "ollama");
    stop = true;
    reader.join();
}

}  // namespace
}  // namespace velno
