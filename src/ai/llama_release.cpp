#include "ai/llama_release.h"

#include "ai/local_model_server.h"

namespace velno {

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

std::string server_binary_name(Os os) { return os == Os::Windows ? "llama-server.exe" : "llama-server"; }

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
