// The application's start-up order run in-process without a window: it takes the
// single-instance lock, starts the controller, stops it and gives the lock back.

#include "app/run_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/single_instance.h"
#include "platform/posix/unix_instance_channel.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

namespace velno {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::TempHome;

// Where in `lines` the first line containing `text` stands; absent when none does.
std::optional<std::size_t> position_of(const std::vector<std::string>& lines, const std::string& text) {
    const auto found =
        std::find_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
    if (found == lines.end()) return std::nullopt;
    return static_cast<std::size_t>(found - lines.begin());
}

TEST(RunApp, AHeadlessRunStartsAndStopsInOrderAndGivesTheLockBack) {
    TempHome home;
    const auto socket = home.runtime_dir() / UnixInstanceChannel::SOCKET_NAME;
    std::atomic<bool> lock_held_when_started{false};
    LogCapture log("INFO", [&](const std::string& line) {
        if (line.find("Velno application started") != std::string::npos)
            lock_held_when_started = std::filesystem::is_socket(socket);
    });
    RunOptions options;
    options.headless = true;
    run_app(options);

    const auto lines = log.lines();
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    const char* const in_order[] = {
        "[INFO] velno.app: Starting Velno application",
        "[INFO] velno.app: Velno application started",
        "[INFO] velno.app: Stopping Velno application",
        "[INFO] velno.app: Velno application stopped",
    };
    std::optional<std::size_t> previous;
    for (const char* text : in_order) {
        const auto at = position_of(lines, text);
        ASSERT_TRUE(at.has_value()) << "no line " << text << " in:\n" << all;
        if (previous) {
            EXPECT_GT(*at, *previous) << text << " out of order in:\n" << all;
        }
        EXPECT_EQ(log.count(text), 1) << all;
        previous = at;
    }
    EXPECT_EQ(log.count("Another instance is already running"), 0) << all;
    EXPECT_TRUE(lock_held_when_started) << "it ran without holding the single-instance lock";

    EXPECT_FALSE(std::filesystem::exists(socket)) << "the lock is given back";
    SingleInstanceGuard next;
    EXPECT_TRUE(next.try_acquire([] {})) << "the next start takes the lock";
    next.release();
    // A start writes nothing but its log: no settings or history file appears.
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.config_dir()))
        if (!entry.is_directory()) written.push_back(std::filesystem::relative(entry.path(), home.config_dir()).string());
    EXPECT_EQ(written, std::vector<std::string>{"logs/velno.log"});
    EXPECT_NE(testing::read_file(home.config_dir() / "logs" / "velno.log").find("Velno application started"),
              std::string::npos);
}

}  // namespace
}  // namespace velno
