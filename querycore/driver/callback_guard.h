// libcurl and OpenSSL are C libraries: an exception (a failed allocation,
// above all) must never unwind through their frames. Each callback the
// program gives them runs its body through a CallbackGuard, which keeps
// the exception and hands the library its own failure value instead; once
// the library has returned to the program, the exception goes on from there.
#pragma once

#include <exception>
#include <utility>

namespace querycore {

class CallbackGuard {
 public:
  /// Runs `body` and gives its result; when it throws, keeps the first
  /// exception and gives `failure`, which the library takes as a failure.
  template <class Result, class Body>
  Result Run(Result failure, Body&& body) noexcept {
    try {
      return std::forward<Body>(body)();
    } catch (...) {
      Keep();
      return failure;
    }
  }

  /// Runs `body`, for a callback whose library expects no result.
  template <class Body>
  void Run(Body&& body) noexcept {
    try {
      std::forward<Body>(body)();
    } catch (...) {
      Keep();
    }
  }

  /// Called once the library has returned, in the program's own frames:
  /// throws the exception a callback kept, if any.
  void RethrowKept() {
    if (kept_) std::rethrow_exception(std::exchange(kept_, nullptr));
  }

 private:
  void Keep() noexcept {
    if (!kept_) kept_ = std::current_exception();
  }

  std::exception_ptr kept_;
};

}  // namespace querycore
