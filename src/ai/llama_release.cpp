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

std::string hugging_face_base() {
    std::string base = service_base("VELNO_HF_BASE", "https://huggingface.co");
    while (base.ends_with('/')) base.pop_back();
    return base;
}

LlamaBuild choose_release_asset(const nlohmann::json& release, Os os, std::string_view machine, bool force_cpu) {
    const ReleaseAssetSuffixes suffixes = release_asset_suffixes(os, machine);
    const std::vector<ReleaseAsset> assets = release_assets(release);
    auto find = [&](const std::string& suffix) -> const ReleaseAsset* {
        for (const auto& asset : assets)
            if (asset.name.ends_with(suffix)) return &asset;
        return nullptr;
    };

    LlamaBuild build;
    const ReleaseAsset* chosen = nullptr;
    if (!force_cpu && suffixes.gpu) {
        chosen = find(*suffixes.gpu);
        build.gpu = chosen != nullptr;
    }
    if (!chosen) chosen = find(suffixes.cpu);
    if (!chosen)
        throw LocalModelError("No prebuilt llama.cpp release found for " + system_name(os) + "/" + std::string(machine) +
                              " (looked for a name ending in '" + suffixes.cpu + "')");
    static_cast<ReleaseAsset&>(build) = *chosen;
    return build;
}

}  // namespace velno
