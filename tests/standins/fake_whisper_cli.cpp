// Stands in for whisper.cpp's whisper-cli in tests: takes its command line
// (-m <model> -f <wav> -of <output name> -otxt -nt -l <language>), needs the model
// file and a 16 kHz mono 16-bit PCM WAV, and writes the transcript to
// "<output name>.txt" as whisper-cli does. See fake_whisper_common.h for the
// transcript and the log.
//
// Failure modes, from VELNO_FAKE_WHISPER_CLI_MODE:
//   fail       complain on standard error and exit with status 3
//   hang       never finish
//   no-output  exit with status 0 without writing the text file

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_whisper_common.h"

using namespace fake_whisper;

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    log_record(start_record("whisper-cli", argc, argv));

    const char* mode_env = std::getenv("VELNO_FAKE_WHISPER_CLI_MODE");
    const std::string mode = mode_env ? mode_env : "";
    if (mode == "fail") {
        std::fprintf(stderr, "fake whisper-cli: failure requested\n");
        return 3;
    }
    if (mode == "hang") {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }

    const std::string model = option(args, "-m");
    std::error_code ec;
    if (model.empty() || !std::filesystem::is_regular_file(model, ec)) {
        std::fprintf(stderr, "fake whisper-cli: failed to load model '%s'\n", model.c_str());
        return 2;
    }
    const std::string output = option(args, "-of");
    if (output.empty() || !has_flag(args, "-otxt") || !has_flag(args, "-nt") || option(args, "-l").empty()) {
        std::fprintf(stderr, "fake whisper-cli: expected -of <name> -otxt -nt -l <language>\n");
        return 5;
    }
    std::ifstream input(option(args, "-f"), std::ios::binary);
    std::ostringstream wav;
    wav << input.rdbuf();
    const Recording recording = inspect_wav(wav.str());
    if (!recording.problem.empty()) {
        std::fprintf(stderr, "fake whisper-cli: cannot read '%s': %s\n", option(args, "-f").c_str(),
                     recording.problem.c_str());
        return 4;
    }
    if (mode == "no-output") return 0;
    std::ofstream(output + ".txt", std::ios::binary) << answer_for(recording.level);
    return 0;
}
