// The installer's setup command run in-process against a temporary HOME: flags,
// languages, the stored settings and the local-model prefetch.

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "ai/local_model_server.h"
#include "app/cli_setup.h"
#include "platform/common/standard_user_environment.h"
#include "platform/services.h"
#include "store/credential_store.h"
#include "store/i18n.h"
#include "support/fake_release_server.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace velno {
namespace {

using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempHome;

TEST(SetupArguments, FlagsTakeTheArgumentAfterTheirFirstOccurrence) {
    struct Case {
        std::vector<std::string> args;
        std::string provider;
        std::optional<std::string> key;
        std::optional<std::string> languages;
    } const cases[] = {
        {{"--setup-provider", "local_lite"}, "local_lite", std::nullopt, std::nullopt},
        {{"--setup-provider"}, "claude", std::nullopt, std::nullopt},
        {{"--setup-provider", ""}, "claude", std::nullopt, std::nullopt},
        {{}, "claude", std::nullopt, std::nullopt},
        {{"--setup-provider", "ollama", "--api-key", "sk-ant-1"}, "ollama", "sk-ant-1", std::nullopt},
        {{"--setup-provider", "a", "--setup-provider", "b"}, "a", std::nullopt, std::nullopt},
        // A value is taken as it comes, even when it looks like a flag.
        {{"--api-key", "--setup-provider", "openai"}, "openai", "--setup-provider", std::nullopt},
        {{"--minimized", "--setup-languages", "fr,zh", "--setup-provider", "Grok"}, "Grok", std::nullopt, "fr,zh"},
        {{"--setup-provider", "claude", "--setup-languages"}, "claude", std::nullopt, std::nullopt},
        {{"--setup-provider", "claude", "--api-key", ""}, "claude", std::nullopt, std::nullopt},
        {{"--setup-provider", "claude", "--unknown", "x", "--setup-languages", "es"}, "claude", std::nullopt, "es"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const SetupArguments parsed = parse_setup_arguments(c.args);
        EXPECT_EQ(parsed.provider, c.provider);
        EXPECT_EQ(parsed.api_key, c.key);
        EXPECT_EQ(parsed.languages, c.languages);
    }
}

TEST(SetupArguments, OnlySupportedLanguagesAreKeptWithEnglishFirstWhenMissing) {
    struct Case {
        std::string codes;
        std::vector<std::string> enabled;
    } const cases[] = {
        {"fr,de,en", {"fr", "en"}},
        {"fr,zh", {"en", "fr", "zh"}},
        {"fr, zh", {"en", "fr"}},  // blanks are not trimmed
        {"de", {"en"}},
        {",", {"en"}},
        {"en", {"en"}},
        {"zh,fr,zh", {"en", "zh", "fr"}},
        {"ru,id,pt,es,zh,fr", {"en", "ru", "id", "pt", "es", "zh", "fr"}},
        {"FR", {"en"}},
    };
    for (const auto& c : cases) EXPECT_EQ(setup_enabled_languages(c.codes), c.enabled) << c.codes;
}

// The system's interface language, as the test says.
class FixedLanguage : public StandardUserEnvironment {
public:
    explicit FixedLanguage(std::string lang) : lang_(std::move(lang)) {}
    std::string windows_ui_locale() override { return lang_; }
    std::vector<std::string> macos_preferred_languages() override { return {lang_}; }
    std::string variable(const char* name) override { return std::string(name) == "LANG" ? lang_ : ""; }

private:
    std::string lang_;
};

class SetupCommand : public ::testing::Test {
protected:
    nlohmann::json config() const {
        return nlohmann::json::parse(testing::read_file(home_.config_dir() / "config.json"), nullptr, false);
    }
    int run(const std::vector<std::string>& args, LocalModelServer* server = nullptr) {
        SetupContext context;
        context.credentials = credentials_;
        context.server = server;
        context.configure_logging = false;
        return run_setup(args, context);
    }

    TempHome home_;
    std::shared_ptr<MemoryCredentialStore> credentials_ = std::make_shared<MemoryCredentialStore>();
};

TEST_F(SetupCommand, LanguagesFollowTheSystemLanguageWhenItIsEnabled) {
    struct Case {
        const char* system;
        const char* codes;
        std::vector<std::string> enabled;
        const char* app_language;
    } const cases[] = {
        {"de_DE.UTF-8", "fr,de,en", {"fr", "en"}, "en"},
        {"fr_FR.UTF-8", "fr,zh", {"en", "fr", "zh"}, "fr"},
        {"zh_CN.UTF-8", "fr", {"en", "fr"}, "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system);
        PlatformOverride services({.environment = std::make_shared<FixedLanguage>(c.system)});
        EXPECT_EQ(run({"--setup-provider", "openai", "--setup-languages", c.codes}), 0);
        const nlohmann::json saved = config();
        EXPECT_EQ(saved.value("provider", ""), "openai");
        EXPECT_EQ(saved["enabled_languages"], nlohmann::json(c.enabled));
        EXPECT_EQ(saved.value("app_language", "?"), c.app_language);
    }
}

TEST_F(SetupCommand, WithoutLanguagesTheLanguageSettingsStayAsTheyWere) {
    testing::write_file(home_.config_dir() / "config.json",
                        R"({"provider": "claude", "app_language": "es", "enabled_languages": ["en", "es"]})");
    EXPECT_EQ(run({"--setup-provider", "gemini", "--setup-languages"}), 0);
    const nlohmann::json saved = config();
    EXPECT_EQ(saved.value("provider", ""), "gemini");
    EXPECT_EQ(saved.value("app_language", ""), "es");
    EXPECT_EQ(saved["enabled_languages"], nlohmann::json({"en", "es"}));
}

TEST_F(SetupCommand, TheKeyIsStoredAsTheKeyOfTheProviderBeingSetUpAndNeverLogged) {
    // A local tier's prefetch fails at once here: the key is what this test is about.
    testing::FakeReleaseServer release;
    release.set_release_status(404);
    ScopedEnv api("VELNO_GITHUB_API_BASE", release.api_base());
    const std::vector<std::string> entries{"api_key", "openai_api_key", "gemini_api_key", "grok_api_key"};
    const struct {
        const char* provider;
        const char* entry;  // null: the provider takes no key, and it is refused
    } cases[] = {
        {"claude", "api_key"},         {"openai", "openai_api_key"}, {"gemini", "gemini_api_key"},
        {"grok", "grok_api_key"},      {"ollama", nullptr},          {"local_standard", nullptr},
        {"local_lite", nullptr},       {"local_ultralite", nullptr}, {"OpenAI", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        credentials_ = std::make_shared<MemoryCredentialStore>();
        LogCapture log;
        LocalModelServer server(0);
        const std::string key = std::string("sk-setup-") + c.provider;
        EXPECT_EQ(run({"--setup-provider", c.provider, "--api-key", key}, &server), 0);
        EXPECT_EQ(config().value("provider", ""), c.provider) << "the provider is stored either way";
        const auto stored = credentials_->read(entries);
        for (const auto& entry : entries) {
            const bool expected = c.entry && entry == c.entry;
            EXPECT_EQ(stored.at(entry).status, expected ? CredentialStore::Status::Ok : CredentialStore::Status::NotFound)
                << entry;
            if (expected) {
                EXPECT_EQ(stored.at(entry).value, key);
            }
        }
        const std::string refusal =
            std::string("[ERROR] velno.cli_setup: The provider ") + c.provider + " takes no API key; the key was not stored";
        EXPECT_EQ(log.count(refusal), c.entry ? 0 : 1);
        EXPECT_EQ(testing::read_file(home_.config_dir() / "config.json").find(key), std::string::npos);
        for (const auto& line : log.lines()) EXPECT_EQ(line.find(key), std::string::npos) << line;
    }
}

// A credential store that gives every write one answer.
class AnsweringStore : public CredentialStore {
public:
    explicit AnsweringStore(Status answer) : answer_(answer) {}
    std::map<std::string, Entry> read(const std::vector<std::string>& keys) override {
        std::map<std::string, Entry> out;
        for (const auto& key : keys) out[key] = {answer_, ""};
        return out;
    }
    std::map<std::string, Status> write(const std::map<std::string, std::string>& values) override {
        std::map<std::string, Status> out;
        for (const auto& [key, value] : values) out[key] = answer_;
        return out;
    }

private:
    Status answer_;
};

TEST_F(SetupCommand, AKeyNoCredentialStoreTookIsSaidInOneLineAndTheRestIsStored) {
    const struct {
        CredentialStore::Status answer;
        const char* line;
    } cases[] = {
        {CredentialStore::Status::Unavailable,
         "[ERROR] velno.cli_setup: The API key was not stored: no system credential store is available"},
        {CredentialStore::Status::Failed,
         "[ERROR] velno.cli_setup: The API key was not stored: the credential store failed or did not answer in time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        LogCapture log;
        SetupContext context;
        context.credentials = std::make_shared<AnsweringStore>(c.answer);
        context.configure_logging = false;
        EXPECT_EQ(run_setup({"--setup-provider", "openai", "--api-key", "sk-nowhere", "--setup-languages", "fr"},
                            context),
                  0);
        EXPECT_EQ(log.lines().size(), 1u) << "one line, and no other about the key";
        EXPECT_EQ(log.count(c.line), 1);
        EXPECT_EQ(config().value("provider", ""), "openai");
        EXPECT_EQ(config()["enabled_languages"], nlohmann::json({"en", "fr"}));
    }
}

TEST_F(SetupCommand, AnUnknownProviderIsStoredUnchangedAndStartsNothing) {
    LogCapture log;
    EXPECT_EQ(run({"--setup-provider", "Local_Lite"}), 0);
    EXPECT_EQ(config().value("provider", ""), "Local_Lite");
    EXPECT_FALSE(log.contains("Local model setup"));
    EXPECT_FALSE(std::filesystem::exists(home_.config_dir() / "llama"));
}

TEST_F(SetupCommand, AFailedLocalPrefetchIsLoggedOnceAndTheSettingsAreStillSaved) {
    LogCapture log;
    testing::FakeReleaseServer release;
    release.set_release_status(404);
    ScopedEnv api("VELNO_GITHUB_API_BASE", release.api_base());
    LocalModelServer server(0);
    EXPECT_EQ(run({"--setup-provider", "local_ultralite", "--setup-languages", "es"}, &server), 0);
    EXPECT_EQ(log.count("Local model setup failed; it will be downloaded on first use instead."), 1);
    EXPECT_FALSE(log.contains("Local model setup complete."));
    EXPECT_EQ(release.release_queries(), 1);
    const nlohmann::json saved = config();
    EXPECT_EQ(saved.value("provider", ""), "local_ultralite");
    EXPECT_EQ(saved["enabled_languages"], nlohmann::json({"en", "es"}));
}

}  // namespace
}  // namespace velno
