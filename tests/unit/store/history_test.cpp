#include <gtest/gtest.h>

#include <QDateTime>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <latch>
#include <optional>
#include <set>
#include <thread>

#include "store/history.h"
#include "support/hostile_json.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempHome;
using testing::write_file;

// The store's "now" in these tests. Mid-July, so no daylight-saving change falls in
// the week before and "7 days ago" is plainly 12:00:00 on the 8th; the fraction
// shows that entries and the cutoff are whole seconds.
QDateTime fixed_now() { return QDateTime(QDate(2025, 7, 15), QTime(12, 0, 0, 750)); }
constexpr const char* NOW_STAMP = "2025-07-15T12:00:00";
constexpr const char* ASIDE_NAME = "history.json.broken-20250715-120000";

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
    fs::path file() const { return home_.config_dir() / "history.json"; }
    fs::path aside() const { return home_.config_dir() / ASIDE_NAME; }
    void store(const std::vector<json>& entries) { write_file(file(), json(entries).dump(2)); }
    std::vector<std::string> originals_in_file() const {
        std::vector<std::string> out;
        for (const auto& e : json::parse(read_file(file()))) out.push_back(e.value("original", std::string()));
        return out;
    }
    std::vector<std::string> set_aside_names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(home_.config_dir())) {
            const std::string name = e.path().filename().string();
            if (name.starts_with("history.json.broken-")) names.push_back(name);
        }
        return names;
    }

    TempHome home_;
    HistoryManager history_{[] { return fixed_now(); }};
};

TEST_F(History, AddWritesTheEntryLayoutAndReadsBackNewestFirst) {
    history_.add("i has a apple", "I have an apple.", "Claude", "proofread");
    history_.add("second", "Second.", "Openai", "concise", 30);
    const std::string text = read_file(file());
    EXPECT_EQ(text.front(), '[');
    EXPECT_EQ(text.back(), ']') << "no line break after the closing bracket";
    EXPECT_NE(text.find(std::string("\n    \"timestamp\": \"") + NOW_STAMP + "\",\n"), std::string::npos)
        << "two-space indentation, one member per line, no fraction, no zone:\n"
        << text;
    const json saved = json::parse(text);
    ASSERT_EQ(saved.size(), 2u);
    std::vector<std::string> keys;
    for (auto it = saved[0].begin(); it != saved[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "provider", "action", "original", "corrected"}));
    EXPECT_EQ(saved[0]["timestamp"], NOW_STAMP);
    EXPECT_EQ(saved[1]["timestamp"], NOW_STAMP);

    const auto all = history_.get_all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["original"], "second");
    EXPECT_EQ(all[1]["corrected"], "I have an apple.");
    EXPECT_EQ(all[1]["provider"], "Claude");
    EXPECT_EQ(all[1]["action"], "proofread");
}

// An action the program never finished keeps its text, when it began and a status;
// entries of finished actions have no status member.
TEST_F(History, AnInterruptedActionIsStampedWhenItBeganAndIsKeptByItsOwnAdd) {
    std::vector<json> full;
    for (int i = 0; i < 200; ++i) full.push_back(entry("2025-07-15T11:00:00", "old-" + std::to_string(i)));
    full.front()["timestamp"] = "2025-06-01T00:00:00";  // past the 7 days
    store(full);

    // It began before a long break, farther back than the retention reaches: the
    // start that records it must not drop it at once.
    history_.add_interrupted("the selected text", "Ollama", "proofread", "2025-05-01T09:00:00", 7);

    const json saved = json::parse(read_file(file()));
    ASSERT_EQ(saved.size(), 200u);
    EXPECT_EQ(saved[0]["original"], "old-1") << "the old entry left by the retention";
    EXPECT_FALSE(saved[0].contains("status"));
    const json& interrupted = saved[199];
    std::vector<std::string> keys;
    for (auto it = interrupted.begin(); it != interrupted.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"timestamp", "provider", "action", "original", "corrected", "status"}));
    EXPECT_EQ(interrupted["timestamp"], "2025-05-01T09:00:00");
    EXPECT_EQ(interrupted["provider"], "Ollama");
    EXPECT_EQ(interrupted["action"], "proofread");
    EXPECT_EQ(interrupted["original"], "the selected text");
    EXPECT_EQ(interrupted["corrected"], "");
    EXPECT_EQ(interrupted["status"], INTERRUPTED_STATUS);

    history_.add("finished", "Finished.", "Claude", "concise", 0);
    EXPECT_FALSE(json::parse(read_file(file())).back().contains("status")) << "a finished action has none";
}

// The oldest entry leaving for the newest is nothing to report; a file that held more
// than the cap (written by hand, or by another program) loses entries the user never
// saw go, which the log says.
TEST_F(History, TheCapKeepsTheNewest200AndSaysWhenAFileHeldMore) {
    const struct {
        int stored;
        const char* oldest_kept;
        bool warned;
    } cases[] = {{200, "old-1", false}, {250, "old-51", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        std::vector<json> full;
        for (int i = 0; i < c.stored; ++i) full.push_back(entry("2025-07-15T11:00:00", "old-" + std::to_string(i)));
        store(full);
        testing::LogCapture log;
        history_.add("newest", "Newest.", "Claude", "proofread", 0);
        const auto originals = originals_in_file();
        ASSERT_EQ(originals.size(), 200u);
        EXPECT_EQ(originals.front(), c.oldest_kept);
        EXPECT_EQ(originals.back(), "newest");
        const std::string warning = "[WARNING] velno.history: history.json held " + std::to_string(c.stored) +
                                    " entries, more than the 200 it keeps";
        if (c.warned) {
            EXPECT_EQ(log.count(warning), 1);
        } else {
            EXPECT_TRUE(log.lines().empty()) << log.lines().front();
        }
    }
}

TEST_F(History, RetentionKeepsEntriesFromTheCutoffOnAndEveryUnreadableDate) {
    // With 7 days and the clock at 12:00:00.750 on the 15th, the cutoff is
    // 12:00:00 on the 8th.
    struct Case {
        const char* what;
        std::optional<json> timestamp;  // absent: the entry has no timestamp member
        bool kept;
    };
    const Case cases[] = {
        {"eight days old", json("2025-07-07T12:00:00"), false},
        {"one second before the cutoff", json("2025-07-08T11:59:59"), false},
        {"exactly at the cutoff", json("2025-07-08T12:00:00"), true},
        {"six days old", json("2025-07-09T12:00:00"), true},
        {"later than now", json("2025-07-16T12:00:00"), true},
        {"not a date", json("not a date"), true},
        {"empty", json(""), true},
        {"a number", json(1751976000), true},
        {"missing", std::nullopt, true},
    };
    std::vector<json> stored;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        json e = entry("", c.what);
        if (c.timestamp)
            e["timestamp"] = *c.timestamp;
        else
            e.erase("timestamp");
        stored.push_back(e);
        if (c.kept) expected.push_back(c.what);
    }
    expected.push_back("new");
    store(stored);

    history_.add("new", "New.", "Claude", "rephrase", 7);

    EXPECT_EQ(originals_in_file(), expected) << "kept in their order, the new entry last";
}

TEST_F(History, RetentionBelowOneKeepsEverythingHoweverOld) {
    for (const int days : {0, -1}) {
        SCOPED_TRACE(days);
        store({entry("2001-01-01T00:00:00", "ancient")});
        history_.add("new", "New.", "Claude", "summarize", days);
        EXPECT_EQ(originals_in_file(), (std::vector<std::string>{"ancient", "new"}));
    }
}

TEST_F(History, RetentionPrunesBeforeTheCapTrims) {
    // An old entry behind a newer one (the clock was set back once): pruning it
    // first leaves room, so the cap takes nothing.
    std::vector<json> full{entry("2025-07-15T11:00:00", "first-recent"), entry("2025-06-01T00:00:00", "old")};
    for (int i = 0; i < 198; ++i) full.push_back(entry("2025-07-15T11:00:00", "recent-" + std::to_string(i)));
    store(full);
    history_.add("new", "New.", "Claude", "concise", 7);
    const auto originals = originals_in_file();
    ASSERT_EQ(originals.size(), 200u);
    EXPECT_EQ(originals.front(), "first-recent");
    EXPECT_EQ(std::count(originals.begin(), originals.end(), "old"), 0);
    EXPECT_EQ(originals.back(), "new");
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

enum class Write { Add, Clear };

void write_through(HistoryManager& history, Write how) {
    if (how == Write::Add)
        history.add("fresh", "Fresh.", "Claude", "proofread");
    else
        history.clear();
}

TEST_F(History, AFileWithoutAHistoryReadsAsEmptyAndIsSetAsideBeforeTheNextWrite) {
    struct Case {
        const char* what;
        std::string content;
        bool folder;      // history.json is a folder holding a file with `content`
        int read_errors;  // "Failed to read history file" lines while reading it; a
                          // JSON file that is not an array is no error
        std::uintmax_t size = 0;  // the file's length, when longer than `content`
    };
    const Case cases[] = {
        {"malformed JSON", R"([{"original": "precious", "corrected": "Precious.")", false, 1},
        // The parser's message would quote the text where it stopped: the user's.
        {"a text cut off inside an entry", R"([{"original": "precious diary)", false, 1},
        {"a line break inside an entry", "[{\"original\": \"precious\ndiary\"}]", false, 1},
        {"a JSON object", R"({"original": "x"})", false, 0},
        {"a JSON number", "42", false, 0},
        {"a folder that cannot be read as a file", "kept inside", true, 1},
        {"larger than any history file", "", false, 1, HISTORY_FILE_LIMITS.max_bytes + 1},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Each a crash once, at the first action after the start; nested inside an entry's
    // text member too.
    const auto deep = testing::deeply_nested_documents("original");
    for (const auto& doc : deep)
        all.push_back({doc.what.c_str(), "[" + doc.text + "]", false, 1});
    for (const auto& c : all) {
        for (const Write how : {Write::Add, Write::Clear}) {
            SCOPED_TRACE(std::string(c.what) + (how == Write::Add ? ", then add" : ", then clear"));
            fs::remove_all(home_.config_dir());
            write_file(c.folder ? file() / "inside.txt" : file(), c.content);
            // Holes, not bytes: the file is as long as it says but costs no disk.
            if (c.size) fs::resize_file(file(), c.size);

            testing::LogCapture log;
            EXPECT_TRUE(history_.get_all().empty());
            EXPECT_EQ(log.count("[ERROR] velno.history: Failed to read history file"), c.read_errors);
            EXPECT_EQ(log.lines().size(), static_cast<size_t>(c.read_errors)) << "nothing else is logged while reading";
            for (const auto& line : log.lines())
                EXPECT_EQ(line.find("precious"), std::string::npos) << "the log quotes the history: " << line;

            write_through(history_, how);

            if (!fs::is_regular_file(file())) {
                ADD_FAILURE() << "no history file written";
                continue;
            }
            if (how == Write::Add)
                EXPECT_EQ(originals_in_file(), std::vector<std::string>{"fresh"});
            else
                EXPECT_EQ(read_file(file()), "[]");
            EXPECT_EQ(set_aside_names(), std::vector<std::string>{ASIDE_NAME});
            if (c.size) {
                EXPECT_EQ(fs::file_size(aside()), c.size) << "the old file is kept as it was";
            } else {
                EXPECT_TRUE(read_file(c.folder ? aside() / "inside.txt" : aside()) == c.content)
                    << "the old file is kept as it was";
            }
            if (!c.folder) {
                EXPECT_EQ(testing::mode_text(aside()), "0600") << "only the user may read it";
            }
            const std::string warning = "[WARNING] velno.history: Set the unreadable history file aside as ";
            EXPECT_EQ(log.count(warning + aside().string()), 1);
        }
    }
}

TEST_F(History, WhenTheOldFileCannotBeSetAsideItIsNotOverwritten) {
    const std::string damaged = R"([{"original": "precious")";
    for (const Write how : {Write::Add, Write::Clear}) {
        SCOPED_TRACE(how == Write::Add ? "add" : "clear");
        fs::remove_all(home_.config_dir());
        write_file(file(), damaged);
        // The name the old file would be set aside under is taken by a folder that
        // is not empty, so the move fails.
        write_file(aside() / "someone else's.txt", "theirs");

        testing::LogCapture log;
        write_through(history_, how);

        EXPECT_EQ(read_file(file()), damaged);
        EXPECT_EQ(read_file(aside() / "someone else's.txt"), "theirs");
        EXPECT_EQ(log.count("[ERROR] velno.history: Failed to write history file"), 1);
        EXPECT_EQ(log.count("cannot set aside the unreadable file"), 1);
        EXPECT_EQ(log.count("Set the unreadable history file aside"), 0);
    }
}

TEST_F(History, AWriteFailureIsLoggedAndGoesNoFurther) {
    write_file(home_.config_dir(), "a file where the folder belongs");
    testing::LogCapture log;
    history_.add("lost", "Lost.", "Claude", "proofread");
    EXPECT_EQ(log.count("Failed to write history file"), 1);
}

TEST_F(History, ConcurrentAddsLoseNoEntry) {
    constexpr int THREADS = 6;
    constexpr int PER_THREAD = 25;  // together below the cap
    std::latch start(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < PER_THREAD; ++i)
                history_.add(std::to_string(t) + "-" + std::to_string(i), "Done.", "Claude", "proofread");
        });
    for (auto& thread : threads) thread.join();

    const auto originals = originals_in_file();
    EXPECT_EQ(originals.size(), static_cast<size_t>(THREADS * PER_THREAD));
    EXPECT_EQ(std::set<std::string>(originals.begin(), originals.end()).size(), originals.size()) << "no duplicates";
    // Each thread's entries are all there, in the order it added them.
    for (int t = 0; t < THREADS; ++t) {
        std::vector<std::string> own;
        for (const auto& original : originals)
            if (original.starts_with(std::to_string(t) + "-")) own.push_back(original);
        std::vector<std::string> expected;
        for (int i = 0; i < PER_THREAD; ++i) expected.push_back(std::to_string(t) + "-" + std::to_string(i));
        EXPECT_EQ(own, expected) << "thread " << t;
    }
}

TEST_F(History, TheProcessHasOneManagerSharedByEveryThread) {
    HistoryManager* seen_by_worker = nullptr;
    std::thread([&] {
        seen_by_worker = &get_history_manager();
        seen_by_worker->add("from a worker", "Done.", "Claude", "proofread");
    }).join();
    EXPECT_EQ(&get_history_manager(), seen_by_worker);
    const auto all = get_history_manager().get_all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["original"], "from a worker");
}

// Sets TZ for the process (and makes the C library read it) while it exists.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& zone) : env_(std::in_place, "TZ", zone) { tzset(); }
    ~ScopedTimeZone() {
        env_.reset();
        tzset();
    }

private:
    std::optional<ScopedEnv> env_;
};

TEST_F(History, TheProcessWideManagerStampsEntriesWithTheLocalClock) {
    // Nine hours east of UTC (the machines run on UTC), so a stamp taken in UTC
    // falls far outside the bracket.
    ScopedTimeZone tokyo("JST-9");
    // Stamps of one fixed width sort as text in the order of their times.
    const auto local_stamp = [] {
        return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString();
    };
    const std::string before = local_stamp();
    get_history_manager().add("stamped", "Stamped.", "Claude", "proofread");
    const std::string after = local_stamp();

    const auto all = get_history_manager().get_all();
    ASSERT_EQ(all.size(), 1u);
    const std::string stamp = all[0].value("timestamp", "");
    EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(stamp), Qt::ISODate).isValid()) << stamp;
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
}

}  // namespace
}  // namespace velno
