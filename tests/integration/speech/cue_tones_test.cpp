// The cue tones as the test session's speakers hear them: each beep sounds once at
// its pitch and volume, and a new tone cuts the one still sounding.

#include "speech/cue_tones.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <algorithm>

#include "support/virtual_microphone.h"
#include "support/wait_until.h"

namespace velno {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velno::testing::SpeakerMonitor;
using velno::testing::wait_until;

constexpr double RATE = SpeakerMonitor::SAMPLE_RATE;
constexpr int LOUD = 1000;  // well above silence (0), well below a tone (0.2 of full scale)

// Where the speakers were loud: from the first loud sample to the last.
struct Sound {
    std::size_t begin = 0;
    std::size_t end = 0;
    double seconds() const { return double(end - begin) / RATE; }
};

std::optional<Sound> loud_part(const std::vector<std::int16_t>& samples) {
    const auto loud = [](std::int16_t s) { return std::abs(int(s)) >= LOUD; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    if (first == samples.end()) return std::nullopt;
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
    return Sound{std::size_t(first - samples.begin()), std::size_t(samples.rend() - last)};
}

// The pitch of samples[begin, end) in Hz, from the spacing of the wave's sign changes.
// A dropout on a busy machine (a stretch of silence inside the tone) is a spacing far
// longer than the rest and is left out, so it cannot pass for a lower pitch.
double pitch(const std::vector<std::int16_t>& samples, std::size_t begin, std::size_t end) {
    std::vector<std::size_t> spacings;
    std::optional<std::size_t> previous;
    for (std::size_t i = begin + 1; i < end; ++i) {
        if ((samples[i - 1] < 0) == (samples[i] < 0)) continue;
        if (previous) spacings.push_back(i - *previous);
        previous = i;
    }
    if (spacings.empty()) return 0.0;
    std::vector<std::size_t> sorted = spacings;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double typical = double(sorted[sorted.size() / 2]);
    double total = 0.0;
    int counted = 0;
    for (const std::size_t spacing : spacings)
        if (double(spacing) <= 1.5 * typical) total += double(spacing), ++counted;
    return RATE / (2.0 * total / counted);
}

// Listens until something was played and then half a second of silence followed.
std::vector<std::int16_t> hear_until_quiet(SpeakerMonitor& speakers) {
    std::vector<std::int16_t> heard;
    const bool quiet_again = wait_until(
        [&] {
            heard = speakers.heard();
            const auto sound = loud_part(heard);
            return sound && heard.size() - sound->end >= std::size_t(RATE / 2);
        },
        std::chrono::milliseconds(30s));
    EXPECT_TRUE(quiet_again) << "nothing was heard, or it never stopped";
    return heard;
}

TEST(CuePlayback, EachBeepSoundsOnceAtItsPitchAndVolume) {
    const struct {
        const char* name;
        void (*play)();
        double frequency;
    } beeps[] = {{"start", &play_start_beep, 880.0}, {"stop", &play_stop_beep, 660.0}};
    for (const auto& beep : beeps) {
        SCOPED_TRACE(beep.name);
        SpeakerMonitor speakers;
        beep.play();
        const std::vector<std::int16_t> heard = hear_until_quiet(speakers);
        const auto sound = loud_part(heard);
        ASSERT_TRUE(sound);
        EXPECT_NEAR(pitch(heard, sound->begin, sound->end), beep.frequency, 0.05 * beep.frequency);
        // 0.12 s, less the quiet ends of its fades; once, not twice.
        EXPECT_GT(sound->seconds(), 0.06);
        EXPECT_LT(sound->seconds(), 0.24);
        const auto peak = std::abs(int(*std::max_element(heard.begin(), heard.end(), [](auto a, auto b) {
            return std::abs(int(a)) < std::abs(int(b));
        })));
        EXPECT_NEAR(peak, 0.2 * 32768, 0.05 * 32768);
    }
}

TEST(CuePlayback, ANewToneCutsTheOneStillSounding) {
    // Three seconds of 440 Hz, so the cut cannot be mistaken for its end.
    auto long_tone = std::make_shared<std::vector<float>>(std::size_t(3 * TONE_SAMPLE_RATE));
    for (std::size_t i = 0; i < long_tone->size(); ++i)
        (*long_tone)[i] = float(0.2 * std::sin(2 * std::numbers::pi * 440.0 * double(i) / TONE_SAMPLE_RATE));

    SpeakerMonitor speakers;
    const auto before = Clock::now();
    play_tone(long_tone);
    EXPECT_LT(Clock::now() - before, 2s) << "play returns at once, not when the tone has played";
    ASSERT_TRUE(wait_until([&] { return loud_part(speakers.heard()).has_value(); }, std::chrono::milliseconds(30s)));
    play_stop_beep();
    const std::vector<std::int16_t> heard = hear_until_quiet(speakers);
    const auto sound = loud_part(heard);
    ASSERT_TRUE(sound);
    EXPECT_LT(sound->seconds(), 2.0) << "the long tone was cut short";
    // The end of what was heard is the stop beep.
    const std::size_t beep = std::size_t(0.08 * RATE);
    ASSERT_GT(sound->end - sound->begin, beep);
    EXPECT_NEAR(pitch(heard, sound->end - beep, sound->end), 660.0, 0.05 * 660.0);
}

}  // namespace
}  // namespace velno
