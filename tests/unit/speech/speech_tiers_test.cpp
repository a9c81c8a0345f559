/*
 * Checks two lookups by name: a dictation language to the engine's code, and a tier to its model
 * file. Neither lookup reports an unknown name; the first answers "auto" and the second the
 * whisper_small file. Model paths are built below the configuration folder, so the second test
 * sets up a temporary home before it asks for one.
 */
#include "speech/speech_tiers.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace velno {
namespace {

TEST(SpeechTiers, EveryDictationLanguageHasItsEngineCodeAndAnythingElseIsAuto) {
    const struct {
        const char* name;
        const char* code;
    } cases[] = {
        {"Auto", "auto"},      {"English", "en"},  {"Spanish", "es"}, {"French", "fr"},     {"German", "de"},
        {"Italian", "it"},     {"Portuguese", "pt"}, {"Russian", "ru"}, {"Chinese", "zh"}, {"Japanese", "ja"},
        {"Korean", "ko"},      {"Indonesian", "id"},
        // Names are matched exactly as the settings store them.
        {"auto", "auto"},      {"", "auto"},       {"korean", "auto"}, {"Klingon", "auto"}, {"ko", "auto"},
        {"English ", "auto"},
    };
    for (const auto& c : cases) EXPECT_EQ(language_code(c.name), c.code) << "'" << c.name << "'";
}

TEST(SpeechTiers, EachTierHasItsModelFileAndAnUnknownTierTakesTheDefaultTiers) {
    testing::TempHome home;
    const auto folder = home.config_dir() / "whisper";
    EXPECT_EQ(get_whisper_dir(), folder);
    const struct {
        const char* tier;
        const char* file;
    } cases[] = {
        {"whisper_medium", "ggml-medium.bin"}, {"whisper_small", "ggml-small.bin"}, {"whisper_base", "ggml-base.bin"},
        {"whisper_tiny", "ggml-tiny.bin"},     {"whisper_large", "ggml-small.bin"}, {"", "ggml-small.bin"},
        {"local_lite", "ggml-small.bin"},
    };
    // "whisper_large" looks like a tier but is not a known one, so it takes ggml-small.bin just as
    // the empty name does.
    for (const auto& c : cases) EXPECT_EQ(whisper_model_path(c.tier), folder / c.file) << "'" << c.tier << "'";
    // The id is a C string, so its characters are compared; EXPECT_EQ would compare two pointers.
    EXPECT_STREQ(whisper_tier_or_default("nonsense").id, "whisper_small");
}

}  // namespace
}  // namespace velno
