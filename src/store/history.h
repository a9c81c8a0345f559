#pragma once
// The record of successful text actions in history.json: oldest first in the file,
// newest first when read, at most MAX_HISTORY_ENTRIES.

#include <QDateTime>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "store/settings_defaults.h"
#include "support/bounded_json.h"

namespace velno {

inline constexpr int MAX_HISTORY_ENTRIES = 200;
// Room for MAX_HISTORY_ENTRIES entries of the longest texts an action takes and
// gives back; entries are two levels deep.
inline constexpr JsonLimits HISTORY_FILE_LIMITS{256u * 1024 * 1024, 16};
// The `status` of an entry whose action never finished: the program ended while its
// placeholder stood in the user's field. Such an entry keeps the original text and
// has no result. Entries of finished actions have no status.
inline constexpr const char* INTERRUPTED_STATUS = "interrupted";

// How entries are stamped: local time, ISO 8601 to whole seconds.
std::string history_timestamp(const QDateTime& when);

class HistoryManager {
public:
    // The local date and time now. Asked afresh for each new entry, each retention
    // cutoff and each name of a set-aside file, so a test can say what "now" is.
    using Clock = std::function<QDateTime()>;

    // On the local clock (also when `now` is empty).
    HistoryManager();
    explicit HistoryManager(Clock now);

    void add(const std::string& original, const std::string& corrected, const std::string& provider,
             const std::string& action = "", int retention_days = 0);
    // Records an action that never finished, stamped when it began (`timestamp`; now
    // when empty), with INTERRUPTED_STATUS and no result.
    void add_interrupted(const std::string& original, const std::string& provider, const std::string& action,
                         const std::string& timestamp, int retention_days = 0);
    // Entries newest first; members may be missing in entries from older files.
    std::vector<json> get_all();
    void clear();

    static std::filesystem::path history_file();
    // Keeps entries stamped at or after the cutoff, `retention_days` before `now`
    // (local time, ISO 8601), and every entry whose timestamp cannot be read; then
    // the newest MAX_HISTORY_ENTRIES.
    static std::vector<json> prune(std::vector<json> entries, int retention_days,
                                   const QDateTime& now = QDateTime::currentDateTime());

private:
    struct Loaded {
        std::vector<json> entries;
        bool unusable = false;  // a file is there but holds no history we can read
        std::string problem;    // why, when unusable
    };
    Loaded load();
    void append(json entry, int retention_days);
    // With `unreadable` (why the file there could not be read), that file is kept
    // aside first; without that no entries are written.
    void save(const std::vector<json>& entries, const std::string* unreadable = nullptr);

    Clock now_;
    std::mutex mutex_;
};

// The one history store of the process.
HistoryManager& get_history_manager();

}  // namespace velno
