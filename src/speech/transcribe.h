#pragma once
// One recording to text with the local speech engine: through the running
// whisper-server where there is one, else one whisper-cli run, the engine's
// non-speech markers ("[BLANK_AUDIO]", "(music)") removed either way.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "speech/audio_recorder.h"
#include "speech/whisper_install.h"
#include "speech/whisper_server.h"

namespace velno {

// The transcript of `wav`, absent when transcription failed or found no speech.
// Installation failures on the one-shot path are thrown to the caller.
std::optional<std::string> transcribe(const WavBytes& wav, std::string_view tier = "whisper_small",
                                      std::string_view language = "auto", const SpeechProgress& progress = {});
// The same with a given server (tests).
std::optional<std::string> transcribe_with(LocalWhisperServer& server, const WavBytes& wav, std::string_view tier,
                                           std::string_view language, const SpeechProgress& progress = {});
// One whisper-cli run on a temporary file, removed however the run ends.
std::optional<std::string> transcribe_via_cli(const WavBytes& wav, std::string_view tier, std::string_view language,
                                              const SpeechProgress& progress = {});
// The same with another limit than TRANSCRIBE_TIMEOUT for the run (tests).
std::optional<std::string> transcribe_via_cli(const WavBytes& wav, std::string_view tier, std::string_view language,
                                              const SpeechProgress& progress, std::chrono::milliseconds limit);

// Replaces each bracketed or parenthesised stretch of at most 60 characters by a
// space and joins the rest into one line; absent when nothing is left.
std::optional<std::string> filter_non_speech_markers(const std::optional<std::string>& text);

// True where the persistent server is used (every system but macOS).
bool whisper_server_supported();

}  // namespace velno
