// The stores killed in the middle of their writes: store_writer saves the settings,
// adds to the history and stores an API key in a loop through the real store code,
// and is killed with SIGKILL at a random moment. After every kill each store must
// hold exactly the generation it last reported done, or the one it was writing,
// whole; never a mix, an empty or a cut file, nor a cut key.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "standins/store_writer_content.h"
#include "store/credential_store.h"
#include "store/history.h"
#include "store/settings_manager.h"
#include "support/child_process.h"
#include "support/temp_home.h"
#include "support/velno_process.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace velno::store_writer;
using nlohmann::json;
using testing::lines_of;
using testing::read_file;
using testing::TempHome;

// What one writer printed before its kill: which generations it began and finished.
class WriterLines {
public:
    explicit WriterLines(const std::string& output) : lines_(lines_of(output)) {}

    // What the store may hold after the kill, when it held `before` when the writer
    // started: the last generation reported done (`before` when none was), and the
    // one begun after it.
    std::set<long> allowed(long before) const {
        std::optional<long> done, begun;
        for (const auto& line : lines_) {
            if (auto g = number_after(line, "done ")) done = *g;
            if (auto g = number_after(line, "begin ")) begun = *g;
        }
        std::set<long> result{done.value_or(before)};
        if (begun && (!done || *begun > *done)) result.insert(*begun);
        return result;
    }

    int finished_writes() const {
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                              [](const std::string& line) { return line.rfind("done ", 0) == 0; }));
    }

    // Whether the kill came between a "begin" and its "done": inside a write.
    bool interrupted_a_write() const {
        for (auto line = lines_.rbegin(); line != lines_.rend(); ++line) {
            if (*line == "ended") continue;
            return line->rfind("begin ", 0) == 0;
        }
        return false;
    }

private:
    std::vector<std::string> lines_;
};

// store_writer started for one run, then killed.
class KilledWriter {
public:
    KilledWriter(const std::string& mode, long first_generation) {
        child_ = ChildProcess::start((testing::built_programs_dir() / "store_writer").string(),
                                     {mode, std::to_string(first_generation)}, ChildProcessOptions::capturing());
    }

    // Waits until the writer has set up and starts its loop; false when it never did.
    bool wait_ready() {
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (child_->output().find("ready ") == std::string::npos) {
            if (!child_->running() || std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(200us);
        }
        return true;
    }

    WriterLines kill() {
        child_->kill();
        child_->wait();
        return WriterLines(child_->output());
    }
    std::string output() { return child_->output(); }

private:
    std::unique_ptr<ChildProcess> child_;
};

// store_writer's serve mode: started once, it forks a writer for each run, which the
// test kills by its process id.
class WriterServer {
public:
    WriterServer(const fs::path& dir, const std::string& name)
        : fifo_(dir / (name + ".fifo")), progress_(dir / (name + ".progress")) {
        if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        child_ = ChildProcess::start((testing::built_programs_dir() / "store_writer").string(),
                                     {"serve", fifo_.string()}, ChildProcessOptions::capturing());
        commands_ = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);  // once the server has it open
    }
    ~WriterServer() {
        if (commands_ >= 0) ::close(commands_);
    }

    // Starts a writer of `mode` from `first_generation` and waits until it is in its
    // loop; false when it never got there.
    bool start(const std::string& mode, long first_generation) {
        std::error_code ec;
        fs::remove(progress_, ec);
        const std::string command = mode + " " + std::to_string(first_generation) + " " + progress_.string() + "\n";
        if (::write(commands_, command.data(), command.size()) != static_cast<ssize_t>(command.size())) return false;
        const auto limit = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            for (const auto& line : lines_of(read_file(progress_)))
                if (auto pid = number_after(line, "ready ")) {
                    writer_ = static_cast<pid_t>(*pid);
                    return true;
                }
            if (!child_->running() || std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(100us);
        }
    }

    // Kills the writer and waits until the server has seen it end.
    WriterLines kill() {
        ::kill(writer_, SIGKILL);
        std::string output;
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while ((output = read_file(progress_)).find("\nended\n") == std::string::npos &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(100us);
        return WriterLines(output);
    }

    std::string progress() const { return read_file(progress_); }
    std::string output() { return child_->output(); }

private:
    fs::path fifo_, progress_;
    std::unique_ptr<ChildProcess> child_;
    int commands_ = -1;
    pid_t writer_ = -1;
};

std::string allowed_text(const std::set<long>& allowed) {
    std::string text;
    for (long g : allowed) text += (text.empty() ? "" : " or ") + std::to_string(g);
    return text;
}

// The generation in config.json, checked whole; 0 when there is no file yet.
// Fails the test (and returns absent) for anything else.
std::optional<long> config_on_disk(const fs::path& file) {
    if (!fs::exists(file)) return 0;
    const std::string text = read_file(file);
    const json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        ADD_FAILURE() << "config.json does not parse (" << text.size() << " bytes)";
        return std::nullopt;
    }
    const auto g = config_generation(parsed);
    if (!g || !filler_is(parsed, *g)) {
        ADD_FAILURE() << "config.json mixes generations or lost values:\n" << text.substr(0, 400);
        return std::nullopt;
    }
    if (parsed.contains(SECRET_KEY)) {
        ADD_FAILURE() << "config.json holds the API key";
        return std::nullopt;
    }
    return g;
}

// The generation in history.json, checked entry by entry; 0 when there is no file yet.
std::optional<long> history_on_disk(const fs::path& file) {
    if (!fs::exists(file)) return 0;
    const std::string text = read_file(file);
    const json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        ADD_FAILURE() << "history.json does not parse (" << text.size() << " bytes)";
        return std::nullopt;
    }
    const auto g = history_generation(parsed, MAX_HISTORY_ENTRIES);
    if (!g) ADD_FAILURE() << "history.json is not one generation's whole list (" << parsed.size() << " entries)";
    return g;
}

// Anything in the configuration folder besides the stores themselves: a temporary
// file left by a write that was cut short.
std::vector<std::string> strays(const fs::path& dir) {
    std::vector<std::string> found;
    if (!fs::exists(dir)) return found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name != "config.json" && name != "history.json") found.push_back(name);
    }
    return found;
}

class InterruptedWrites : public ::testing::Test {
protected:
    InterruptedWrites() : seed_(std::random_device{}()), random_(seed_) {}

    // A moment inside the writer's loop, up to `most` after it started.
    std::chrono::microseconds random_delay(std::chrono::microseconds most) {
        return std::chrono::microseconds(std::uniform_int_distribution<long>(0, most.count())(random_));
    }

    TempHome home_;
    const unsigned seed_;
    std::mt19937 random_;
};

// A settings writer and a history writer run side by side, each killed at its own
// random moment, until each has been killed inside 2,000 of its writes and the
// history has passed its cap.
TEST_F(InterruptedWrites, SettingsAndHistoryHoldTheOldOrTheNewGenerationAfterEveryKill) {
    SCOPED_TRACE("random seed " + std::to_string(seed_));
    constexpr int WANTED = 2000;
    constexpr int MOST_ROUNDS = 6000;
    // Longer than one write (a few ms each, with its sync to disk), so the kills fall
    // all over the loop: between writes, in the serialisation, in the write, in the
    // rename. A slower build (under a sanitizer) gets longer rounds, see below.
    constexpr std::chrono::microseconds LEAST_MOST_DELAY = 12ms;
    constexpr auto TIMED_RUN = 300ms;
    // In memory: on a disk each write waits for its sync, and a kill for the sync to
    // end, which makes each round many times longer and changes nothing about what
    // a kill can leave.
    std::optional<testing::ScopedEnv> in_memory;
    if (fs::is_directory("/dev/shm")) in_memory.emplace("TMPDIR", "/dev/shm");
    TempHome home;
    const fs::path config = home.config_dir() / "config.json";
    const fs::path history = home.config_dir() / "history.json";

    const fs::path scratch = home.path() / "scratch";  // the servers' fifos and progress files
    fs::create_directories(scratch);
    WriterServer settings(scratch, "settings"), adds(scratch, "history");
    long config_g = 0, history_g = 0;

    // One uninterrupted stretch of adds times a write on this build: a round may last
    // up to four writes, so that the adds outrun the kills and carry the history past
    // its cap however slow the build is.
    auto most_delay = LEAST_MOST_DELAY;
    {
        ASSERT_TRUE(adds.start("history", 1)) << adds.output() << adds.progress();
        std::this_thread::sleep_for(TIMED_RUN);
        const WriterLines timed = adds.kill();
        const auto history_now = history_on_disk(history);
        ASSERT_TRUE(history_now && timed.allowed(0).count(*history_now));
        history_g = *history_now;
        const auto per_write = std::chrono::duration_cast<std::chrono::microseconds>(TIMED_RUN) /
                               std::max(1, timed.finished_writes());
        most_delay = std::max(most_delay, 4 * per_write);
    }

    int settings_cut = 0, history_cut = 0, rounds = 0;
    while ((settings_cut < WANTED || history_cut < WANTED || history_g <= MAX_HISTORY_ENTRIES) &&
           rounds < MOST_ROUNDS) {
        ++rounds;
        ASSERT_TRUE(settings.start("settings", config_g + 1)) << settings.output() << settings.progress();
        ASSERT_TRUE(adds.start("history", history_g + 1)) << adds.output() << adds.progress();
        auto first = random_delay(most_delay), second = random_delay(most_delay);
        const bool settings_first = first <= second;
        if (!settings_first) std::swap(first, second);
        std::this_thread::sleep_for(first);
        const WriterLines first_lines = (settings_first ? settings : adds).kill();
        std::this_thread::sleep_for(second - first);
        const WriterLines second_lines = (settings_first ? adds : settings).kill();
        const WriterLines& settings_lines = settings_first ? first_lines : second_lines;
        const WriterLines& history_lines = settings_first ? second_lines : first_lines;

        const std::set<long> config_allowed = settings_lines.allowed(config_g);
        const auto config_now = config_on_disk(config);
        ASSERT_TRUE(config_now) << "after round " << rounds << "\n" << settings.progress().substr(0, 2000);
        ASSERT_TRUE(config_allowed.count(*config_now))
            << "config.json holds generation " << *config_now << ", expected " << allowed_text(config_allowed);

        const std::set<long> history_allowed = history_lines.allowed(history_g);
        const auto history_now = history_on_disk(history);
        ASSERT_TRUE(history_now) << "after round " << rounds << "\n" << adds.progress().substr(0, 2000);
        ASSERT_TRUE(history_allowed.count(*history_now))
            << "history.json holds generation " << *history_now << ", expected " << allowed_text(history_allowed);

        config_g = *config_now;
        history_g = *history_now;
        // A kill may leave the temporary file of its write; the next write removes it.
        ASSERT_LE(strays(home.config_dir()).size(), 2u) << "temporary files pile up";
        settings_cut += settings_lines.interrupted_a_write();
        history_cut += history_lines.interrupted_a_write();
    }
    EXPECT_GE(settings_cut, WANTED) << "kills inside a settings save, in " << rounds << " rounds";
    EXPECT_GE(history_cut, WANTED) << "kills inside a history add, in " << rounds << " rounds";
    EXPECT_GT(history_g, MAX_HISTORY_ENTRIES)
        << "the history reached its cap, so the later kills cut adds that also drop the oldest entry";
    std::printf("[ figures  ] %d rounds of up to %.1f ms: %d kills inside a settings save, %d inside a history "
                "add; generations reached %ld and %ld\n",
                rounds, most_delay.count() / 1000.0, settings_cut, history_cut, config_g, history_g);

    // What the program reads at its next start is the last generation, whole.
    SettingsManager reread(std::make_shared<MemoryCredentialStore>());
    EXPECT_EQ(reread.get(MODEL_KEY), model_of(config_g));
    EXPECT_EQ(reread.get(FILLER_KEY), filler_of(config_g));
    const auto entries = HistoryManager().get_all();
    ASSERT_EQ(entries.size(), static_cast<size_t>(std::min<long>(history_g, MAX_HISTORY_ENTRIES)));
    EXPECT_EQ(entries.front().value("original", ""), original_of(history_g));
    // Its next writes clear what the last kills left.
    EXPECT_TRUE(reread.save());
    HistoryManager().add(original_of(history_g + 1), corrected_of(history_g + 1), PROVIDER, ACTION);
    EXPECT_EQ(strays(home.config_dir()), std::vector<std::string>{}) << "temporary files left behind";
}

// The API key goes to the session's Secret Service and the rest of the settings to
// config.json; a kill anywhere in between leaves each store with a whole generation.
TEST_F(InterruptedWrites, AnApiKeyInTheCredentialStoreIsNeverLeftCut) {
    SCOPED_TRACE("random seed " + std::to_string(seed_));
    constexpr int WANTED = 60;
    constexpr int MOST_ROUNDS = 400;
    // A save waits for the keyring's answer over D-Bus and writes config.json on
    // disk, with its sync: the kills spread over all of it.
    constexpr auto MOST_DELAY = 150ms;
    KeychainCredentialStore keyring;
    ASSERT_EQ(keyring.write({{SECRET_KEY, ""}}).at(SECRET_KEY), CredentialStore::Status::Ok)
        << "the test session's Secret Service is needed";
    struct Forget {
        KeychainCredentialStore& keyring;
        ~Forget() { keyring.write({{SECRET_KEY, ""}}); }
    } forget{keyring};

    const fs::path config = home_.config_dir() / "config.json";
    long secret_g = 0, config_g = 0;
    int cut = 0, rounds = 0;
    while (cut < WANTED && rounds < MOST_ROUNDS) {
        ++rounds;
        KilledWriter writer("keyring", std::max(secret_g, config_g) + 1);
        ASSERT_TRUE(writer.wait_ready()) << writer.output();
        std::this_thread::sleep_for(random_delay(MOST_DELAY));
        const WriterLines lines = writer.kill();

        const CredentialStore::Entry stored = keyring.read({SECRET_KEY}).at(SECRET_KEY);
        long secret_now = 0;
        if (stored.status == CredentialStore::Status::Ok) {
            const auto g = number_after(stored.value.substr(0, stored.value.find('-', 8)), "sk-test-");
            ASSERT_TRUE(g && stored.value == secret_of(*g)) << "a cut or foreign key: " << stored.value;
            secret_now = *g;
        } else {
            ASSERT_EQ(stored.status, CredentialStore::Status::NotFound) << "the keyring did not answer";
        }
        const std::set<long> secret_allowed = lines.allowed(secret_g);
        ASSERT_TRUE(secret_allowed.count(secret_now))
            << "the key is generation " << secret_now << ", expected " << allowed_text(secret_allowed);

        const std::set<long> config_allowed = lines.allowed(config_g);
        const auto config_now = config_on_disk(config);
        ASSERT_TRUE(config_now) << writer.output();
        ASSERT_TRUE(config_allowed.count(*config_now))
            << "config.json holds generation " << *config_now << ", expected " << allowed_text(config_allowed);

        secret_g = secret_now;
        config_g = *config_now;
        ASSERT_LE(strays(home_.config_dir()).size(), 1u) << "temporary files pile up";
        cut += lines.interrupted_a_write();
    }
    EXPECT_GE(cut, WANTED) << "kills inside a save, in " << rounds << " rounds";
    EXPECT_GT(secret_g, 0) << "no key was ever stored";
    std::printf("[ figures  ] %d rounds, %d kills inside a save of the key and config.json; generation %ld\n",
                rounds, cut, secret_g);
}

}  // namespace
}  // namespace velno
