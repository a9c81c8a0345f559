// Every English interface text the program hands to t, t_with or translatable must be
// translated in every locale file, keep its {placeholders}, and not be left in
// English by mistake.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "store/i18n.h"
#include "unit/store/translation_extractor.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using testing::ExtractedText;
using testing::extract_interface_texts;
using testing::SourceReadError;

// The macro has to come from the build. The sources are looked for in src below this folder and
// the translations in locales.
const fs::path SOURCE_DIR = VELNO_SOURCE_DIR;

// Texts that really read the same as the English in some languages, with those
// languages. Any other translation equal to its English text is an untranslated one.
const std::map<std::string, std::set<std::string>> SAME_AS_ENGLISH{
    // A product name.
    {"Ollama", {"fr", "zh", "es", "id", "pt", "ru"}},
    // The word these languages put on buttons themselves.
    {"OK", {"fr", "id", "pt"}},
    // Words spelled the same: French "source", Romance "local", Indonesian "model",
    // Spanish "error".
    {"Source ↗", {"fr"}},
    {"LOCAL", {"fr", "es", "pt"}},
    {"MODEL", {"id"}},
    {"Error", {"es"}},
    {"Error: {message}", {"es"}},
    // French "standard", Spanish, Indonesian and Portuguese "formal", Spanish and
    // Portuguese "original", Spanish "no".
    {"Standard", {"fr"}},
    {"Formal", {"es", "id", "pt"}},
    {"Original:", {"es", "pt"}},
    {"No", {"es"}},
};

// Reads in binary so that the bytes reach the lexer and the JSON parser unchanged. A file that
// cannot be opened gives an empty string, which for a locale file then shows up as "not a JSON
// object".
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Works on the path text alone, without asking the disk. Forward slashes come out on every
// platform, so SOURCE_DIR/src/ui/sidebar.cpp becomes src/ui/sidebar.cpp.
std::string source_relative(const fs::path& file) { return file.lexically_relative(SOURCE_DIR).generic_string(); }

// Text -> where the sources use it ("src/ui/sidebar.cpp:27").
using Catalogue = std::map<std::string, std::vector<std::string>>;

// Collects the texts of all C++ and Objective-C++ files below src. A text used in several places
// gets one entry with all its uses, in the order the directory walk meets them, which is not a
// sorted one.
Catalogue source_catalogue() {
    Catalogue catalogue;
    for (const auto& entry : fs::recursive_directory_iterator(SOURCE_DIR / "src")) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".mm")) continue;
        try {
            // The string from read_text may be gone once the loop runs; that does no harm because
            // each ExtractedText owns its text. Extraction also finishes before the first round,
            // so a file that throws adds none of its texts.
            for (const ExtractedText& found : extract_interface_texts(read_text(entry.path())))
                catalogue[found.text].push_back(source_relative(entry.path()) + ":" + std::to_string(found.line));
        } catch (const SourceReadError& e) {
            // A non-fatal failure: the walk goes on, and one run names every file that cannot be
            // read as C++.
            ADD_FAILURE() << source_relative(entry.path()) << ": " << e.what();
        }
    }
    return catalogue;
}

// Scans the sources on the first call only and shares the result between the tests. A source that
// cannot be read is therefore reported in whichever test asks first.
const Catalogue& catalogue() {
    static const Catalogue texts = source_catalogue();
    return texts;
}

// Takes the codes from the program's own language list, so a language added there is checked here
// at once and needs its locale file.
std::vector<std::string> locale_codes() {
    std::vector<std::string> codes;
    for (const auto& [code, name] : SUPPORTED_LANGUAGES) codes.push_back(code);
    return codes;
}

using LocaleFile = nlohmann::ordered_json;

// The file of `code` as a JSON object of strings, or a failure.
LocaleFile locale_file(const std::string& code) {
    const fs::path file = SOURCE_DIR / "locales" / (code + ".json");
    // Without exceptions a syntax error gives a discarded value, for which is_object() is false,
    // so broken JSON and a top-level array end in the same failure below.
    const LocaleFile parsed = LocaleFile::parse(read_text(file), nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) {
        ADD_FAILURE() << code << ".json is not a JSON object";
        // An empty object lets the caller carry on: the completeness check then reports every text
        // as missing, while the checks that loop over the entries find nothing to do.
        return LocaleFile::object();
    }
    // Values that are not strings are reported but stay in the result, so callers must test the
    // type before they take a string out.
    for (const auto& [key, value] : parsed.items())
        if (!value.is_string()) ADD_FAILURE() << code << ".json: the value of \"" << key << "\" is not text";
    return parsed;
}

// Returns a set, so a translation may reorder or repeat placeholders: "{a} of {b}" and "{b}: {a},
// {a}" count as equal. Braces around anything but an identifier, such as "{0}" or "{ name }", are
// not placeholders here.
std::set<std::string> placeholders(const std::string& text) {
    static const std::regex placeholder(R"(\{[A-Za-z_][A-Za-z0-9_]*\})");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder); it != std::sregex_iterator(); ++it)
        names.insert(it->str());
    return names;
}

// " (used in src/ui/sidebar.cpp:27)" for a failure message.
std::string where(const std::string& text) {
    // Calling front() needs no check, since an entry is only ever created together with its first
    // use. Later uses are not listed.
    const auto found = catalogue().find(text);
    return found == catalogue().end() ? " (no source uses it)" : " (used in " + found->second.front() + ")";
}

// The names come out in the set's sorted order, so the same mismatch reads the same in every run.
std::string joined(const std::set<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : " ") + name;
    return out.empty() ? "none" : out;
}

// Each case gives a source and the exact list expected from it, line numbers included. In the
// escapes case the source is a raw literal, so the lexer sees the backslashes, while the expected
// text is decoded by the compiler and serves as the yardstick.
TEST(TranslationExtractor, TakesTheLiteralsHandedToTheTranslationCalls) {
    const struct {
        const char* name;
        std::string source;
        std::vector<ExtractedText> expected;
    } cases[] = {
        {"plain call", R"(label->setText(qs(t("Home")));)", {{"Home", 1}}},
        {"t_with takes only its template",
         R"(t_with("Provider: {name}", "name", provider_name))",
         {{"Provider: {name}", 1}}},
        {"marker in a table", "const NavItem ITEMS[] = {\n  {\"home\", translatable(\"Home\")},\n};",
         {{"Home", 2}}},
        {"adjacent literals across lines",
         "translatable(\"Hold this hotkey \"\n             \"and speak.\")",
         {{"Hold this hotkey and speak.", 1}}},
        {"escapes", R"(t("Line\none \"quoted\" back\\slash \u00a9 \U0001F600 tab\t"))",
         {{"Line\none \"quoted\" back\\slash \u00a9 \U0001F600 tab\t", 1}}},
        {"UTF-8 in the source", "t(\"Press keys\xE2\x80\xA6 (Esc to cancel)\")",
         {{"Press keys\xE2\x80\xA6 (Esc to cancel)", 1}}},
        {"raw literal", "t(R\"x(Say \"hi\"\n now)x\")", {{"Say \"hi\"\n now", 1}}},
        {"white space and line breaks inside the call", "t (\n  \"Spaced\"\n )", {{"Spaced", 1}}},
        {"a variable", "t(tier.display_name); t_with(TEMPLATE, \"hint\", hint);", {}},
        {"a condition", R"(t(ready ? "Ready" : "No API key configured"))", {}},
        {"an expression that starts with a literal", R"(t("Error: " + message))", {}},
        {"a converted literal", R"(t(std::string("Converted")))", {}},
        {"declarations", "std::string t(const std::string& text);\nconstexpr const char* translatable(const char* text);",
         {}},
        {"comments", "// t(\"In a line comment\")\n/* translatable(\"In a block\n comment\") */ t(\"After\")",
         {{"After", 3}}},
        {"inside another literal", R"(log("call t(\"Hidden\") later"); t("Shown"))", {{"Shown", 1}}},
        {"names that end or start in t", R"(set("provider"); at("bg"); print("x"); t_("y"); tt("z"); text("w"))",
         {}},
        {"character literals and digit separators", "if (c == '\"') n = 1'000'000; t(\"Counted\")",
         {{"Counted", 1}}},
        {"line numbers after raw and block text", "auto s = R\"(a\nb)\"; /* c\nd */\nt(\"Third\")",
         {{"Third", 4}}},
        {"several in one line", R"(t("One") + t("Two"))", {{"One", 1}, {"Two", 1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_interface_texts(c.source), c.expected) << c.name;
}

// The whole message is compared, so a change of wording in the lexer has to be made here too. The
// line is the one reached when reading stopped: in the second case the leading break has been
// counted, the one that cuts the literal has not.
TEST(TranslationExtractor, MalformedSourceIsAnErrorNamingTheLine) {
    const struct {
        std::string source;
        std::string message;
    } cases[] = {
        {"t(\"Unknown \\q escape\")", "line 1: unknown escape \\q"},
        {"\nt(\"Open\n\")", "line 2: unterminated string literal"},
        {"/* never closed", "line 1: unterminated comment"},
        {"t(\"\\u00g9\")", "line 1: bad universal character name"},
    };
    for (const auto& c : cases) {
        try {
            extract_interface_texts(c.source);
            // Reached only if the call above returned normally.
            ADD_FAILURE() << "no error for " << c.source;
        } catch (const SourceReadError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// These texts must stand as literals in the sources, so rewording one of them in the interface
// means changing it here as well.
TEST(TranslationCatalogue, TheSourcesHandTheirTextsToTranslation) {
    // A wrong source folder would make every check below pass on nothing.
    for (const char* text : {"Quit", "Home", "Fact Check", "Local - Lightweight", "Speech - Balanced"})
        EXPECT_TRUE(catalogue().count(text)) << text;
}

// A text without a translation fails the test, while a translation without a text is only printed.
// English is checked like the other languages.
TEST(TranslationCatalogue, EveryLocaleFileHasEveryText) {
    for (const std::string& code : locale_codes()) {
        const LocaleFile file = locale_file(code);
        for (const auto& [text, uses] : catalogue())
            if (!file.contains(text)) ADD_FAILURE() << code << ".json lacks \"" << text << "\"" << where(text);
        // Harmless, but worth a look now and then.
        for (const auto& [key, value] : file.items())
            if (!catalogue().count(key))
                std::cout << "note: " << code << ".json has \"" << key << "\", which no source uses\n";
    }
}

TEST(TranslationCatalogue, EnglishFileMapsEachTextToItself) {
    const LocaleFile english = locale_file("en");
    // A value that is not a string also differs from its key, and dump() can print it whatever its
    // type. Texts absent from the file are left to the previous test.
    for (const auto& [key, value] : english.items())
        if (value != key) ADD_FAILURE() << "en.json maps \"" << key << "\" to " << value.dump();
}

TEST(TranslationCatalogue, TranslationsKeepThePlaceholdersOfTheirText) {
    for (const std::string& code : locale_codes()) {
        const LocaleFile file = locale_file(code);
        for (const auto& [key, value] : file.items()) {
            // The key is itself the English text, so entries that no source uses are checked too.
            // For "Provider: {name}" a translation with "{nom}" fails, as the two sets differ.
            const auto expected = placeholders(key);
            // Taking a string from another JSON type would throw and end the test early. Such a
            // value counts as having no placeholders; locale_file has already reported it.
            const auto found = placeholders(value.is_string() ? value.get<std::string>() : "");
            if (found != expected)
                ADD_FAILURE() << code << ".json: \"" << key << "\" has the placeholders " << joined(expected)
                              << ", its translation " << joined(found) << where(key);
        }
    }
}

TEST(TranslationCatalogue, TranslationsAreNotLeftInEnglish) {
    for (const std::string& code : locale_codes()) {
        // In the English file every value is meant to equal its key.
        if (code == "en") continue;
        const LocaleFile file = locale_file(code);
        for (const auto& [key, value] : file.items()) {
            const auto same = SAME_AS_ENGLISH.find(key);
            // The exception holds per language: "Standard" may stay as it is in fr, but the same
            // value in es is a failure.
            const bool allowed = same != SAME_AS_ENGLISH.end() && same->second.count(code);
            if (value == key && !allowed) ADD_FAILURE() << code << ".json leaves \"" << key << "\" in English" << where(key);
        }
    }
}

}  // namespace
}  // namespace velno
