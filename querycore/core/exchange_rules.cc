#include "exchange_rules.h"

#include <cstddef>

#include "message_quote.h"
#include "url.h"

namespace querycore {

std::string CauseText(FailureCause cause, std::string_view detail) {
  switch (cause) {
    case FailureCause::kNone:
      break;
    case FailureCause::kBodyTooLarge:
      return "reply body exceeds " + std::to_string(kMaxBodyBytes >> 20) +
             " MiB";
    case FailureCause::kTrailersTooLarge:
      return "reply trailers exceed " + std::to_string(kMaxTrailerBytes >> 10) +
             " KiB";
    case FailureCause::kStalled:
      return "the reply stalled: no body byte for " +
             std::to_string(kStallLimit.count()) + " seconds";
    case FailureCause::kOutOfMemory:
      return "out of memory for the reply body";
    case FailureCause::kHandshakeTimeout:
      return "TLS handshake timeout";
    case FailureCause::kRefusedReply:
      // The same words whether the program or the HTTP library found the
      // fault: a library may refuse a header line before the program sees
      // it, so its value cannot always be shown.
      return "malformed reply header";
    case FailureCause::kClosedInHeader:
      return "connection closed before the reply header was complete";
    case FailureCause::kClosedInBody:
      return "connection closed before the reply body was complete";
    case FailureCause::kCorruptGzip:
      return "decoding the gzip reply body: " + std::string(detail);
    case FailureCause::kStatusUnwritten:
      return "the status line could not be written out";
    case FailureCause::kResendRefused:
      return "the service turned the request away unprocessed twice; it is "
             "not sent a third time";
  }
  return std::string(detail);
}

std::vector<HeaderField> RequestFields(const RequestTarget& target,
                                       const RequestTarget& service,
                                       std::string_view token) {
  std::vector<HeaderField> fields = {{"Accept", "application/json"},
                                     {"Content-Type", "Application/json"}};
  if (SameOrigin(target, service)) {
    fields.emplace_back("X-Morvane-Auth", token);
  }
  return fields;
}

RedirectStep ResolveRedirect(int request, std::string_view url,
                             std::string_view location) {
  RedirectStep step;
  step.next = EncodeUnsafeBytes(ResolveReference(url, location));
  if (request >= kMaxRequests) {
    // Each of the requests sent was answered by a redirect.
    step.stop = "stopped after " + std::to_string(kMaxRequests) + " redirects";
  }
  return step;
}

std::string ExchangeFailure(std::string_view url, std::string_view cause) {
  return "Get " + QuoteForMessage(RedactUrl(url)) + ": " + std::string(cause);
}

}  // namespace querycore
