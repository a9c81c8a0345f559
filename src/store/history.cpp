#include "store/history.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <system_error>

#include "store/broken_file.h"
#include "store/paths.h"
#include "support/atomic_file.h"
#include "support/logger.h"
#include "support/unicode_text.h"

namespace velno {
namespace fs = std::filesystem;
namespace {

const Logger logger("velno.history");

QDateTime local_now() { return QDateTime::currentDateTime(); }

}  // namespace

std::string history_timestamp(const QDateTime& when) {
    return when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString();
}

HistoryManager::HistoryManager() : now_(&local_now) {}

HistoryManager::HistoryManager(Clock now) : now_(now ? std::move(now) : Clock(&local_now)) {}

fs::path HistoryManager::history_file() { return CONFIG_DIR() / "history.json"; }

HistoryManager::Loaded HistoryManager::load() {
    Loaded loaded;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(history_file(), ec))) return loaded;
    std::optional<json> parsed = read_bounded_json_file<json>(history_file(), HISTORY_FILE_LIMITS, &loaded.problem);
    if (!parsed) {
        // The reason never quotes the file: that is the user's own text, which the log
        // file must never hold.
        logger.error("Failed to read history file\n  {}", loaded.problem);
        loaded.unusable = true;
        return loaded;
    }
    if (!parsed->is_array()) {
        loaded.unusable = true;
        loaded.problem = "not a JSON array";
        return loaded;
    }
    loaded.entries.assign(std::make_move_iterator(parsed->begin()), std::make_move_iterator(parsed->end()));
    return loaded;
}

void HistoryManager::save(const std::vector<json>& entries, const std::string* unreadable) {
    const fs::path file = history_file();
    if (unreadable) {
        // Never overwrite a file we could not read: the user may want it back.
        std::string error;
        const auto aside = keep_broken_file(file, std::chrono::system_clock::from_time_t(now_().toSecsSinceEpoch()), &error);
        if (!aside) {
            logger.error("Failed to write history file\n  cannot set aside the unreadable file: {}", error);
            return;
        }
        logger.warning("Set the unreadable history file aside as {} ({})", utf8_path(*aside), *unreadable);
    }
    std::string text;
    try {
        text = json(entries).dump(2, ' ', false);
    } catch (const json::exception& e) {
        logger.error("Failed to write history file\n  {}", e.what());
        return;
    }
    std::string error;
    if (!ensure_config_dir(&error) || !write_file_atomically(file, text, &error, PRIVATE_FILE_MODE))
        logger.error("Failed to write history file\n  {}", error);
}

std::vector<json> HistoryManager::prune(std::vector<json> entries, int retention_days, const QDateTime& now) {
    if (retention_days > 0) {
        // Timestamps are whole seconds, so the cutoff is too: an entry recorded exactly
        // `retention_days` ago survives.
        QDateTime cutoff = now.addDays(-retention_days);
        cutoff.setTime(QTime(cutoff.time().hour(), cutoff.time().minute(), cutoff.time().second()));
        std::erase_if(entries, [&](const json& entry) {
            if (!entry.is_object()) return false;
            auto ts = entry.find("timestamp");
            if (ts == entry.end() || !ts->is_string()) return false;
            const QDateTime when = QDateTime::fromString(QString::fromStdString(ts->get<std::string>()), Qt::ISODate);
            return when.isValid() && when < cutoff;
        });
    }
    if (entries.size() > static_cast<size_t>(MAX_HISTORY_ENTRIES))
        entries.erase(entries.begin(), entries.end() - MAX_HISTORY_ENTRIES);
    return entries;
}

void HistoryManager::add(const std::string& original, const std::string& corrected, const std::string& provider,
                         const std::string& action, int retention_days) {
    json entry = json::object();
    entry["timestamp"] = history_timestamp(now_());
    entry["provider"] = provider;
    entry["action"] = action;
    entry["original"] = original;
    entry["corrected"] = corrected;
    append(std::move(entry), retention_days);
}

void HistoryManager::add_interrupted(const std::string& original, const std::string& provider,
                                     const std::string& action, const std::string& timestamp, int retention_days) {
    json entry = json::object();
    entry["timestamp"] = timestamp.empty() ? history_timestamp(now_()) : timestamp;
    entry["provider"] = provider;
    entry["action"] = action;
    entry["original"] = original;
    entry["corrected"] = "";
    entry["status"] = INTERRUPTED_STATUS;
    append(std::move(entry), retention_days);
}

void HistoryManager::append(json entry, int retention_days) {
    std::lock_guard lock(mutex_);
    Loaded loaded = load();
    if (loaded.entries.size() > static_cast<size_t>(MAX_HISTORY_ENTRIES))
        logger.warning("history.json held {} entries, more than the {} it keeps; keeping the newest",
                       loaded.entries.size(), MAX_HISTORY_ENTRIES);
    // The new entry survives the retention even when stamped long ago: an action
    // interrupted before a long break must not vanish the moment it is recovered.
    std::vector<json> entries = prune(std::move(loaded.entries), retention_days, now_());
    entries.push_back(std::move(entry));
    if (entries.size() > static_cast<size_t>(MAX_HISTORY_ENTRIES)) entries.erase(entries.begin());
    save(entries, loaded.unusable ? &loaded.problem : nullptr);
}

std::vector<json> HistoryManager::get_all() {
    std::vector<json> entries;
    {
        std::lock_guard lock(mutex_);
        entries = load().entries;
    }
    std::reverse(entries.begin(), entries.end());
    return entries;
}

void HistoryManager::clear() {
    std::lock_guard lock(mutex_);
    const Loaded loaded = load();
    save({}, loaded.unusable ? &loaded.problem : nullptr);
}

HistoryManager& get_history_manager() {
    static HistoryManager* manager = new HistoryManager;  // lives until the process ends
    return *manager;
}

}  // namespace velno
