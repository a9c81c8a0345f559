// Which llama.cpp release archive each system and processor gets.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ai/llama_release.h"
#include "ai/local_model_server.h"
#include "support/release_install.h"
#include "support/temp_home.h"

namespace velno {
namespace {

TEST(LlamaReleaseAssets, TheExecutableIsNamedForTheSystem) {
    EXPECT_EQ(server_binary_name(Os::Windows), "llama-server.exe");
    EXPECT_EQ(server_binary_name(Os::MacOS), "llama-server");
    EXPECT_EQ(server_binary_name(Os::Linux), "llama-server");
}

nlohmann::json release_listing(std::initializer_list<const char*> names) {
    nlohmann::json assets = nlohmann::json::array();
    for (const char* name : names)
        assets.push_back({{"name", name}, {"browser_download_url", std::string("http://127.0.0.1:1/d/") + name}});
    return {{"tag_name", "b1"}, {"assets", assets}};
}

// A listing shaped like a real llama.cpp release: many builds, some whose names
// only end differently.
const nlohmann::json FULL_RELEASE = release_listing({
    "cudart-llama-bin-win-cuda-12.4-x64.zip",
    "llama-b1-bin-macos-arm64.tar.gz",
    "llama-b1-bin-macos-x64.tar.gz",
    "llama-b1-bin-ubuntu-arm64.tar.gz",
    "llama-b1-bin-ubuntu-vulkan-arm64.tar.gz",
    "llama-b1-bin-ubuntu-x64.tar.gz",
    "llama-b1-bin-ubuntu-vulkan-x64.tar.gz",
    "llama-b1-bin-win-cpu-arm64.zip",
    "llama-b1-bin-win-cpu-x64.zip",
    "llama-b1-bin-win-cuda-12.4-x64.zip",
    "llama-b1-bin-win-vulkan-x64.zip",
    "llama-b1-bin-ubuntu-x64.tar.gz.sig",
    "llama-b1-xcframework.zip",
});

// Every system and processor: the name endings of its builds, and the build taken
// from a full release, GPU first unless the CPU build is asked for.
TEST(LlamaReleaseAssets, EverySystemAndProcessorGetsTheBuildThatEndsInItsSuffix) {
    struct Case {
        Os os;
        const char* machine;
        std::optional<std::string> gpu;
        std::string cpu;
    } const cases[] = {
        {Os::Windows, "AMD64", "-bin-win-vulkan-x64.zip", "-bin-win-cpu-x64.zip"},
        {Os::Windows, "x86_64", "-bin-win-vulkan-x64.zip", "-bin-win-cpu-x64.zip"},
        {Os::Windows, "ARM64", std::nullopt, "-bin-win-cpu-arm64.zip"},
        {Os::Windows, "aarch64", std::nullopt, "-bin-win-cpu-arm64.zip"},
        {Os::MacOS, "arm64", std::nullopt, "-bin-macos-arm64.tar.gz"},
        {Os::MacOS, "x86_64", std::nullopt, "-bin-macos-x64.tar.gz"},
        {Os::Linux, "aarch64", "-bin-ubuntu-vulkan-arm64.tar.gz", "-bin-ubuntu-arm64.tar.gz"},
        {Os::Linux, "ARM64", "-bin-ubuntu-vulkan-arm64.tar.gz", "-bin-ubuntu-arm64.tar.gz"},
        {Os::Linux, "x86_64", "-bin-ubuntu-vulkan-x64.tar.gz", "-bin-ubuntu-x64.tar.gz"},
        // Only arm64 and aarch64 count as ARM; anything else takes the x86-64 build.
        {Os::Linux, "armv7l", "-bin-ubuntu-vulkan-x64.tar.gz", "-bin-ubuntu-x64.tar.gz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(system_name(c.os) + "/" + c.machine);
        const ReleaseAssetSuffixes suffixes = release_asset_suffixes(c.os, c.machine);
        EXPECT_EQ(suffixes.gpu, c.gpu);
        EXPECT_EQ(suffixes.cpu, c.cpu);

        for (const bool force_cpu : {false, true}) {
            SCOPED_TRACE(force_cpu ? "the CPU build asked for" : "the best build");
            const bool gpu = c.gpu && !force_cpu;
            const std::string name = "llama-b1" + (gpu ? *c.gpu : c.cpu);
            const LlamaBuild asset = choose_release_asset(FULL_RELEASE, c.os, c.machine, force_cpu);
            EXPECT_EQ(asset.name, name);
            EXPECT_EQ(asset.gpu, gpu);
            EXPECT_EQ(asset.url, "http://127.0.0.1:1/d/" + name);
            EXPECT_FALSE(asset.sha256.has_value());
        }
    }
}

TEST(LlamaReleaseAssets, WithoutAGpuBuildTheCpuBuildIsTakenAndTheFirstMatchWins) {
    const auto release = release_listing({"other-bin-ubuntu-x64.tar.gz.txt", "first-bin-ubuntu-x64.tar.gz",
                                          "second-bin-ubuntu-x64.tar.gz"});
    const LlamaBuild asset = choose_release_asset(release, Os::Linux, "x86_64", false);
    EXPECT_EQ(asset.name, "first-bin-ubuntu-x64.tar.gz");
    EXPECT_FALSE(asset.gpu);
}

TEST(LlamaReleaseAssets, NoMatchingBuildFailsWithTheSystemAndTheCpuSuffix) {
    struct Case {
        nlohmann::json release;
        Os os;
        const char* machine;
        const char* message;
    } const cases[] = {
        {release_listing({"llama-b1-bin-win-cpu-x64.zip"}), Os::Linux, "x86_64",
         "No prebuilt llama.cpp release found for Linux/x86_64 (looked for a name ending in '-bin-ubuntu-x64.tar.gz')"},
        // A GPU build alone does not serve a system that has none.
        {release_listing({"llama-b1-bin-ubuntu-vulkan-arm64.tar.gz"}), Os::MacOS, "arm64",
         "No prebuilt llama.cpp release found for Darwin/arm64 (looked for a name ending in '-bin-macos-arm64.tar.gz')"},
        {nlohmann::json{{"tag_name", "b1"}}, Os::Windows, "ARM64",
         "No prebuilt llama.cpp release found for Windows/ARM64 (looked for a name ending in '-bin-win-cpu-arm64.zip')"},
    };
    for (const auto& c : cases) {
        try {
            choose_release_asset(c.release, c.os, c.machine, false);
            ADD_FAILURE() << "no asset should match: " << c.message;
        } catch (const LocalModelError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(LlamaReleaseAssets, TheListedSha256DigestIsTakenInLowerCase) {
    const std::string hex(64, 'A');
    struct Case {
        nlohmann::json digest;
        std::optional<std::string> expected;
    } const cases[] = {
        {"sha256:" + hex, std::string(64, 'a')},
        {nullptr, std::nullopt},
        {"sha512:" + std::string(128, 'b'), std::nullopt},
        // Listed but unreadable: kept, so it cannot match any download.
        {"sha256:xyz", std::string("sha256:xyz")},
    };
    for (const auto& c : cases) {
        nlohmann::json release = release_listing({"llama-bin-ubuntu-x64.tar.gz"});
        release["assets"][0]["digest"] = c.digest;
        EXPECT_EQ(choose_release_asset(release, Os::Linux, "x86_64", true).sha256, c.expected) << c.digest.dump();
    }
}

// The archive is written under the asset's name: a name that could point elsewhere
// is refused before anything is downloaded.
TEST(LlamaReleaseAssets, AnAssetNameThatIsNoPlainFileNameIsRefused) {
    testing::TempHome home;
    const InstallProgress progress{"llama.cpp", {}, {}};
    for (const char* name : {"../../evil-bin-ubuntu-x64.tar.gz", "sub/dir-bin-ubuntu-x64.tar.gz",
                             "..\\evil-bin-ubuntu-x64.tar.gz"}) {
        const LlamaBuild asset = choose_release_asset(release_listing({name}), Os::Linux, "x86_64", true);
        try {
            download_asset(asset, home.path() / "llama", progress);
            ADD_FAILURE() << "downloaded " << name;
        } catch (const InstallError& e) {
            EXPECT_EQ(std::string(e.what()), "Refusing the llama.cpp release asset '" + std::string(name) +
                                                 "': not a plain file name");
        }
        EXPECT_FALSE(std::filesystem::exists(home.path() / "evil-bin-ubuntu-x64.tar.gz"));
    }
}

TEST(LocalModelServerAddress, ClientsTalkToLoopbackPort8091) {
    EXPECT_EQ(LOCAL_MODEL_PORT, 8091);
    EXPECT_EQ(local_model_base_url(), "http://127.0.0.1:8091/v1");
    EXPECT_EQ(LocalModelServer().base_url(), "http://127.0.0.1:8091/v1");
    EXPECT_EQ(LocalModelServer(18123).base_url(), "http://127.0.0.1:18123/v1");
}

}  // namespace
}  // namespace velno
