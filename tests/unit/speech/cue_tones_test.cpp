// The cue tones' samples: length, silent ends, volume, the fades and the pitch.

#include "speech/cue_tones.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velno {
namespace {

constexpr std::size_t TONE_SAMPLES = 2646;  // 0.12 s at 22050 per second
constexpr std::size_t LAST = TONE_SAMPLES - 1;

struct Cue {
    const char* name;
    const std::vector<float>& (*tone)();
    double frequency;
};

const Cue CUES[] = {{"start", &start_tone, 880.0}, {"stop", &stop_tone, 660.0}};

// How often the wave changes sign, per second.
double crossings_per_second(const std::vector<float>& samples) {
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    return crossings * double(TONE_SAMPLE_RATE) / double(samples.size());
}

TEST(CueTones, AreShortQuietAndSilentAtBothEnds) {
    for (const Cue& cue : CUES) {
        SCOPED_TRACE(cue.name);
        const std::vector<float>& tone = cue.tone();
        ASSERT_EQ(tone.size(), TONE_SAMPLES);
        EXPECT_EQ(tone.front(), 0.0f);
        EXPECT_EQ(tone.back(), 0.0f);
        float peak = 0;
        for (float sample : tone) peak = std::max(peak, std::abs(sample));
        EXPECT_LE(peak, 0.2f);
        EXPECT_GT(peak, 0.199f) << "the middle of the tone is at full volume";
    }
}

TEST(CueTones, FadeInAndOutOverTwentyMilliseconds) {
    // The envelope at a sample: a straight rise over the first 441 samples (0 to 1
    // at sample 440), flat, and the mirror image over the last 441.
    const struct {
        std::size_t index;
        double envelope;
    } points[] = {
        {0, 0.0},          {1, 1.0 / 440},    {110, 0.25},       {220, 0.5},
        {439, 439.0 / 440}, {440, 1.0},        {441, 1.0},        {1323, 1.0},
        {LAST - 440, 1.0}, {LAST - 220, 0.5}, {LAST - 1, 1.0 / 440}, {LAST, 0.0},
    };
    for (const Cue& cue : CUES) {
        const std::vector<float>& tone = cue.tone();
        for (const auto& point : points) {
            SCOPED_TRACE(std::string(cue.name) + " sample " + std::to_string(point.index));
            const double wave = std::sin(2 * std::numbers::pi * cue.frequency * double(point.index) / 22050.0);
            EXPECT_NEAR(tone[point.index], wave * point.envelope * 0.2, 1e-6);
        }
    }
}

TEST(CueTones, StartIsHigherThanStop) {
    for (const Cue& cue : CUES) {
        SCOPED_TRACE(cue.name);
        // A sine changes sign twice per period: 1760 and 1320 times a second.
        EXPECT_NEAR(crossings_per_second(cue.tone()), 2 * cue.frequency, 0.03 * 2 * cue.frequency);
    }
}

TEST(CueTones, AreComputedOnceAndMatchTheirFrequencies) {
    EXPECT_EQ(&start_tone(), &start_tone());
    EXPECT_EQ(&stop_tone(), &stop_tone());
    EXPECT_EQ(start_tone(), make_tone(880.0));
    EXPECT_EQ(stop_tone(), make_tone(660.0));
}

}  // namespace
}  // namespace velno
