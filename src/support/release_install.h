#pragma once
// Installing a program from a GitHub release, as the local model server and the
// speech engine both do: the latest release's assets, the download of one archive
// with its progress and its listed digest checked, and safe extraction with the
// program moved to the top of its folder and made executable. Every wait can be
// cancelled; every failure is an InstallError with a readable reason.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velno {

// An install that failed; what() is the reason a user can read.
class InstallError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A wait ended by the caller's cancellation.
class InstallCancelled : public InstallError {
public:
    InstallCancelled() : InstallError("the installation was cancelled") {}
};

struct ReleaseAsset {
    std::string name;
    std::string url;  // browser_download_url; empty when the release lists none
    // The listed SHA-256 digest in lower-case hex, when the release lists one. A
    // listed digest that is not 64 hex digits is kept as given, so it never matches.
    std::optional<std::string> sha256;
};

// GitHub's REST API (VELNO_GITHUB_API_BASE points it elsewhere), without a trailing slash.
std::string github_api_base();
// Hugging Face, where the engines' models come from (VELNO_HF_BASE points it
// elsewhere), without a trailing slash.
std::string hugging_face_base();
// The address of `repository`'s latest release ("ggml-org/llama.cpp").
std::string latest_release_url(std::string_view repository);

// The assets of a latest-release reply, in its order; entries without a name are left out.
std::vector<ReleaseAsset> release_assets(const nlohmann::json& release);

// What an install tells and asks of its caller.
struct InstallProgress {
    // The program's name in the status texts ("llama.cpp").
    std::string label;
    // Receives each status text; may be empty.
    std::function<void(const std::string& status)> report;
    // Asked at every blocking step; true ends the install with InstallCancelled.
    std::function<bool()> cancelled;

    void tell(const std::string& status) const;
    void check() const;  // throws InstallCancelled when cancelled
};

class Logger;

// How an installer reports a status text: logged at info level by `logger`, then
// handed to `callback` when there is one. A failure inside the callback is logged
// as "Progress callback error" and goes no further: a broken progress display must
// not fail the install.
void report_status(const Logger& logger, const std::function<void(const std::string& status)>& callback,
                   const std::string& status);

// A release listing is a few hundred KiB; a longer reply is no listing.
inline constexpr std::size_t MAX_RELEASE_LISTING_SIZE = 2 * 1024 * 1024;
// The engines' release archives are tens of MB (llama.cpp's Vulkan builds the
// largest); a download past this is no engine archive.
inline constexpr std::uint64_t MAX_RELEASE_ARCHIVE_SIZE = std::uint64_t{512} << 20;
// A download that brings fewer than this many bytes a second for a whole minute
// fails: a server that drips a byte now and then would otherwise hold it for ever.
inline constexpr std::uint64_t DOWNLOAD_MINIMUM_RATE = 1024;
inline constexpr std::chrono::seconds DOWNLOAD_RATE_PERIOD{60};

// Asks `url` (a latest-release address) for the release, within `limit`; a reply
// longer than MAX_RELEASE_LISTING_SIZE fails.
nlohmann::json fetch_release(const std::string& url, std::chrono::seconds limit, const InstallProgress& progress);

// Streams `url` into `target` (a hidden file beside it until complete, so a failed
// download leaves nothing under the name), reporting "Downloading <label>... N%"
// each time the whole percentage changes when the size is known. Waits up to 60 s
// to connect and for each piece of data; fails when the body passes `max_size`
// bytes (or announces more), or brings fewer than DOWNLOAD_MINIMUM_RATE bytes a
// second for DOWNLOAD_RATE_PERIOD.
void download_with_percentages(const std::string& url, const std::filesystem::path& target,
                               const InstallProgress& progress, std::uint64_t max_size);

// Downloads `asset` into `folder` under its own name, reporting "Downloading <name>..."
// and "Downloading <label>... N%" each time the whole percentage changes (when the size
// is known), and checks the listed digest. A name that is no plain file name, a
// mismatching digest, a cancelled download and one past MAX_RELEASE_ARCHIVE_SIZE
// leave no file behind. Returns the archive's path.
std::filesystem::path download_asset(const ReleaseAsset& asset, const std::filesystem::path& folder,
                                     const InstallProgress& progress);

// Reports "Extracting <label>...", extracts `archive` into `folder` (nothing may land
// outside it, and no more than ENGINE_ARCHIVE_LIMITS allow) and deletes the archive,
// also when extraction failed. When the archive
// held `executable` in a subfolder, everything beside it moves up into `folder`. The
// executable gets its execute bits (except on Windows). Throws InstallError("<label>
// archive extracted but <executable stem> binary not found") when it is missing.
void extract_program(const std::filesystem::path& archive, const std::filesystem::path& folder,
                     const std::string& executable, const InstallProgress& progress);

}  // namespace velno
