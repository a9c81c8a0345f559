#pragma once
// What the speech engine's integration tests share: a temporary HOME with a
// private temporary folder, the fake release and model hosts, a PATH that holds
// only the test's own folder besides the system's, and the stand-ins' log.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "speech/wav.h"
#include "support/fake_speech_hosts.h"
#include "support/status_recorder.h"
#include "support/temp_home.h"

namespace velno::testing {

// Half a second of a loud tone, and of silence, as the recorder makes them.
WavBytes speech_wav();
WavBytes silent_wav();

class SpeechEngineTest : public ::testing::Test {
protected:
    SpeechEngineTest();
    ~SpeechEngineTest() override;

    std::filesystem::path whisper_dir() const { return home_.config_dir() / "whisper"; }
    // First on PATH.
    std::filesystem::path bin_dir() const { return home_.path() / "bin"; }
    // TMPDIR while the test runs.
    std::filesystem::path tmp_dir() const { return home_.path() / "tmp"; }

    // The stand-ins' log lines of `program` ("whisper-cli", "whisper-server") and
    // `event` ("start", "inference"), in order.
    std::vector<nlohmann::json> records(const std::string& program, const std::string& event = "start") const;
    // Copies `program` into bin_dir() as `name`, executable.
    void put_on_path(const std::filesystem::path& program, const std::string& name) const;
    // The names in `folder` (hidden ones too), sorted; empty when it is missing.
    static std::vector<std::string> entries(const std::filesystem::path& folder);

    TempHome home_;
    FakeSpeechHosts hosts_;
    ScopedEnv path_, tmpdir_, log_, transcript_, server_exit_, server_silent_, server_delay_, cli_mode_;
    StatusRecorder progress_;
};

}  // namespace velno::testing
