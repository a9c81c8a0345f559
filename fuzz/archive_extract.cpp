// Release archives are downloaded: a hostile or damaged one must be refused
// without anything landing outside the folder it is extracted into.

#include <csignal>
#include <sys/resource.h>

#include "fuzz_support.h"
#include "support/archive_extract.h"

using namespace velno;
namespace fs = std::filesystem;

namespace {

// A member that inflates without end, or declares a huge size that the writer
// extends the file to, fails its write instead of filling the disk. The signal
// that write would raise is ignored (run with -handle_xfsz=0, as scripts/fuzz.sh
// does, or libFuzzer takes the signal for a crash).
constexpr rlim_t MAX_FILE_BYTES = 64 << 20;

// Whether `path`, with every link below `root` followed, stays inside `root`.
bool stays_inside(const fs::path& root, const fs::path& path) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(path, ec);
    if (ec) return true;  // a dangling or looping link reaches nothing
    const auto [end, _] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    return end == root.end();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{MAX_FILE_BYTES, MAX_FILE_BYTES};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A fresh folder per input: "inside" holds the extraction, and the folder
    // around it must hold nothing else afterwards but the archive.
    static unsigned run = 0;
    const fs::path around = fuzz::scratch_folder() / ("run-" + std::to_string(run++));
    const fs::path inside = around / "inside";
    const fs::path archive = around / "download.bin";
    fs::create_directories(inside);
    fuzz::write_bytes(archive, fuzz::as_text(data, size));

    try {
        extract_archive(archive, inside);
    } catch (const ArchiveError&) {
    }

    const fs::path root = fs::canonical(inside);
    for (const auto& entry : fs::directory_iterator(around))
        fuzz::require(entry.path() == inside || entry.path() == archive, "nothing lands beside the folder");
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(inside, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_symlink(ec))
            fuzz::require(stays_inside(root, it->path()), "every extracted link points inside the folder");
    }
    fs::remove_all(around);
    return 0;
}
