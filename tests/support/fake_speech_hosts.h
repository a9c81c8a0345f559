#pragma once
// Where the whisper.cpp speech engine comes from in tests: a GitHub release whose
// archive holds the stand-in whisper-cli and whisper-server (built beside the
// tests from tests/standins/), and a Hugging Face host with the tiers' model
// files, both on 127.0.0.1. While a FakeSpeechHosts lives, this process installs
// from them; a velno started as a child does when given environment().
//
//   FakeSpeechHosts hosts;
//   transcribe(wav, "whisper_base");  // installs the engine and the model, then transcribes
//
//   // A first dictation of the real velno installs the engine for real:
//   VelnoProcess velno(home.path(), {}, hosts.environment());
//
// The stand-ins answer the transcript in VELNO_FAKE_WHISPER_TRANSCRIPT (default
// "hello from the stand-in") for a recording with sound and "[BLANK_AUDIO]" for
// silence; give that variable to a velno child to choose the words. Their other
// switches are described in tests/standins/fake_whisper_common.h and beside each
// stand-in's main(). velno's own whisper-server uses port 8097.

#include <filesystem>
#include <map>
#include <string>

#include "support/fake_release_server.h"
#include "support/temp_home.h"

namespace velno::testing {

std::filesystem::path fake_whisper_server_program();
std::filesystem::path fake_whisper_cli_program();

// The asset names the hosts list the default archive under, one per Linux processor.
inline constexpr const char* WHISPER_LINUX_X64_ASSET = "whisper-v9.9.9-bin-ubuntu-x64.tar.gz";
inline constexpr const char* WHISPER_LINUX_ARM64_ASSET = "whisper-v9.9.9-bin-ubuntu-arm64.tar.gz";

// A whisper.cpp release archive holding the two stand-ins, a library and a licence.
class WhisperArchive {
public:
    WhisperArchive& format(ArchiveFormat format) { format_ = format; return *this; }
    // Folder inside the archive that holds the programs ("build/bin"); default: the top.
    WhisperArchive& folder(std::string folder) { folder_ = std::move(folder); return *this; }
    // The programs as whisper-cli.exe and whisper-server.exe.
    WhisperArchive& windows_names() { suffix_ = ".exe"; return *this; }
    // Leaves whisper-cli out (a broken release).
    WhisperArchive& without_cli() { with_cli_ = false; return *this; }
    // Leaves whisper-server out (a release that ships only the one-shot program).
    WhisperArchive& without_server() { with_server_ = false; return *this; }
    // Size of the library beside the programs, to make the download span many pieces.
    WhisperArchive& filler(std::size_t bytes) { filler_ = bytes; return *this; }
    // Ships the whisper-cli and whisper-server of this folder (the real ones) instead
    // of the stand-ins.
    WhisperArchive& programs_from(std::filesystem::path folder) { programs_from_ = std::move(folder); return *this; }

    std::string bytes() const;

private:
    std::filesystem::path programs_from_;
    ArchiveFormat format_ = ArchiveFormat::TarGz;
    std::string folder_;
    std::string suffix_;
    bool with_cli_ = true;
    bool with_server_ = true;
    std::size_t filler_ = 16;
};

class FakeSpeechHosts {
public:
    // Serving at once: the default archive under both Linux names, with its digest
    // listed, and every model file (600 KiB, with its length). Points
    // VELNO_GITHUB_API_BASE and VELNO_HF_BASE of this process at them.
    FakeSpeechHosts();

    // What a velno child needs to install from these hosts.
    std::map<std::string, std::string> environment() const;

    // What the next release listings of whisper.cpp hold, in this order.
    void set_assets(std::vector<FakeAsset> assets);
    FakeReleaseServer& release() { return release_; }
    FakeModelHost& models() { return models_; }

private:
    FakeReleaseServer release_;
    FakeModelHost models_;
    ScopedEnv api_;
    ScopedEnv hf_;
};

}  // namespace velno::testing
