#pragma once
// The two short tones that tell the user a dictation started and stopped, computed
// once and played on the default output device without blocking the caller.

#include <memory>
#include <vector>

namespace velno {

inline constexpr int TONE_SAMPLE_RATE = 22050;
inline constexpr double TONE_DURATION = 0.12;  // seconds
inline constexpr double TONE_VOLUME = 0.2;     // of full scale

// The tone at `frequency` Hz: mono float samples at TONE_SAMPLE_RATE with 20 ms fades.
std::vector<float> make_tone(double frequency);
const std::vector<float>& start_tone();  // 880 Hz
const std::vector<float>& stop_tone();   // 660 Hz

// Start playing and return at once; a new tone cuts the one still sounding. A
// failure (no output device) is logged and nothing else happens.
void play_start_beep();
void play_stop_beep();
// The same for any tone of mono float samples at TONE_SAMPLE_RATE.
void play_tone(std::shared_ptr<const std::vector<float>> tone);

}  // namespace velno
