// The provider catalogue against a real settings store (in-memory credential store,
// temporary HOME): display names, the cloud records and their getters, and whether
// the configured provider has the key it needs.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/local_model_tiers.h"
#include "ai/prompts.h"
#include "ai/provider_catalogue.h"
#include "store/credential_store.h"
#include "store/i18n.h"
#include "store/settings_manager.h"
#include "support/temp_home.h"

namespace velno {
namespace {

using testing::ScopedEnv;
using testing::TempHome;

// No key may leak in from the environment the tests run in.
struct NoKeysInEnvironment {
    ScopedEnv claude{"CLAUDE_API", std::nullopt};
    ScopedEnv openai{"OPENAI_API_KEY", std::nullopt};
    ScopedEnv gemini{"GEMINI_API_KEY", std::nullopt};
    ScopedEnv grok{"XAI_API_KEY", std::nullopt};
};

class ProviderCatalogue : public ::testing::Test {
protected:
    // A settings store whose credential store already holds `stored_keys`, as after
    // an earlier session.
    std::unique_ptr<SettingsManager> settings_with(const std::map<std::string, std::string>& stored_keys = {}) {
        auto credentials = std::make_shared<MemoryCredentialStore>();
        if (!stored_keys.empty()) credentials->write(stored_keys);
        return std::make_unique<SettingsManager>(credentials);
    }

    TempHome home_;
    NoKeysInEnvironment no_keys_;
};

struct LanguageGuard {
    ~LanguageGuard() { set_language("en"); }
};

TEST_F(ProviderCatalogue, ProviderOrderIsLocalTiersThenCloudThenOllama) {
    const std::vector<std::string> expected{"local_standard", "local_lite", "local_ultralite", "claude",
                                            "openai",         "gemini",     "grok",            "ollama"};
    EXPECT_EQ(std::vector<std::string>(PROVIDER_ORDER.begin(), PROVIDER_ORDER.end()), expected);
    for (size_t i = 0; i < LOCAL_MODEL_TIERS.size(); ++i) EXPECT_EQ(std::string(LOCAL_MODEL_TIERS[i].id), expected[i]);
    for (size_t i = 0; i < CLOUD_PROVIDERS.size(); ++i) EXPECT_EQ(std::string(CLOUD_PROVIDERS[i].id), expected[3 + i]);
}

TEST_F(ProviderCatalogue, LocalTierTable) {
    const struct {
        const char* id;
        const char* display_name;
        const char* repository;  // after the owner's "/"
        const char* tag;
    } expected[] = {
        {"local_standard", "Local - Standard (Recommended)", "Ornith-1.0-9B-GGUF", "Q8_0"},
        {"local_lite", "Local - Lightweight", "Llama-3.2-3B-Instruct-GGUF", "Q4_K_M"},
        {"local_ultralite", "Local - Ultra-lightweight", "Llama-3.2-1B-Instruct-GGUF", "Q4_K_M"},
    };
    ASSERT_EQ(LOCAL_MODEL_TIERS.size(), std::size(expected));
    std::vector<std::string> owners;
    for (size_t i = 0; i < std::size(expected); ++i) {
        const LocalModelTier& tier = LOCAL_MODEL_TIERS[i];
        SCOPED_TRACE(tier.id);
        EXPECT_EQ(std::string(tier.id), expected[i].id);
        EXPECT_EQ(std::string(tier.display_name), expected[i].display_name);
        const std::string ref = tier.hf_ref;
        const size_t colon = ref.find(':');
        const size_t slash = ref.find('/');
        ASSERT_NE(colon, std::string::npos);
        ASSERT_LT(slash, colon);
        owners.push_back(ref.substr(0, slash));
        EXPECT_EQ(ref.substr(slash + 1, colon - slash - 1), expected[i].repository);
        EXPECT_EQ(ref.substr(colon + 1), expected[i].tag);
        EXPECT_EQ(find_local_model_tier(tier.id), &tier);
        EXPECT_TRUE(is_local_model_tier(tier.id));
    }
    EXPECT_EQ(std::string(LOCAL_MODEL_TIERS[0].hf_ref), "deepreinforce-ai/Ornith-1.0-9B-GGUF:Q8_0");
    EXPECT_EQ(owners[1], owners[2]) << "both Llama 3.2 tiers come from one publisher";
    for (const char* other : {"", "local", "LOCAL_LITE", "ollama", "claude"}) EXPECT_FALSE(is_local_model_tier(other));
}

TEST_F(ProviderCatalogue, CloudRecords) {
    const struct {
        const char* id;
        const char* label;
        const char* description;
        const ModelTable* models;
        const char* api_key_setting;
        const char* model_setting;
    } expected[] = {
        {"claude", "Claude", "Use your own Anthropic API key for Claude models.", &CLAUDE_MODELS, "api_key", "model"},
        {"openai", "ChatGPT (OpenAI)", "Use your own OpenAI API key for GPT models.", &OPENAI_MODELS,
         "openai_api_key", "openai_model"},
        {"gemini", "Gemini (Google)", "Use your own Google AI Studio API key for Gemini models.", &GEMINI_MODELS,
         "gemini_api_key", "gemini_model"},
        {"grok", "Grok (xAI)", "Use your own xAI API key for Grok models.", &GROK_MODELS, "grok_api_key",
         "grok_model"},
    };
    ASSERT_EQ(CLOUD_PROVIDERS.size(), std::size(expected));
    const json defaults = DEFAULTS();
    for (size_t i = 0; i < std::size(expected); ++i) {
        const CloudProvider& p = CLOUD_PROVIDERS[i];
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(std::string(p.id), expected[i].id);
        EXPECT_EQ(std::string(p.label), expected[i].label);
        EXPECT_EQ(std::string(p.description), expected[i].description);
        EXPECT_EQ(p.models, expected[i].models);
        EXPECT_EQ(std::string(p.api_key_setting), expected[i].api_key_setting);
        EXPECT_EQ(std::string(p.model_setting), expected[i].model_setting);
        EXPECT_EQ(std::string(p.api_key_url).rfind("https://", 0), 0u) << p.api_key_url;
        EXPECT_EQ(find_cloud_provider(p.id), &p);
        EXPECT_TRUE(is_secret_key(p.api_key_setting));
        // The modal offers the ids of `models`; the default model must be one of them.
        ASSERT_TRUE(defaults.contains(p.model_setting));
        const std::string default_model = defaults[p.model_setting].get<std::string>();
        bool offered = false;
        for (const auto& [id, label] : *p.models) offered = offered || id == default_model;
        EXPECT_TRUE(offered) << default_model;
    }
    for (const char* other : {"ollama", "local_lite", "CLAUDE", "", "openai "})
        EXPECT_EQ(find_cloud_provider(other), nullptr) << other;
}

// The first model of each table is its default, for a fresh store and for the
// clients alike; a retired default is never offered again.
TEST_F(ProviderCatalogue, EachDefaultModelIsTheFirstOfItsTableAndNoRetiredOneIsOffered) {
    const json defaults = DEFAULTS();
    for (const CloudProvider& p : CLOUD_PROVIDERS) {
        SCOPED_TRACE(p.id);
        ASSERT_FALSE(p.models->empty());
        EXPECT_EQ(defaults[p.model_setting], p.models->front().first);
        for (const RetiredDefault& retired : RETIRED_DEFAULT_MODELS)
            for (const auto& [id, label] : *p.models) EXPECT_NE(id, retired.value);
    }
    EXPECT_EQ(std::string(DEFAULT_MODEL), CLAUDE_MODELS.front().first);
}

TEST_F(ProviderCatalogue, GettersReadTheSettingsTheRecordNames) {
    const std::map<std::string, const char*> env_var{
        {"claude", "CLAUDE_API"}, {"openai", "OPENAI_API_KEY"}, {"gemini", "GEMINI_API_KEY"}, {"grok", "XAI_API_KEY"}};
    auto settings = settings_with();
    for (const CloudProvider& p : CLOUD_PROVIDERS) {
        SCOPED_TRACE(p.id);
        ASSERT_GE(p.models->size(), 2u);
        const std::string model = (*p.models)[1].first;
        settings->set(p.api_key_setting, std::string("stored-") + p.id);
        settings->set(p.model_setting, model);
        EXPECT_EQ((*settings.*p.api_key_getter)(), std::string("stored-") + p.id);
        EXPECT_EQ((*settings.*p.model_getter)(), model);
        {
            ScopedEnv env(env_var.at(p.id), std::string("env-") + p.id);
            EXPECT_EQ((*settings.*p.api_key_getter)(), std::string("env-") + p.id);
        }
        EXPECT_EQ((*settings.*p.api_key_getter)(), std::string("stored-") + p.id);
    }
}

TEST_F(ProviderCatalogue, DisplayNames) {
    const struct {
        const char* id;
        const char* name;
    } cases[] = {
        {"local_standard", "Local - Standard (Recommended)"},
        {"local_lite", "Local - Lightweight"},
        {"local_ultralite", "Local - Ultra-lightweight"},
        {"claude", "Claude"},
        {"openai", "ChatGPT (OpenAI)"},
        {"gemini", "Gemini (Google)"},
        {"grok", "Grok (xAI)"},
        {"ollama", "Ollama"},
        // Unknown ids in title case; the catalogue matches ids exactly.
        {"mistral", "Mistral"},
        {"my_provider", "My_Provider"},
        {"LM studio", "Lm Studio"},
        {"OLLAMA", "Ollama"},
        {"CLAUDE", "Claude"},
        {"OpenAI", "Openai"},
        {"x2y", "X2Y"},
        {"deep-SEEK.v3", "Deep-Seek.V3"},
        {"", ""},
        {"\u00e9cole", "\u00e9cole"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(provider_display_name(c.id), c.name);
    }
}

TEST_F(ProviderCatalogue, LocalTierNamesFollowTheInterfaceLanguage) {
    LanguageGuard restore;
    int translated = 0;
    for (const auto& [code, native_name] : SUPPORTED_LANGUAGES) {
        set_language(code);
        for (const auto& tier : LOCAL_MODEL_TIERS) {
            SCOPED_TRACE(code + " " + tier.id);
            const std::string expected = t(tier.display_name);
            EXPECT_EQ(provider_display_name(tier.id), expected);
            translated += expected != tier.display_name;
        }
        // Cloud labels are brand names and stay as they are in every language.
        EXPECT_EQ(provider_display_name("openai"), "ChatGPT (OpenAI)");
        EXPECT_EQ(provider_display_name("ollama"), "Ollama");
    }
    if (translated == 0) GTEST_SKIP() << "no locale file translates the local tier names";
}

TEST_F(ProviderCatalogue, ApiKeyStatusOfTheConfiguredProvider) {
    const struct {
        const char* name;
        std::string provider;
        std::map<std::string, std::string> stored;
        std::map<std::string, std::string> env;
        ApiKeyStatus expected;
    } cases[] = {
        {"default local tier needs no key", "", {}, {}, {false, true}},
        {"local_standard", "local_standard", {}, {}, {false, true}},
        {"local_lite", "local_lite", {}, {}, {false, true}},
        {"ollama", "ollama", {}, {}, {false, true}},
        {"unknown id", "mistral", {}, {}, {false, true}},
        {"upper-case id is not in the catalogue", "CLAUDE", {}, {}, {false, true}},
        {"claude without key", "claude", {}, {}, {true, false}},
        {"claude with stored key", "claude", {{"api_key", "sk-ant"}}, {}, {true, true}},
        {"claude with key in CLAUDE_API", "claude", {}, {{"CLAUDE_API", "sk-env"}}, {true, true}},
        {"openai key only in the environment", "openai", {}, {{"OPENAI_API_KEY", "sk-env"}}, {true, true}},
        {"openai with empty environment value and stored key", "openai", {{"openai_api_key", "sk"}},
         {{"OPENAI_API_KEY", ""}}, {true, true}},
        {"openai with empty environment value and no key", "openai", {}, {{"OPENAI_API_KEY", ""}}, {true, false}},
        {"gemini without key", "gemini", {}, {}, {true, false}},
        {"gemini with key", "gemini", {{"gemini_api_key", "g"}}, {}, {true, true}},
        {"gemini via GEMINI_API_KEY", "gemini", {}, {{"GEMINI_API_KEY", "g"}}, {true, true}},
        {"grok via XAI_API_KEY", "grok", {}, {{"XAI_API_KEY", "x"}}, {true, true}},
        {"grok with stored key", "grok", {{"grok_api_key", "x"}}, {}, {true, true}},
        {"another provider's key does not count", "grok",
         {{"api_key", "a"}, {"openai_api_key", "o"}, {"gemini_api_key", "g"}},
         {{"CLAUDE_API", "a"}, {"OPENAI_API_KEY", "o"}, {"GEMINI_API_KEY", "g"}}, {true, false}},
        {"claude does not read another variable", "claude", {}, {{"OPENAI_API_KEY", "o"}, {"XAI_API_KEY", "x"}},
         {true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<ScopedEnv>> env;
        for (const auto& [name, value] : c.env) env.push_back(std::make_unique<ScopedEnv>(name, value));
        auto settings = settings_with(c.stored);
        if (!c.provider.empty()) settings->set("provider", c.provider);
        EXPECT_EQ(provider_api_key_status(*settings), c.expected);
    }
}

TEST_F(ProviderCatalogue, ApiKeyStatusFollowsTheProviderInConfigJson) {
    testing::write_file(SettingsManager::config_file(), R"({"provider": "gemini"})");
    EXPECT_EQ(provider_api_key_status(*settings_with()), (ApiKeyStatus{true, false}));
    EXPECT_EQ(provider_api_key_status(*settings_with({{"gemini_api_key", "g"}})), (ApiKeyStatus{true, true}));
    // A key typed in this session counts before it is saved.
    auto settings = settings_with();
    settings->set("gemini_api_key", "typed");
    EXPECT_EQ(provider_api_key_status(*settings), (ApiKeyStatus{true, true}));
}

}  // namespace
}  // namespace velno
