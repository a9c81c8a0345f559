#pragma once
// The settings keys with their defaults, the model tables and the dictation
// languages.

#include <array>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/os.h"

namespace velno {

using json = nlohmann::ordered_json;

struct HotkeyDefaults {
    const char* proofread;
    const char* concise;
    const char* rephrase;
    const char* summarize;
    const char* fact_check;
    const char* dictate;
};

// The hotkey defaults of an operating system: Cmd+Ctrl+Option on macOS, Ctrl+Alt
// elsewhere.
HotkeyDefaults default_hotkeys(Os os);

// Every key with its default, in file order, for the given system (the current one
// when not given).
json defaults_for(Os os);

// The terminal emulators Velno knows by their window class, each with how it copies
// and pastes: "ctrl_shift" (Ctrl+Shift+C and Ctrl+Shift+V on the clipboard) or
// "shift_insert" (the highlighted text is the PRIMARY selection; Shift+Insert pastes
// it). The setting "terminal_windows" adds to this table or, with "none", takes a
// name out of it.
json default_terminal_windows();
json DEFAULTS();

// The four keys whose values live in the credential store, never in config.json.
inline const std::array<const char*, 4> SECRET_KEYS{"api_key", "openai_api_key", "gemini_api_key",
                                                    "grok_api_key"};
bool is_secret_key(const std::string& key);

using ModelTable = std::vector<std::pair<std::string, std::string>>;  // id -> label, default first
extern const ModelTable CLAUDE_MODELS;
extern const ModelTable OPENAI_MODELS;
extern const ModelTable GEMINI_MODELS;
extern const ModelTable GROK_MODELS;
extern const ModelTable OLLAMA_MODELS;

// A model id an earlier version of the program stored as a setting's default, which
// its provider has since retired. Every save writes every key, so the file of a user
// who never chose a model holds it; at load it moves to today's default, while any
// other stored model (an explicit choice) is kept.
struct RetiredDefault {
    const char* key;
    const char* value;
};
extern const std::array<RetiredDefault, 4> RETIRED_DEFAULT_MODELS;

extern const std::vector<std::string> SUPPORTED_DICTATION_LANGUAGES;

}  // namespace velno
