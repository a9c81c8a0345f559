#pragma once
// Safe extraction of downloaded release archives (zip and tar).

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/archive_limits.h"

namespace velno {

class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Extracts a zip or tar archive (tar plain or compressed with gzip, xz, bzip2 or
// zstd) into `target_dir`, creating the folder when missing. The format and the
// compression are told from the content, not from the file name.
//
// Every member is checked before anything is written, and one bad member refuses
// the whole archive, so a refused archive leaves nothing behind. Refused are: an
// archive with more members than `limits` allow, or whose members' data unpacks
// to more than they allow (counted as it unpacks, whatever the headers claim),
// absolute names, names with a ".." step, symbolic and hard links that would
// point outside `target_dir` (or leave it through another link), members placed
// below a link, and devices, pipes and sockets. libarchive's own secure-extraction
// checks run as well while writing.
//
// Files keep the permission bits the archive gives them (execute bits included),
// less the umask; set-user-id and set-group-id bits and ownership are not
// restored. Existing files of the same name are replaced.
//
// Throws ArchiveError with a readable message when the archive is refused, cannot
// be read (not an archive, a damaged one) or cannot be written. A failure while
// writing removes what this extraction wrote (the folder too, when it made it);
// files that were there before and that it did not touch stay.
//
// libarchive is loaded on the first extraction; when it cannot be loaded (or lacks
// a function used here) this throws ArchiveError naming the library, before
// anything is written, and the next extraction tries again.
void extract_archive(const std::filesystem::path& archive_path, const std::filesystem::path& target_dir,
                     const ArchiveLimits& limits = ENGINE_ARCHIVE_LIMITS);

// For tests: the file names libarchive is loaded from, tried in order, for
// extractions started from now on; an empty list restores the usual names.
void set_archive_library_for_testing(std::vector<std::string> file_names);

}  // namespace velno
