#include "byte_budget.h"

#include <gtest/gtest.h>

namespace querycore {
namespace {

TEST(ByteBudget, TakesUpToItsLimitAndStaysOver) {
  ByteBudget budget(10, FailureCause::kTrailersTooLarge);
  EXPECT_EQ(budget.Take(4), FailureCause::kNone);
  EXPECT_EQ(budget.Take(6), FailureCause::kNone);
  EXPECT_EQ(budget.used(), 10u);
  EXPECT_EQ(budget.Take(1), FailureCause::kTrailersTooLarge);
  EXPECT_EQ(budget.Take(0), FailureCause::kNone);
  EXPECT_EQ(budget.used(), 10u);
}

TEST(ByteBudget, AnAnnouncedLengthIsJudgedWithoutBeingCounted) {
  const ByteBudget budget(kMaxBodyBytes, FailureCause::kBodyTooLarge);
  EXPECT_EQ(budget.Admit(kMaxBodyBytes), FailureCause::kNone);
  EXPECT_EQ(budget.Admit(kMaxBodyBytes + 1), FailureCause::kBodyTooLarge);
  // A length no size_t holds (2^40 and past 2^64's half) is refused, not
  // wrapped round.
  EXPECT_EQ(budget.Admit(std::uint64_t{1} << 40), FailureCause::kBodyTooLarge);
  EXPECT_EQ(budget.Admit(~std::uint64_t{0}), FailureCause::kBodyTooLarge);
  EXPECT_EQ(budget.used(), 0u);
}

TEST(ByteBudget, ACountPastTheLimitDoesNotWrap) {
  ByteBudget budget(10, FailureCause::kBodyTooLarge);
  EXPECT_EQ(budget.Take(5), FailureCause::kNone);
  EXPECT_EQ(budget.Take(~std::size_t{0}), FailureCause::kBodyTooLarge);
  EXPECT_EQ(budget.used(), 5u);
}

}  // namespace
}  // namespace querycore
