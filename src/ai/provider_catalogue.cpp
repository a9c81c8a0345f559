#include "ai/provider_catalogue.h"

#include "ai/local_model_tiers.h"
#include "store/i18n.h"

namespace velno {

constexpr std::array<const char*, 8> PROVIDER_ORDER{
    "local_standard", "local_lite", "local_ultralite", "claude", "openai", "gemini", "grok", "ollama",
};

constexpr std::array<CloudProvider, 4> CLOUD_PROVIDERS{{
    {"claude", "Claude", translatable("Use your own Anthropic API key for Claude models."), &CLAUDE_MODELS, "api_key", "model",
     &SettingsManager::get_api_key, &SettingsManager::get_model, "https://console.anthropic.com/settings/keys"},
    {"openai", "ChatGPT (OpenAI)", translatable("Use your own OpenAI API key for GPT models."), &OPENAI_MODELS,
     "openai_api_key", "openai_model", &SettingsManager::get_openai_api_key, &SettingsManager::get_openai_model,
     "https://platform.openai.com/api-keys"},
    {"gemini", "Gemini (Google)", translatable("Use your own Google AI Studio API key for Gemini models."), &GEMINI_MODELS,
     "gemini_api_key", "gemini_model", &SettingsManager::get_gemini_api_key, &SettingsManager::get_gemini_model,
     "https://aistudio.google.com/app/apikey"},
    {"grok", "Grok (xAI)", translatable("Use your own xAI API key for Grok models."), &GROK_MODELS, "grok_api_key",
     "grok_model", &SettingsManager::get_grok_api_key, &SettingsManager::get_grok_model, "https://console.x.ai"},
}};

namespace {

bool is_ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Each run of letters starts upper case and goes on lower case ("my-provider2x" ->
// "My-Provider2X"). Bytes of non-ASCII characters count as letters that have no
// case here, so an accented letter neither splits a run nor is changed.
std::string title_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_run = false;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_ascii_letter(c)) {
            const bool upper = c <= 'Z';
            if (!in_run && !upper) ch = static_cast<char>(c - 'a' + 'A');
            if (in_run && upper) ch = static_cast<char>(c - 'A' + 'a');
            in_run = true;
        } else {
            in_run = c >= 0x80;
        }
        out += ch;
    }
    return out;
}

}  // namespace

const CloudProvider* find_cloud_provider(std::string_view id) {
    for (const auto& provider : CLOUD_PROVIDERS)
        if (provider.id == id) return &provider;
    return nullptr;
}

std::string provider_display_name(std::string_view provider_id) {
    if (const LocalModelTier* tier = find_local_model_tier(provider_id)) return t(tier->display_name);
    if (const CloudProvider* cloud = find_cloud_provider(provider_id)) return cloud->label;
    if (provider_id == "ollama") return "Ollama";
    return title_case(provider_id);
}

ApiKeyStatus provider_api_key_status(const SettingsManager& settings) {
    const CloudProvider* cloud = find_cloud_provider(settings.get_provider());
    if (!cloud) return {false, true};
    return {true, !(settings.*(cloud->api_key_getter))().empty()};
}

}  // namespace velno
