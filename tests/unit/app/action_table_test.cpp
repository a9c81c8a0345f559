// The action table's placeholders as an answer may bring them back.

#include "app/action_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/i18n.h"

namespace velno {
namespace {

TEST(ActionTable, ThePlaceholdersLeaveAnAnswerInEnglishAndInTheInterfaceLanguage) {
    struct LanguageGuard {
        // Runs on each way out of the test, the early return of ASSERT_NE included, so French does
        // not leak into later tests of the same process.
        ~LanguageGuard() { set_language("en"); }
    } guard;
    set_language("fr");
    const std::string proofreading = "[Hang tight, proofreading\u2026 don't click away...]";
    const std::string rephrasing_fr = t("[Hang tight, rephrasing\u2026 don't click away...]");
    ASSERT_NE(rephrasing_fr, "[Hang tight, rephrasing\u2026 don't click away...]") << "the French file translates it";
    struct Case {
        const char* name;
        std::string answer;
        std::string kept;
    };
    // In the fourth case, cutting out the inner placeholder joins "[Hang tight, " to "shortening…
    // don't click away...]" and so forms a further placeholder, which has to go as well; a single
    // pass that does not look back would leave it. The last case has three full stops after the
    // verb where the real text has the one character U+2026, so it stays.
    const std::vector<Case> cases{
        {"the placeholder alone", proofreading, ""},
        {"a translated placeholder with its blanks", "  " + rephrasing_fr + "\n", "  \n"},
        {"a placeholder left in the text", "I have an apple. " + proofreading, "I have an apple. "},
        {"two, and one that closes up around the cut",
         "[Hang tight, " + proofreading + "shortening\u2026 don't click away...]" + rephrasing_fr, ""},
        {"text that only looks alike", "[Hang tight, proofreading... don't click away...]",
         "[Hang tight, proofreading... don't click away...]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(without_placeholders(c.answer), c.kept);
    }
}

}  // namespace
}  // namespace velno
