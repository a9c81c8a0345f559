/*
 * Counts members and bytes against fixed limits, changing a counter only when the addition fits.
 */
#include "support/archive_limits.h"

namespace velno {

ArchiveBudget::Verdict ArchiveBudget::add_member() {
    if (members_ >= limits_.max_members) return Verdict::TooManyMembers;
    ++members_;
    return Verdict::Fits;
}

ArchiveBudget::Verdict ArchiveBudget::announce(std::uint64_t size) const {
    // total_size_ never passes the limit, so this subtraction cannot wrap; adding size to
    // total_size_ could.
    return size > limits_.max_total_size - total_size_ ? Verdict::TooLarge : Verdict::Fits;
}

ArchiveBudget::Verdict ArchiveBudget::add_bytes(std::uint64_t size) {
    if (announce(size) != Verdict::Fits) return Verdict::TooLarge;
    total_size_ += size;
    return Verdict::Fits;
}

}  // namespace velno
