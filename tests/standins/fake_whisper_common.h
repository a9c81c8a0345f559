#pragma once
// What the two whisper.cpp stand-ins (fake_whisper_server, fake_whisper_cli) share:
// the check of the recording they are given, the answer they make of it, and the
// log through which tests see what they were asked.
//
// Environment:
//   VELNO_FAKE_WHISPER_TRANSCRIPT  the words "heard" in a recording that holds
//                                  sound (default "hello from the stand-in")
//   VELNO_FAKE_WHISPER_SPEECH_RMS  the level above which a recording holds sound
//                                  (default 100 on the 16-bit scale); below it the
//                                  answer is "[BLANK_AUDIO]", as whisper.cpp says
//   VELNO_FAKE_WHISPER_LOG         a file to which each start and each request
//                                  appends one JSON line

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fake_whisper {

// A recording as whisper.cpp expects it: RIFF/WAVE, PCM, 16 kHz, mono, 16-bit.
struct Recording {
    std::string problem;  // empty when the file is such a recording
    double level = 0.0;   // root mean square of its samples
};
Recording inspect_wav(const std::string& bytes);

// The transcript for a recording of `level`, as whisper.cpp writes it (with its
// leading blank and a line break).
std::string answer_for(double level);

// The program's own path, working folder and arguments, for the start line.
nlohmann::json start_record(const char* program, int argc, char** argv);
// Appends `record` to VELNO_FAKE_WHISPER_LOG (when set) as one line.
void log_record(const nlohmann::json& record);

// The value of an integer environment variable, `fallback` when unset.
long env_number(const char* name, long fallback);
// The value of the option `name` among `args` ("-m" "file"), "" when absent.
std::string option(const std::vector<std::string>& args, const std::string& name);
bool has_flag(const std::vector<std::string>& args, const std::string& name);

}  // namespace fake_whisper
