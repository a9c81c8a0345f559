#pragma once
// The settings store: every key of DEFAULTS in memory, loaded once from
// config.json and the credential store, written back by save().

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "store/credential_store.h"
#include "store/settings_defaults.h"

namespace velno {

class SettingsManager {
public:
    // Uses the system credential store.
    SettingsManager();
    explicit SettingsManager(std::shared_ptr<CredentialStore> credentials);

    // The stored value of `key`, or `fallback` when the map has no such key.
    json get(const std::string& key, const json& fallback = nullptr) const;
    // Changes the value in memory only.
    void set(const std::string& key, json value);
    // Writes config.json (without the secrets) and the secrets to the credential
    // store. False when either fails; memory is unchanged.
    bool save();
    json get_all() const;

    // Reads the API keys from the credential store. Done on first use of a key (or
    // of get_all/save), so a start with a local provider never waits for the system
    // keyring. The keyring needs a thread with a Qt event loop: the first use belongs
    // on the UI thread (or the setup command's main thread), never on a worker.
    void load_secrets() const;

    // config.json's text for a settings map: every non-secret member in map order.
    static std::string config_file_text(const json& map);
    static std::filesystem::path config_file();

    std::string get_provider() const { return text("provider"); }
    std::string get_api_key() const { return secret("api_key", "CLAUDE_API"); }
    std::string get_model() const { return text("model"); }
    std::string get_openai_api_key() const { return secret("openai_api_key", "OPENAI_API_KEY"); }
    std::string get_openai_model() const { return text("openai_model"); }
    std::string get_gemini_api_key() const { return secret("gemini_api_key", "GEMINI_API_KEY"); }
    std::string get_gemini_model() const { return text("gemini_model"); }
    std::string get_grok_api_key() const { return secret("grok_api_key", "XAI_API_KEY"); }
    std::string get_grok_model() const { return text("grok_model"); }
    std::string get_ollama_base_url() const { return text("ollama_base_url"); }
    std::string get_ollama_model() const { return text("ollama_model"); }
    std::string get_hotkey() const { return text("hotkey"); }
    std::string get_hotkey_concise() const { return text("hotkey_concise"); }
    std::string get_hotkey_rephrase() const { return text("hotkey_rephrase"); }
    std::string get_hotkey_summarize() const { return text("hotkey_summarize"); }
    std::string get_hotkey_fact_check() const { return text("hotkey_fact_check"); }
    std::string get_hotkey_dictate() const { return text("hotkey_dictate"); }
    std::string get_dictation_mode() const { return text("dictation_mode"); }
    std::string get_dictation_language() const { return text("dictation_language"); }
    bool get_dictation_auto_fix_grammar() const { return flag("dictation_auto_fix_grammar"); }
    std::string get_whisper_model_tier() const { return text("whisper_model_tier"); }
    std::string get_rephrase_tone() const { return text("rephrase_tone"); }
    int get_history_retention_days() const;
    bool get_auto_paste() const { return flag("auto_paste"); }
    std::string get_log_level() const { return text("log_level"); }
    bool get_launch_at_startup() const { return flag("launch_at_startup"); }
    bool get_minimize_to_tray() const { return flag("minimize_to_tray"); }
    std::string get_app_language() const { return text("app_language"); }
    std::vector<std::string> get_enabled_languages() const;

private:
    void load_file();
    // A value of the wrong JSON type (a hand-edited file) reads as the default.
    std::string text(const char* key) const;
    bool flag(const char* key) const;
    std::string secret(const char* key, const char* env_var) const;
    void warn_store_unavailable() const;

    std::shared_ptr<CredentialStore> credentials_;
    json defaults_;
    mutable std::mutex mutex_;
    mutable json map_;  // mutable: secrets arrive lazily from const readers

    // Credential-store state, guarded by secrets_mutex_ (never taken while holding
    // mutex_, and never held while mutex_ is wanted by the same thread).
    mutable std::mutex secrets_mutex_;
    mutable bool secrets_loaded_ = false;
    // Secrets set in memory before the store was read; the store does not overwrite them.
    mutable std::set<std::string> secrets_set_;
    // What the credential store holds as far as we know, so save() writes only the
    // secrets that changed.
    mutable std::map<std::string, std::string> stored_secrets_;
    mutable bool store_unavailable_ = false;
};

}  // namespace velno
