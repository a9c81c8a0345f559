#pragma once
// The system prompts of the five actions, the shared response cap and default model
// ids. Every provider gets the same prompts; the prompt alone decides what it does.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velno {

inline constexpr int MAX_OUTPUT_TOKENS = 4096;
inline constexpr const char* DEFAULT_MODEL = "claude-sonnet-5-5";
inline constexpr const char* OLLAMA_DEFAULT_MODEL = "llama3";

// Each prompt ends with exactly one line break.
extern const char* const PROOFREADER_SYSTEM_PROMPT;  // also the dictation grammar fix
extern const char* const CONCISE_SYSTEM_PROMPT;
extern const char* const SUMMARIZE_SYSTEM_PROMPT;
extern const char* const FACT_CHECK_SYSTEM_PROMPT;

struct RephraseTone {
    const char* tone;         // the stored value of the setting rephrase_tone
    const char* instruction;  // what goes after "Tone: " in the Rephrase prompt
};
inline constexpr const char* DEFAULT_REPHRASE_TONE = "standard";
// In the order the Settings page offers them.
extern const std::array<RephraseTone, 4> REPHRASE_TONE_INSTRUCTIONS;

// The Rephrase prompt for a tone; an unknown tone (a hand-edited setting) quietly
// gets the standard one.
std::string build_rephrase_system_prompt(std::string_view tone);

// The system prompt of an action id (proofread, concise, rephrase, summarize,
// fact_check), built at call time so a changed tone applies at once; absent for any
// other id.
std::optional<std::string> system_prompt_for_action(std::string_view action_id,
                                                    std::string_view rephrase_tone);

}  // namespace velno
