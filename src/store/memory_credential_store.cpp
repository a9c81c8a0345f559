// The credential store that keeps values in this process only (credential_store.h).

#include "store/credential_store.h"

namespace velno {

std::map<std::string, CredentialStore::Entry> MemoryCredentialStore::read(const std::vector<std::string>& keys) {
    std::lock_guard lock(mutex_);
    std::map<std::string, Entry> result;
    for (const auto& key : keys) {
        auto it = values_.find(key);
        result[key] = it == values_.end() ? Entry{Status::NotFound, {}} : Entry{Status::Ok, it->second};
    }
    return result;
}

std::map<std::string, CredentialStore::Status> MemoryCredentialStore::write(
    const std::map<std::string, std::string>& values) {
    std::lock_guard lock(mutex_);
    std::map<std::string, Status> result;
    for (const auto& [key, value] : values) {
        if (value.empty())
            values_.erase(key);
        else
            values_[key] = value;
        result[key] = Status::Ok;
    }
    return result;
}

}  // namespace velno
