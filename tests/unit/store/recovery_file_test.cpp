// recovery.json in a temporary HOME: what a run writes while the user's text or a
// key is at stake reads back whole at the next start, only the user may read it,
// and a file that is damaged, foreign or too large is removed with a warning and
// yields nothing.

#include "store/recovery_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/hostile_json.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::mode_text;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

class RecoveryFile : public ::testing::Test {
protected:
    fs::path file() const { return home_.config_dir() / "recovery.json"; }
    TempHome home_;
};

TEST_F(RecoveryFile, WhatIsSavedLoadsBackWholeFromAFileOnlyTheUserMayRead) {
    const struct {
        const char* what;
        RecoveryRecord record;
    } cases[] = {
        {"an action and the paste's keys",
         {"proofread", "2025-07-15T12:00:00", "Ollama", "i has a apple", {Key::Ctrl, Key::V}}},
        {"an action between two keystrokes", {"rephrase", "2025-07-15T12:00:01", "Claude", "Bonjour, ça va ?", {}}},
        {"only the keys of a dictation's paste", {"", "", "", "", {Key::Shift, Key::Insert}}},
        {"a text with line breaks, quotes, a NUL and characters outside ASCII",
         {"concise", "2025-07-15T12:00:02", "Local - Lightweight",
          std::string("line one\n\"two\"\t\\ \xe4\xbd\xa0\xe5\xa5\xbd \xf0\x9f\x98\x80 ") + '\0' + " end",
          {Key::AltGr, Key::CmdRight, Key::Left}}},
    };
    testing::ScopedUmask umask(022);  // the usual mask: a file left to it would be 0644
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        ASSERT_TRUE(save_recovery_record(c.record, &error)) << error;
        EXPECT_EQ(mode_text(file()), "0600");
        EXPECT_EQ(mode_text(home_.config_dir()), "0700");
        const auto loaded = load_recovery_record();
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(*loaded, c.record);
        EXPECT_EQ(parse_recovery_record(recovery_record_json(c.record)), c.record);
    }
}

TEST_F(RecoveryFile, AnEmptyRecordRemovesTheFileAndNoFileReadsAsNothing) {
    EXPECT_FALSE(load_recovery_record().has_value());
    ASSERT_TRUE(save_recovery_record({"proofread", "2025-07-15T12:00:00", "Claude", "text", {}}));
    ASSERT_TRUE(fs::exists(file()));
    ASSERT_TRUE(save_recovery_record({}));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_FALSE(load_recovery_record().has_value());
}

TEST_F(RecoveryFile, AFileTheProgramDidNotWriteIsRemovedWithAWarningAndYieldsNothing) {
    const struct {
        const char* what;
        std::string content;
    } fixed[] = {
        {"empty", ""},
        {"not JSON", "{\"original\": \"cut off in the mid"},
        {"not an object", R"(["proofread", "text"])"},
        {"a text member that is a number", R"({"original": 5, "keys": []})"},
        {"keys that are not a list", R"({"original": "text", "keys": "ctrl"})"},
        {"a key that is not a name", R"({"original": "text", "keys": ["ctrl", 37]})"},
        {"bytes that are not UTF-8", "{\"original\": \"caf\xe9\"}"},
        {"larger than the program writes",
         R"({"original": ")" + std::string(MAX_RECOVERY_FILE_SIZE, 'x') + R"(", "keys": []})"},
    };
    struct Case {
        std::string what;
        std::string content;
    };
    std::vector<Case> cases;
    for (const auto& c : fixed) cases.push_back({c.what, c.content});
    for (const auto& doc : testing::deeply_nested_documents()) cases.push_back({doc.what, doc.text});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(file(), c.content);
        LogCapture log;
        EXPECT_FALSE(load_recovery_record().has_value());
        EXPECT_FALSE(fs::exists(file()));
        ASSERT_EQ(log.lines().size(), 1u) << ::testing::PrintToString(log.lines());
        EXPECT_NE(log.lines()[0].find("[WARNING] velno.recovery: Removed the recovery file"), std::string::npos)
            << log.lines()[0];
    }

    SCOPED_TRACE("a folder in its place");
    fs::create_directories(file());
    LogCapture log;
    EXPECT_FALSE(load_recovery_record().has_value());
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(log.count("[WARNING] velno.recovery: Removed the recovery file"), 1);
}

TEST_F(RecoveryFile, KeyNamesOfALaterVersionArePassedOverAndTheRestKept) {
    write_file(file(), R"({"action": "proofread", "original": "text", "keys": ["ctrl", "hyper_l", "v"], "new": 1})");
    const auto loaded = load_recovery_record();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->original, "text");
    EXPECT_EQ(loaded->keys, (std::vector<Key>{Key::Ctrl, Key::V}));
}

// Found by the fuzzer: the file of a record reads back as that record.
TEST_F(RecoveryFile, AnActionWithoutItsTextHasNothingAtStakeAndReadsBackAsItsKeys) {
    const std::string text =
        R"({"action": "proofread", "time": "2025-07-15T12:00:00", "provider": "Ollama", "keys": ["ctrl", "v"]})";
    const auto parsed = parse_recovery_record(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, (RecoveryRecord{"", "", "", "", {Key::Ctrl, Key::V}}));
    EXPECT_EQ(parse_recovery_record(recovery_record_json(*parsed)), parsed);
}

// The text is left out, never the keys, when it is too long to be read back.
TEST_F(RecoveryFile, ATextTooLongToReadBackIsLeftOutAndTheKeysStay) {
    LogCapture log;
    const RecoveryRecord huge{"proofread", "2025-07-15T12:00:00", "Claude", std::string(MAX_RECOVERY_FILE_SIZE, 'a'),
                              {Key::Shift, Key::Left}};
    ASSERT_TRUE(save_recovery_record(huge));
    EXPECT_LE(fs::file_size(file()), MAX_RECOVERY_FILE_SIZE);
    EXPECT_TRUE(log.contains("The selected text is too long to keep for recovery"));
    const auto loaded = load_recovery_record();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_FALSE(loaded->holds_text());
    EXPECT_EQ(loaded->keys, huge.keys);
}

}  // namespace
}  // namespace velno
