#pragma once
// Where the API keys live: the operating system's credential store, one entry per
// settings key.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velno {

// Implementations take calls from any thread, several at once.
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
// Credential Manager). The jobs run on a thread of their own with its own event
// loop; the caller, on any thread, only waits, at most `time_limit` per call, so a
// keyring that waits for an unlock prompt never holds it up longer and nothing runs
// on the caller's thread meanwhile. A key that got no answer in time reads as Failed.
// Unavailable means the system has no store at all (on Linux: no D-Bus session, or
// no Secret Service on it); a store that exists and fails is Failed.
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
    std::mutex mutex_;
    std::map<std::string, std::string> values_;
};

}  // namespace velno
