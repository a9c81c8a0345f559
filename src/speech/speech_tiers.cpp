#include "speech/speech_tiers.h"

#include <utility>

#include "store/i18n.h"
#include "store/paths.h"

namespace velno {

constexpr std::array<WhisperTier, 4> WHISPER_MODEL_TIERS{{
    {"whisper_medium", translatable("Speech - Maximum Accuracy (Slow)"), "medium",
     translatable("Dedicated GPU recommended -- slow per-recording on CPU")},
    {"whisper_small", translatable("Speech - Best Accuracy (Recommended)"), "small",
     translatable("Noticeably better for non-English languages")},
    {"whisper_base", translatable("Speech - Balanced"), "base", translatable("Any hardware")},
    {"whisper_tiny", translatable("Speech - Fastest"), "tiny", translatable("Any hardware, weakest accuracy")},
}};

const WhisperTier& whisper_tier_or_default(std::string_view id) {
    const WhisperTier* fallback = nullptr;
    for (const auto& tier : WHISPER_MODEL_TIERS) {
        if (tier.id == id) return tier;
        if (tier.id == DEFAULT_WHISPER_TIER) fallback = &tier;
    }
    return *fallback;
}

std::string language_code(std::string_view language_name) {
    static constexpr std::pair<std::string_view, std::string_view> codes[] = {
        {"Auto", "auto"},    {"English", "en"}, {"Spanish", "es"},  {"French", "fr"},   {"German", "de"},
        {"Italian", "it"},   {"Portuguese", "pt"}, {"Russian", "ru"}, {"Chinese", "zh"}, {"Japanese", "ja"},
        {"Korean", "ko"},    {"Indonesian", "id"},
    };
    for (const auto& [name, code] : codes)
        if (name == language_name) return std::string(code);
    return "auto";
}

std::filesystem::path get_whisper_dir() { return CONFIG_DIR() / "whisper"; }

std::filesystem::path whisper_model_path(std::string_view tier) {
    return get_whisper_dir() / (std::string("ggml-") + whisper_tier_or_default(tier).model_name + ".bin");
}

}  // namespace velno
