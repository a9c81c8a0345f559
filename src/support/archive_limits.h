#pragma once
// How much one archive may unpack to: a total size and a number of members. A
// compressed archive of a few MB can unpack to many GB (a "bomb"); extraction
// counts what it unpacks and stops at the first member or byte past either limit.

#include <cstddef>
#include <cstdint>

namespace velno {

struct ArchiveLimits {
    std::uint64_t max_total_size = 0;  // bytes of member data
    std::size_t max_members = 0;       // files, folders and links
};

// llama.cpp's and whisper.cpp's release archives hold some tens of members (the
// programs, their libraries, a licence) and unpack to some tens of MB, llama.cpp's
// Vulkan builds to about a hundred; these limits leave them ten times that.
inline constexpr ArchiveLimits ENGINE_ARCHIVE_LIMITS{std::uint64_t{1} << 30, 2000};

class ArchiveBudget {
public:
    enum class Verdict { Fits, TooManyMembers, TooLarge };

    explicit ArchiveBudget(ArchiveLimits limits) : limits_(limits) {}

    // One more member.
    Verdict add_member();
    // A member's header says it holds `size` bytes: TooLarge when they cannot fit,
    // before any of them is read. Counts nothing (the data is counted as it comes).
    Verdict announce(std::uint64_t size) const;
    // `size` more bytes of member data.
    Verdict add_bytes(std::uint64_t size);

    const ArchiveLimits& limits() const { return limits_; }
    std::uint64_t total_size() const { return total_size_; }
    std::size_t members() const { return members_; }

private:
    const ArchiveLimits limits_;
    std::uint64_t total_size_ = 0;
    std::size_t members_ = 0;
};

}  // namespace velno
