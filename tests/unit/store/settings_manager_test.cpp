#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "store/settings_manager.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace velno {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempHome;
using testing::write_file;

// The file a fresh store writes on Linux: every non-secret key in table order.
const char* const DEFAULT_FILE_LINUX = R"({
  "provider": "local_ultralite",
  "model": "claude-sonnet-4-5-20250929",
  "openai_model": "gpt-4o-mini",
  "gemini_model": "gemini-2.0-flash",
  "grok_model": "grok-2-latest",
  "ollama_base_url": "http://127.0.0.1:11434/v1",
  "ollama_model": "llama3",
  "hotkey": "Ctrl+Alt+P",
  "hotkey_concise": "Ctrl+Alt+C",
  "hotkey_rephrase": "Ctrl+Alt+R",
  "hotkey_summarize": "Ctrl+Alt+S",
  "hotkey_fact_check": "Ctrl+Alt+F",
  "hotkey_dictate": "Right Alt",
  "dictation_mode": "hybrid",
  "dictation_language": "Auto",
  "dictation_auto_fix_grammar": true,
  "whisper_model_tier": "whisper_small",
  "rephrase_tone": "standard",
  "history_retention_days": 30,
  "auto_paste": true,
  "output_dir": "",
  "log_level": "INFO",
  "launch_at_startup": false,
  "minimize_to_tray": true,
  "terminal_windows": {
    "xterm": "shift_insert",
    "uxterm": "shift_insert",
    "urxvt": "shift_insert",
    "rxvt": "shift_insert",
    "st": "shift_insert",
    "st-256color": "shift_insert",
    "gnome-terminal": "ctrl_shift",
    "gnome-terminal-server": "ctrl_shift",
    "konsole": "ctrl_shift",
    "xfce4-terminal": "ctrl_shift",
    "mate-terminal": "ctrl_shift",
    "lxterminal": "ctrl_shift",
    "terminator": "ctrl_shift",
    "tilix": "ctrl_shift",
    "alacritty": "ctrl_shift",
    "kitty": "ctrl_shift",
    "org.wezfurlong.wezterm": "ctrl_shift",
    "wezterm": "ctrl_shift",
    "foot": "ctrl_shift",
    "footclient": "ctrl_shift",
    "sakura": "ctrl_shift",
    "qterminal": "ctrl_shift",
    "terminology": "ctrl_shift"
  },
  "onboarding_completed": false,
  "app_language": "",
  "enabled_languages": [
    "en"
  ]
})";

class Settings : public ::testing::Test {
protected:
    Settings() {
        for (const char* var : {"CLAUDE_API", "OPENAI_API_KEY", "GEMINI_API_KEY", "XAI_API_KEY"})
            env_.emplace_back(std::make_unique<ScopedEnv>(var, std::nullopt));
    }
    std::unique_ptr<SettingsManager> make() { return std::make_unique<SettingsManager>(store_); }
    std::filesystem::path config() const { return home_.config_dir() / "config.json"; }

    TempHome home_;
    std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

TEST_F(Settings, FreshStoreHasEveryDefaultAndCreatesNoFolder) {
    auto s = make();
    EXPECT_EQ(s->get_all().size(), 32u);
    EXPECT_EQ(s->get_provider(), "local_ultralite");
    EXPECT_EQ(s->get_history_retention_days(), 30);
    EXPECT_TRUE(s->get_minimize_to_tray());
    EXPECT_EQ(s->get_enabled_languages(), std::vector<std::string>{"en"});
    EXPECT_FALSE(std::filesystem::exists(home_.config_dir()));
}

TEST_F(Settings, SaveWritesTheExactFileLayout) {
    auto s = make();
    ASSERT_TRUE(s->save());
    EXPECT_EQ(read_file(config()), DEFAULT_FILE_LINUX);
}

TEST_F(Settings, EmptyArrayStaysOnOneLineAndNonAsciiIsWrittenAsItself) {
    auto s = make();
    s->set("enabled_languages", json::array());
    s->set("ollama_model", "mistral-café-模型");
    ASSERT_TRUE(s->save());
    const std::string text = read_file(config());
    EXPECT_NE(text.find("  \"enabled_languages\": []\n}"), std::string::npos) << text;
    EXPECT_NE(text.find("\"ollama_model\": \"mistral-café-模型\""), std::string::npos) << text;
    EXPECT_EQ(make()->get_ollama_model(), "mistral-café-模型");
}

TEST_F(Settings, UnusableFilesGiveDefaultsSilently) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"array", R"(["provider", "claude"])"},
        {"truncated", R"({"provider": "claude", "model": "cl)"},
        {"not json", "provider = claude"},
        {"not utf-8", "{\"provider\": \"cl\xff\xfe""aude\"}"},
        {"empty", ""},
        {"number", "42"},
    };
    for (const auto& [name, content] : cases) {
        write_file(config(), content);
        auto s = make();
        EXPECT_EQ(s->get_provider(), "local_ultralite") << name;
        EXPECT_EQ(s->get_all(), DEFAULTS()) << name;
    }
}

TEST_F(Settings, AFolderWhereTheFileShouldBeGivesDefaults) {
    std::filesystem::create_directories(config());
    EXPECT_EQ(make()->get_provider(), "local_ultralite");
}

TEST_F(Settings, KnownKeysAreLoadedAndUnknownOnesDroppedAtTheNextSave) {
    write_file(config(), R"({"mystery": 1, "provider": "claude"})");
    auto s = make();
    EXPECT_EQ(s->get_provider(), "claude");
    EXPECT_EQ(s->get_model(), "claude-sonnet-4-5-20250929");
    ASSERT_TRUE(s->save());
    const json saved = json::parse(read_file(config()));
    EXPECT_EQ(saved.size(), 28u);
    EXPECT_FALSE(saved.contains("mystery"));
    EXPECT_EQ(saved["provider"], "claude");
    EXPECT_EQ(saved.begin().key(), "provider") << "members keep the table order";
}

TEST_F(Settings, SetWithoutSaveIsNotSeenByANewStore) {
    auto s = make();
    s->set("provider", "openai");
    EXPECT_EQ(s->get_provider(), "openai");
    EXPECT_EQ(make()->get_provider(), "local_ultralite");
}

TEST_F(Settings, ZeroRetentionIsKeptDistinctFromTheDefault) {
    auto s = make();
    s->set("history_retention_days", 0);
    ASSERT_TRUE(s->save());
    EXPECT_EQ(make()->get_history_retention_days(), 0);
}

TEST_F(Settings, ValuesOfTheWrongTypeReadAsTheDefault) {
    write_file(config(), R"({"provider": null, "history_retention_days": "ten", "minimize_to_tray": 0,
                             "enabled_languages": "fr"})");
    auto s = make();
    EXPECT_EQ(s->get_provider(), "local_ultralite");
    EXPECT_EQ(s->get_history_retention_days(), 30);
    EXPECT_TRUE(s->get_minimize_to_tray());
    EXPECT_EQ(s->get_enabled_languages(), std::vector<std::string>{"en"});
    EXPECT_TRUE(s->get("provider").is_null()) << "get returns the stored value as it is";
}

TEST_F(Settings, RetentionOutsideTheIntegerRangeIsClampedNotWrapped) {
    // A hand-edited huge number must not wrap into a short retention, which would
    // delete the history, nor be converted with undefined behaviour.
    constexpr int most = std::numeric_limits<int>::max();
    constexpr int least = std::numeric_limits<int>::min();
    const std::vector<std::pair<std::string, int>> cases{
        {"7.9", 7},
        {"-2.5", -2},
        {"4294967297", most},
        {"18446744073709551615", most},
        {"-9223372036854775808", least},
        {"1e300", most},
        {"-1e300", least},
        {"2147483647", most},
        {"-2147483648", least},
    };
    for (const auto& [text, expected] : cases) {
        write_file(config(), R"({"history_retention_days": )" + text + "}");
        EXPECT_EQ(make()->get_history_retention_days(), expected) << text;
    }
}

TEST_F(Settings, KeysOutsideTheTableCanBeSetAndFollowTheTable) {
    auto s = make();
    EXPECT_EQ(s->get("extra", "fallback"), "fallback");
    s->set("extra", 5);
    ASSERT_TRUE(s->save());
    const json saved = json::parse(read_file(config()));
    EXPECT_EQ(std::prev(saved.end()).key(), "extra");
}

TEST_F(Settings, EnvironmentKeysComeFirstWhenSetAndNotEmpty) {
    auto s = make();
    s->set("openai_api_key", "stored-key");
    struct Case {
        std::optional<std::string> env;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{{"env-key", "env-key"}, {"", "stored-key"}, {std::nullopt, "stored-key"}}) {
        ScopedEnv env("OPENAI_API_KEY", c.env);
        EXPECT_EQ(s->get_openai_api_key(), c.expected);
        EXPECT_EQ(s->get("openai_api_key"), "stored-key") << "get never consults the environment";
    }
    const std::vector<std::pair<const char*, std::string (SettingsManager::*)() const>> getters{
        {"CLAUDE_API", &SettingsManager::get_api_key},
        {"GEMINI_API_KEY", &SettingsManager::get_gemini_api_key},
        {"XAI_API_KEY", &SettingsManager::get_grok_api_key},
    };
    for (const auto& [var, getter] : getters) {
        ScopedEnv env(var, "from-env");
        EXPECT_EQ(((*s).*getter)(), "from-env") << var;
    }
}

TEST_F(Settings, HotkeyDefaultsFollowTheOperatingSystem) {
    struct Case {
        Os os;
        std::string proofread, fact_check, dictate;
    };
    for (const auto& c : std::vector<Case>{{Os::MacOS, "Cmd+Ctrl+Option+1", "Cmd+Ctrl+Option+5", "Right Cmd"},
                                           {Os::Windows, "Ctrl+Alt+P", "Ctrl+Alt+F", "Right Alt"},
                                           {Os::Linux, "Ctrl+Alt+P", "Ctrl+Alt+F", "Right Alt"}}) {
        set_os_override(c.os);
        auto s = make();
        set_os_override(std::nullopt);
        EXPECT_EQ(s->get_hotkey(), c.proofread);
        EXPECT_EQ(s->get_hotkey_fact_check(), c.fact_check);
        EXPECT_EQ(s->get_hotkey_dictate(), c.dictate);
    }
}

// A credential store that refuses every write, as a keyring does when access is denied.
class RefusingStore : public MemoryCredentialStore {
public:
    std::map<std::string, Status> write(const std::map<std::string, std::string>& values) override {
        std::map<std::string, Status> r;
        for (const auto& [k, v] : values) r[k] = Status::Failed;
        return r;
    }
};

TEST_F(Settings, SaveReportsARefusingCredentialStore) {
    SettingsManager s(std::make_shared<RefusingStore>());
    s.set("gemini_api_key", "g-key");
    EXPECT_FALSE(s.save());
    EXPECT_EQ(s.get_gemini_api_key(), "g-key") << "memory is unchanged";
}

// A credential store that answers as the test says: while `reads` (or `writes`) is
// Ok it keeps values like the memory store, otherwise every call reports that status.
class ScriptedStore : public MemoryCredentialStore {
public:
    using Status = CredentialStore::Status;
    std::atomic<Status> reads{Status::Ok}, writes{Status::Ok};
    std::atomic<int> read_calls{0};

    std::map<std::string, Entry> read(const std::vector<std::string>& keys) override {
        ++read_calls;
        if (reads == Status::Ok) return MemoryCredentialStore::read(keys);
        std::map<std::string, Entry> r;
        for (const auto& k : keys) r[k] = Entry{reads, {}};
        return r;
    }
    std::map<std::string, Status> write(const std::map<std::string, std::string>& values) override {
        if (writes == Status::Ok) return MemoryCredentialStore::write(values);
        std::map<std::string, Status> r;
        for (const auto& [k, v] : values) r[k] = writes;
        return r;
    }
    // What the store holds for `key` (absent: no entry), whatever it is told to answer.
    std::optional<std::string> holds(const std::string& key) {
        const auto entry = MemoryCredentialStore::read({key}).at(key);
        return entry.status == Status::Ok ? std::optional(entry.value) : std::nullopt;
    }
};

const char* const STORE_FAILURE = "in the credential store; kept in memory and tried again at the next save";

TEST_F(Settings, ASaveNeverTouchesAKeyTheStoreCouldNotReadAndReportsARefusedWrite) {
    using Status = CredentialStore::Status;
    struct Case {
        const char* what;
        Status reads, writes;
        std::string first_read;             // what get_api_key returns before anything is set
        std::optional<std::string> set_to;  // what the caller set() for api_key, if anything
        bool saved;
        std::optional<std::string> in_store;  // api_key's entry after the save
        int failure_lines, unavailable_warnings;
    };
    const Case cases[] = {
        {"read failed, nothing set", Status::Failed, Status::Ok, "", std::nullopt, true, "sk-ant-original", 0, 0},
        {"read failed, a new key set", Status::Failed, Status::Ok, "", "sk-ant-new", true, "sk-ant-new", 0, 0},
        {"read failed, the key cleared", Status::Failed, Status::Ok, "", "", true, std::nullopt, 0, 0},
        {"read fine, write refused", Status::Ok, Status::Failed, "sk-ant-original", "sk-ant-new", false,
         "sk-ant-original", 1, 0},
        {"read failed, write refused", Status::Failed, Status::Failed, "", "sk-ant-new", false, "sk-ant-original", 1,
         0},
        {"no store at all", Status::Unavailable, Status::Unavailable, "", "sk-ant-new", true, "sk-ant-original", 0, 1},
        {"no store at all, nothing set", Status::Unavailable, Status::Unavailable, "", std::nullopt, true,
         "sk-ant-original", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto store = std::make_shared<ScriptedStore>();
        store->write({{"api_key", "sk-ant-original"}, {"grok_api_key", "xai-original"}});
        store->reads = c.reads;
        store->writes = c.writes;
        testing::LogCapture log;
        SettingsManager s(store);
        EXPECT_EQ(s.get_api_key(), c.first_read);
        if (c.set_to) s.set("api_key", *c.set_to);
        s.set("provider", "claude");

        EXPECT_EQ(s.save(), c.saved);

        EXPECT_EQ(store->holds("api_key"), c.in_store);
        EXPECT_EQ(store->holds("grok_api_key"), "xai-original") << "a key nobody set is never written";
        EXPECT_EQ(s.get_api_key(), c.set_to.value_or(c.first_read)) << "memory is unchanged";
        EXPECT_EQ(log.count(STORE_FAILURE), c.failure_lines);
        EXPECT_EQ(log.count("[WARNING] velno.settings: No system credential store is available"),
                  c.unavailable_warnings);
        for (const auto& line : log.lines()) EXPECT_EQ(line.find("sk-ant"), std::string::npos) << line;
        const std::string file = read_file(config());
        EXPECT_NE(file.find("\"provider\": \"claude\""), std::string::npos) << "the rest of the settings were saved";
        EXPECT_EQ(file.find("sk-ant"), std::string::npos) << file;
    }
}

TEST_F(Settings, AKeyThatCouldNotBeReadIsReadAgainOnItsNextUseOnly) {
    auto store = std::make_shared<ScriptedStore>();
    store->write({{"openai_api_key", "sk-oai-stored"}});
    store->reads = CredentialStore::Status::Failed;
    SettingsManager s(store);
    EXPECT_EQ(store->read_calls, 0) << "nothing is read before a key is used";
    EXPECT_EQ(s.get_openai_api_key(), "");
    EXPECT_EQ(s.get_openai_api_key(), "");
    EXPECT_EQ(store->read_calls, 2) << "each use tried again";
    s.get_provider();
    EXPECT_EQ(store->read_calls, 2) << "other settings never ask the store";

    store->reads = CredentialStore::Status::Ok;
    EXPECT_EQ(s.get_openai_api_key(), "sk-oai-stored");
    EXPECT_EQ(s.get("openai_api_key"), "sk-oai-stored");
    const int after_answer = store->read_calls;
    store->reads = CredentialStore::Status::Failed;
    EXPECT_EQ(s.get_openai_api_key(), "sk-oai-stored") << "a key once read stays known";
    EXPECT_EQ(store->read_calls, after_answer);
}

TEST_F(Settings, ARefusedKeyIsWrittenAtTheNextSaveOnceTheStoreTakesIt) {
    auto store = std::make_shared<ScriptedStore>();
    store->writes = CredentialStore::Status::Failed;
    SettingsManager s(store);
    s.set("gemini_api_key", "g-later");
    EXPECT_FALSE(s.save());
    EXPECT_EQ(store->holds("gemini_api_key"), std::nullopt);
    store->writes = CredentialStore::Status::Ok;
    EXPECT_TRUE(s.save());
    EXPECT_EQ(store->holds("gemini_api_key"), "g-later");
}

// A store whose reads wait until the test lets them go, like a keyring whose unlock
// prompt is open.
class GatedStore : public MemoryCredentialStore {
public:
    std::map<std::string, Entry> read(const std::vector<std::string>& keys) override {
        {
            std::unique_lock lock(mutex_);
            ++readers_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_; });
        }
        return MemoryCredentialStore::read(keys);
    }
    bool wait_for_reader() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return readers_ > 0; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int readers_ = 0;
    bool open_ = false;
};

TEST_F(Settings, APendingReadHoldsUpNoOtherCallerAndCannotUndoASet) {
    auto store = std::make_shared<GatedStore>();
    store->write({{"api_key", "sk-ant-older"}});
    SettingsManager s(store);
    std::string worker_read;
    std::thread worker([&] { worker_read = s.get_api_key(); });
    ASSERT_TRUE(store->wait_for_reader());

    auto other_caller = std::async(std::launch::async, [&] {
        s.set("api_key", "sk-ant-typed");
        return s.get_provider();
    });
    EXPECT_EQ(other_caller.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "set() waited for the store";
    store->open();
    worker.join();
    EXPECT_EQ(other_caller.get(), "local_ultralite");

    EXPECT_EQ(worker_read, "sk-ant-typed") << "the answer that was under way is older than the set";
    EXPECT_EQ(s.get_api_key(), "sk-ant-typed");
    EXPECT_TRUE(s.save());
    EXPECT_EQ(store->read({"api_key"}).at("api_key").value, "sk-ant-typed");
}

// A key written into config.json by hand: the store takes it at once and the file
// loses it at once; a store that cannot take it leaves it in the file.
TEST_F(Settings, AKeyFoundInTheFileLeavesTheFileOnlyOnceTheStoreHasIt) {
    using Status = CredentialStore::Status;
    struct Case {
        const char* what;
        Status writes;
        bool left_in_file;
        bool saved;
    };
    const Case cases[] = {
        {"the store takes it", Status::Ok, false, true},
        {"the store refuses it", Status::Failed, true, false},
        {"no store at all", Status::Unavailable, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(config(), R"({"provider": "openai", "openai_api_key": "sk-by-hand", "mystery": 1})");
        auto store = std::make_shared<ScriptedStore>();
        store->writes = c.writes;
        SettingsManager s(store);

        std::string file = read_file(config());
        EXPECT_EQ(file.find("sk-by-hand") != std::string::npos, c.left_in_file) << "at once:\n" << file;
        EXPECT_NE(file.find("\"provider\": \"openai\""), std::string::npos) << file;
        EXPECT_EQ(store->holds("openai_api_key").has_value(), !c.left_in_file);
        EXPECT_EQ(s.get_openai_api_key(), "sk-by-hand");

        EXPECT_EQ(s.save(), c.saved);
        file = read_file(config());
        EXPECT_EQ(file.find("sk-by-hand") != std::string::npos, c.left_in_file) << "after a save:\n" << file;
        EXPECT_EQ(s.get_openai_api_key(), "sk-by-hand");
    }
}

TEST_F(Settings, AKeyTheCallerSetsReplacesTheOneLeftInTheFile) {
    write_file(config(), R"({"grok_api_key": "xai-by-hand"})");
    auto store = std::make_shared<ScriptedStore>();
    store->writes = CredentialStore::Status::Unavailable;
    SettingsManager s(store);
    s.set("grok_api_key", "xai-typed");
    EXPECT_TRUE(s.save());
    const std::string file = read_file(config());
    EXPECT_EQ(file.find("xai-"), std::string::npos) << "a key the caller set never goes to a file:\n" << file;
    EXPECT_EQ(s.get_grok_api_key(), "xai-typed");
}

TEST_F(Settings, SaveFailsCleanlyWhenTheFolderCannotBeCreated) {
    write_file(home_.config_dir(), "a file where the folder belongs");
    auto s = make();
    EXPECT_FALSE(s->save());
}

TEST_F(Settings, SaveReplacesTheFileWholeAndLeavesNoTemporaryFiles) {
    auto s = make();
    ASSERT_TRUE(s->save());
    s->set("provider", "grok");
    ASSERT_TRUE(s->save());
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(home_.config_dir()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"config.json"});
    EXPECT_EQ(make()->get_provider(), "grok");
}

TEST_F(Settings, ConcurrentReadersSeeConsistentValuesWhileTheUiThreadWrites) {
    auto s = make();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            const std::string p = s->get_provider();
            ASSERT_TRUE(p == "local_ultralite" || p == "claude" || p == "ollama") << p;
        }
    });
    for (int i = 0; i < 2000; ++i) s->set("provider", i % 2 ? "claude" : "ollama");
    stop = true;
    reader.join();
}

}  // namespace
}  // namespace velno
