// The two clocks that bound a transfer besides libcurl's own connect limit:
// a TLS handshake may take kHandshakeLimit, and a reply may go kStallLimit
// without a body byte. Pure arithmetic over time points, so that each rule
// has a test that needs no wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "exchange_limits.h"
#include "exchange_rules.h"

namespace querycore {

using SteadyTime = std::chrono::steady_clock::time_point;

/// When the reply will have stalled. It runs from the moment a request goes
/// out, only a body byte moves it on, and it stops while a new connection
/// is made (the connect and handshake limits bound that wait).
class StallClock {
 public:
  void Start(SteadyTime now) { deadline_ = now + kStallLimit; }
  void Stop() { deadline_.reset(); }
  /// `count` body bytes came at `now`; libcurl may hand over none.
  void TakeBody(std::size_t count, SteadyTime now) {
    if (count > 0) Start(now);
  }
  [[nodiscard]] bool Stalled(SteadyTime now) const {
    return deadline_ && now >= *deadline_;
  }
  [[nodiscard]] const std::optional<SteadyTime>& deadline() const {
    return deadline_;
  }

 private:
  std::optional<SteadyTime> deadline_;
};

/// What the exchange does next, at `now`: cut the transfer (`cut` says why),
/// or wait on its sockets for at most `wait` before it asks again.
struct Wake {
  FailureCause cut = FailureCause::kNone;
  std::chrono::milliseconds wait{0};
};

/// `handshake_started` is when the TLS handshake under way began, if one
/// is. The stall clock is looked at first: a stalled reply is cut even
/// while a handshake (a renegotiation, say) is under way.
Wake NextWake(SteadyTime now,
              const std::optional<SteadyTime>& handshake_started,
              const StallClock& stall);

}  // namespace querycore
