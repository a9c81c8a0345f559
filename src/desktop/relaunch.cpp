#include "desktop/relaunch.h"

#include <string>
#include <system_error>
#include <thread>

#include "desktop/single_instance.h"
#include "platform/services.h"
#include "store/paths.h"
#include "support/atomic_file.h"
#include "support/child_environment.h"
#include "support/logger.h"
#include "support/os.h"
#include "support/unicode_text.h"

namespace velno {
namespace fs = std::filesystem;
namespace {

const Logger logger("velno.platform");

// Without the marker the new copy may still start, and only loses the race for the
// lock when this process is slow to quit; so a marker that cannot be written is no
// reason to stay.
void leave_relaunch_marker() {
    std::string error;
    if (!ensure_config_dir(&error) || !write_file_atomically(relaunch_marker_file(), "relaunch\n", &error))
        logger.warning("Could not leave the relaunch marker: {}", error);
}

void remove_relaunch_marker() {
    std::error_code ec;
    fs::remove(relaunch_marker_file(), ec);
}

// Whether a relaunch started this copy. The marker is taken away either way, so it
// serves one start only.
bool take_relaunch_marker() {
    std::error_code ec;
    const auto written = fs::last_write_time(relaunch_marker_file(), ec);
    if (ec) return false;
    remove_relaunch_marker();
    const auto age = fs::file_time_type::clock::now() - written;
    // A little slack below zero for a clock that was set back in between.
    return age > -std::chrono::seconds(5) && age <= RELAUNCH_MARKER_MAX_AGE;
}

bool start_copy(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}) {
    leave_relaunch_marker();
    try {
        platform_services()->launcher->start_detached(program, args, env);
        std::string command = program;
        for (const auto& arg : args) command += " " + arg;
        logger.info("Relaunching: {}", command);
        return true;
    } catch (...) {
        remove_relaunch_marker();
        logger.exception("Failed to relaunch the application");
        return false;
    }
}

}  // namespace

fs::path relaunch_marker_file() { return CONFIG_DIR() / "relaunching"; }

bool relaunch() {
    fs::path bundle;
    try {
        // Contents/MacOS/<program> inside <name>.app
        bundle = platform_services()->launcher->executable_path().parent_path().parent_path().parent_path();
    } catch (...) {
        logger.exception("Failed to relaunch the application");
        return false;
    }
    const std::string name = utf8_file_name(bundle);
    if (!name.ends_with(".app")) return false;
    return start_copy("open", {"-n", utf8_path(bundle)});
}

bool relaunch_app() {
    if (current_os() == Os::MacOS) return relaunch();
    std::string program;
    std::vector<std::string> args;
    try {
        const auto launcher = platform_services()->launcher;
        program = utf8_path(launcher->executable_path());
        args = launcher->arguments();
    } catch (...) {
        logger.exception("Failed to relaunch the application");
        return false;
    }
    // The copy is this program again: a key it was given in the environment is still
    // its key, though no other program gets it.
    return start_copy(program, args, api_key_variables());
}

bool acquire_single_instance(SingleInstanceGuard& guard, const std::function<void()>& on_show_requested) {
    const bool relaunched = take_relaunch_marker();
    if (guard.try_acquire(on_show_requested)) return true;
    if (!relaunched) return false;
    logger.info("Waiting for the previous instance to finish quitting");
    const auto deadline = std::chrono::steady_clock::now() + RELAUNCH_LOCK_WAIT;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(RELAUNCH_LOCK_RETRY_INTERVAL);
        if (guard.try_acquire(on_show_requested)) return true;
    }
    return false;
}

}  // namespace velno
