// The recorder with real PortAudio on the test session's virtual microphone: a
// sentence spoken into it comes back as a WAV file; the start/stop/cancel rules; the
// recording limit; and no sound server at all.

#include "speech/audio_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "speech/cue_tones.h"
#include "speech/portaudio_session.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/virtual_microphone.h"
#include "support/wait_until.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velno::testing::LogCapture;
using velno::testing::wait_until;

// Bounds the waits whose length depends on the machine; running out of it fails the test that
// waited.
constexpr auto PATIENCE = std::chrono::milliseconds(30s);

// Builds the number from its highest byte down, shifting what it has left by eight bits each time:
// the bytes 80 3E read with size 2 give 0x3E, then 0x3E80, which is 16000. The cast to unsigned
// char keeps a byte of 0x80 or more from being sign-extended over the bits above it. A read past
// the end throws from at(), and a size above 4 would lose the top bytes.
std::uint32_t little_endian(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// A PCM WAV file's format and 16-bit samples, read by its chunks.
struct Wav {
    // These stay zero when no "fmt " chunk is met before the data, so a test comparing them with
    // real values fails.
    std::uint32_t format = 0, channels = 0, rate = 0, byte_rate = 0, block_align = 0, bits = 0;
    // The size as the header states it, and the position of the first sample byte in the file.
    std::uint32_t riff_size = 0, data_offset = 0;
    std::vector<std::int16_t> samples;

    // Holds for one channel only, as samples.size() counts the samples of all channels together.
    // 8000 samples at 16000 Hz give 0.5 s, and a rate of zero gives 0 instead of a division by
    // zero.
    double seconds() const { return rate ? double(samples.size()) / rate : 0; }
};

// A wrong tag is recorded as a failure but does not stop the reading, because gtest's ASSERT
// macros cannot be used in a function that returns a value.
Wav read_wav(const std::string& bytes) {
    Wav wav;
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");
    wav.riff_size = little_endian(bytes, 4, 4);
    // The chunks begin at byte 12, after "RIFF", the size and "WAVE". Each has an 8-byte head of
    // id and size, and the condition ensures that the head is there in full before it is read.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const std::uint32_t size = little_endian(bytes, at + 4, 4);
        if (id == "fmt ") {
            wav.format = little_endian(bytes, at + 8, 2);
            wav.channels = little_endian(bytes, at + 10, 2);
            wav.rate = little_endian(bytes, at + 12, 4);
            wav.byte_rate = little_endian(bytes, at + 16, 4);
            wav.block_align = little_endian(bytes, at + 20, 2);
            wav.bits = little_endian(bytes, at + 22, 2);
        } else if (id == "data") {
            wav.data_offset = static_cast<std::uint32_t>(at + 8);
            // A data chunk may claim more bytes than the file holds, so the smaller figure is
            // used. The loop below then takes whole pairs of bytes and leaves out an odd last one.
            const std::size_t available = std::min<std::size_t>(size, bytes.size() - wav.data_offset);
            for (std::size_t i = 0; i + 1 < available; i += 2)
                wav.samples.push_back(static_cast<std::int16_t>(little_endian(bytes, wav.data_offset + i, 2)));
            // Whatever follows the samples is ignored, so the format has to come before the data
            // to be seen.
            break;
        }
        // RIFF chunks are padded to an even length and the padding is not in their size: a chunk
        // of size 5 moves on by 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    return wav;
}

double rms(const std::vector<std::int16_t>& samples) { return block_level(samples.data(), samples.size()); }

// Collects the levels the recorder reports, from its audio thread.
class Levels {
public:
    // The callback keeps a pointer to this object, which must therefore outlive the recorder that
    // holds it. In the tests the recorder is a local of the test body and the levels belong to the
    // fixture, so the recorder goes first.
    AudioRecorder::LevelCallback callback() {
        return [this](double level) {
            std::lock_guard lock(mutex_);
            values_.push_back(level);
        };
    }
    // Hands out a copy, so that a test can walk through the values without the lock while further
    // blocks arrive.
    std::vector<double> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return values_.size();
    }
    // Waits for `blocks` more blocks than have arrived so far.
    bool wait_for_more(std::size_t blocks) const {
        // Counted from now, since one Levels object may serve several recordings in a test: with
        // 40 levels already there, waiting for 5 means waiting for the 45th, and old blocks cannot
        // pass for new ones.
        const std::size_t target = count() + blocks;
        return wait_until([&] { return count() >= target; }, PATIENCE);
    }

private:
    mutable std::mutex mutex_;
    std::vector<double> values_;
};

// Plays the spoken sentence into the microphone and waits until it has been heard.
void speak_into_microphone() {
    // A failed ASSERT here returns from this helper only; the calling test is marked as failed but
    // carries on with its next line.
    const auto speaker = testing::play_into_microphone(testing::spoken_wav());
    ASSERT_EQ(speaker->wait_for(PATIENCE), 0) << "paplay did not play the sentence";
}

// Measured from the played file itself, so the length the tests expect follows the sentence if it
// is changed.
double spoken_seconds() {
    return read_wav(testing::read_file(testing::spoken_wav())).seconds();
}

// home_ is declared first, so it is in place before the log capture and the levels are built and
// is removed after them.
class Recording : public ::testing::Test {
protected:
    // Starts `recorder` and waits for its first blocks.
    void start_and_hear(AudioRecorder& recorder) {
        // A start() that returned true does not yet show that sound is arriving, so five levels
        // are awaited as well. Tests that go on to speak or to stop can then count on having
        // audio.
        ASSERT_TRUE(recorder.start());
        ASSERT_TRUE(levels.wait_for_more(5)) << "no blocks from the microphone";
    }

    // A HOME of the test's own: the sound server's client library reads and writes
    // its settings there.
    testing::TempHome home_;
    LogCapture log;
    Levels levels;
};
// Suites of their own names, which a gtest filter can select; the last test in this file starts
// its helpers by the name NoSoundServer.
class RecordingLimit : public Recording {};
class NoSoundServer : public Recording {};

TEST_F(Recording, SpeechComesBackAsAWavFileAndItsLevelsArriveWhileItIsSpoken) {
    AudioRecorder recorder(levels.callback());
    start_and_hear(recorder);
    EXPECT_TRUE(recorder.is_recording());
    // Marks where silence ends in the reported levels. It is taken before the sentence starts: if
    // 7 levels have come by now, values 0 to 6 are silence and the speech lies somewhere from
    // value 7 on.
    const std::size_t silent_blocks = levels.count();
    speak_into_microphone();
    const std::optional<WavBytes> wav = recorder.stop();
    EXPECT_FALSE(recorder.is_recording());
    ASSERT_TRUE(wav);

    const Wav parsed = read_wav(*wav);
    EXPECT_EQ(parsed.format, 1u);
    EXPECT_EQ(parsed.channels, 1u);
    EXPECT_EQ(parsed.rate, 16000u);
    // Follows from the other fields: 16000 samples a second, one channel, 2 bytes a sample.
    EXPECT_EQ(parsed.byte_rate, 32000u);
    EXPECT_EQ(parsed.block_align, 2u);
    EXPECT_EQ(parsed.bits, 16u);
    EXPECT_EQ(parsed.data_offset, WAV_HEADER_BYTES);
    // The header and two bytes for each sample make up the whole file, so no other chunk follows
    // the data.
    EXPECT_EQ(wav->size(), WAV_HEADER_BYTES + 2 * parsed.samples.size());
    // The RIFF size leaves out the "RIFF" tag and the size field itself, 8 bytes together.
    EXPECT_EQ(parsed.riff_size, wav->size() - 8);
    EXPECT_GE(parsed.seconds(), 0.9 * spoken_seconds()) << "the whole sentence was recorded";
    EXPECT_GT(rms(parsed.samples), 300.0) << "the recording holds speech, not silence";

    const std::vector<double> reported = levels.values();
    // Splits the levels at the mark taken above. The silent part is not empty, because
    // start_and_hear() waited for five blocks.
    const auto before = reported.begin() + static_cast<std::ptrdiff_t>(silent_blocks);
    EXPECT_LT(*std::max_element(reported.begin(), before), 50.0) << "silence measures near 0";
    EXPECT_GE(*std::max_element(before, reported.end()), 500.0) << "speech measures as speech";
    EXPECT_EQ(log.count("[INFO] velno.audio: Recording started"), 1);
    EXPECT_EQ(log.count("[INFO] velno.audio: Recording stopped"), 1);
}

// The microphone is let go soon after a recording ends, however it ends: a desktop
// shows it as in use while a stream records, and the next recording opens its own.
TEST_F(Recording, TheMicrophoneIsLetGoWhenARecordingEnds) {
    // Each ending gets the unique_ptr by reference, not the recorder, so that the last one can
    // destroy the recorder while it is still recording.
    const std::vector<std::pair<const char*, std::function<void(std::unique_ptr<AudioRecorder>&)>>> endings{
        {"stop", [](auto& recorder) { EXPECT_TRUE(recorder->stop()); }},
        {"cancel", [](auto& recorder) { recorder->cancel(); }},
        {"the recorder goes", [](auto& recorder) { recorder.reset(); }},
    };
    // Streams that were open before the test are part of this baseline, so only the difference
    // made by the recorder counts.
    const int before = testing::recording_streams();
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        auto recorder = std::make_unique<AudioRecorder>(levels.callback());
        start_and_hear(*recorder);
        EXPECT_EQ(testing::recording_streams(), before + 1);
        end(recorder);
        // Polled, because the stream may close a little after the call that ended the recording.
        // The recorder may be null by now and is not used again in this round.
        EXPECT_TRUE(wait_until([&] { return testing::recording_streams() == before; }, PATIENCE))
            << testing::recording_streams() - before << " recording stream(s) left open";
    }
}

TEST_F(Recording, StopAndCancelWhileIdleDoNothingAndSayNothing) {
    AudioRecorder recorder;
    // Asked both before and after cancel(), so that neither a new recorder nor a cancelled idle
    // one has anything to hand out.
    EXPECT_FALSE(recorder.stop());
    recorder.cancel();
    EXPECT_FALSE(recorder.stop());
    EXPECT_FALSE(recorder.is_recording());
    EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
}

TEST_F(Recording, ASecondStartIsRefusedAndTheRecordingGoesOnUndisturbed) {
    AudioRecorder recorder(levels.callback());
    start_and_hear(recorder);
    EXPECT_FALSE(recorder.start());
    EXPECT_TRUE(recorder.is_recording());
    // The refusal is logged as information, not as an error. The count of "Recording started" at
    // the end shows that the refused call did not announce a second recording.
    EXPECT_EQ(log.count("[INFO] velno.audio: start() called while already recording, ignoring"), 1);
    speak_into_microphone();
    const std::optional<WavBytes> wav = recorder.stop();
    ASSERT_TRUE(wav);
    const Wav parsed = read_wav(*wav);
    EXPECT_GE(parsed.seconds(), 0.9 * spoken_seconds());
    EXPECT_GT(rms(parsed.samples), 300.0);
    EXPECT_EQ(log.count("Recording started"), 1);
}

// Whether a block comes before an immediate stop() is up to the audio thread, so the
// recording is repeated until one ends before its first block. Every one of them
// must give what arrived: nothing when no block came, audio when one did.
TEST_F(Recording, ARecordingStoppedBeforeItsFirstBlockIsNothing) {
    // Written by the audio thread and read by the test, hence atomic.
    std::atomic<int> blocks{0};
    AudioRecorder recorder([&](double) { ++blocks; });
    int empty_recordings = 0;
    // Ends with the first empty recording, so the final count is 1 if the case was met and 0 if
    // all 20 attempts got a block.
    for (int attempt = 0; attempt < 20 && empty_recordings == 0; ++attempt) {
        SCOPED_TRACE(attempt);
        // Reset before start(), so that the count belongs to this attempt alone.
        blocks = 0;
        ASSERT_TRUE(recorder.start());
        const std::optional<WavBytes> wav = recorder.stop();
        // Read after stop(), so the comparison relies on no block being reported once stop() has
        // returned.
        if (blocks == 0) {
            ++empty_recordings;
            EXPECT_FALSE(wav) << "no block arrived, yet stop() returned " << wav->size() << " bytes";
        } else {
            ASSERT_TRUE(wav) << blocks << " blocks arrived, yet stop() returned nothing";
            EXPECT_GT(wav->size(), WAV_HEADER_BYTES);
        }
    }
    EXPECT_EQ(empty_recordings, 1) << "every recording got a block before stop(): the case was never met";
}

TEST_F(Recording, CancelDropsTheRecording) {
    AudioRecorder recorder(levels.callback());
    start_and_hear(recorder);
    recorder.cancel();
    EXPECT_FALSE(recorder.is_recording());
    EXPECT_FALSE(recorder.stop());
    // The one line belongs to cancel(), which ends a recording with the same message as stop();
    // the stop() after it found nothing to end and adds none.
    EXPECT_EQ(log.count("[INFO] velno.audio: Recording stopped"), 1);
}

TEST_F(Recording, ARecordingThatFailedInItsLevelCallbackGoesOn) {
    std::atomic<int> calls{0};
    AudioRecorder recorder([&](double) {
        // Counted before the throw. Reaching three calls shows that an exception in one block did
        // not keep the following blocks from coming.
        ++calls;
        throw std::runtime_error("level display gone");
    });
    ASSERT_TRUE(recorder.start());
    ASSERT_TRUE(wait_until([&] { return calls >= 3; }, PATIENCE));
    EXPECT_TRUE(recorder.is_recording());
    const std::optional<WavBytes> wav = recorder.stop();
    ASSERT_TRUE(wav) << "the blocks were kept";
    // At least three, as more blocks may arrive between the wait and stop().
    EXPECT_GE(log.count("[ERROR] velno.audio: Error in audio level callback"), 3);
}

TEST_F(Recording, WithoutPortAudioStartSaysWhatIsMissingAndWorksOnceItIsThere) {
    // Puts the usual library names back however the test ends, even by a failed assertion, so that
    // later tests in this process are not left with the missing library. Declared before the
    // recorder, it is destroyed after it.
    struct UsualNames {
        ~UsualNames() { set_portaudio_library_for_testing({}); }
    } restore;
    set_portaudio_library_for_testing({"libvelno-no-portaudio.so.2"});
    AudioRecorder recorder;
    EXPECT_FALSE(recorder.start());
    EXPECT_FALSE(recorder.is_recording());
    EXPECT_EQ(log.count("[ERROR] velno.audio: Failed to start recording: PortAudio could not be loaded: "
                        "libvelno-no-portaudio.so.2"),
              1)
        << ::testing::PrintToString(log.lines());
    // The same recorder is used again: a failed load must not be remembered by it.
    set_portaudio_library_for_testing({});
    EXPECT_TRUE(recorder.start());
    recorder.cancel();
}

// The limit ends the recording and keeps its audio for the next stop(); what comes
// next decides what becomes of it.
TEST_F(RecordingLimit, EndsTheRecordingKeepsItsAudioAndSaysSoOnce) {
    constexpr auto LIMIT = std::chrono::milliseconds(2s);
    enum class Next { Stop, Cancel, Start };
    const struct {
        const char* name;
        Next next;
    } cases[] = {{"stop", Next::Stop}, {"cancel", Next::Cancel}, {"start", Next::Start}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A capture for each case, so that the warning of an earlier case does not add to the
        // count expected here.
        LogCapture case_log;
        std::atomic<int> limits{0};
        AudioRecorder recorder(levels.callback(), [&] { ++limits; }, LIMIT);
        ASSERT_TRUE(recorder.start());
        // The callback is the signal that the limit has struck. The next check needs the recorder
        // to have left its recording state before it makes that call.
        ASSERT_TRUE(wait_until([&] { return limits == 1; }, PATIENCE)) << "the limit never ended the recording";
        EXPECT_FALSE(recorder.is_recording());
        EXPECT_EQ(case_log.count("[WARNING] velno.audio: Recording exceeded max duration (2s), auto-stopping"), 1);
        switch (c.next) {
            case Next::Stop: {
                const std::optional<WavBytes> kept = recorder.stop();
                ASSERT_TRUE(kept) << "the audio up to the limit is handed to the next stop()";
                const double seconds = read_wav(*kept).seconds();
                // Wide bounds around the 2 s limit leave room for a slow start of the stream and a
                // late end.
                EXPECT_GE(seconds, 1.0);
                EXPECT_LE(seconds, 4.0) << "the recording ended at its limit";
                EXPECT_FALSE(recorder.stop()) << "only once";
                break;
            }
            case Next::Cancel:
                recorder.cancel();
                EXPECT_FALSE(recorder.stop()) << "cancel dropped what the limit kept";
                break;
            case Next::Start: {
                // Levels from before the limit are still stored, so this waits for five blocks
                // beyond them, which the new recording has to deliver.
                start_and_hear(recorder);
                const std::optional<WavBytes> fresh = recorder.stop();
                ASSERT_TRUE(fresh);
                // The kept audio is about 2 s long and at least 1 s by the bound above, so a new
                // recording that still held it would not pass.
                EXPECT_LT(read_wav(*fresh).seconds(), 1.0) << "the new recording holds only its own audio";
                break;
            }
        }
        // Still one at the end of each case: neither stop() nor cancel() reports the limit again,
        // and the new recording was stopped before its own.
        EXPECT_EQ(limits, 1);
    }
}

TEST_F(RecordingLimit, AnEarlierRecordingsLimitDoesNotEndALaterOne) {
    constexpr auto LIMIT = std::chrono::milliseconds(4s);
    std::atomic<int> limits{0};
    AudioRecorder recorder(levels.callback(), [&] { ++limits; }, LIMIT);
    // Taken before start(), and the later sleeps are measured from it, so time spent waiting for
    // blocks does not shift the schedule. The first limit would fall at about 4 s, the second
    // recording starts at 2 s or later, the check comes at 5 s and the second limit at 6 s or
    // later.
    const auto first_start = Clock::now();
    start_and_hear(recorder);
    ASSERT_TRUE(recorder.stop());
    std::this_thread::sleep_until(first_start + 2s);
    ASSERT_TRUE(recorder.start());
    // A second past the first recording's limit, a second or more before the second's.
    std::this_thread::sleep_until(first_start + LIMIT + 1s);
    // A timer left over from the first recording would have ended this one about a second ago.
    EXPECT_TRUE(recorder.is_recording());
    EXPECT_EQ(limits, 0);
    EXPECT_EQ(log.count("Recording exceeded max duration"), 0);
    ASSERT_TRUE(wait_until([&] { return limits == 1; }, PATIENCE)) << "its own limit ends it";
    EXPECT_FALSE(recorder.is_recording());
    EXPECT_TRUE(recorder.stop());
}

// Run in processes of their own whose sound server is not there (started by the test
// below): PortAudio finds no device and its probing must stay quiet.
TEST_F(NoSoundServer, DISABLED_RecordingFailsCleanlyAndStartsOnceTheServerIsBack) {
    AudioRecorder recorder;
    EXPECT_FALSE(recorder.start());
    EXPECT_FALSE(recorder.is_recording());
    EXPECT_FALSE(recorder.stop());
    EXPECT_EQ(log.count("[ERROR] velno.audio: Failed to start recording: "), 1);
    EXPECT_EQ(log.count("Recording started"), 0);

    // The server comes back where the program looks for it.
    const char* server_variable = std::getenv("PULSE_SERVER");
    const char* real_server_variable = std::getenv("VELNO_TEST_REAL_PULSE_SERVER");
    ASSERT_TRUE(server_variable && real_server_variable);
    // Copied into strings, since a pointer from getenv() may stop being valid when the environment
    // changes.
    const std::string server = server_variable;
    const std::string real_server = real_server_variable;
    ASSERT_EQ(server.rfind("unix:", 0), 0u);
    ASSERT_EQ(real_server.rfind("unix:", 0), 0u);
    // Skipping the 5 characters of "unix:" leaves the socket paths. The link stands at the path
    // PULSE_SERVER already names and leads to the running server's socket, so the environment
    // stays the same and the recorder that has just failed can connect.
    fs::create_symlink(real_server.substr(5), server.substr(5));
    EXPECT_TRUE(recorder.start()) << "a server that came back is found without a restart";
    EXPECT_TRUE(recorder.is_recording());
    recorder.cancel();
}

TEST_F(NoSoundServer, DISABLED_ABeepLogsItsFailureAndReturnsAtOnce) {
    const auto before = Clock::now();
    play_start_beep();
    EXPECT_LT(Clock::now() - before, 5s);
    // Polled, because the failure may be logged after the beep call has returned.
    EXPECT_TRUE(wait_until([&] { return log.contains("[WARNING] velno.audio: Failed to play dictation beep: "); },
                           PATIENCE));
}

TEST_F(NoSoundServer, NothingStartsAndNothingIsPrintedButTheProgramsOwnLines) {
    const char* real_server = std::getenv("PULSE_SERVER");
    ASSERT_NE(real_server, nullptr) << "the test session's sound server is not set (tests/run-in-session.sh)";
    for (const char* helper : {"NoSoundServer.DISABLED_RecordingFailsCleanlyAndStartsOnceTheServerIsBack",
                               "NoSoundServer.DISABLED_ABeepLogsItsFailureAndReturnsAtOnce"}) {
        SCOPED_TRACE(helper);
        testing::TempHome nowhere;  // where the server's socket is not (yet)
        auto options = ChildProcessOptions::capturing();
        // The folder exists but the socket in it does not, so connecting fails until the helper
        // puts its link there.
        options.env["PULSE_SERVER"] = "unix:" + (nowhere.path() / "native").string();
        options.env["VELNO_TEST_REAL_PULSE_SERVER"] = real_server;
        // Under AddressSanitizer: whole stacks for what the sound libraries allocate, so
        // that the suppression of ALSA's plugin leak can see the frames of the plugin
        // loader (the quick unwinder stops in the plugin, which has no frame pointers).
        if (const char* asan = std::getenv("ASAN_OPTIONS"))
            options.env["ASAN_OPTIONS"] = std::string(asan) + ":fast_unwind_on_malloc=0";
        // /proc/self/exe is this test program itself, run again with one disabled test selected.
        // The 60 s allowed are more than the 30 s of PATIENCE, so a helper whose wait runs out can
        // still report that itself.
        const ChildResult r = run_child("/proc/self/exe", {"--gtest_also_run_disabled_tests", std::string("--gtest_filter=") + helper},
                                        std::chrono::milliseconds(60s), options);
        EXPECT_FALSE(r.timed_out) << r.output;
        EXPECT_EQ(r.status, 0) << r.output;
        // The exit status alone is not enough: gtest also ends with 0 when its filter matches no
        // test, as it would after a helper was renamed.
        EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
        for (const char* noise : {"ALSA lib", "jack", "Jack"})
            EXPECT_EQ(r.output.find(noise), std::string::npos) << "the sound libraries' probing was printed:\n"
                                                               << r.output;
    }
}

}  // namespace
}  // namespace velno
