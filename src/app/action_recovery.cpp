#include "app/action_recovery.h"

#include <QDateTime>

#include <fmt/format.h>

#include "desktop/injected_keys.h"
#include "platform/services.h"
#include "store/history.h"
#include "support/logger.h"

namespace velno {
namespace {

const Logger logger("velno.recovery");

std::string names_of(const std::vector<Key>& keys) {
    std::string names;
    for (Key key : keys) {
        if (!names.empty()) names += ", ";
        names += key_name(key);
    }
    return names;
}

}  // namespace

ActionRecovery::Stake& ActionRecovery::Stake::operator=(Stake&& other) noexcept {
    if (this != &other) {
        if (owner_) owner_->end_stake();
        owner_ = std::exchange(other.owner_, nullptr);
    }
    return *this;
}

ActionRecovery::Stake::~Stake() {
    if (owner_) owner_->end_stake();
}

void ActionRecovery::watch_keys() {
    watch_injected_keys([this](const std::vector<Key>& keys) { keys_changed(keys); });
}

ActionRecovery::Stake ActionRecovery::keep(const std::string& original, std::string_view action_id,
                                           const std::string& provider) {
    std::lock_guard lock(mutex_);
    record_.action = std::string(action_id);
    record_.time = history_timestamp(QDateTime::currentDateTime());
    record_.provider = provider;
    record_.original = original;
    write_locked();
    return Stake(this);
}

RecoveryRecord ActionRecovery::record() const {
    std::lock_guard lock(mutex_);
    return record_;
}

void ActionRecovery::end_stake() {
    std::lock_guard lock(mutex_);
    record_.action.clear();
    record_.time.clear();
    record_.provider.clear();
    record_.original.clear();
    write_locked();
}

void ActionRecovery::keys_changed(const std::vector<Key>& keys) {
    std::lock_guard lock(mutex_);
    record_.keys = keys;
    write_locked();
}

void ActionRecovery::write_locked() {
    std::string error;
    // The action goes on without it: the user asked for it, and a full disk should
    // not stop a proofread.
    if (!save_recovery_record(record_, &error)) logger.warning("Could not write the recovery file\n  {}", error);
}

ActionRecovery& get_action_recovery() {
    static ActionRecovery* recovery = new ActionRecovery;  // keystrokes may report while the process ends
    return *recovery;
}

std::optional<InterruptedAction> recover_interrupted_action(HistoryManager& history, int retention_days) {
    const std::optional<RecoveryRecord> record = load_recovery_record();
    if (!record) return std::nullopt;
    InterruptedAction found;
    found.action = record->action;
    if (!record->keys.empty()) {
        const auto keys = platform_services()->keys;
        for (Key key : record->keys) {
            try {
                keys->release(key);
                found.released_keys.push_back(key);
            } catch (const std::exception& e) {
                logger.warning("Could not let go of {}: {}", key_name(key), e.what());
            }
        }
        logger.warning("The previous run ended while it held keys down; let go of {}", names_of(found.released_keys));
    }
    if (record->holds_text()) {
        try {
            history.add_interrupted(record->original, record->provider, record->action, record->time, retention_days);
        } catch (...) {
            // The file stays: the next start tries again, and the text is not lost.
            logger.exception("Failed to record history");
            return found;
        }
        found.text_recovered = true;
        logger.warning("The previous run ended during {}; the selected text is in the history",
                       record->action.empty() ? std::string("an action") : record->action);
    }
    remove_recovery_file();
    if (record->empty()) return std::nullopt;
    return found;
}

}  // namespace velno
