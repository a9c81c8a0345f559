/*
 * Checks each piece of a body against the caller's ceiling and the announced length, leaving the
 * tally unchanged when a piece is refused.
 */
#include "support/download_limit.h"

namespace velno {

DownloadLimit::Verdict DownloadLimit::announce(std::optional<std::uint64_t> length) {
    announced_ = length;
    if (length && *length > limit_) return Verdict::OverLimit;
    return Verdict::Fits;
}

DownloadLimit::Verdict DownloadLimit::receive(std::size_t size) {
    const std::uint64_t after = received_ + size;
    // A sum smaller than before means it wrapped.
    if (after < received_ || after > limit_) return Verdict::OverLimit;
    if (announced_ && after > *announced_) return Verdict::OverAnnounced;
    received_ = after;
    return Verdict::Fits;
}

}  // namespace velno
