#pragma once
// What store_writer writes for each generation, and how a test tells from a store's
// content which generation it holds. Every generation rewrites every value it owns,
// so a file that mixes two generations, or holds half of one, names none.

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velno::store_writer {

inline constexpr const char* MODEL_KEY = "ollama_model";
// The terminal table: a free-form object, filled with one generation's names so that
// config.json is large enough to take several writes.
inline constexpr const char* FILLER_KEY = "terminal_windows";
inline constexpr const char* SECRET_KEY = "api_key";
inline constexpr const char* PROVIDER = "Ollama";
inline constexpr const char* ACTION = "proofread";
inline constexpr int FILLER_ENTRIES = 400;

// The number after `prefix` in `text`, when that is all there is.
inline std::optional<long> number_after(const std::string& text, const std::string& prefix) {
    if (text.rfind(prefix, 0) != 0) return std::nullopt;
    long value = 0;
    const char* begin = text.data() + prefix.size();
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || at != end || at == begin) return std::nullopt;
    return value;
}

inline std::string model_of(long g) { return "model-" + std::to_string(g); }

inline std::string filler_name(long g, int i) { return "window-" + std::to_string(g) + "-" + std::to_string(i); }

inline nlohmann::json filler_of(long g) {
    nlohmann::json table = nlohmann::json::object();
    for (int i = 0; i < FILLER_ENTRIES; ++i) table[filler_name(g, i)] = i % 2 ? "ctrl_shift" : "shift_insert";
    return table;
}

inline std::string original_of(long g) { return "original " + std::to_string(g); }

inline std::string corrected_of(long g) {
    std::string text = "corrected " + std::to_string(g) + ":";
    for (int i = 0; i < 20; ++i) text += " sentence " + std::to_string(g * 31 + i);
    return text;
}

// Long, so that a key cut anywhere is told from the whole one.
inline std::string secret_of(long g) {
    std::string key = "sk-test-" + std::to_string(g) + "-";
    for (int i = 0; key.size() < 200; ++i) key += static_cast<char>('a' + (g + i) % 26);
    return key;
}

// The generation config.json's model names (the test checks the table against it).
inline std::optional<long> config_generation(const nlohmann::json& config) {
    if (!config.is_object() || !config.contains(MODEL_KEY) || !config[MODEL_KEY].is_string()) return std::nullopt;
    return number_after(config[MODEL_KEY].get<std::string>(), "model-");
}

// Whether config.json's table is exactly generation `g`'s.
inline bool filler_is(const nlohmann::json& config, long g) {
    return config.is_object() && config.contains(FILLER_KEY) && config[FILLER_KEY] == filler_of(g);
}

// The generation history.json holds: its entries must be generations g-n+1 .. g in
// order, each whole, where n is the number kept (the store keeps the newest 200).
// Absent for anything else.
inline std::optional<long> history_generation(const nlohmann::json& history, size_t kept_at_most) {
    if (!history.is_array() || history.empty()) return std::nullopt;
    const nlohmann::json& last = history.back();
    if (!last.is_object() || !last.contains("original") || !last["original"].is_string()) return std::nullopt;
    const auto found = number_after(last["original"].get<std::string>(), "original ");
    if (!found || *found < 1) return std::nullopt;
    const long g = *found;
    const size_t expected = static_cast<size_t>(std::min<long>(g, static_cast<long>(kept_at_most)));
    if (history.size() != expected) return std::nullopt;
    for (size_t i = 0; i < history.size(); ++i) {
        const long entry_g = g - static_cast<long>(history.size() - 1 - i);
        const nlohmann::json& entry = history[i];
        if (!entry.is_object() || entry.value("original", "") != original_of(entry_g) ||
            entry.value("corrected", "") != corrected_of(entry_g) || entry.value("provider", "") != PROVIDER ||
            entry.value("action", "") != ACTION)
            return std::nullopt;
    }
    return g;
}

}  // namespace velno::store_writer
