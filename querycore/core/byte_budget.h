// A count of bytes against a bound: the body, a redirect's dropped body and
// the trailers each take one, so that every cap is counted and worded the
// same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exchange_rules.h"

namespace querycore {

class ByteBudget {
 public:
  /// `limit` bytes may be taken; past it, `over` is the failure's cause.
  constexpr ByteBudget(std::size_t limit, FailureCause over)
      : limit_(limit), over_(over) {}

  /// Counts `count` more bytes: kNone while they fit, else the cause (and
  /// the bytes stay uncounted, so that a budget once over stays over).
  FailureCause Take(std::size_t count) {
    if (count > limit_ - used_) return over_;
    used_ += count;
    return FailureCause::kNone;
  }
  /// Whether `announced` bytes, as a header announces them, would fit:
  /// kNone or the cause, with nothing counted.
  [[nodiscard]] constexpr FailureCause Admit(std::uint64_t announced) const {
    return announced > limit_ - used_ ? over_ : FailureCause::kNone;
  }
  [[nodiscard]] constexpr std::size_t used() const { return used_; }

 private:
  std::size_t limit_;
  FailureCause over_;
  std::size_t used_ = 0;
};

}  // namespace querycore
