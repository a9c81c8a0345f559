#pragma once
// Keeps the recovery file (store/recovery_file.h) up to date while the program works
// on the user's text, and deals at the next start with what a run that died left
// there: the keys it may have held down are let go of, and the text it had replaced
// by its placeholder goes into the history, marked as interrupted.
//
// Threads: a text action's worker keeps its text; every thread that injects keys
// reports them (injected_keys.h); each change rewrites the file before the key goes
// down or the placeholder is pasted.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/recovery_file.h"

namespace velno {

class HistoryManager;

class ActionRecovery {
public:
    // While it lives, an action's selected text is in the recovery file.
    class Stake {
    public:
        Stake() = default;  // nothing at stake
        Stake(Stake&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Stake& operator=(Stake&& other) noexcept;
        ~Stake();

    private:
        friend class ActionRecovery;
        explicit Stake(ActionRecovery* owner) : owner_(owner) {}
        ActionRecovery* owner_ = nullptr;
    };

    ActionRecovery() = default;
    ActionRecovery(const ActionRecovery&) = delete;
    ActionRecovery& operator=(const ActionRecovery&) = delete;

    // From now on the keys every keystroke may hold are in the file. Start-up calls
    // it only after recover_interrupted_action has read what the last run left.
    void watch_keys();
    // Writes the selected text of an action about to paste its placeholder over it;
    // it leaves the file when the stake ends. One action at a time.
    [[nodiscard]] Stake keep(const std::string& original, std::string_view action_id, const std::string& provider);

    // What the file holds now; empty while there is none.
    RecoveryRecord record() const;

private:
    void end_stake();
    void keys_changed(const std::vector<Key>& keys);
    void write_locked();

    mutable std::mutex mutex_;
    RecoveryRecord record_;
};

// The one of the process.
ActionRecovery& get_action_recovery();

// What a start found in the recovery file.
struct InterruptedAction {
    std::string action;              // the action id; empty when only keys were left
    bool text_recovered = false;     // its selected text is in the history now
    std::vector<Key> released_keys;  // let go of, in the file's order
};

// At start, before any keystroke and before the hotkeys listen: lets go of every key
// the file lists (only those: the user may be holding others), records the text as
// an interrupted entry of `history` and removes the file. Absent when there was
// nothing to recover.
std::optional<InterruptedAction> recover_interrupted_action(HistoryManager& history, int retention_days);

}  // namespace velno
