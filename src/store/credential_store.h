#pragma once
// Where the API keys live: the operating system's credential store, one entry per
// settings key.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velno {

class CredentialStore {
public:
    enum class Status { Ok, NotFound, Unavailable, Failed };
    struct Entry {
        Status status = Status::NotFound;
        std::string value;
    };

    virtual ~CredentialStore() = default;
    // Reads the entries named by `keys`.
    virtual std::map<std::string, Entry> read(const std::vector<std::string>& keys) = 0;
    // Stores each value under its key; an empty value removes the entry.
    virtual std::map<std::string, Status> write(const std::map<std::string, std::string>& values) = 0;
};

// The system store through QtKeychain (Secret Service, macOS Keychain, Windows
// Credential Manager). Each call waits at most `time_limit` for all of its jobs, so a
// keyring that waits for an unlock prompt never holds up the caller longer.
class KeychainCredentialStore : public CredentialStore {
public:
    static constexpr const char* SERVICE = "Velno";
    explicit KeychainCredentialStore(std::chrono::milliseconds time_limit = std::chrono::seconds(5));
    std::map<std::string, Entry> read(const std::vector<std::string>& keys) override;
    std::map<std::string, Status> write(const std::map<std::string, std::string>& values) override;

private:
    std::chrono::milliseconds time_limit_;
};

// Keeps values for this process only: for tests, and the fallback where the system
// offers no store.
class MemoryCredentialStore : public CredentialStore {
public:
    std::map<std::string, Entry> read(const std::vector<std::string>& keys) override;
    std::map<std::string, Status> write(const std::map<std::string, std::string>& values) override;

private:
    std::map<std::string, std::string> values_;
};

}  // namespace velno
