#include "exchange_context.h"

#include <gtest/gtest.h>

#include <chrono>

namespace querycore {
namespace {

using Clock = std::chrono::steady_clock;

// The stall clock: only body bytes move it, and a reply past it is cut.
TEST(StallClock, MovesOnlyForBodyBytes) {
  ExchangeContext context([](long) {});
  const Clock::time_point set = Clock::now() - std::chrono::seconds(5);
  context.stall_deadline = set;
  char byte = '{';
  EXPECT_EQ(OnBodyBytes(&byte, 1, 0, &context), 0u);
  EXPECT_EQ(context.stall_deadline, set);
  EXPECT_EQ(OnBodyBytes(&byte, 1, 1, &context), 1u);
  ASSERT_TRUE(context.stall_deadline.has_value());
  EXPECT_GT(*context.stall_deadline, Clock::now());
}

TEST(StallClock, CutsOnlyOnceTheDeadlineHasPassed) {
  ExchangeContext context([](long) {});
  const Clock::time_point deadline = Clock::now();
  context.stall_deadline = deadline;
  EXPECT_FALSE(context.CutIfStalled(deadline - std::chrono::milliseconds(1)));
  EXPECT_EQ(context.attempt.abort, AbortCause::kNone);
  EXPECT_TRUE(context.CutIfStalled(deadline));
  EXPECT_EQ(context.attempt.abort, AbortCause::kStalled);
}

}  // namespace
}  // namespace querycore
