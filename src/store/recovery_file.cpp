#include "store/recovery_file.h"

#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "store/paths.h"
#include "support/atomic_file.h"
#include "support/bounded_json.h"
#include "support/logger.h"
#include "support/unicode_text.h"

namespace velno {
namespace fs = std::filesystem;
namespace {

using json = nlohmann::ordered_json;

const Logger logger("velno.recovery");

// The record is one object with a list of key names: two levels.
constexpr JsonLimits RECOVERY_FILE_LIMITS{MAX_RECOVERY_FILE_SIZE, 4};

// The record's texts and their names in the file.
constexpr std::pair<const char*, std::string RecoveryRecord::*> TEXT_MEMBERS[] = {
    {"action", &RecoveryRecord::action},
    {"time", &RecoveryRecord::time},
    {"provider", &RecoveryRecord::provider},
    {"original", &RecoveryRecord::original},
};

json to_json(const RecoveryRecord& record, bool with_text) {
    json file = json::object();
    if (with_text)
        for (const auto& [name, member] : TEXT_MEMBERS) file[name] = record.*member;
    json keys = json::array();
    for (Key key : record.keys) keys.push_back(std::string(key_name(key)));
    file["keys"] = std::move(keys);
    return file;
}

// A text that is not UTF-8 is kept with its broken bytes replaced, rather than lost.
std::string dump(const json& file) { return file.dump(2, ' ', false, json::error_handler_t::replace); }

void discard(const fs::path& file, const std::string& why) {
    logger.warning("Removed the recovery file {}: {}", utf8_path(file), why);
    std::error_code ec;
    fs::remove(file, ec);
}

}  // namespace

fs::path recovery_file() { return CONFIG_DIR() / "recovery.json"; }

std::string recovery_record_json(const RecoveryRecord& record) {
    std::string text = dump(to_json(record, record.holds_text()));
    if (text.size() > MAX_RECOVERY_FILE_SIZE) {
        // Far beyond any text a provider takes; the keys matter still.
        logger.warning("The selected text is too long to keep for recovery");
        text = dump(to_json(record, false));
    }
    return text;
}

std::optional<RecoveryRecord> parse_recovery_record(std::string_view text) {
    const std::optional<json> parsed = parse_bounded_json<json>(text, RECOVERY_FILE_LIMITS);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json& file = *parsed;
    RecoveryRecord record;
    for (const auto& [name, member] : TEXT_MEMBERS) {
        const auto found = file.find(name);
        if (found == file.end()) continue;
        if (!found->is_string()) return std::nullopt;
        record.*member = found->get<std::string>();
    }
    if (const auto keys = file.find("keys"); keys != file.end()) {
        if (!keys->is_array()) return std::nullopt;
        for (const json& name : *keys) {
            if (!name.is_string()) return std::nullopt;
            // A later version may note keys this one has no name for.
            if (const auto key = key_from_name(name.get<std::string>())) record.keys.push_back(*key);
        }
    }
    // Without its text an action has nothing at stake, and its file says nothing of it.
    if (!record.holds_text()) record.action = record.time = record.provider = "";
    return record;
}

bool save_recovery_record(const RecoveryRecord& record, std::string* error) {
    const fs::path file = recovery_file();
    if (record.empty()) {
        std::error_code ec;
        fs::remove(file, ec);
        if (ec && error) *error = "cannot remove " + utf8_path(file) + ": " + ec.message();
        return !ec;
    }
    // What it guards against is the program's own end (a kill, a crash): the system
    // keeps the file for it without a flush to the disk, which a busy disk would make
    // the keystrokes wait for.
    return ensure_config_dir(error) && write_file_atomically(file, recovery_record_json(record), error,
                                                             PRIVATE_FILE_MODE, Durability::ProcessEnd);
}

std::optional<RecoveryRecord> load_recovery_record() {
    const fs::path file = recovery_file();
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(file, ec);
    if (ec || status.type() == fs::file_type::not_found) return std::nullopt;
    if (status.type() != fs::file_type::regular) {
        discard(file, "not a file");
        return std::nullopt;
    }
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) {
        discard(file, "cannot read it: " + ec.message());
        return std::nullopt;
    }
    if (size > MAX_RECOVERY_FILE_SIZE) {
        discard(file, "larger than the program writes");
        return std::nullopt;
    }
    std::string why;
    const auto content = read_whole_file(file, &why);
    if (!content) {
        discard(file, why);
        return std::nullopt;
    }
    // It may have grown since its size was taken.
    if (content->size() > MAX_RECOVERY_FILE_SIZE) {
        discard(file, "larger than the program writes");
        return std::nullopt;
    }
    auto record = parse_recovery_record(*content);
    if (!record) discard(file, "it holds no record the program wrote");
    return record;
}

void remove_recovery_file() {
    std::error_code ec;
    fs::remove(recovery_file(), ec);
    if (ec) logger.warning("Could not remove the recovery file {}: {}", utf8_path(recovery_file()), ec.message());
}

}  // namespace velno
