#include "support/fake_speech_hosts.h"

#include <stdexcept>

#include "support/velno_process.h"

namespace velno::testing {
namespace {

constexpr const char* WHISPER_REPOSITORY = "ggml-org/whisper.cpp";

std::string built_program(const std::filesystem::path& path) {
    std::string program = read_file(path);
    if (program.empty()) throw std::runtime_error("no program at " + path.string());
    return program;
}

}  // namespace

std::filesystem::path fake_whisper_server_program() { return built_programs_dir() / "fake_whisper_server"; }
std::filesystem::path fake_whisper_cli_program() { return built_programs_dir() / "fake_whisper_cli"; }

std::string WhisperArchive::bytes() const {
    std::vector<std::pair<std::string, std::string>> programs;
    const bool real = !programs_from_.empty();
    if (with_cli_)
        programs.emplace_back("whisper-cli" + suffix_,
                              built_program(real ? programs_from_ / "whisper-cli" : fake_whisper_cli_program()));
    if (with_server_)
        programs.emplace_back("whisper-server" + suffix_,
                              built_program(real ? programs_from_ / "whisper-server" : fake_whisper_server_program()));
    return release_archive_bytes(format_, folder_, programs, filler_);
}

FakeSpeechHosts::FakeSpeechHosts() : api_("VELNO_GITHUB_API_BASE", release_.api_base()), hf_("VELNO_HF_BASE", models_.base()) {
    const std::string archive = WhisperArchive().bytes();
    set_assets({{WHISPER_LINUX_X64_ASSET, archive}, {WHISPER_LINUX_ARM64_ASSET, archive}});
}

std::map<std::string, std::string> FakeSpeechHosts::environment() const {
    return {{"VELNO_GITHUB_API_BASE", release_.api_base()}, {"VELNO_HF_BASE", models_.base()}};
}

void FakeSpeechHosts::set_assets(std::vector<FakeAsset> assets) { release_.set_assets(WHISPER_REPOSITORY, std::move(assets)); }

}  // namespace velno::testing
