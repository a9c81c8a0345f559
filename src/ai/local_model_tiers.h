#pragma once
// The local provider tiers: which GGUF model llama-server runs for each, and the
// name the interface shows for it.

#include <array>
#include <string_view>

namespace velno {

struct LocalModelTier {
    const char* id;            // also the provider id
    const char* display_name;  // English; shown through t()
    const char* hf_ref;        // Hugging Face "owner/repository:quantisation" for llama-server -hf
};

// Largest first, the order the Models page lists them.
extern const std::array<LocalModelTier, 3> LOCAL_MODEL_TIERS;

// The tier with this id, or null.
const LocalModelTier* find_local_model_tier(std::string_view id);
inline bool is_local_model_tier(std::string_view id) { return find_local_model_tier(id) != nullptr; }

}  // namespace velno
