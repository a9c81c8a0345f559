// history.json is written by the program but may be damaged or hand-edited.

#include <QDateTime>

#include "fuzz_support.h"
#include "store/history.h"
#include "store/paths.h"

using namespace velno;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    fuzz::use_private_home();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::error_code ec;
    fs::remove_all(CONFIG_DIR(), ec);
    fs::create_directories(CONFIG_DIR());
    fuzz::write_bytes(HistoryManager::history_file(), fuzz::as_text(data, size));

    const QDateTime now(QDate(2026, 3, 14), QTime(12, 0, 0));
    HistoryManager history([now] { return now; });
    const std::vector<json> before = history.get_all();

    // The retention comes from the first byte, so the fuzzer reaches the pruning of
    // the entries it wrote as well as their keeping.
    const int retention_days = size == 0 ? 0 : data[0] % 40;
    history.add("fuzz original", "fuzz corrected", "claude", "proofread", retention_days);
    const std::vector<json> after = history.get_all();
    fuzz::require(!after.empty() && after.size() <= MAX_HISTORY_ENTRIES, "the history keeps at most the limit");
    fuzz::require(after.front().value("original", "") == "fuzz original", "the new entry comes first");
    fuzz::require(after.size() <= before.size() + 1, "adding one entry adds at most one");

    HistoryManager::prune(before, retention_days, now);
    history.clear();
    fuzz::require(history.get_all().empty(), "a cleared history is empty");
    return 0;
}
