// recovery.json is read at start; a run that died wrote it, but it may be damaged,
// hand-edited or left by another version.

#include <filesystem>

#include "fuzz_support.h"
#include "store/paths.h"
#include "store/recovery_file.h"

using namespace velno;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    fuzz::use_private_home();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto parsed = parse_recovery_record(text);
    if (parsed) {
        // What the program writes for a record reads back as that record.
        fuzz::require(parse_recovery_record(recovery_record_json(*parsed)) == parsed, "a record survives its file");
    }

    std::error_code ec;
    fs::remove_all(CONFIG_DIR(), ec);
    fs::create_directories(CONFIG_DIR());
    fuzz::write_bytes(recovery_file(), text);
    const auto loaded = load_recovery_record();
    if (size <= MAX_RECOVERY_FILE_SIZE) fuzz::require(loaded == parsed, "the file reads as its text parses");
    fuzz::require(loaded.has_value() == fs::exists(recovery_file()), "a file that yields nothing is removed");
    return 0;
}
