#pragma once
// Which llama.cpp release archive fits this machine: the name endings of its builds
// and the choice of the asset from GitHub's latest-release reply.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/os.h"
#include "support/release_install.h"

namespace velno {

// The name endings of the two builds for a system and processor. `gpu` is absent
// where no separate GPU build exists (the macOS build has Metal built in).
struct ReleaseAssetSuffixes {
    std::optional<std::string> gpu;
    std::string cpu;
};
ReleaseAssetSuffixes release_asset_suffixes(Os os, std::string_view machine);

// llama-server.exe on Windows, llama-server elsewhere.
std::string server_binary_name(Os os);

// Where llama.cpp's releases are published on GitHub.
inline constexpr std::string_view LLAMA_REPOSITORY = "ggml-org/llama.cpp";

// A release archive of llama.cpp and whether it is the GPU (Vulkan) build.
struct LlamaBuild : ReleaseAsset {
    bool gpu = false;
};

// Picks the asset to install from a latest-release reply: the GPU build when this
// system has one and `force_cpu` is false, else the CPU build; the first match in
// the reply's order. Throws LocalModelError when none fits.
LlamaBuild choose_release_asset(const nlohmann::json& release, Os os, std::string_view machine, bool force_cpu);

}  // namespace velno
