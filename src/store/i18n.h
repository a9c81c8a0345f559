#pragma once
// Translation of the interface: English text in, the current language's text out.
// Locale files are flat JSON objects keyed by the English text itself.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velno {

extern const std::vector<std::pair<std::string, std::string>> SUPPORTED_LANGUAGES;  // code, native name

std::string t(const std::string& text);
// Marks an English interface text that is kept in a table and passed through t
// later, so the catalogue check finds it with the texts handed to t directly.
constexpr const char* translatable(const char* text) { return text; }
// t(text) with every "{placeholder}" in the translation replaced by `value`, which is
// itself left as it is. A translation without the placeholder is returned unchanged.
std::string t_with(const std::string& text, std::string_view placeholder, std::string_view value);
void set_language(const std::string& code);
std::string get_language();

// The system's interface language (platform_services()->environment) reduced to a
// supported code, or "en".
std::string detect_os_language();
// Reduces a raw tag such as "pt_BR" or "zh-Hans-CN" to a supported code, or "en".
std::string reduce_language_tag(const std::string& raw_tag);

// Test seams: read locale files from another folder; forget every loaded file.
void set_locales_dir_override(std::optional<std::filesystem::path> dir);
void reset_translation_cache();

}  // namespace velno
