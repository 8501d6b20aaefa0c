#include "exchange_clocks.h"

#include <gtest/gtest.h>

namespace querycore {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const SteadyTime kNow = SteadyTime() + seconds(1000);

StallClock StartedAt(SteadyTime when) {
  StallClock clock;
  clock.Start(when);
  return clock;
}

struct WakeCase {
  const char* what;
  std::optional<SteadyTime> handshake_started;
  StallClock stall;
  FailureCause cut;
  milliseconds wait;
};

TEST(NextWake, CutsOrWaitsAsTheClocksSay) {
  const WakeCase cases[] = {
      {"no clock running: the longest wait",
       {},
       {},
       FailureCause::kNone,
       kLongestWait},
      {"a handshake with time left: the sooner of the two",
       kNow - seconds(10) + milliseconds(250),
       {},
       FailureCause::kNone,
       milliseconds(250)},
      {"a handshake past its limit",
       kNow - seconds(10),
       {},
       FailureCause::kHandshakeTimeout,
       milliseconds(0)},
      {"a stall deadline to come, rounded up",
       {},
       StartedAt(kNow - kStallLimit + std::chrono::microseconds(1500)),
       FailureCause::kNone,
       milliseconds(2)},
      {"a stall deadline reached",
       {},
       StartedAt(kNow - kStallLimit),
       FailureCause::kStalled,
       milliseconds(0)},
      {"a stall is cut before a handshake past its limit", kNow - seconds(30),
       StartedAt(kNow - kStallLimit), FailureCause::kStalled, milliseconds(0)},
  };
  for (const WakeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Wake wake = NextWake(kNow, c.handshake_started, c.stall);
    EXPECT_EQ(wake.cut, c.cut);
    EXPECT_EQ(wake.wait, c.wait);
  }
}

TEST(StallClock, MovesOnlyForBodyBytes) {
  StallClock clock = StartedAt(kNow);
  clock.TakeBody(0, kNow + seconds(30));
  EXPECT_TRUE(clock.Stalled(kNow + kStallLimit));
  clock.TakeBody(1, kNow + seconds(30));
  EXPECT_FALSE(clock.Stalled(kNow + kStallLimit));
  EXPECT_TRUE(clock.Stalled(kNow + seconds(30) + kStallLimit));
}

TEST(StallClock, CutsOnlyOnceTheDeadlineHasComeAndNeverWhenStopped) {
  StallClock clock = StartedAt(kNow);
  EXPECT_FALSE(clock.Stalled(kNow + kStallLimit - milliseconds(1)));
  EXPECT_TRUE(clock.Stalled(kNow + kStallLimit));
  clock.Stop();
  EXPECT_FALSE(clock.Stalled(kNow + kStallLimit * 10));
}

}  // namespace
}  // namespace querycore
