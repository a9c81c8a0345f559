// GitHub's latest-release reply, from which the local model server and the speech
// engine pick the archive to download.

#include "ai/llama_release.h"
#include "ai/local_model_server.h"
#include "fuzz_support.h"
#include "support/http_client.h"
#include "support/release_install.h"

using namespace velno;

namespace {

bool is_lower_hex_digest(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // As the HTTP client reads the listing.
    const auto parsed = parse_bounded_json(fuzz::as_text(data, size), JSON_REPLY_LIMITS);
    if (!parsed) return 0;
    const nlohmann::json& release = *parsed;

    for (const ReleaseAsset& asset : release_assets(release)) {
        if (asset.sha256 && !is_lower_hex_digest(*asset.sha256))
            fuzz::require(asset.sha256->size() >= 7, "a digest kept as given still has its prefix");
    }
    for (const Os os : {Os::Linux, Os::Windows, Os::MacOS}) {
        for (const char* machine : {"x86_64", "aarch64", "arm64", ""}) {
            for (const bool force_cpu : {false, true}) {
                try {
                    const LlamaBuild build = choose_release_asset(release, os, machine, force_cpu);
                    const ReleaseAssetSuffixes suffixes = release_asset_suffixes(os, machine);
                    const std::string& suffix = build.gpu ? *suffixes.gpu : suffixes.cpu;
                    fuzz::require(build.name.ends_with(suffix), "the chosen archive is one for this system");
                    fuzz::require(!(build.gpu && force_cpu), "a forced CPU build is never the GPU one");
                } catch (const LocalModelError&) {
                }
            }
        }
    }
    return 0;
}
