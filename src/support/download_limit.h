#pragma once
// How much one download may bring: no more than the caller's limit for its kind (a
// release archive, a model), and no more than the server announced. Judged before
// the bytes are written, so a runaway body never reaches the disk past either.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velno {

class DownloadLimit {
public:
    enum class Verdict {
        Fits,
        OverLimit,      // more than the caller's limit (announced or received)
        OverAnnounced,  // more than the Content-Length the server announced
    };

    explicit DownloadLimit(std::uint64_t limit) : limit_(limit) {}

    // The length the reply announced (absent: none). OverLimit when it already
    // passes the limit, so nothing of it need be read.
    Verdict announce(std::optional<std::uint64_t> length);
    // `size` more bytes of the body, counted only when they fit.
    Verdict receive(std::size_t size);

    std::uint64_t limit() const { return limit_; }
    std::optional<std::uint64_t> announced() const { return announced_; }
    std::uint64_t received() const { return received_; }

private:
    const std::uint64_t limit_;
    std::optional<std::uint64_t> announced_;
    std::uint64_t received_ = 0;
};

}  // namespace velno
