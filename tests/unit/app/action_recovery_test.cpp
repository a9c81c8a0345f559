// What a start does with the recovery file a dead run left, on the simulated
// platform with a real history in a temporary HOME: it lets go of exactly the keys
// the file lists, records the text as an interrupted entry, and leaves no file; a
// file it cannot trust changes nothing but its own removal. And while a run works,
// the file follows the keys its keystrokes hold.

#include "app/action_recovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDateTime>

#include <filesystem>

#include "desktop/injected_keys.h"
#include "desktop/selection.h"
#include "platform/services.h"
#include "platform/simulated/simulated_platform.h"
#include "store/history.h"
#include "store/recovery_file.h"
#include "support/log_capture.h"
#include "support/os.h"
#include "support/temp_home.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::LogCapture;
using testing::TempHome;

QDateTime fixed_now() { return QDateTime(QDate(2025, 7, 15), QTime(12, 0, 0)); }

class Recovery : public ::testing::Test {
protected:
    fs::path file() const { return home_.config_dir() / "recovery.json"; }
    void leave(const RecoveryRecord& record) { ASSERT_TRUE(save_recovery_record(record)); }

    TempHome home_;
    SimulatedPlatform platform_;
    PlatformOverride services_{platform_.services()};
    HistoryManager history_{[] { return fixed_now(); }};
};

TEST_F(Recovery, AStartLetsGoOfTheListedKeysAndRecordsTheTextAsInterrupted) {
    ASSERT_NO_FATAL_FAILURE(
        leave({"rephrase", "2025-07-14T08:30:00", "Claude", "i has a apple", {Key::Shift, Key::Left}}));
    LogCapture log;
    const auto found = recover_interrupted_action(history_, 30);

    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->action, "rephrase");
    EXPECT_TRUE(found->text_recovered);
    EXPECT_THAT(found->released_keys, ElementsAre(Key::Shift, Key::Left));
    EXPECT_THAT(platform_.transcript(), ElementsAre("up shift", "up left")) << "only the keys the file names";
    EXPECT_FALSE(fs::exists(file()));

    const auto entries = history_.get_all();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].dump(), json({{"timestamp", "2025-07-14T08:30:00"},
                                       {"provider", "Claude"},
                                       {"action", "rephrase"},
                                       {"original", "i has a apple"},
                                       {"corrected", ""},
                                       {"status", "interrupted"}})
                                     .dump());
    EXPECT_TRUE(log.contains("[WARNING] velno.recovery: The previous run ended during rephrase"));
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("apple"), std::string::npos) << "the text in the log";
}

TEST_F(Recovery, WhatEachKindOfFileLeavesBehind) {
    const struct {
        const char* what;
        std::optional<std::string> content;  // absent: no file
        bool found;
        std::vector<std::string> sent;
        size_t entries;
    } cases[] = {
        {"no file", std::nullopt, false, {}, 0},
        {"only the keys of a dictation's paste", R"({"keys": ["ctrl", "v"]})", true, {"up ctrl", "up v"}, 0},
        {"a text and no keys", R"({"action": "concise", "original": "long text", "keys": []})", true, {}, 1},
        {"nothing at stake", R"({"keys": []})", false, {}, 0},
        {"damaged", R"({"action": "proofread", "original": "te)", false, {}, 0},
        {"a key that is not a name", R"({"original": "text", "keys": ["ctrl", 17]})", false, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        history_.clear();
        platform_.clear_transcript();
        if (c.content) testing::write_file(file(), *c.content);
        EXPECT_EQ(recover_interrupted_action(history_, 0).has_value(), c.found);
        EXPECT_EQ(platform_.transcript(), c.sent);
        EXPECT_EQ(history_.get_all().size(), c.entries);
        EXPECT_FALSE(fs::exists(file()));
    }
}

TEST_F(Recovery, AKeyTheSystemRefusesDoesNotKeepTheOthersDownNorTheTextOutOfHistory) {
    ASSERT_NO_FATAL_FAILURE(leave({"proofread", "", "Ollama", "text", {Key::Ctrl, Key::Shift, Key::V}}));
    platform_.fail_key(Key::Shift);
    const auto found = recover_interrupted_action(history_, 0);
    ASSERT_TRUE(found.has_value());
    EXPECT_THAT(platform_.transcript(), ElementsAre("up ctrl", "up shift refused", "up v"));
    EXPECT_THAT(found->released_keys, ElementsAre(Key::Ctrl, Key::V));
    ASSERT_EQ(history_.get_all().size(), 1u);
    EXPECT_EQ(history_.get_all()[0].value("timestamp", ""), "2025-07-15T12:00:00") << "stamped now without a time";
}

// While the run works, the file holds the action's text and, during each keystroke,
// the keys it may hold; it is gone once neither is at stake.
TEST_F(Recovery, TheFileFollowsTheActionAndTheKeysOfItsKeystrokes) {
    set_os_override(Os::Linux);
    ActionRecovery& recovery = get_action_recovery();
    recovery.watch_keys();
    std::vector<std::optional<RecoveryRecord>> at_key_down;
    platform_.on_key([&](Key, bool down) {
        if (down) at_key_down.push_back(load_recovery_record());
    });
    {
        const ActionRecovery::Stake stake = recovery.keep("the selected text", "proofread", "Ollama");
        auto kept = load_recovery_record();
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->original, "the selected text");
        EXPECT_EQ(kept->action, "proofread");
        EXPECT_EQ(kept->provider, "Ollama");
        EXPECT_FALSE(kept->time.empty());
        EXPECT_EQ(testing::mode_text(file()), "0600");

        select_backward(3);
        ASSERT_EQ(at_key_down.size(), 4u);
        for (const auto& seen : at_key_down) {
            ASSERT_TRUE(seen.has_value());
            EXPECT_EQ(seen->original, "the selected text") << "the keys join the text, never replace it";
        }
        EXPECT_THAT(at_key_down[0]->keys, ElementsAre(Key::Shift));
        EXPECT_THAT(at_key_down[1]->keys, ElementsAre(Key::Shift, Key::Left));
        kept = load_recovery_record();
        ASSERT_TRUE(kept.has_value());
        EXPECT_THAT(kept->keys, IsEmpty()) << "the keystroke ended";
        EXPECT_EQ(kept->original, "the selected text");
    }
    EXPECT_FALSE(fs::exists(file())) << "nothing is at stake any more";

    at_key_down.clear();
    replace_text("a dictation's text");
    ASSERT_EQ(at_key_down.size(), 2u);
    EXPECT_THAT(at_key_down[1]->keys, ElementsAre(Key::Ctrl, Key::V));
    EXPECT_FALSE(at_key_down[1]->holds_text());
    EXPECT_FALSE(fs::exists(file()));

    watch_injected_keys({});
    set_os_override(std::nullopt);
}

}  // namespace
}  // namespace velno
