#include "speech/whisper_install.h"

#include <chrono>
#include <system_error>

#include "speech/speech_tiers.h"
#include "store/paths.h"
#include "support/child_process.h"
#include "support/logger.h"
#include "support/os.h"
#include "support/path_lock.h"
#include "support/unicode_text.h"

namespace velno {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace {

const Logger logger("velno.whisper");

constexpr std::string_view WHISPER_REPOSITORY = "ggml-org/whisper.cpp";
// The account whose whisper.cpp model repository holds the ggml files.
constexpr std::string_view MODEL_REPOSITORY = "ggerganov/whisper.cpp";
constexpr auto RELEASE_QUERY_TIMEOUT = 15s;
// The largest tier's model (medium) is 1.5 GB; a download past this is no model.
constexpr std::uint64_t MAX_MODEL_SIZE = std::uint64_t{4} << 30;
constexpr auto BREW_TIMEOUT = 600s;
constexpr std::size_t BREW_ERROR_TAIL = 2000;
constexpr const char* HOMEBREW_HOME_PAGE = "https://brew.sh";

void report(const SpeechProgress& progress, const std::string& text) { report_status(logger, progress, text); }

InstallProgress install_progress(const std::string& label, const SpeechProgress& progress) {
    return {label, [&progress](const std::string& text) { report(progress, text); }, {}};
}

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool on_path(const std::string& name) { return !find_program(name).empty(); }

void ensure_speech_folder() {
    std::string error;
    if (!ensure_config_dir(&error)) throw InstallError("Could not create the speech folder: " + error);
    std::error_code ec;
    fs::create_directories(get_whisper_dir(), ec);
    if (ec) throw InstallError("Could not create " + get_whisper_dir().string() + ": " + ec.message());
}

// macOS: whisper.cpp publishes no macOS archive; Homebrew's formula puts the same
// whisper-cli on PATH.
void install_with_homebrew(const SpeechProgress& progress) {
    const std::string brew = find_program("brew");
    if (brew.empty())
        throw InstallError(std::string("Speech-to-text needs whisper-cli, which has no prebuilt macOS download -- "
                                       "install Homebrew (") +
                           HOMEBREW_HOME_PAGE + ") then run 'brew install whisper-cpp', or install whisper-cli yourself.");
    report(progress, "Installing whisper.cpp via Homebrew (this can take a minute)...");
    ChildProcessOptions options = ChildProcessOptions::capturing();
    options.separate_error = true;
    ChildResult result;
    try {
        result = run_child(brew, {"install", "whisper-cpp"}, BREW_TIMEOUT, options);
    } catch (const ChildProcessError& e) {
        throw InstallError(std::string("'brew install whisper-cpp' failed: ") + e.what());
    }
    if (result.timed_out) throw InstallError("'brew install whisper-cpp' timed out");
    if (result.status != 0) {
        std::string errors(trim_white_space(valid_utf8(result.error_output)));
        if (errors.size() > BREW_ERROR_TAIL) errors.erase(0, errors.size() - BREW_ERROR_TAIL);
        throw InstallError("'brew install whisper-cpp' failed: " + errors);
    }
    if (!on_path("whisper-cli") && !on_path("whisper"))
        throw InstallError("Homebrew reported success but no whisper-cli was found on PATH");
    report(progress, "whisper.cpp installed.");
}

ReleaseAsset choose_asset(const nlohmann::json& release) {
    const std::string system = system_name(current_os());
    const std::string machine = current_machine_name();
    const std::string suffix = cpu_asset_suffix(system, machine);
    for (auto& asset : release_assets(release))
        if (asset.name.ends_with(suffix)) return asset;
    // whisper.cpp publishes prebuilt programs for some systems only; a user of
    // another can still build them, and we take them from either place.
    throw InstallError("No prebuilt whisper.cpp release found for " + system + "/" + machine +
                       " (looked for a name ending in '" + suffix +
                       "'). Install whisper-cli and whisper-server yourself (for example by building whisper.cpp) "
                       "and put them on PATH or in " +
                       get_whisper_dir().string());
}

void install_release(const SpeechProgress& progress) {
    const InstallProgress install = install_progress("whisper.cpp", progress);
    install.tell("Checking for the latest whisper.cpp release...");
    const nlohmann::json release = fetch_release(latest_release_url(WHISPER_REPOSITORY), RELEASE_QUERY_TIMEOUT, install);
    const ReleaseAsset asset = choose_asset(release);
    ensure_speech_folder();
    const fs::path archive = download_asset(asset, get_whisper_dir(), install);
    extract_program(archive, get_whisper_dir(), whisper_program_path("whisper-cli").filename().string(), install);
    install.tell("whisper.cpp installed.");
}

}  // namespace

std::string cpu_asset_suffix(std::string_view system, std::string_view machine) {
    const std::string os = ascii_lower(system);
    if (os == "windows") {
        const std::string m = ascii_lower(machine);
        return m == "x86" || m == "i386" || m == "i686" ? "-bin-Win32.zip" : "-bin-x64.zip";
    }
    if (os == "linux") return is_arm_machine(machine) ? "-bin-ubuntu-arm64.tar.gz" : "-bin-ubuntu-x64.tar.gz";
    throw InstallError("No prebuilt whisper.cpp release asset for " + std::string(system) + "/" + std::string(machine));
}

fs::path whisper_program_path(std::string_view stem) {
    return get_whisper_dir() / (std::string(stem) + (current_os() == Os::Windows ? ".exe" : ""));
}

bool is_installed() {
    return present(whisper_program_path("whisper-cli")) || on_path("whisper-cli") || on_path("whisper");
}

bool is_model_downloaded(std::string_view tier) { return present(whisper_model_path(tier)); }

void download_binary(const SpeechProgress& progress) {
    if (is_installed()) return;
    PathLock lock(whisper_program_path("whisper-cli"));
    // Whoever held the lock before us may have installed it meanwhile.
    if (is_installed()) return;
    if (current_os() == Os::MacOS)
        install_with_homebrew(progress);
    else
        install_release(progress);
}

void download_model(std::string_view tier, const SpeechProgress& progress) {
    const fs::path model = whisper_model_path(tier);
    if (present(model)) return;
    PathLock lock(model);
    if (present(model)) return;
    ensure_speech_folder();
    const std::string name = whisper_tier_or_default(tier).model_name;
    report(progress, "Downloading whisper '" + name + "' speech model...");
    const std::string url = hugging_face_base() + "/" + std::string(MODEL_REPOSITORY) + "/resolve/main/" +
                            model.filename().string();
    download_with_percentages(url, model, install_progress("speech model", progress), MAX_MODEL_SIZE);
    report(progress, "Speech model ready.");
}

void ensure_ready(std::string_view tier, const SpeechProgress& progress) {
    download_binary(progress);
    download_model(tier, progress);
}

}  // namespace velno
