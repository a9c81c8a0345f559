#include "store/settings_manager.h"

#include <cstdlib>

#include "store/paths.h"
#include "support/atomic_file.h"
#include "support/logger.h"

namespace velno {
namespace {
const Logger logger("velno.settings");
}

SettingsManager::SettingsManager() : SettingsManager(std::make_shared<KeychainCredentialStore>()) {}

SettingsManager::SettingsManager(std::shared_ptr<CredentialStore> credentials)
    : credentials_(std::move(credentials)), defaults_(DEFAULTS()), map_(defaults_) {
    load_file();
}

std::filesystem::path SettingsManager::config_file() { return CONFIG_DIR() / "config.json"; }

void SettingsManager::load_file() {
    auto content = read_whole_file(config_file());
    if (!content) return;
    // Unreadable, non-UTF-8, non-JSON or non-object files leave the defaults.
    const json parsed = json::parse(*content, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) return;
    bool file_holds_secret = false;
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        if (!defaults_.contains(it.key())) continue;
        map_[it.key()] = it.value();
        if (is_secret_key(it.key()) && it.value().is_string() && !it.value().get<std::string>().empty())
            file_holds_secret = true;
    }
    // A key written into the file by hand moves into the credential store at once.
    if (file_holds_secret) load_secrets();
}

void SettingsManager::load_secrets() const {
    std::lock_guard secrets_lock(secrets_mutex_);
    if (secrets_loaded_) return;
    secrets_loaded_ = true;

    std::vector<std::string> to_read;
    std::map<std::string, std::string> to_move;  // secrets found in the file
    {
        std::lock_guard lock(mutex_);
        for (const char* key : SECRET_KEYS) {
            if (secrets_set_.count(key)) continue;
            const json& v = map_[key];
            if (v.is_string() && !v.get<std::string>().empty())
                to_move[key] = v.get<std::string>();
            else
                to_read.push_back(key);
        }
    }
    if (!to_move.empty()) {
        for (const auto& [key, status] : credentials_->write(to_move)) {
            if (status == CredentialStore::Status::Ok) stored_secrets_[key] = to_move[key];
            if (status == CredentialStore::Status::Unavailable) warn_store_unavailable();
        }
    }
    if (to_read.empty()) return;
    const auto entries = credentials_->read(to_read);
    std::lock_guard lock(mutex_);
    for (const auto& [key, entry] : entries) {
        if (entry.status == CredentialStore::Status::Ok) {
            stored_secrets_[key] = entry.value;
            if (!secrets_set_.count(key)) map_[key] = entry.value;
        } else if (entry.status == CredentialStore::Status::NotFound) {
            stored_secrets_[key] = "";
        } else if (entry.status == CredentialStore::Status::Unavailable) {
            warn_store_unavailable();
        }
    }
}

void SettingsManager::warn_store_unavailable() const {
    if (store_unavailable_) return;
    store_unavailable_ = true;
    logger.warning("No system credential store is available; API keys are kept in memory for this session "
                   "only and will not be remembered.");
}

json SettingsManager::get(const std::string& key, const json& fallback) const {
    if (is_secret_key(key)) load_secrets();
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    return it == map_.end() ? fallback : *it;
}

void SettingsManager::set(const std::string& key, json value) {
    if (is_secret_key(key)) {
        std::lock_guard secrets_lock(secrets_mutex_);
        if (!secrets_loaded_) secrets_set_.insert(key);
    }
    std::lock_guard lock(mutex_);
    map_[key] = std::move(value);
}

json SettingsManager::get_all() const {
    load_secrets();
    std::lock_guard lock(mutex_);
    return map_;
}

std::string SettingsManager::config_file_text(const json& map) {
    json file = json::object();
    for (auto it = map.begin(); it != map.end(); ++it)
        if (!is_secret_key(it.key())) file[it.key()] = it.value();
    return file.dump(2, ' ', /*ensure_ascii=*/false);
}

bool SettingsManager::save() {
    const json snapshot = get_all();
    std::string text;
    try {
        text = config_file_text(snapshot);
    } catch (const json::exception&) {
        return false;  // a value that is not valid UTF-8
    }
    if (!ensure_config_dir() || !write_file_atomically(config_file(), text, nullptr, PRIVATE_FILE_MODE)) return false;

    std::map<std::string, std::string> changed;
    std::unique_lock secrets_lock(secrets_mutex_);
    for (const char* key : SECRET_KEYS) {
        const json& v = snapshot[key];
        const std::string value = v.is_string() ? v.get<std::string>() : std::string();
        auto known = stored_secrets_.find(key);
        if (known == stored_secrets_.end() || known->second != value) changed[key] = value;
    }
    if (changed.empty() || store_unavailable_) return true;

    bool ok = true;
    for (const auto& [key, status] : credentials_->write(changed)) {
        if (status == CredentialStore::Status::Ok) {
            stored_secrets_[key] = changed[key];
        } else if (status == CredentialStore::Status::Unavailable) {
            warn_store_unavailable();
        } else {
            ok = false;
        }
    }
    return ok;
}

std::string SettingsManager::text(const char* key) const {
    const json v = get(key);
    return v.is_string() ? v.get<std::string>() : defaults_[key].get<std::string>();
}

bool SettingsManager::flag(const char* key) const {
    const json v = get(key);
    return v.is_boolean() ? v.get<bool>() : defaults_[key].get<bool>();
}

std::string SettingsManager::secret(const char* key, const char* env_var) const {
    if (const char* env = std::getenv(env_var); env && *env) return env;
    load_secrets();
    return text(key);
}

int SettingsManager::get_history_retention_days() const {
    const json v = get("history_retention_days");
    if (v.is_number_integer()) return v.get<int>();
    if (v.is_number_float()) return static_cast<int>(v.get<double>());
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
