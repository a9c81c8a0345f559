#pragma once
// The settings store: every key of DEFAULTS in memory, loaded once from
// config.json and the credential store, written back by save().

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/credential_store.h"
#include "store/settings_defaults.h"
#include "support/bounded_json.h"
#include "support/child_environment.h"

namespace velno {

// Far above any settings file the program writes (a few KiB, two levels deep).
inline constexpr JsonLimits CONFIG_FILE_LIMITS{1024 * 1024, 16};

class SettingsManager {
public:
    // Uses the system credential store. Defined here, so that only a program that
    // uses it needs the system store's implementation (and the toolkit below it).
    SettingsManager() : SettingsManager(std::make_shared<KeychainCredentialStore>()) {}
    explicit SettingsManager(std::shared_ptr<CredentialStore> credentials);

    // The stored value of `key`, or `fallback` when the map has no such key.
    json get(const std::string& key, const json& fallback = nullptr) const;
    // Changes the value in memory only.
    void set(const std::string& key, json value);
    // Writes the API keys the caller set to the credential store, then config.json
    // (without the keys). False when either fails; memory is unchanged. A key the
    // store could not be read for, and that the caller did not set, is left as the
    // store has it.
    bool save();
    json get_all() const;

    // Where the constructor kept a config.json it could not read (not JSON, not an
    // object, too large or too deep) before starting from the defaults; absent when
    // the file was read or there was none.
    std::optional<std::filesystem::path> kept_broken_file() const;

    // Reads the API keys that are not known yet from the credential store. Done on
    // first use of a key (or of get_all), so a start with a local provider never
    // waits for the system keyring. Any thread may call it, the UI thread included:
    // the store does its work on a thread of its own, and the caller only waits, at
    // most the store's time limit, running nothing else meanwhile. A key whose read
    // failed or got no answer stays unknown (it reads as "" but is never taken for
    // "") and is read again on its next use.
    void load_secrets() const;

    // config.json's text for a settings map: every non-secret member in map order,
    // and the secrets named in `kept_secrets`.
    static std::string config_file_text(const json& map, const std::set<std::string>& kept_secrets = {});
    static std::filesystem::path config_file();

    std::string get_provider() const { return text("provider"); }
    std::string get_api_key() const { return secret("api_key", CLAUDE_KEY_VARIABLE); }
    std::string get_model() const { return text("model"); }
    std::string get_openai_api_key() const { return secret("openai_api_key", OPENAI_KEY_VARIABLE); }
    std::string get_openai_model() const { return text("openai_model"); }
    std::string get_gemini_api_key() const { return secret("gemini_api_key", GEMINI_KEY_VARIABLE); }
    std::string get_gemini_model() const { return text("gemini_model"); }
    std::string get_grok_api_key() const { return secret("grok_api_key", GROK_KEY_VARIABLE); }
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
    bool get_onboarding_completed() const { return flag("onboarding_completed"); }
    // The user's additions to the terminal table (an object of names and chord kinds).
    json get_terminal_windows() const { return value("terminal_windows"); }

private:
    void load_file();
    // Moves the keys found in config.json into the credential store and, once the
    // store has them, out of the file.
    void move_file_secrets();
    // Writes `values` to the credential store. True when it took them all, or when
    // the system has no store (the keys then live in memory only).
    bool store_secrets(const std::map<std::string, std::string>& values);
    bool write_config_file(const json& map, const std::set<std::string>& kept_secrets) const;
    // Keeps the unreadable config.json aside and logs where; false (logged) when it
    // cannot. Needs mutex_ once other threads may see the store.
    bool keep_unreadable_file(const std::string& why) const;
    // The value in the map, without reading the credential store.
    json value(const std::string& key) const;
    // A value of the wrong JSON type (a hand-edited file) reads as the default.
    std::string text(const char* key) const;
    bool flag(const char* key) const;
    std::string secret(const char* key, const char* env_var) const;
    // Whether the credential store should be asked for `key`. Needs mutex_.
    bool secret_unknown(const std::string& key) const;
    // Notes that the system has no credential store; true the first time. Needs mutex_.
    bool note_store_unavailable() const;

    std::shared_ptr<CredentialStore> credentials_;
    json defaults_;

    // mutex_ guards everything below. It is never held while the credential store
    // works, so a slow store holds up only the caller that waits for it.
    mutable std::mutex mutex_;
    mutable json map_;  // mutable: secrets arrive lazily from const readers
    // What the credential store holds for each key, as far as it has told us. A key
    // missing here is unknown: not read yet, or its read failed.
    mutable std::map<std::string, std::string> stored_secrets_;
    // Keys whose value in the map the store does not have yet: set by the caller, or
    // found in config.json. save() writes them.
    mutable std::set<std::string> unsaved_secrets_;
    // Keys found in config.json that the store has not taken yet: they stay in the
    // file, or they would be lost.
    mutable std::set<std::string> file_secrets_;
    // Counts each key's changes (set, or written to the store), so the answer to a
    // read that overlapped a change is not taken for the current value.
    mutable std::map<std::string, unsigned> secret_changes_;
    mutable bool store_unavailable_ = false;
    mutable std::optional<std::filesystem::path> kept_broken_file_;
    // An unreadable config.json that is still there: no save may replace it until it
    // has been kept aside.
    mutable bool broken_file_in_place_ = false;
};

}  // namespace velno
