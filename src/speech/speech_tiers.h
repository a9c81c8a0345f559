#pragma once
// The speech tiers (one whisper.cpp model each), the dictation languages' engine
// codes, and where the speech engine and its models live.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace velno {

struct WhisperTier {
    const char* id;
    const char* display_name;   // English; shown through t()
    const char* model_name;     // the model file is ggml-<model_name>.bin
    const char* hardware_hint;  // English; shown through t()
};

// Largest first, the order the Models page lists them.
extern const std::array<WhisperTier, 4> WHISPER_MODEL_TIERS;
inline constexpr std::string_view DEFAULT_WHISPER_TIER = "whisper_small";

// The tier with this id; the default tier for an id that is none.
const WhisperTier& whisper_tier_or_default(std::string_view id);

// The engine's language code for a stored dictation language ("Korean" -> "ko");
// "auto" for any name it does not know.
std::string language_code(std::string_view language_name);

// `whisper` in the configuration folder: the engine's programs and the models.
std::filesystem::path get_whisper_dir();
// The tier's model file in the speech folder (the default tier's for an unknown id).
std::filesystem::path whisper_model_path(std::string_view tier);

}  // namespace velno
