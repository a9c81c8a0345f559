// The settings store against the real Secret Service of the test session
// (gnome-keyring in a private D-Bus session, started by tests/run-in-session.sh), and
// what it does with the keys in the memory store beside the keyring, with the same
// cases.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "store/settings_manager.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempHome;
using testing::write_file;

// What the Secret Service holds for a settings key, as another program sees it.
std::optional<std::string> stored_secret(const std::string& key) {
    // QtKeychain files each entry under the attributes server=<service>, user=<key>.
    auto r = run_child("secret-tool", {"lookup", "server", KeychainCredentialStore::SERVICE, "user", key}, 10s,
                       ChildProcessOptions::capturing());
    if (r.status != 0) return std::nullopt;
    return r.output;
}

// Runs one DISABLED_ test of this program in a process of its own whose session bus
// is `bus_address`, so a hang or a crash there is a failure here, not a hung suite.
void expect_passes_alone(const std::string& test, const std::string& bus_address) {
    auto options = ChildProcessOptions::capturing();
    options.env["DBUS_SESSION_BUS_ADDRESS"] = bus_address;
    auto r = run_child("/proc/self/exe", {"--gtest_also_run_disabled_tests", "--gtest_filter=" + test}, 60s, options);
    EXPECT_FALSE(r.timed_out) << test << " did not end within 60 s:\n" << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

// A socket that takes connections and never answers, like a keyring waiting forever
// for an unlock prompt.
class SilentBus {
public:
    SilentBus() : path_((dir_.path() / "bus").string()), fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
        listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     ::listen(fd_, 8) == 0;  // connections queue up and are never answered
    }
    ~SilentBus() { ::close(fd_); }
    bool listening() const { return listening_; }
    std::string address() const { return "unix:path=" + path_; }

private:
    TempHome dir_;
    std::string path_;
    int fd_;
    bool listening_ = false;
};

// A D-Bus session daemon of the test's own, with its own home and runtime folders.
// Bare: it can start no service, so no Secret Service exists on it. SystemServices:
// the machine's session services, gnome-keyring among them, without a display, so
// the keyring can neither ask for a password nor make a keyring to store into.
class PrivateBus {
public:
    enum class Kind { Bare, SystemServices };
    explicit PrivateBus(Kind kind) : socket_(dir_.path() / "bus") {
        const fs::path home = dir_.path() / "home", run = dir_.path() / "run";
        fs::create_directories(home);
        fs::create_directories(run);
        fs::permissions(run, fs::perms::owner_all);
        // --address takes the place of the configuration's <listen>.
        std::vector<std::string> args{"--nofork", "--nopidfile", "--address=unix:path=" + socket_.string()};
        if (kind == Kind::Bare) {
            testing::write_file(dir_.path() / "bare.conf", R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
            args.push_back("--config-file=" + (dir_.path() / "bare.conf").string());
        } else {
            args.push_back("--session");
        }
        ChildProcessOptions options;
        // The services it starts must not find the test session's keyring or display.
        options.env = {{"HOME", home.string()},
                       {"XDG_RUNTIME_DIR", run.string()},
                       {"XDG_DATA_HOME", (home / ".local/share").string()},
                       {"XDG_CONFIG_HOME", (home / ".config").string()},
                       {"XDG_CACHE_HOME", (home / ".cache").string()},
                       {"DISPLAY", ""}};
        daemon_ = ChildProcess::start("dbus-daemon", args, options);
        testing::wait_until([&] { return fs::exists(socket_); }, 10s);
    }
    bool running() { return daemon_->running() && fs::exists(socket_); }
    std::string address() const { return "unix:path=" + socket_.string(); }

private:
    TempHome dir_;
    fs::path socket_;
    std::unique_ptr<ChildProcess> daemon_;  // its destructor ends the daemon
};

// Where the settings keep the API keys: the system's keyring (the test session's
// Secret Service), or this process's memory where the system has no store. A caller
// must see no difference.
enum class Store { Keychain, Memory };

class SettingsSecrets : public ::testing::TestWithParam<Store> {
protected:
    void SetUp() override {
        if (GetParam() == Store::Keychain && !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the test session (tests/run-in-session.sh)";
        forget_keys();
    }
    // The keyring is the session's, shared by every test run in it.
    void TearDown() override {
        if (!IsSkipped()) forget_keys();
    }

    // A settings store over the store under test; over the keyring, made as the
    // program makes it.
    std::unique_ptr<SettingsManager> make() const {
        return GetParam() == Store::Keychain ? std::make_unique<SettingsManager>()
                                             : std::make_unique<SettingsManager>(memory_);
    }
    // What the store holds for a key, as another reader sees it; absent when nothing.
    std::optional<std::string> stored(const std::string& key) const {
        if (GetParam() == Store::Keychain) return stored_secret(key);
        const auto entry = memory_->read({key}).at(key);
        if (entry.status == CredentialStore::Status::Ok) return entry.value;
        EXPECT_EQ(entry.status, CredentialStore::Status::NotFound);
        return std::nullopt;
    }
    fs::path config() const { return home_.config_dir() / "config.json"; }

    TempHome home_;
    ScopedEnv claude_{"CLAUDE_API", std::nullopt};
    ScopedEnv openai_{"OPENAI_API_KEY", std::nullopt};
    ScopedEnv gemini_{"GEMINI_API_KEY", std::nullopt};
    ScopedEnv grok_{"XAI_API_KEY", std::nullopt};

private:
    void forget_keys() {
        if (GetParam() != Store::Keychain) return;
        std::map<std::string, std::string> none;
        for (const char* key : SECRET_KEYS) none[key] = "";
        KeychainCredentialStore().write(none);
    }

    std::shared_ptr<MemoryCredentialStore> memory_ = std::make_shared<MemoryCredentialStore>();
};

INSTANTIATE_TEST_SUITE_P(Store, SettingsSecrets, ::testing::Values(Store::Keychain, Store::Memory),
                         [](const auto& info) { return info.param == Store::Keychain ? "Keychain" : "Memory"; });

TEST_P(SettingsSecrets, AKeySavedByOneStoreIsReadByTheNextAndNeverInTheFile) {
    {
        auto s = make();
        s->set("api_key", "sk-ant-secret-1");
        s->set("grok_api_key", "xai-secret-2");
        s->set("provider", "claude");
        ASSERT_TRUE(s->save());
    }
    const std::string file = read_file(config());
    EXPECT_EQ(file.find("secret"), std::string::npos) << file;
    EXPECT_EQ(file.find("api_key"), std::string::npos) << file;
    EXPECT_NE(file.find("\"provider\": \"claude\""), std::string::npos) << file;
    EXPECT_EQ(stored("api_key"), "sk-ant-secret-1");
    EXPECT_EQ(stored("grok_api_key"), "xai-secret-2");
    auto again = make();
    EXPECT_EQ(again->get_api_key(), "sk-ant-secret-1");
    EXPECT_EQ(again->get_grok_api_key(), "xai-secret-2");

    // Clearing a key removes it from the store.
    again->set("api_key", "");
    ASSERT_TRUE(again->save());
    EXPECT_EQ(stored("api_key"), std::nullopt);
    EXPECT_EQ(make()->get_api_key(), "");
    EXPECT_EQ(stored("grok_api_key"), "xai-secret-2") << "the other key stays";
}

TEST_P(SettingsSecrets, AKeyWrittenIntoTheFileByHandMovesIntoTheStore) {
    write_file(config(), R"({"provider": "openai", "openai_api_key": "sk-hand-edited"})");
    auto s = make();
    EXPECT_EQ(s->get_openai_api_key(), "sk-hand-edited");
    EXPECT_EQ(stored("openai_api_key"), "sk-hand-edited");
    EXPECT_EQ(read_file(config()).find("sk-hand-edited"), std::string::npos)
        << "out of the file as soon as the store has it";
    ASSERT_TRUE(s->save());
    EXPECT_EQ(read_file(config()).find("sk-hand-edited"), std::string::npos);
    EXPECT_EQ(make()->get_openai_api_key(), "sk-hand-edited");
}

// The keyring's jobs run on the store's own thread, whichever thread asks.
TEST_P(SettingsSecrets, KeysAreStoredAndReadFromTheMainThreadAndFromAWorker) {
    for (const bool on_worker : {false, true}) {
        SCOPED_TRACE(on_worker ? "a worker thread" : "the main thread");
        auto on_caller = [&](const std::function<void()>& fn) {
            if (on_worker)
                std::thread(fn).join();
            else
                fn();
        };
        const std::string key = on_worker ? "xai-from-a-worker" : "xai-from-main";
        bool saved = false;
        on_caller([&] {
            auto s = make();
            s->set("grok_api_key", key);
            saved = s->save();
        });
        EXPECT_TRUE(saved);
        EXPECT_EQ(stored("grok_api_key"), key);
        std::string read_back;
        on_caller([&] { read_back = make()->get_grok_api_key(); });
        EXPECT_EQ(read_back, key);
    }
    auto clearing = make();
    clearing->set("grok_api_key", "");
    EXPECT_TRUE(clearing->save());
    EXPECT_EQ(stored("grok_api_key"), std::nullopt);
}

// Runs in a process of its own whose session has no credential store: no D-Bus
// session at all, or one without a Secret Service (started by the test below).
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
    {
        SCOPED_TRACE("no D-Bus session");
        expect_passes_alone("KeychainAbsent.DISABLED_KeysLiveInMemoryOnly", "unix:path=/nonexistent/velno-no-bus");
    }
    {
        SCOPED_TRACE("a D-Bus session without a Secret Service");
        PrivateBus bus(PrivateBus::Kind::Bare);
        ASSERT_TRUE(bus.running());
        expect_passes_alone("KeychainAbsent.DISABLED_KeysLiveInMemoryOnly", bus.address());
    }
}

// Runs in a process of its own whose Secret Service exists but cannot store (started
// by the test below).
TEST(KeychainRefusing, DISABLED_ASaveItRefusesFailsWithOneLineAndKeepsTheKeyInMemory) {
    TempHome home;
    ScopedEnv env("GEMINI_API_KEY", std::nullopt);
    testing::LogCapture log;
    SettingsManager s;
    s.set("gemini_api_key", "g-refused-key");
    s.set("provider", "gemini");
    EXPECT_FALSE(s.save()) << "a store that exists and did not keep the key is a failure";
    EXPECT_EQ(s.get_gemini_api_key(), "g-refused-key");
    EXPECT_EQ(log.count("[ERROR] velno.settings: Failed to store gemini_api_key in the credential store"), 1);
    EXPECT_EQ(log.count("No system credential store is available"), 0) << "it is there; it failed";
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("g-refused-key"), std::string::npos) << line;
    const std::string file = read_file(home.config_dir() / "config.json");
    EXPECT_EQ(file.find("g-refused-key"), std::string::npos) << file;
    EXPECT_NE(file.find("\"provider\": \"gemini\""), std::string::npos) << "the rest of the settings were saved";
}

TEST(KeychainRefusing, ASaveItRefusesFailsWithOneLineAndKeepsTheKeyInMemory) {
    PrivateBus bus(PrivateBus::Kind::SystemServices);
    ASSERT_TRUE(bus.running());
    expect_passes_alone("KeychainRefusing.DISABLED_ASaveItRefusesFailsWithOneLineAndKeepsTheKeyInMemory",
                        bus.address());
}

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

// The keys it never answered for are unknown, not empty: a save leaves them alone.
TEST(KeychainStalled, DISABLED_KeysItNeverAnsweredForAreLeftAlone) {
    TempHome home;
    ScopedEnv env("CLAUDE_API", std::nullopt);
    testing::LogCapture log;
    SettingsManager s(std::make_shared<KeychainCredentialStore>(std::chrono::milliseconds(1500)));
    EXPECT_EQ(s.get_api_key(), "");
    EXPECT_EQ(log.count("[WARNING] velno.settings: Could not read api_key"), 1);
    s.set("provider", "claude");
    EXPECT_TRUE(s.save()) << "nothing was handed to the store, so nothing could fail";
    EXPECT_NE(read_file(home.config_dir() / "config.json").find("\"provider\": \"claude\""), std::string::npos);
    EXPECT_EQ(log.count("Failed to store"), 0);
}

// A timer callback (like the UI's dispatch drain) that reads a key while another read
// waits for the store: the waiting caller runs no event loop, so the callback cannot
// re-enter the settings store in the middle of it, and runs to its end afterwards.
TEST(KeychainStalled, DISABLED_ATimerThatReadsAKeyDuringAPendingReadCompletes) {
    TempHome home;
    ScopedEnv claude("CLAUDE_API", std::nullopt);
    ScopedEnv openai("OPENAI_API_KEY", std::nullopt);
    SettingsManager s(std::make_shared<KeychainCredentialStore>(std::chrono::milliseconds(1500)));
    bool reading = false, ran_during_read = false, done = false;
    QTimer drain;
    QObject::connect(&drain, &QTimer::timeout, [&] {
        drain.stop();
        ran_during_read = reading;
        EXPECT_EQ(s.get_openai_api_key(), "");
        done = true;
    });
    drain.start(10);
    reading = true;
    EXPECT_EQ(s.get_api_key(), "");
    reading = false;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(done);
    EXPECT_FALSE(ran_during_read) << "the callback ran inside the pending read";
}

TEST(KeychainStalled, ASilentServiceCostsAtMostTheTimeLimitPerCall) {
    SilentBus bus;
    ASSERT_TRUE(bus.listening());
    expect_passes_alone("KeychainStalled.DISABLED_NeverHoldsTheCallerPastItsTimeLimit", bus.address());
}

TEST(KeychainStalled, KeysASilentServiceNeverAnsweredForAreNotDeletedBySave) {
    SilentBus bus;
    ASSERT_TRUE(bus.listening());
    expect_passes_alone("KeychainStalled.DISABLED_KeysItNeverAnsweredForAreLeftAlone", bus.address());
}

TEST(KeychainStalled, AnEventLoopCallbackCannotReenterAPendingRead) {
    SilentBus bus;
    ASSERT_TRUE(bus.listening());
    expect_passes_alone("KeychainStalled.DISABLED_ATimerThatReadsAKeyDuringAPendingReadCompletes", bus.address());
}

}  // namespace
}  // namespace velno
