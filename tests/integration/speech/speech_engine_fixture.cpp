/*
 * Gives each speech engine test a home folder that holds its programs, temporary files and whisper
 * log. The constructor points the environment there, creates the folders and fixes the platform to
 * Linux on x86_64. Tests then place programs with put_on_path() and read back what was logged with
 * records(). The platform overrides would outlast the object, so the destructor removes them.
 */
#include "speech_engine_fixture.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "support/os.h"

namespace velno::testing {
namespace fs = std::filesystem;

// Half a second of a 440 Hz tone, peaking at 3000 of the 32767 a sample can hold.
WavBytes speech_wav() {
    std::vector<std::int16_t> samples(SAMPLE_RATE / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(3000 * std::sin(2 * M_PI * 440.0 * double(i) / SAMPLE_RATE));
    return make_wav(samples);
}

WavBytes silent_wav() { return make_wav(std::vector<std::int16_t>(SAMPLE_RATE / 2, 0)); }

SpeechEngineTest::SpeechEngineTest()
    : path_("PATH", (home_.path() / "bin").string() + ":/usr/bin:/bin"),
      tmpdir_("TMPDIR", (home_.path() / "tmp").string()),
      log_("VELNO_FAKE_WHISPER_LOG", (home_.path() / "whisper.jsonl").string()),
      transcript_("VELNO_FAKE_WHISPER_TRANSCRIPT", std::nullopt),
      server_exit_("VELNO_FAKE_WHISPER_SERVER_EXIT", std::nullopt),
      server_silent_("VELNO_FAKE_WHISPER_SERVER_SILENT", std::nullopt),
      server_delay_("VELNO_FAKE_WHISPER_SERVER_DELAY_MS", std::nullopt),
      cli_mode_("VELNO_FAKE_WHISPER_CLI_MODE", std::nullopt) {
    fs::create_directories(bin_dir());
    fs::create_directories(tmp_dir());
    set_os_override(Os::Linux);
    set_machine_name_override("x86_64");
}

SpeechEngineTest::~SpeechEngineTest() {
    set_machine_name_override(std::nullopt);
    set_os_override(std::nullopt);
}

std::vector<nlohmann::json> SpeechEngineTest::records(const std::string& program, const std::string& event) const {
    std::vector<nlohmann::json> out;
    std::istringstream lines(read_file(home_.path() / "whisper.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        // A line that is not valid JSON throws and fails the test. A missing key reads as null and
        // matches nothing.
        auto record = nlohmann::json::parse(line);
        if (record["program"] == program && record["event"] == event) out.push_back(std::move(record));
    }
    return out;
}

void SpeechEngineTest::put_on_path(const fs::path& program, const std::string& name) const {
    fs::copy_file(program, bin_dir() / name, fs::copy_options::overwrite_existing);
    // Replaces the copied permissions, so the program can be run whatever its source allowed.
    fs::permissions(bin_dir() / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

std::vector<std::string> SpeechEngineTest::entries(const fs::path& folder) {
    std::vector<std::string> names;
    // With the error code a missing folder gives an empty list instead of an exception. Sorting is
    // needed because directory order is unspecified.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace velno::testing
