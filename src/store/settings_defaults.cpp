#include "store/settings_defaults.h"

#include <algorithm>

#include "store/i18n.h"

namespace velno {

HotkeyDefaults default_hotkeys(Os os) {
    if (os == Os::MacOS)
        return {"Cmd+Ctrl+Option+1", "Cmd+Ctrl+Option+2", "Cmd+Ctrl+Option+3",
                "Cmd+Ctrl+Option+4", "Cmd+Ctrl+Option+5", "Right Cmd"};
    return {"Ctrl+Alt+P", "Ctrl+Alt+C", "Ctrl+Alt+R", "Ctrl+Alt+S", "Ctrl+Alt+F", "Right Alt"};
}

json defaults_for(Os os) {
    const HotkeyDefaults hk = default_hotkeys(os);
    json d = json::object();
    d["provider"] = "local_ultralite";
    d["api_key"] = "";
    d["model"] = "claude-sonnet-4-5-20250929";
    d["openai_api_key"] = "";
    d["openai_model"] = "gpt-4o-mini";
    d["gemini_api_key"] = "";
    d["gemini_model"] = "gemini-2.0-flash";
    d["grok_api_key"] = "";
    d["grok_model"] = "grok-2-latest";
    d["ollama_base_url"] = "http://127.0.0.1:11434/v1";
    d["ollama_model"] = "llama3";
    d["hotkey"] = hk.proofread;
    d["hotkey_concise"] = hk.concise;
    d["hotkey_rephrase"] = hk.rephrase;
    d["hotkey_summarize"] = hk.summarize;
    d["hotkey_fact_check"] = hk.fact_check;
    d["hotkey_dictate"] = hk.dictate;
    d["dictation_mode"] = "hybrid";
    d["dictation_language"] = "Auto";
    d["dictation_auto_fix_grammar"] = true;
    d["whisper_model_tier"] = "whisper_small";
    d["rephrase_tone"] = "standard";
    d["history_retention_days"] = 30;
    d["auto_paste"] = true;
    d["output_dir"] = "";
    d["log_level"] = "INFO";
    d["launch_at_startup"] = false;
    d["minimize_to_tray"] = true;
    d["terminal_windows"] = default_terminal_windows();
    d["onboarding_completed"] = false;
    d["app_language"] = "";
    d["enabled_languages"] = json::array({"en"});
    return d;
}

json default_terminal_windows() {
    // The names are the WM_CLASS instance or class names these programs give their
    // windows, compared without regard to case.
    json table = json::object();
    for (const char* name : {"xterm", "uxterm", "urxvt", "rxvt", "st", "st-256color"}) table[name] = "shift_insert";
    for (const char* name :
         {"gnome-terminal", "gnome-terminal-server", "konsole", "xfce4-terminal", "mate-terminal", "lxterminal",
          "terminator", "tilix", "alacritty", "kitty", "org.wezfurlong.wezterm", "wezterm", "foot", "footclient",
          "sakura", "qterminal", "terminology"})
        table[name] = "ctrl_shift";
    return table;
}

json DEFAULTS() { return defaults_for(current_os()); }

bool is_secret_key(const std::string& key) {
    return std::any_of(SECRET_KEYS.begin(), SECRET_KEYS.end(), [&](const char* k) { return key == k; });
}

const ModelTable CLAUDE_MODELS{
    {"claude-sonnet-4-5-20250929", "Sonnet 4.5 (Fast)"},
    {"claude-sonnet-4-20250514", "Sonnet 4 (Balanced)"},
    {"claude-opus-4-8", "Opus 4.8 (Smart)"},
};
const ModelTable OPENAI_MODELS{
    {"gpt-4o-mini", "GPT-4o mini (Fast)"},
    {"gpt-4o", "GPT-4o (Balanced)"},
    {"gpt-4.1", "GPT-4.1 (Smart)"},
};
const ModelTable GEMINI_MODELS{
    {"gemini-2.0-flash", "Gemini 2.0 Flash (Fast)"},
    {"gemini-1.5-flash", "Gemini 1.5 Flash (Balanced)"},
    {"gemini-1.5-pro", "Gemini 1.5 Pro (Smart)"},
};
const ModelTable GROK_MODELS{
    {"grok-2-latest", "Grok 2 (Latest)"},
    {"grok-beta", "Grok (Beta)"},
};
const ModelTable OLLAMA_MODELS{
    {"llama3", "Llama 3 (Default)"}, {"mistral", "Mistral 7B"}, {"codellama", "Code Llama"},
    {"gemma2", "Gemma 2"},           {"vicuna", "Vicuna 13B"},  {"phi3", "Phi 3 Mini"},
};

// Stored in English; shown translated.
const std::vector<std::string> SUPPORTED_DICTATION_LANGUAGES{
    translatable("Auto"),    translatable("English"), translatable("Spanish"),    translatable("French"),
    translatable("German"),  translatable("Italian"), translatable("Portuguese"), translatable("Russian"),
    translatable("Chinese"), translatable("Japanese"), translatable("Korean"),    translatable("Indonesian"),
};

}  // namespace velno
