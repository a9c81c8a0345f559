#pragma once
// recovery.json in CONFIG_DIR: what a run that dies in the middle of an action leaves
// for the next start. While a placeholder stands in the user's field, the selected
// text exists nowhere else; and a key the program pressed stays down for every
// application until someone lets go of it. The file holds both, exists only while
// one of them is at stake, is readable by the user alone (PRIVATE_FILE_MODE from its
// first byte on) and is written atomically, so a kill leaves the old record or the
// new one.
//
// The user's text is private: it lives here and in the history, never in a log.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key_injector.h"

namespace velno {

struct RecoveryRecord {
    // The action at stake; all four empty while none is.
    std::string action;    // its action id
    std::string time;      // when it began, as history timestamps are written
    std::string provider;  // the provider's name, as the history names it
    std::string original;  // the selected text it replaces
    // The keys the program may be holding down.
    std::vector<Key> keys;

    bool holds_text() const { return !original.empty(); }
    bool empty() const { return original.empty() && keys.empty(); }
    bool operator==(const RecoveryRecord&) const = default;
};

// The largest file a start reads. A record that would be larger leaves the text out
// (its keys still count); a larger file was not written by the program.
inline constexpr std::uintmax_t MAX_RECOVERY_FILE_SIZE = 16u << 20;

std::filesystem::path recovery_file();

// The file's text for `record`.
std::string recovery_record_json(const RecoveryRecord& record);
// The record in a file's text; absent when it is not one (not JSON, not an object, a
// member of the wrong type). Key names this program does not know are passed over.
std::optional<RecoveryRecord> parse_recovery_record(std::string_view text);

// Writes `record`, or removes the file for an empty one. False, with `error` filled,
// when that failed.
bool save_recovery_record(const RecoveryRecord& record, std::string* error = nullptr);
// What a previous run left; absent when there is no file. A file that cannot be read,
// is larger than MAX_RECOVERY_FILE_SIZE or holds no record is removed with a warning
// and reads as absent.
std::optional<RecoveryRecord> load_recovery_record();
void remove_recovery_file();

}  // namespace velno
