#pragma once
// The test session's sound devices (tests/run-in-session.sh starts a private
// PulseAudio for them): a virtual microphone, the default input, that plays what a
// test feeds into it, and null speakers, the default output, whose sound a test
// can hear. Speech comes from espeak-ng.
//
// Outside that session each of these throws std::runtime_error saying so.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace velno::testing {

inline constexpr const char* SPOKEN_SENTENCE = "The quick brown fox jumps over the lazy dog.";

// A WAV file of espeak-ng saying `text`. Made once per text and kept in the build
// tree, so later runs (and other test programs) reuse it.
std::filesystem::path spoken_wav(const std::string& text = SPOKEN_SENTENCE);

// Starts playing `wav` into the microphone, in real time, as a speaker would. The
// sound has been played once the returned process has ended (wait() on it); a test
// that needs silence afterwards waits for that.
std::unique_ptr<ChildProcess> play_into_microphone(const std::filesystem::path& wav);

// How many streams record from the session's sound server right now (what a desktop's
// "microphone in use" mark counts).
int recording_streams();

// Hears what the session's programs play on the default output, from the moment it
// is made (the constructor returns once it hears, silence included).
class SpeakerMonitor {
public:
    static constexpr int SAMPLE_RATE = 22050;  // mono 16-bit, whatever was played

    SpeakerMonitor();
    ~SpeakerMonitor();
    SpeakerMonitor(const SpeakerMonitor&) = delete;
    SpeakerMonitor& operator=(const SpeakerMonitor&) = delete;

    // Everything heard so far.
    std::vector<std::int16_t> heard();

private:
    std::unique_ptr<ChildProcess> recorder_;
};

}  // namespace velno::testing
