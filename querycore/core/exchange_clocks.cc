/*
 * Turns the stall clock and the handshake limit into either the longest wait before the next look
 * or the cause that ends the exchange now; a stall wins when both have run out.
 */
#include "exchange_clocks.h"

#include <algorithm>

namespace querycore {

Wake NextWake(SteadyTime now,
              const std::optional<SteadyTime>& handshake_started,
              const StallClock& stall) {
  using std::chrono::ceil;
  using std::chrono::milliseconds;
  if (stall.Stalled(now)) return {.cut = FailureCause::kStalled};
  milliseconds wait = kLongestWait;
  if (handshake_started) {
    const auto left = *handshake_started + kHandshakeLimit - now;
    if (left <= decltype(left)::zero()) {
      return {.cut = FailureCause::kHandshakeTimeout};
    }
    // Rounded up: 0.4 ms left cut to 0 would wake the caller early, again and again, until the
    // limit passed.
    wait = std::min(wait, ceil<milliseconds>(left));
  }
  if (const auto& deadline = stall.deadline()) {
    wait = std::min(wait, ceil<milliseconds>(*deadline - now));
  }
  return {.wait = wait};
}

}  // namespace querycore
