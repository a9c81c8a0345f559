#include "support/release_install.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <system_error>

#include "support/archive_extract.h"
#include "support/http_client.h"
#include "support/logger.h"
#include "support/os.h"
#include "support/sha256.h"
#include "support/unicode_text.h"

namespace velno {
namespace fs = std::filesystem;
namespace {

const Logger logger("velno.install");

// Connecting and each wait for data during a download.
constexpr std::chrono::seconds DOWNLOAD_TIMEOUT{60};

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool is_hex_digest(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// The archive is written under this name inside the program's folder, so a name
// that could point elsewhere is never used.
bool usable_as_file_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The first regular file called `name` anywhere below `root`. Links are neither
// followed into other folders nor taken: moved up a level, a relative link would
// point somewhere else.
std::optional<fs::path> find_file_below(const fs::path& root, const std::string& name) {
    const fs::path file_name = path_from_utf8(name);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->path().filename() == file_name && it->symlink_status(type_ec).type() == fs::file_type::regular)
            return it->path();
    }
    return std::nullopt;
}

// Release archives usually hold everything in one folder (build/bin/ or
// <program>-<tag>/); the program is expected with its libraries directly in
// `folder`.
void flatten_into(const fs::path& folder, const fs::path& executable_holder) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(executable_holder)) entries.push_back(entry.path());
    for (const auto& entry : entries) {
        const fs::path target = folder / entry.filename();
        std::error_code ec;
        if (fs::exists(fs::symlink_status(target, ec))) continue;
        fs::rename(entry, target, ec);
        if (ec) logger.warning("Could not move {} into {}: {}", utf8_path(entry), utf8_path(folder), ec.message());
    }
}

// Reports "Downloading <label>... N%" once per whole-number change.
class PercentReporter {
public:
    explicit PercentReporter(const InstallProgress& progress) : progress_(progress) {}
    void update(std::uint64_t written, std::optional<std::uint64_t> total) {
        if (!total || *total == 0) return;
        const auto percent = static_cast<int>(std::min<std::uint64_t>(written, *total) * 100 / *total);
        if (percent == last_) return;
        last_ = percent;
        progress_.tell("Downloading " + progress_.label + "... " + std::to_string(percent) + "%");
    }

private:
    const InstallProgress& progress_;
    int last_ = -1;
};

}  // namespace

std::string github_api_base() {
    std::string base = service_base("VELNO_GITHUB_API_BASE", "https://api.github.com");
    while (base.ends_with('/')) base.pop_back();
    return base;
}

std::string hugging_face_base() {
    std::string base = service_base("VELNO_HF_BASE", "https://huggingface.co");
    while (base.ends_with('/')) base.pop_back();
    return base;
}

std::string latest_release_url(std::string_view repository) {
    return github_api_base() + "/repos/" + std::string(repository) + "/releases/latest";
}

std::vector<ReleaseAsset> release_assets(const nlohmann::json& release) {
    std::vector<ReleaseAsset> assets;
    if (!release.is_object() || !release.contains("assets") || !release["assets"].is_array()) return assets;
    for (const auto& entry : release["assets"]) {
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) continue;
        ReleaseAsset asset;
        asset.name = entry["name"].get<std::string>();
        if (entry.contains("browser_download_url") && entry["browser_download_url"].is_string())
            asset.url = entry["browser_download_url"].get<std::string>();
        // GitHub lists "digest": "sha256:<hex>" on assets uploaded since mid-2025;
        // older ones carry null.
        if (entry.contains("digest") && entry["digest"].is_string()) {
            const std::string digest = entry["digest"].get<std::string>();
            if (lower(digest.substr(0, 7)) == "sha256:") {
                const std::string hex = lower(digest.substr(7));
                asset.sha256 = is_hex_digest(hex) ? hex : digest;
            }
        }
        assets.push_back(std::move(asset));
    }
    return assets;
}

void InstallProgress::tell(const std::string& status) const {
    if (report) report(status);
}

void InstallProgress::check() const {
    if (cancelled && cancelled()) throw InstallCancelled();
}

void report_status(const Logger& logger, const std::function<void(const std::string& status)>& callback,
                   const std::string& status) {
    logger.info("{}", status);
    if (!callback) return;
    try {
        callback(status);
    } catch (...) {
        logger.exception("Progress callback error");
    }
}

nlohmann::json fetch_release(const std::string& url, std::chrono::seconds limit, const InstallProgress& progress) {
    HttpOptions options;
    options.connect_timeout = limit;
    options.read_timeout = limit;
    options.total_timeout = limit;
    options.max_reply_size = MAX_RELEASE_LISTING_SIZE;
    options.headers = {{"X-GitHub-Api-Version", "2022-11-28"}};
    options.cancelled = progress.cancelled;
    try {
        return HttpClient().get_json(url, options);
    } catch (const HttpError& e) {
        if (e.kind() == HttpError::Kind::Cancelled) throw InstallCancelled();
        throw;
    }
}

void download_with_percentages(const std::string& url, const fs::path& target, const InstallProgress& progress,
                               std::uint64_t max_size) {
    HttpOptions options;
    options.connect_timeout = DOWNLOAD_TIMEOUT;
    options.read_timeout = DOWNLOAD_TIMEOUT;
    options.max_download_size = max_size;
    options.minimum_rate = {DOWNLOAD_MINIMUM_RATE, DOWNLOAD_RATE_PERIOD};
    options.cancelled = progress.cancelled;
    PercentReporter percent(progress);
    try {
        HttpClient().download(
            url, target,
            [&](std::uint64_t written, std::optional<std::uint64_t> total) { percent.update(written, total); },
            options);
    } catch (const HttpError& e) {
        if (e.kind() == HttpError::Kind::Cancelled) throw InstallCancelled();
        throw;
    }
}

fs::path download_asset(const ReleaseAsset& asset, const fs::path& folder, const InstallProgress& progress) {
    if (!usable_as_file_name(asset.name))
        throw InstallError("Refusing the " + progress.label + " release asset '" + asset.name +
                           "': not a plain file name");
    if (asset.url.empty())
        throw InstallError("The " + progress.label + " release asset '" + asset.name + "' has no download address");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw InstallError("Could not create " + utf8_path(folder) + ": " + ec.message());
    const fs::path archive = folder / path_from_utf8(asset.name);
    progress.tell("Downloading " + asset.name + "...");
    download_with_percentages(asset.url, archive, progress, MAX_RELEASE_ARCHIVE_SIZE);
    try {
        progress.check();
        // The archive is checked before anything in it reaches the disk, so a
        // tampered download never lands as an executable program.
        if (asset.sha256) {
            const std::string actual = sha256_file(archive);
            if (actual != *asset.sha256)
                throw InstallError("Checksum mismatch for " + asset.name + ": the release lists sha256:" +
                                   *asset.sha256 + ", the download has sha256:" + actual);
        }
    } catch (...) {
        fs::remove(archive, ec);
        throw;
    }
    return archive;
}

void extract_program(const fs::path& archive, const fs::path& folder, const std::string& executable,
                     const InstallProgress& progress) {
    std::error_code ec;
    progress.tell("Extracting " + progress.label + "...");
    try {
        // The extractor tells zip from tar (and the tar compression) by content.
        extract_archive(archive, folder);
    } catch (...) {
        fs::remove(archive, ec);
        throw;
    }
    fs::remove(archive, ec);

    const fs::path program = folder / path_from_utf8(executable);
    if (!fs::exists(program, ec))
        if (auto found = find_file_below(folder, executable)) flatten_into(folder, found->parent_path());
    if (!fs::exists(program, ec))
        throw InstallError(progress.label + " archive extracted but " + utf8_path(path_from_utf8(executable).stem()) +
                           " binary not found");
    if (current_os() != Os::Windows)
        fs::permissions(program, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add);
}

}  // namespace velno
