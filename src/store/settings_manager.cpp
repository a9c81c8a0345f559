#include "store/settings_manager.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "store/broken_file.h"
#include "store/paths.h"
#include "support/atomic_file.h"
#include "support/bounded_json.h"
#include "support/logger.h"
#include "support/unicode_text.h"

namespace velno {
namespace {

const Logger logger("velno.settings");
using Status = CredentialStore::Status;

void warn_store_unavailable() {
    logger.warning("No system credential store is available; API keys are kept in memory for this session "
                   "only and will not be remembered.");
}

// A number from a hand-edited file as an int: fractions dropped, anything beyond
// the range held at its end rather than wrapped (4294967297 days is not 1 day).
int clamped_int(const json& number) {
    constexpr int most = std::numeric_limits<int>::max();
    constexpr int least = std::numeric_limits<int>::min();
    if (number.is_number_unsigned()) return number.get<std::uint64_t>() > std::uint64_t{most} ? most : number.get<int>();
    if (number.is_number_integer()) {
        const auto value = number.get<std::int64_t>();
        return value > most ? most : value < least ? least : static_cast<int>(value);
    }
    const double value = number.get<double>();
    return value >= most ? most : value <= least ? least : static_cast<int>(value);
}

std::string names(const std::vector<std::string>& keys) {
    std::string text;
    for (const auto& key : keys) text += (text.empty() ? "" : ", ") + key;
    return text;
}

}  // namespace

SettingsManager::SettingsManager(std::shared_ptr<CredentialStore> credentials)
    : credentials_(std::move(credentials)), defaults_(DEFAULTS()), map_(defaults_) {
    load_file();
}

std::filesystem::path SettingsManager::config_file() { return CONFIG_DIR() / "config.json"; }

void SettingsManager::load_file() {
    const std::filesystem::path file = config_file();
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return;  // the first start
    std::string why;
    json parsed;
    if (auto read = read_bounded_json_file<json>(file, CONFIG_FILE_LIMITS, &why)) {
        if (read->is_object())
            parsed = std::move(*read);
        else
            why = "not a JSON object";
    }
    if (!parsed.is_object()) {
        // Unreadable, non-UTF-8, non-JSON or non-object files leave the defaults, and
        // are kept before a save can replace what they held.
        broken_file_in_place_ = true;
        keep_unreadable_file(why);
        return;
    }
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        if (!defaults_.contains(it.key())) continue;
        map_[it.key()] = it.value();
        if (is_secret_key(it.key()) && it.value().is_string() && !it.value().get<std::string>().empty()) {
            file_secrets_.insert(it.key());
            unsaved_secrets_.insert(it.key());
        }
    }
    for (const RetiredDefault& retired : RETIRED_DEFAULT_MODELS) {
        json& stored = map_[retired.key];
        if (!stored.is_string() || stored.get<std::string>() != retired.value) continue;
        stored = defaults_[retired.key];
        logger.info("The stored {} {} was an earlier default that its provider has retired; using {}", retired.key,
                    retired.value, stored.get<std::string>());
    }
    if (!file_secrets_.empty()) move_file_secrets();
}

bool SettingsManager::keep_unreadable_file(const std::string& why) const {
    std::string error;
    const auto aside = keep_broken_file(config_file(), std::chrono::system_clock::now(), &error);
    if (!aside) {
        logger.error("Could not read {}: {}; nor keep it aside, so it is left as it is and no setting is saved\n  {}",
                     utf8_path(config_file()), why, error);
        return false;
    }
    logger.warning("Could not read {}: {}; kept it as {} and started with the default settings",
                   utf8_path(config_file()), why, utf8_path(*aside));
    kept_broken_file_ = aside;
    broken_file_in_place_ = false;
    return true;
}

void SettingsManager::move_file_secrets() {
    std::map<std::string, std::string> found;
    json snapshot;
    std::set<std::string> kept;
    {
        std::lock_guard lock(mutex_);
        for (const auto& key : file_secrets_) found[key] = map_[key].get<std::string>();
    }
    store_secrets(found);
    {
        std::lock_guard lock(mutex_);
        if (file_secrets_.size() == found.size()) return;  // the store took none: the file stays as it is
        snapshot = map_;
        kept = file_secrets_;
    }
    // Failing here only delays the move: the next save writes the file again.
    write_config_file(snapshot, kept);
}

bool SettingsManager::secret_unknown(const std::string& key) const {
    return !store_unavailable_ && !stored_secrets_.count(key) && !unsaved_secrets_.count(key);
}

bool SettingsManager::note_store_unavailable() const {
    if (store_unavailable_) return false;
    store_unavailable_ = true;
    return true;
}

void SettingsManager::load_secrets() const {
    std::vector<std::string> to_read;
    std::map<std::string, unsigned> changes;
    {
        std::lock_guard lock(mutex_);
        for (const char* key : SECRET_KEYS) {
            if (!secret_unknown(key)) continue;
            to_read.push_back(key);
            changes[key] = secret_changes_[key];
        }
    }
    if (to_read.empty()) return;
    const auto entries = credentials_->read(to_read);

    std::vector<std::string> failed;
    bool now_unavailable = false;
    {
        std::lock_guard lock(mutex_);
        for (const auto& key : to_read) {
            // A key set or stored while the read was under way: the answer may be older.
            if (secret_changes_[key] != changes[key] || unsaved_secrets_.count(key)) continue;
            auto it = entries.find(key);
            const Status status = it == entries.end() ? Status::Failed : it->second.status;
            switch (status) {
            case Status::Ok:
                stored_secrets_[key] = it->second.value;
                map_[key] = it->second.value;
                break;
            case Status::NotFound: stored_secrets_[key] = ""; break;
            case Status::Unavailable: now_unavailable |= note_store_unavailable(); break;
            case Status::Failed: failed.push_back(key); break;
            }
        }
    }
    if (now_unavailable) warn_store_unavailable();
    if (!failed.empty())
        logger.warning("Could not read {} from the credential store; trying again when next used", names(failed));
}

bool SettingsManager::store_secrets(const std::map<std::string, std::string>& values) {
    if (values.empty()) return true;
    const auto results = credentials_->write(values);

    std::vector<std::string> failed;
    bool now_unavailable = false;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, written] : values) {
            auto it = results.find(key);
            const Status status = it == results.end() ? Status::Failed : it->second;
            if (status == Status::Ok) {
                stored_secrets_[key] = written;
                ++secret_changes_[key];
                file_secrets_.erase(key);
                // A set() while the store worked is still to be saved.
                const json& now = map_[key];
                if (now.is_string() && now.get<std::string>() == written) unsaved_secrets_.erase(key);
            } else if (status == Status::Unavailable) {
                now_unavailable |= note_store_unavailable();
            } else {
                failed.push_back(key);
            }
        }
    }
    if (now_unavailable) warn_store_unavailable();
    if (failed.empty()) return true;
    logger.error("Failed to store {} in the credential store; kept in memory and tried again at the next save",
                 names(failed));
    return false;
}

json SettingsManager::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    return it == map_.end() ? json() : *it;
}

json SettingsManager::get(const std::string& key, const json& fallback) const {
    if (is_secret_key(key)) {
        bool unknown;
        {
            std::lock_guard lock(mutex_);
            unknown = secret_unknown(key);
        }
        if (unknown) load_secrets();
    }
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    return it == map_.end() ? fallback : *it;
}

void SettingsManager::set(const std::string& key, json value) {
    std::lock_guard lock(mutex_);
    if (is_secret_key(key)) {
        unsaved_secrets_.insert(key);
        file_secrets_.erase(key);  // the caller's value replaces the one from the file
        ++secret_changes_[key];
    }
    map_[key] = std::move(value);
}

std::optional<std::filesystem::path> SettingsManager::kept_broken_file() const {
    std::lock_guard lock(mutex_);
    return kept_broken_file_;
}

json SettingsManager::get_all() const {
    load_secrets();
    std::lock_guard lock(mutex_);
    return map_;
}

std::string SettingsManager::config_file_text(const json& map, const std::set<std::string>& kept_secrets) {
    json file = json::object();
    for (auto it = map.begin(); it != map.end(); ++it)
        if (!is_secret_key(it.key()) || kept_secrets.count(it.key())) file[it.key()] = it.value();
    return file.dump(2, ' ', /*ensure_ascii=*/false);
}

bool SettingsManager::write_config_file(const json& map, const std::set<std::string>& kept_secrets) const {
    {
        // A file that could not be read, nor kept aside at the start, is tried again
        // rather than overwritten.
        std::lock_guard lock(mutex_);
        if (broken_file_in_place_ && !keep_unreadable_file("it could not be read at the start")) return false;
    }
    std::string text;
    try {
        text = config_file_text(map, kept_secrets);
    } catch (const json::exception&) {
        return false;  // a value that is not valid UTF-8
    }
    return ensure_config_dir() && write_file_atomically(config_file(), text, nullptr, PRIVATE_FILE_MODE);
}

bool SettingsManager::save() {
    // The keys go first: one found in config.json leaves the file only once the store
    // has it. Keys the store could not be read for are not touched.
    std::map<std::string, std::string> to_store;
    {
        std::lock_guard lock(mutex_);
        if (!store_unavailable_) {
            for (const auto& key : unsaved_secrets_) {
                const json& v = map_[key];
                to_store[key] = v.is_string() ? v.get<std::string>() : std::string();
            }
        }
    }
    const bool secrets_saved = store_secrets(to_store);

    json snapshot;
    std::set<std::string> kept;
    {
        std::lock_guard lock(mutex_);
        snapshot = map_;
        kept = file_secrets_;
    }
    const bool file_saved = write_config_file(snapshot, kept);
    return secrets_saved && file_saved;
}

std::string SettingsManager::text(const char* key) const {
    const json v = value(key);
    return v.is_string() ? v.get<std::string>() : defaults_[key].get<std::string>();
}

bool SettingsManager::flag(const char* key) const {
    const json v = value(key);
    return v.is_boolean() ? v.get<bool>() : defaults_[key].get<bool>();
}

std::string SettingsManager::secret(const char* key, const char* env_var) const {
    if (const char* env = std::getenv(env_var); env && *env) return env;
    get(key);  // reads the key from the credential store while it is unknown
    return text(key);
}

int SettingsManager::get_history_retention_days() const {
    const json v = get("history_retention_days");
    if (v.is_number()) return clamped_int(v);
    return defaults_["history_retention_days"].get<int>();
}

std::vector<std::string> SettingsManager::get_enabled_languages() const {
    const json v = get("enabled_languages");
    if (!v.is_array()) return {"en"};
    std::vector<std::string> codes;
    for (const auto& item : v)
        if (item.is_string()) codes.push_back(item.get<std::string>());
    return codes;
}

}  // namespace velno
