// The settings store against the real Secret Service of the test session
// (gnome-keyring in a private D-Bus session, started by tests/run-in-session.sh).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "store/settings_manager.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace velno {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempHome;
using testing::write_file;

// What the Secret Service holds for a settings key, as another program sees it.
std::string stored_secret(const std::string& key) {
    // QtKeychain files each entry under the attributes server=<service>, user=<key>.
    auto r = run_child("secret-tool", {"lookup", "server", KeychainCredentialStore::SERVICE, "user", key}, 10s,
                       ChildProcessOptions::capturing());
    return r.status == 0 ? r.output : "";
}

class Keychain : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the test session (tests/run-in-session.sh)";
    }
    TempHome home_;
    ScopedEnv claude_{"CLAUDE_API", std::nullopt};
    ScopedEnv openai_{"OPENAI_API_KEY", std::nullopt};
};

TEST_F(Keychain, AKeySavedByOneStoreIsReadByTheNextAndNeverInTheFile) {
    {
        SettingsManager s;
        s.set("api_key", "sk-ant-keychain-test");
        s.set("provider", "claude");
        ASSERT_TRUE(s.save());
    }
    EXPECT_EQ(SettingsManager().get_api_key(), "sk-ant-keychain-test");
    EXPECT_EQ(stored_secret("api_key"), "sk-ant-keychain-test");
    const std::string file = read_file(home_.config_dir() / "config.json");
    EXPECT_EQ(file.find("sk-ant"), std::string::npos) << file;
    EXPECT_NE(file.find("\"provider\": \"claude\""), std::string::npos);

    SettingsManager clearing;
    clearing.set("api_key", "");
    ASSERT_TRUE(clearing.save());
    EXPECT_EQ(stored_secret("api_key"), "");
    EXPECT_EQ(SettingsManager().get_api_key(), "");
}

TEST_F(Keychain, AKeyWrittenIntoTheFileByHandMovesIntoTheStore) {
    write_file(home_.config_dir() / "config.json", R"({"provider": "openai", "openai_api_key": "sk-hand-edited"})");
    SettingsManager s;
    EXPECT_EQ(s.get_openai_api_key(), "sk-hand-edited");
    EXPECT_EQ(stored_secret("openai_api_key"), "sk-hand-edited");
    ASSERT_TRUE(s.save());
    EXPECT_EQ(read_file(home_.config_dir() / "config.json").find("sk-hand-edited"), std::string::npos);
    EXPECT_EQ(SettingsManager().get_openai_api_key(), "sk-hand-edited");
}

// Runs in a process of its own with no reachable D-Bus session, so no credential
// store exists (started by the test below).
TEST(KeychainAbsent, DISABLED_KeysLiveInMemoryOnly) {
    TempHome home;
    ScopedEnv env("GEMINI_API_KEY", std::nullopt);
    testing::LogCapture log;
    SettingsManager s;
    s.set("gemini_api_key", "g-memory-only");
    EXPECT_TRUE(s.save()) << "the rest of the settings were saved";
    s.set("provider", "gemini");
    EXPECT_TRUE(s.save());
    EXPECT_EQ(s.get_gemini_api_key(), "g-memory-only");
    EXPECT_EQ(read_file(home.config_dir() / "config.json").find("g-memory-only"), std::string::npos);
    EXPECT_EQ(log.count("[WARNING] velno.settings: No system credential store is available"), 1);
    EXPECT_EQ(SettingsManager().get_gemini_api_key(), "") << "not remembered by a new store";
}

TEST(KeychainAbsent, KeysLiveInMemoryOnlyAndAreNeverWrittenToAFile) {
    auto options = ChildProcessOptions::capturing();
    options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/velno-no-bus";
    auto r = run_child("/proc/self/exe",
                       {"--gtest_also_run_disabled_tests", "--gtest_filter=KeychainAbsent.DISABLED_KeysLiveInMemoryOnly"},
                       60s, options);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace velno

namespace velno {
namespace {

// A credential service that accepts the connection and then never answers, like a
// keyring waiting forever for an unlock prompt.
TEST(KeychainStalled, DISABLED_NeverHoldsTheCallerPastItsTimeLimit) {
    TempHome home;
    ScopedEnv env("CLAUDE_API", std::nullopt);
    SettingsManager s(std::make_shared<KeychainCredentialStore>(std::chrono::milliseconds(1500)));
    s.set("api_key", "sk-stalled");
    const auto start = std::chrono::steady_clock::now();
    const bool saved = s.save();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(saved) << "a store that never answered did not store the key";
    EXPECT_LT(waited, std::chrono::seconds(20)) << "the save returned";
    EXPECT_EQ(read_file(home.config_dir() / "config.json").find("sk-stalled"), std::string::npos);
}

}  // namespace
}  // namespace velno

namespace velno {
namespace {

TEST(KeychainStalled, ASilentServiceCostsAtMostTheTimeLimitPerCall) {
    TempHome dir;
    const std::string path = (dir.path() / "bus").string();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 8), 0);  // connections queue up and are never answered

    auto options = ChildProcessOptions::capturing();
    options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + path;
    auto r = run_child("/proc/self/exe",
                       {"--gtest_also_run_disabled_tests",
                        "--gtest_filter=KeychainStalled.DISABLED_NeverHoldsTheCallerPastItsTimeLimit"},
                       60s, options);
    ::close(fd);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace velno
