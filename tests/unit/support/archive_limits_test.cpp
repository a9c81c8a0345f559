// The members and bytes one archive may unpack to.

#include "support/archive_limits.h"

#include <gtest/gtest.h>

namespace velno {
namespace {

using Verdict = ArchiveBudget::Verdict;

// The budget allows 1000 bytes and 3 members. A refused call must leave the counts as they were,
// so the fourth member keeps members() at 3, and 600 + 400 bytes fill the budget exactly.
TEST(ArchiveBudget, CountsMembersAndBytesUpToTheLimitsAndNotPast) {
    ArchiveBudget budget({1000, 3});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(budget.add_member(), Verdict::Fits) << i;
    EXPECT_EQ(budget.add_member(), Verdict::TooManyMembers);
    EXPECT_EQ(budget.members(), 3u);

    EXPECT_EQ(budget.announce(1000), Verdict::Fits);
    EXPECT_EQ(budget.announce(1001), Verdict::TooLarge) << "a header's size alone can refuse";
    EXPECT_EQ(budget.add_bytes(600), Verdict::Fits);
    EXPECT_EQ(budget.announce(401), Verdict::TooLarge) << "what is left after the bytes counted";
    EXPECT_EQ(budget.total_size(), 600u) << "announcing counts nothing";
    EXPECT_EQ(budget.add_bytes(400), Verdict::Fits);
    EXPECT_EQ(budget.add_bytes(1), Verdict::TooLarge);
    // With 1000 bytes counted, a plain 64-bit sum would wrap to 999 and seem to fit.
    EXPECT_EQ(budget.add_bytes(UINT64_MAX), Verdict::TooLarge) << "no wrap-around";
    EXPECT_EQ(budget.total_size(), 1000u);
}

}  // namespace
}  // namespace velno
