// How much one download may bring: the caller's limit and the announced length.

#include "support/download_limit.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace velno {
namespace {

using Verdict = DownloadLimit::Verdict;

TEST(DownloadLimit, ABodyIsCutOffAtTheLimitAndAtItsAnnouncedLength) {
    struct Case {
        const char* what;
        std::uint64_t limit;
        std::optional<std::uint64_t> announced;
        Verdict on_announce;
        std::vector<std::size_t> pieces;
        std::vector<Verdict> verdicts;  // one per piece, up to the first refusal
    };
    const std::vector<Case> cases = {
        {"announced and sent in full, up to the limit", 100, 100, Verdict::Fits, {60, 40}, {Verdict::Fits, Verdict::Fits}},
        {"announced past the limit: refused before any byte", 100, 101, Verdict::OverLimit, {}, {}},
        {"no length: endless, cut at the limit", 100, std::nullopt, Verdict::Fits, {50, 50, 1},
         {Verdict::Fits, Verdict::Fits, Verdict::OverLimit}},
        {"one piece past the limit", 100, std::nullopt, Verdict::Fits, {101}, {Verdict::OverLimit}},
        {"longer than announced", 1000, 10, Verdict::Fits, {10, 1}, {Verdict::Fits, Verdict::OverAnnounced}},
        {"longer than announced and than the limit: the limit speaks", 100, 50, Verdict::Fits, {50, 60},
         {Verdict::Fits, Verdict::OverLimit}},
        {"an announced empty body with a byte", 100, 0, Verdict::Fits, {1}, {Verdict::OverAnnounced}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DownloadLimit limit(c.limit);
        EXPECT_EQ(limit.announce(c.announced), c.on_announce);
        std::uint64_t counted = 0;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            const Verdict verdict = limit.receive(c.pieces[i]);
            EXPECT_EQ(verdict, c.verdicts.at(i)) << "piece " << i;
            if (verdict == Verdict::Fits) counted += c.pieces[i];
        }
        EXPECT_EQ(limit.received(), counted) << "a refused piece is not counted";
    }
}

TEST(DownloadLimit, ACountThatWouldWrapAroundIsOverTheLimit) {
    DownloadLimit limit(UINT64_MAX);
    ASSERT_EQ(limit.receive(SIZE_MAX - 1), Verdict::Fits);
    EXPECT_EQ(limit.receive(2), Verdict::OverLimit);
    EXPECT_EQ(limit.received(), std::uint64_t{SIZE_MAX - 1});
}

}  // namespace
}  // namespace velno
