#include "ai/llama_release.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <sys/utsname.h>

#include "ai/local_model_server.h"
#include "support/http_client.h"

namespace velno {
namespace {

std::mutex g_machine_mutex;
std::optional<std::string> g_machine_override;

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool is_hex_digest(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// The archive is written under this name inside the llama folder, so a name that
// could point elsewhere (or hide as one of the markers) is never used.
bool usable_as_file_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

}  // namespace

bool is_arm_machine(std::string_view machine) {
    const std::string m = lower(machine);
    return m == "arm64" || m == "aarch64";
}

ReleaseAssetSuffixes release_asset_suffixes(Os os, std::string_view machine) {
    const bool arm = is_arm_machine(machine);
    switch (os) {
    case Os::Windows:
        if (arm) return {std::nullopt, "-bin-win-cpu-arm64.zip"};
        return {"-bin-win-vulkan-x64.zip", "-bin-win-cpu-x64.zip"};
    case Os::MacOS:
        // The macOS build carries Metal itself; there is no separate GPU archive.
        if (arm) return {std::nullopt, "-bin-macos-arm64.tar.gz"};
        return {std::nullopt, "-bin-macos-x64.tar.gz"};
    case Os::Linux:
        break;
    }
    if (arm) return {"-bin-ubuntu-vulkan-arm64.tar.gz", "-bin-ubuntu-arm64.tar.gz"};
    return {"-bin-ubuntu-vulkan-x64.tar.gz", "-bin-ubuntu-x64.tar.gz"};
}

std::string current_machine_name() {
    {
        std::lock_guard lock(g_machine_mutex);
        if (g_machine_override) return *g_machine_override;
    }
    utsname info{};
    if (uname(&info) != 0) return "unknown";
    return info.machine;
}

void set_machine_name_override(std::optional<std::string> machine) {
    std::lock_guard lock(g_machine_mutex);
    g_machine_override = std::move(machine);
}

std::string system_name(Os os) {
    switch (os) {
    case Os::Windows: return "Windows";
    case Os::MacOS: return "Darwin";
    case Os::Linux: return "Linux";
    }
    return "Linux";
}

std::string server_binary_name(Os os) { return os == Os::Windows ? "llama-server.exe" : "llama-server"; }

std::string github_api_base() {
    std::string base = service_base("VELNO_GITHUB_API_BASE", "https://api.github.com");
    while (base.ends_with('/')) base.pop_back();
    return base;
}

std::string latest_release_url() { return github_api_base() + "/repos/ggml-org/llama.cpp/releases/latest"; }

std::string hugging_face_base() {
    std::string base = service_base("VELNO_HF_BASE", "https://huggingface.co");
    while (base.ends_with('/')) base.pop_back();
    return base;
}

ReleaseAsset choose_release_asset(const nlohmann::json& release, Os os, std::string_view machine, bool force_cpu) {
    const ReleaseAssetSuffixes suffixes = release_asset_suffixes(os, machine);
    const nlohmann::json assets =
        release.is_object() && release.contains("assets") && release["assets"].is_array() ? release["assets"]
                                                                                           : nlohmann::json::array();

    auto find = [&](const std::string& suffix) -> const nlohmann::json* {
        for (const auto& asset : assets) {
            if (!asset.is_object() || !asset.contains("name") || !asset["name"].is_string()) continue;
            if (asset["name"].get<std::string>().ends_with(suffix)) return &asset;
        }
        return nullptr;
    };

    const nlohmann::json* chosen = nullptr;
    bool gpu = false;
    if (!force_cpu && suffixes.gpu) {
        chosen = find(*suffixes.gpu);
        gpu = chosen != nullptr;
    }
    if (!chosen) chosen = find(suffixes.cpu);
    if (!chosen)
        throw LocalModelError("No prebuilt llama.cpp release found for " + system_name(os) + "/" + std::string(machine) +
                              " (looked for a name ending in '" + suffixes.cpu + "')");

    ReleaseAsset asset;
    asset.name = (*chosen)["name"].get<std::string>();
    asset.gpu = gpu;
    if (!usable_as_file_name(asset.name))
        throw LocalModelError("Refusing the llama.cpp release asset '" + asset.name + "': not a plain file name");
    if (!chosen->contains("browser_download_url") || !(*chosen)["browser_download_url"].is_string())
        throw LocalModelError("The llama.cpp release asset '" + asset.name + "' has no download address");
    asset.url = (*chosen)["browser_download_url"].get<std::string>();

    // GitHub lists "digest": "sha256:<hex>" on assets uploaded since mid-2025; older
    // ones carry null. A listed SHA-256 digest that is not 64 hex digits is kept as
    // given, so it can never match and the install refuses the download.
    if (chosen->contains("digest") && (*chosen)["digest"].is_string()) {
        const std::string digest = (*chosen)["digest"].get<std::string>();
        if (lower(digest.substr(0, 7)) == "sha256:") {
            const std::string hex = lower(digest.substr(7));
            asset.sha256 = is_hex_digest(hex) ? hex : digest;
        }
    }
    return asset;
}

}  // namespace velno
