/*
 * Checks the way from a language choice to the text shown: finding the system's language, reducing
 * its tag to a supported code, loading that locale file and looking texts up in it, with English
 * as the fallback at each stage. The current language, the cache of loaded files, the locale
 * folder and the system override are shared by the whole process. Tests that change the language
 * therefore end by setting English, and those that depend on a fresh load empty the cache first.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "platform/common/standard_user_environment.h"
#include "platform/services.h"
#include "store/i18n.h"
#include "store/paths.h"
#include "support/hostile_json.h"
#include "support/log_capture.h"
#include "support/os.h"
#include "support/temp_home.h"

namespace velno {
namespace {

using testing::ScopedEnv;

TEST(Translation, EnglishReturnsTheTextUnchanged) {
    set_language("en");
    for (const std::string text : {"About", "", "Velno v", "No such text anywhere"}) EXPECT_EQ(t(text), text);
}

TEST(Translation, ShippedLocaleFilesAreUsableObjects) {
    // Files read by earlier tests would otherwise come from the cache, and a warning about them
    // would have been logged before the capture began.
    reset_translation_cache();
    testing::LogCapture log;
    for (const auto& [code, name] : SUPPORTED_LANGUAGES) {
        set_language(code);
        t("About");
    }
    set_language("en");
    // The streamed part is evaluated only on failure, when at least one line exists; front() on an
    // empty log would be undefined.
    EXPECT_FALSE(log.contains("Could not load locale file")) << log.lines().front();
}

TEST(Translation, ShippedFrenchTranslatesAndFallsBackPerText) {
    reset_translation_cache();
    set_language("fr");
    EXPECT_EQ(t("About"), "À propos");
    EXPECT_EQ(t("A text nobody translated"), "A text nobody translated");
    set_language("en");
}

TEST(Translation, TemplatesAreTranslatedFirstAndFilledAfterwards) {
    reset_translation_cache();
    set_language("fr");
    // The lookup key is the template with {max} still in it. Filling in the number first would
    // produce a text that no locale file has as a key.
    const std::string text =
        t_with("Pick up to {max} languages to enable for this install. English is always included.", "max", "3");
    set_language("en");
    EXPECT_NE(text.find("3 langues"), std::string::npos) << text;
    EXPECT_EQ(text.find("{max}"), std::string::npos) << text;
}

TEST(Translation, PlaceholdersAreFilledEverywhereAndValuesStayAsGiven) {
    set_language("en");
    // The third row puts the placeholder into the value itself: it must appear once in the result
    // and not be filled again, which could go on without end. A placeholder the template does not
    // have leaves the text alone.
    const struct {
        std::string text, placeholder, value, expected;
    } cases[] = {
        {"Provider: {name}", "name", "Claude", "Provider: Claude"},
        {"{n} of {n}", "n", "2", "2 of 2"},
        {"Error: {message}", "message", "bad {message} here", "Error: bad {message} here"},
        {"Error: {message}", "name", "x", "Error: {message}"},
        {"Working ({action})...", "action", "", "Working ()..."},
    };
    for (const auto& c : cases) EXPECT_EQ(t_with(c.text, c.placeholder, c.value), c.expected) << c.text;
}

TEST(Translation, SetLanguageAcceptsOnlyExactSupportedCodes) {
    // A refused code selects English and does not keep the language before it: "EN" comes right
    // after "ru" and yields "en". Regional tags are refused here as well; reducing them is the job
    // of reduce_language_tag.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"fr", "fr"}, {"zh", "zh"}, {"ru", "ru"},    {"EN", "en"}, {"fr-FR", "en"},
        {"", "en"},   {"de", "en"}, {"FR", "en"},    {"id", "id"},
    };
    for (const auto& [code, expected] : cases) {
        set_language(code);
        EXPECT_EQ(get_language(), expected) << "'" << code << "'";
    }
    set_language("en");
}

TEST(Translation, RawTagsReduceToSupportedCodes) {
    // The part before the first "-" or "_" counts, in any letter case, so "ZH_tw" becomes "zh". It
    // must then be a supported code: "in" is not, even though "id" is.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"fr-CA", "fr"}, {"pt_BR", "pt"}, {"zh-Hans-CN", "zh"}, {"ZH_tw", "zh"}, {"de-DE", "en"},
        {"in_ID", "en"}, {"", "en"},      {"es", "es"},         {"RU", "ru"},    {"id_ID", "id"},
    };
    for (const auto& [raw, expected] : cases) EXPECT_EQ(reduce_language_tag(raw), expected) << raw;
}

// Answers the way the test says, or fails when told to.
class FakeLanguageSource : public StandardUserEnvironment {
public:
    std::string windows = "";
    std::vector<std::string> mac;
    std::map<std::string, std::string> env;
    // Makes all three queries throw, so a single switch covers every system's branch.
    bool fail = false;
    std::string windows_ui_locale() override {
        if (fail) throw std::runtime_error("no language API");
        return windows;
    }
    std::vector<std::string> macos_preferred_languages() override {
        if (fail) throw std::runtime_error("no language API");
        return mac;
    }
    std::string variable(const char* name) override {
        if (fail) throw std::runtime_error("no environment");
        auto it = env.find(name);
        // An unset variable reads as an empty string, the same as one set to nothing.
        return it == env.end() ? "" : it->second;
    }
};

class OsLanguage : public ::testing::Test {
protected:
    // The system override outlives the test object, so it is withdrawn here; otherwise later tests
    // would run as if on another system.
    void TearDown() override { set_os_override(std::nullopt); }
    // Must be declared before services_, whose initialiser uses it, since members are built in the
    // order of their declaration. The test keeps its own pointer so that it can change the answers
    // after the source is installed.
    std::shared_ptr<FakeLanguageSource> source_ = std::make_shared<FakeLanguageSource>();
    PlatformOverride services_{{.environment = source_}};
};

TEST_F(OsLanguage, LinuxUsesLcAllThenLcCtypeThenLang) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string expected;
    };
    // The first variable that is set decides, even when it names no language: LC_ALL=POSIX gives
    // English although LANG says French. Encoding and modifier are dropped, so
    // "zh_CN.GB18030@stroke" gives "zh".
    const std::vector<Case> cases{
        {{{"LANG", "pt_BR.UTF-8"}}, "pt"},
        {{{"LC_ALL", "ru_RU.UTF-8"}, {"LC_CTYPE", "fr_FR.UTF-8"}, {"LANG", "es_ES.UTF-8"}}, "ru"},
        {{{"LC_CTYPE", "fr_FR.UTF-8"}, {"LANG", "es_ES.UTF-8"}}, "fr"},
        {{{"LANG", "C.UTF-8"}}, "en"},
        {{{"LC_ALL", "POSIX"}, {"LANG", "fr_FR.UTF-8"}}, "en"},
        {{{"LANG", "zh_CN.GB18030@stroke"}}, "zh"},
        {{}, "en"},
    };
    set_os_override(Os::Linux);
    for (const auto& c : cases) {
        source_->env = c.env;
        EXPECT_EQ(detect_os_language(), c.expected);
    }
}

TEST_F(OsLanguage, WindowsAndMacOsBranchesAskTheirSystemFunctions) {
    set_os_override(Os::Windows);
    source_->windows = "fr_FR";
    EXPECT_EQ(detect_os_language(), "fr");
    source_->windows = "";
    EXPECT_EQ(detect_os_language(), "en");

    set_os_override(Os::MacOS);
    // The first preference decides here; the English entry behind it is not used.
    source_->mac = {"zh-Hans-CN", "en-US"};
    EXPECT_EQ(detect_os_language(), "zh");
    source_->mac = {};
    EXPECT_EQ(detect_os_language(), "en");
}

TEST_F(OsLanguage, FailuresAreLoggedPerSystemAndGiveEnglish) {
    source_->fail = true;
    const std::vector<std::pair<Os, std::string>> cases{
        {Os::MacOS, "Could not detect macOS UI language"},
        {Os::Windows, "Could not detect Windows UI language"},
        {Os::Linux, "Could not detect UI language"},
    };
    for (const auto& [os, message] : cases) {
        // A fresh capture for each system, so that the single message counted below belongs to
        // this one.
        testing::LogCapture log;
        set_os_override(os);
        EXPECT_EQ(detect_os_language(), "en");
        EXPECT_EQ(log.count(message), 1) << message;
    }
}

class LocaleFiles : public ::testing::Test {
protected:
    // The cache is emptied after the folder is switched, so that lookups read the test's files and
    // not shipped translations loaded earlier.
    void SetUp() override {
        set_locales_dir_override(home_.path());
        reset_translation_cache();
    }
    // Runs before home_ is destroyed. The last reset drops what was loaded from the temporary
    // folder, which later tests would otherwise see in place of the shipped files.
    void TearDown() override {
        set_language("en");
        set_locales_dir_override(std::nullopt);
        reset_translation_cache();
    }
    testing::TempHome home_;
};

TEST_F(LocaleFiles, AnUnusableFileWarnsOncePerCodeAndShowsEnglish) {
    // No content means no file at all. The oversized document is valid JSON with a proper
    // translation of "About", so only its length can be the reason for showing English. The list
    // is not const because the nested documents are added to it.
    std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"missing", std::nullopt},
        {"array", R"(["About", "À propos"])"},
        {"not json", R"({"About": )"},
        {"not utf-8", "{\"About\": \"\xff\xfe\"}"},
        {"larger than any locale file",
         R"({"About": "À propos", "padding": ")" + std::string(9 * 1024 * 1024, 'x') + R"("})"},
    };
    for (auto& doc : testing::deeply_nested_documents("About")) cases.emplace_back(doc.what, std::move(doc.text));
    for (const auto& [name, content] : cases) {
        // Removing a file that does not exist is no error, which the first round relies on.
        std::filesystem::remove(home_.path() / "fr.json");
        if (content) testing::write_file(home_.path() / "fr.json", *content);
        // A failed load is remembered like a successful one: five lookups below give one warning.
        // Without this reset the next case would log nothing.
        reset_translation_cache();
        testing::LogCapture log;
        set_language("fr");
        for (int i = 0; i < 5; ++i) EXPECT_EQ(t("About"), "About") << name;
        EXPECT_EQ(log.count("[WARNING] velno.i18n: Could not load locale file for 'fr', falling back to English"), 1)
            << name;
    }
}

TEST_F(LocaleFiles, AnEmptyTranslationShowsTheEnglishTextAsAMissingOneDoes) {
    testing::write_file(home_.path() / "fr.json", R"({"About": "", "Settings": "Paramètres", "History": "   "})");
    testing::LogCapture log;
    set_language("fr");
    EXPECT_EQ(t("About"), "About");
    // The file has no entry for this template, so the English one is filled in.
    EXPECT_EQ(t_with("About {name}", "name", "Velno"), "About Velno");
    EXPECT_EQ(t("Settings"), "Paramètres");
    EXPECT_EQ(t("History"), "   ") << "a translation of spaces is the translator's own";
    EXPECT_FALSE(log.contains("Could not load locale file"));
}

TEST_F(LocaleFiles, EnglishNeverReadsItsFile) {
    // Content that would cause a warning if it were read, so the empty log shows that the file was
    // left alone.
    testing::write_file(home_.path() / "en.json", "broken");
    testing::LogCapture log;
    set_language("en");
    EXPECT_EQ(t("About"), "About");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(LocaleFiles, EachFileIsReadOnceEvenFromManyThreads) {
    testing::write_file(home_.path() / "es.json", R"({"About": "Acerca de"})");
    set_language("es");
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // The comparison binds tighter than +=, so each correct lookup adds one: 8 threads
            // with 200 lookups make 1600.
            for (int j = 0; j < 200; ++j) good += t("About") == "Acerca de";
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), 1600);
    // The cache holds what was read first: a later change of the file is not seen.
    testing::write_file(home_.path() / "es.json", R"({"About": "Otro"})");
    EXPECT_EQ(t("About"), "Acerca de");
}

}  // namespace
}  // namespace velno
