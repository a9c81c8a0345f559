#include <gtest/gtest.h>

#include <QDateTime>

#include <filesystem>

#include "store/history.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace velno {
namespace {

using testing::read_file;
using testing::TempHome;
using testing::write_file;

std::string days_ago(int days, int extra_seconds = 0) {
    return QDateTime::currentDateTime()
        .addDays(-days)
        .addSecs(extra_seconds)
        .toString("yyyy-MM-ddTHH:mm:ss")
        .toStdString();
}

json entry(const std::string& timestamp, const std::string& original) {
    json e = json::object();
    e["timestamp"] = timestamp;
    e["provider"] = "Claude";
    e["action"] = "proofread";
    e["original"] = original;
    e["corrected"] = original + "!";
    return e;
}

class History : public ::testing::Test {
protected:
    std::filesystem::path file() const { return home_.config_dir() / "history.json"; }
    void store(const std::vector<json>& entries) { write_file(file(), json(entries).dump(2)); }
    std::vector<std::string> originals_in_file() const {
        std::vector<std::string> out;
        for (const auto& e : json::parse(read_file(file()))) out.push_back(e.value("original", std::string()));
        return out;
    }

    TempHome home_;
    HistoryManager history_;
};

TEST_F(History, AddWritesTheEntryLayoutAndReadsBackNewestFirst) {
    history_.add("i has a apple", "I have an apple.", "Claude", "proofread");
    history_.add("second", "Second.", "Openai", "concise", 30);
    const std::string text = read_file(file());
    EXPECT_EQ(text.front(), '[');
    EXPECT_EQ(text.back(), ']') << "no line break after the closing bracket";
    const json saved = json::parse(text);
    ASSERT_EQ(saved.size(), 2u);
    std::vector<std::string> keys;
    for (auto it = saved[0].begin(); it != saved[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "provider", "action", "original", "corrected"}));
    EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(saved[0]["timestamp"].get<std::string>()), Qt::ISODate)
                    .isValid());
    EXPECT_EQ(saved[0]["timestamp"].get<std::string>().size(), 19u) << "no fraction, no zone";

    const auto all = history_.get_all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["original"], "second");
    EXPECT_EQ(all[1]["corrected"], "I have an apple.");
    EXPECT_EQ(all[1]["provider"], "Claude");
    EXPECT_EQ(all[1]["action"], "proofread");
}

TEST_F(History, TheCapKeepsTheNewest200) {
    std::vector<json> full;
    for (int i = 0; i < 200; ++i) full.push_back(entry(days_ago(0), "old-" + std::to_string(i)));
    store(full);
    history_.add("newest", "Newest.", "Claude", "proofread", 0);
    const auto originals = originals_in_file();
    ASSERT_EQ(originals.size(), 200u);
    EXPECT_EQ(originals.front(), "old-1");
    EXPECT_EQ(originals.back(), "newest");
}

TEST_F(History, RetentionPrunesOldEntriesButNeverUnreadableDates) {
    json undated = entry("not a date", "undated");
    json no_stamp = entry("", "no-stamp");
    no_stamp.erase("timestamp");
    store({entry(days_ago(8), "eight-days"), entry(days_ago(6), "six-days"), undated, no_stamp,
           entry(days_ago(7), "at-cutoff"), entry(days_ago(7, -2), "just-past-cutoff")});
    history_.add("new", "New.", "Claude", "rephrase", 7);
    EXPECT_EQ(originals_in_file(), (std::vector<std::string>{"six-days", "undated", "no-stamp", "at-cutoff", "new"}));
}

TEST_F(History, ZeroRetentionKeepsEverythingHoweverOld) {
    store({entry("2001-01-01T00:00:00", "ancient")});
    history_.add("new", "New.", "Claude", "summarize", 0);
    EXPECT_EQ(originals_in_file(), (std::vector<std::string>{"ancient", "new"}));
}

TEST_F(History, ClearLeavesAnEmptyArray) {
    history_.add("a", "A.", "Claude");
    history_.clear();
    EXPECT_TRUE(history_.get_all().empty());
    EXPECT_EQ(read_file(file()), "[]");
}

TEST_F(History, NonAsciiTextRoundTrips) {
    history_.add("我有一个苹果", "Ça va très bien — merci", "Ollama", "fact_check");
    EXPECT_NE(read_file(file()).find("我有一个苹果"), std::string::npos) << "written as UTF-8, not escaped";
    const auto all = history_.get_all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["original"], "我有一个苹果");
    EXPECT_EQ(all[0]["corrected"], "Ça va très bien — merci");
}

TEST_F(History, AnObjectInsteadOfAnArrayReadsAsEmptyWithoutALogLine) {
    write_file(file(), R"({"original": "x"})");
    testing::LogCapture log;
    EXPECT_TRUE(history_.get_all().empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(History, AMalformedFileIsLoggedAndSetAsideBeforeTheNextWrite) {
    const std::string damaged = R"([{"original": "precious", "corrected": "Precious.")";
    write_file(file(), damaged);
    testing::LogCapture log;
    EXPECT_TRUE(history_.get_all().empty());
    EXPECT_EQ(log.count("[ERROR] velno.history: Failed to read history file"), 1);

    history_.add("fresh", "Fresh.", "Claude", "proofread");
    EXPECT_EQ(originals_in_file(), std::vector<std::string>{"fresh"});
    int set_aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(home_.config_dir())) {
        const std::string name = e.path().filename().string();
        if (name.rfind("history.json.corrupt-", 0) == 0) {
            ++set_aside;
            EXPECT_EQ(read_file(e.path()), damaged) << "the unreadable file is kept as it was";
        }
    }
    EXPECT_EQ(set_aside, 1);
}

TEST_F(History, AWriteFailureIsLoggedAndGoesNoFurther) {
    write_file(home_.config_dir(), "a file where the folder belongs");
    testing::LogCapture log;
    history_.add("lost", "Lost.", "Claude", "proofread");
    EXPECT_EQ(log.count("Failed to write history file"), 1);
}

TEST_F(History, TheProcessHasOneManager) { EXPECT_EQ(&get_history_manager(), &get_history_manager()); }

}  // namespace
}  // namespace velno
