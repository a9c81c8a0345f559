#pragma once
// The environment every child process starts with: this process's, without the
// variables that hold the user's API keys. A server, a clipboard tool or a browser
// has no use for them, and what a child holds can end up where we never look: in its
// own children, its crash reports, or /proc/<pid>/environ of a process left running.

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velno {

// Where the settings store looks for the API keys before its own (Claude, OpenAI,
// Gemini, Grok).
inline constexpr const char* CLAUDE_KEY_VARIABLE = "CLAUDE_API";
inline constexpr const char* OPENAI_KEY_VARIABLE = "OPENAI_API_KEY";
inline constexpr const char* GEMINI_KEY_VARIABLE = "GEMINI_API_KEY";
inline constexpr const char* GROK_KEY_VARIABLE = "XAI_API_KEY";
inline constexpr std::array<const char*, 4> API_KEY_VARIABLES{CLAUDE_KEY_VARIABLE, OPENAI_KEY_VARIABLE,
                                                              GEMINI_KEY_VARIABLE, GROK_KEY_VARIABLE};

// Whether a variable of this name is never passed on. Windows compares names without
// regard to case, so there `openai_api_key` is the same variable.
bool is_secret_variable(std::string_view name);

// `ours` ("NAME=value" entries) without the secret variables, with `extra` in place of
// the entries of the same name and after the others. Names end at the first '=' after
// their first character, as Windows' hidden per-drive entries ("=C:=C:\work") start with one.
std::vector<std::string> child_environment(const std::vector<std::string>& ours,
                                           const std::map<std::string, std::string>& extra);
// The same for this process's environment (UTF-8 on Windows).
std::vector<std::string> child_environment(const std::map<std::string, std::string>& extra = {});

// The key variables set in this process's environment: what a new copy of this
// program, started in our place, is given back as `extra`.
std::map<std::string, std::string> api_key_variables();

}  // namespace velno
