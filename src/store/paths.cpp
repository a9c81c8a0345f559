#include "store/paths.h"

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "platform/services.h"
#include "support/logger.h"
#include "support/unicode_text.h"

namespace velno {
namespace fs = std::filesystem;
namespace {
const Logger logger("velno.paths");
}

fs::path home_dir() { return platform_services()->environment->home_folder(); }

fs::path CONFIG_DIR() { return home_dir() / ".velno"; }
fs::path log_file_path() { return CONFIG_DIR() / "logs" / "velno.log"; }
fs::path OLD_CONFIG_DIR() { return home_dir() / ".stavrel"; }

bool ensure_config_dir(std::string* error) {
    const fs::path dir = CONFIG_DIR();
    auto fail = [&](const std::string& what, const std::error_code& ec) {
        if (error) *error = what + " " + utf8_path(dir) + ": " + ec.message();
        return false;
    };
    std::error_code ec;
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    if (ec) return fail("cannot create the parent of", ec);
    [[maybe_unused]] const bool created = fs::create_directory(dir, ec);
    if (ec) return fail("cannot create", ec);
    const fs::file_status status = fs::status(dir, ec);
    if (ec) return fail("cannot inspect", ec);
    if (!fs::is_directory(status)) return fail("cannot create", std::make_error_code(std::errc::not_a_directory));
#if !defined(_WIN32)
    // Windows keeps a profile's folders private through their access lists; its
    // mode bits only say "read-only". Elsewhere an older version, or the user, may
    // have left the folder open to others.
    if (created) {
        fs::permissions(dir, CONFIG_DIR_MODE, fs::perm_options::replace, ec);
    } else {
        const fs::perms foreign = fs::perms::group_all | fs::perms::others_all;
        if ((status.permissions() & foreign) != fs::perms::none)
            fs::permissions(dir, foreign, fs::perm_options::remove, ec);
    }
    if (ec) return fail("cannot set the mode of", ec);
#endif
    return true;
}

void migrate_legacy_config_dir() {
    const fs::path target = CONFIG_DIR();
    const fs::path legacy = OLD_CONFIG_DIR();
    std::error_code ec;
    if (fs::exists(target, ec) || !fs::exists(legacy, ec)) return;
    fs::rename(legacy, target, ec);
    if (ec) {
        logger.error("Failed to migrate legacy config directory\n  {}", ec.message());
        return;
    }
    logger.info("Migrated config directory {} -> {}", utf8_path(legacy), utf8_path(target));
}

fs::path executable_dir() {
    try {
        return platform_services()->launcher->executable_path().parent_path();
    } catch (...) {
        std::error_code ec;
        return fs::current_path(ec);
    }
}

fs::path resource_dir(const fs::path& exe, const char* name) {
    const std::vector<fs::path> candidates{
        exe.parent_path() / "share" / "velno" / name,  // installed: <prefix>/bin/velno
        exe.parent_path() / "Resources" / name,        // macOS bundle: Contents/MacOS/velno
        exe / name,                                    // build tree or unpacked copy
    };
    std::error_code ec;
    for (const auto& c : candidates)
        if (fs::is_directory(c, ec)) return c;
    return candidates.back();
}

fs::path get_assets_dir() { return resource_dir(executable_dir(), "assets"); }
fs::path get_locales_dir() { return resource_dir(executable_dir(), "locales"); }

}  // namespace velno
