#include "out_of_memory.h"

#include <string>

#include "exchange_rules.h"

namespace querycore {
namespace {

constexpr std::string_view kOutOfMemory = "out of memory";

// The message while a request is under way; empty: the plain cause.
std::string& ReadyMessage() {
  static std::string message;
  return message;
}

}  // namespace

void ReportShortageDuring(std::string_view url) {
  std::string message = ExchangeFailure(url, kOutOfMemory);
  ReadyMessage().swap(message);
}

void ReportShortagePlainly() noexcept {
  std::string none;
  ReadyMessage().swap(none);
}

std::string_view ShortageMessage() noexcept {
  const std::string& message = ReadyMessage();
  return message.empty() ? kOutOfMemory : std::string_view(message);
}

}  // namespace querycore
