#pragma once
// Installing the whisper.cpp speech engine (the release archive from GitHub on
// Windows and Linux, Homebrew on macOS) and the tiers' model files (from Hugging
// Face) into the speech folder. Each step does nothing when its piece is present.
// All of them block and run on worker threads; two installs of the same file at
// once wait for each other.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "support/release_install.h"

namespace velno {

// Receives each status text (also logged). A percentage is the last word.
using SpeechProgress = std::function<void(const std::string& status)>;

// The release archive's name ending for `system`/`machine` (as the platform names
// them: "windows", "linux", "darwin"...; "x86_64", "aarch64"...). Throws
// InstallError("No prebuilt whisper.cpp release asset for <system>/<machine>").
std::string cpu_asset_suffix(std::string_view system, std::string_view machine);

// The engine's program `stem` ("whisper-cli", "whisper-server") in the speech
// folder, with ".exe" on Windows.
std::filesystem::path whisper_program_path(std::string_view stem);

// whisper-cli in the speech folder, or whisper-cli / whisper on PATH.
bool is_installed();
bool is_model_downloaded(std::string_view tier);

// Each throws InstallError (or the HTTP client's and the extractor's errors) with a
// readable message when it cannot finish.
void download_binary(const SpeechProgress& progress = {});
void download_model(std::string_view tier, const SpeechProgress& progress = {});
void ensure_ready(std::string_view tier, const SpeechProgress& progress = {});

}  // namespace velno
