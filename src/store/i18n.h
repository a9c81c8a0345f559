#pragma once
// Translation of the interface: English text in, the current language's text out.
// Locale files are flat JSON objects keyed by the English text itself.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velno {

extern const std::vector<std::pair<std::string, std::string>> SUPPORTED_LANGUAGES;  // code, native name

std::string t(const std::string& text);
void set_language(const std::string& code);
std::string get_language();

// The system's interface language reduced to a supported code, or "en".
std::string detect_os_language();
// Reduces a raw tag such as "pt_BR" or "zh-Hans-CN" to a supported code, or "en".
std::string reduce_language_tag(const std::string& raw_tag);

// Where the raw interface language comes from on each system. The real one asks the
// operating system; tests install one that answers as they say.
class UiLanguageSource {
public:
    virtual ~UiLanguageSource() = default;
    // Windows: GetUserDefaultUILanguage as a locale name ("fr_FR"), empty when the
    // identifier has none. Throws on failure.
    virtual std::string windows_ui_locale() = 0;
    // macOS: NSLocale's preferred languages, first first. Throws on failure.
    virtual std::vector<std::string> macos_preferred_languages() = 0;
    // Elsewhere: the value of an environment variable, empty when unset.
    virtual std::string environment(const char* name) = 0;
};
void set_ui_language_source(std::shared_ptr<UiLanguageSource> source);  // null: the real one

// Test seams: read locale files from another folder; forget every loaded file.
void set_locales_dir_override(std::optional<std::filesystem::path> dir);
void reset_translation_cache();

}  // namespace velno
