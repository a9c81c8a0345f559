#include "store/i18n.h"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "platform/services.h"
#include "store/paths.h"
#include "support/bounded_json.h"
#include "support/logger.h"
#include "support/os.h"

namespace velno {
namespace {

const Logger logger("velno.i18n");

using LocaleMap = std::unordered_map<std::string, std::string>;

// A locale file is one flat object of a few hundred texts, some 100 KiB.
constexpr JsonLimits LOCALE_FILE_LIMITS{8 * 1024 * 1024, 4};

std::mutex g_cache_mutex;
std::map<std::string, std::shared_ptr<const LocaleMap>> g_cache;

// The current code, one of the supported codes. Set before worker threads exist;
// the mutex only guards the string's storage.
std::mutex g_language_mutex;
std::string g_language = "en";

std::optional<std::filesystem::path> g_locales_dir_override;  // guarded by g_cache_mutex

bool is_supported(const std::string& code) {
    return std::any_of(SUPPORTED_LANGUAGES.begin(), SUPPORTED_LANGUAGES.end(),
                       [&](const auto& lang) { return lang.first == code; });
}

std::shared_ptr<const LocaleMap> read_locale_file(const std::string& code) {
    auto map = std::make_shared<LocaleMap>();
    if (code == "en") return map;
    const auto dir = g_locales_dir_override ? *g_locales_dir_override : get_locales_dir();
    const auto parsed = read_bounded_json_file(dir / (code + ".json"), LOCALE_FILE_LIMITS);
    if (!parsed || !parsed->is_object()) {
        logger.warning("Could not load locale file for '{}', falling back to English", code);
        return map;
    }
    // An empty translation is one not made yet: the English text shows, not nothing.
    for (auto it = parsed->begin(); it != parsed->end(); ++it)
        if (it.value().is_string() && !it.value().get_ref<const std::string&>().empty())
            map->emplace(it.key(), it.value().get<std::string>());
    return map;
}

std::shared_ptr<const LocaleMap> load_locale(const std::string& code) {
    std::lock_guard lock(g_cache_mutex);
    auto it = g_cache.find(code);
    if (it != g_cache.end()) return it->second;
    auto map = read_locale_file(code);
    g_cache.emplace(code, map);
    return map;
}

// The language part of the locale that LC_ALL, LC_CTYPE and LANG select, in that
// order; "C" and "POSIX" name no language.
std::string posix_locale_language(UserEnvironment& environment) {
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        std::string value = environment.variable(var);
        if (value.empty()) continue;
        value = value.substr(0, value.find_first_of(".@"));
        if (value == "C" || value == "POSIX") return "";
        return value;
    }
    return "";
}

std::string raw_os_language() {
    const auto src = platform_services()->environment;
    switch (current_os()) {
    case Os::MacOS:
        try {
            auto langs = src->macos_preferred_languages();
            return langs.empty() ? "" : langs.front();
        } catch (...) {
            logger.exception("Could not detect macOS UI language");
            return "";
        }
    case Os::Windows:
        try {
            return src->windows_ui_locale();
        } catch (...) {
            logger.exception("Could not detect Windows UI language");
            return "";
        }
    case Os::Linux:
        break;
    }
    try {
        return posix_locale_language(*src);
    } catch (...) {
        logger.exception("Could not detect UI language");
        return "";
    }
}

}  // namespace

const std::vector<std::pair<std::string, std::string>> SUPPORTED_LANGUAGES{
    {"en", "English"},          {"fr", "Français"},  {"zh", "中文"}, {"es", "Español"},
    {"id", "Bahasa Indonesia"}, {"pt", "Português"}, {"ru", "Русский"},
};

std::string t(const std::string& text) {
    const std::string lang = get_language();
    if (lang == "en") return text;
    const auto map = load_locale(lang);
    auto it = map->find(text);
    return it == map->end() ? text : it->second;
}

std::string t_with(const std::string& text, std::string_view placeholder, std::string_view value) {
    std::string translated = t(text);
    std::string marker = "{";
    marker += placeholder;
    marker += '}';
    // Searching on after each inserted value keeps a value that contains the marker
    // from being replaced again.
    for (auto at = translated.find(marker); at != std::string::npos; at = translated.find(marker, at + value.size()))
        translated.replace(at, marker.size(), value);
    return translated;
}

void set_language(const std::string& code) {
    std::lock_guard lock(g_language_mutex);
    g_language = is_supported(code) ? code : "en";
}

std::string get_language() {
    std::lock_guard lock(g_language_mutex);
    return g_language;
}

std::string reduce_language_tag(const std::string& raw_tag) {
    if (raw_tag.empty()) return "en";
    std::string tag;
    for (char c : raw_tag) tag += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string primary = tag.substr(0, tag.find('-'));
    return is_supported(primary) ? primary : "en";
}

std::string detect_os_language() { return reduce_language_tag(raw_os_language()); }

void set_locales_dir_override(std::optional<std::filesystem::path> dir) {
    std::lock_guard lock(g_cache_mutex);
    g_locales_dir_override = std::move(dir);
}

void reset_translation_cache() {
    std::lock_guard lock(g_cache_mutex);
    g_cache.clear();
}

}  // namespace velno
