#include "ai/local_model_tiers.h"

#include "store/i18n.h"

namespace velno {

constexpr std::array<LocalModelTier, 3> LOCAL_MODEL_TIERS{{
    {"local_standard", translatable("Local - Standard (Recommended)"), "deepreinforce-ai/Ornith-1.0-9B-GGUF:Q8_0"},
    {"local_lite", translatable("Local - Lightweight"), "bartowski/Llama-3.2-3B-Instruct-GGUF:Q4_K_M"},
    {"local_ultralite", translatable("Local - Ultra-lightweight"), "bartowski/Llama-3.2-1B-Instruct-GGUF:Q4_K_M"},
}};

const LocalModelTier* find_local_model_tier(std::string_view id) {
    for (const auto& tier : LOCAL_MODEL_TIERS)
        if (tier.id == id) return &tier;
    return nullptr;
}

}  // namespace velno
