// config.json is the user's own file, edited by hand or damaged by a crash.

#include <memory>

#include "fuzz_support.h"
#include "store/credential_store.h"
#include "store/paths.h"
#include "store/settings_defaults.h"
#include "store/settings_manager.h"

using namespace velno;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    fuzz::use_private_home();
    return 0;
}

namespace {

// Every typed reader, so a value of the wrong type in the file meets each one.
void read_everything(const SettingsManager& settings) {
    settings.get_provider();
    settings.get_api_key();
    settings.get_model();
    settings.get_openai_api_key();
    settings.get_gemini_api_key();
    settings.get_grok_api_key();
    settings.get_ollama_base_url();
    settings.get_hotkey();
    settings.get_hotkey_dictate();
    settings.get_dictation_mode();
    settings.get_dictation_auto_fix_grammar();
    settings.get_whisper_model_tier();
    settings.get_rephrase_tone();
    settings.get_history_retention_days();
    settings.get_auto_paste();
    settings.get_log_level();
    settings.get_launch_at_startup();
    settings.get_minimize_to_tray();
    settings.get_app_language();
    settings.get_enabled_languages();
    settings.get_onboarding_completed();
    settings.get_terminal_windows();
}

json without_secrets(json map) {
    for (const char* key : SECRET_KEYS) map.erase(key);
    return map;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::error_code ec;
    fs::remove_all(CONFIG_DIR(), ec);
    fs::create_directories(CONFIG_DIR());
    fuzz::write_bytes(SettingsManager::config_file(), fuzz::as_text(data, size));

    SettingsManager settings(std::make_shared<MemoryCredentialStore>());
    read_everything(settings);
    const json loaded = without_secrets(settings.get_all());
    fuzz::require(settings.save(), "the settings can be saved");

    // What was saved reads back as it was held.
    SettingsManager again(std::make_shared<MemoryCredentialStore>());
    fuzz::require(without_secrets(again.get_all()) == loaded, "saved settings read back unchanged");
    return 0;
}
