#pragma once
// The provider ids in the order the interface lists them, the cloud providers'
// descriptions for the Models page, and the two questions asked before any window
// exists: a provider's display name and whether its key is there.

#include <array>
#include <string>
#include <string_view>

#include "store/settings_defaults.h"
#include "store/settings_manager.h"

namespace velno {

// Local tiers, then the cloud providers, then Ollama.
extern const std::array<const char*, 8> PROVIDER_ORDER;

using SettingsGetter = std::string (SettingsManager::*)() const;

struct CloudProvider {
    const char* id;
    const char* label;        // shown untranslated
    const char* description;  // English; shown through t()
    const ModelTable* models;
    const char* api_key_setting;
    const char* model_setting;
    // Call as (settings.*api_key_getter)(); a key in the environment wins over the
    // stored one.
    SettingsGetter api_key_getter;
    SettingsGetter model_getter;
    const char* api_key_url;  // where the user creates a key
};

// claude, openai, gemini, grok, in that order. Ollama and the local tiers need no
// key and are not listed.
extern const std::array<CloudProvider, 4> CLOUD_PROVIDERS;

// The catalogue entry of a provider id (exact match), or null.
const CloudProvider* find_cloud_provider(std::string_view id);

// The human-readable name of a provider id, in the interface language for the local
// tiers; an unknown id in title case.
std::string provider_display_name(std::string_view provider_id);

struct ApiKeyStatus {
    bool needs_key = false;
    bool has_key = true;
    bool operator==(const ApiKeyStatus&) const = default;
};

// For the configured provider: only the cloud providers need a key, and any
// non-empty key (stored or from the environment) counts.
ApiKeyStatus provider_api_key_status(const SettingsManager& settings);

}  // namespace velno
