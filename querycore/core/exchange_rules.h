// The rules of the exchange that do not depend on how the bytes move: the
// header fields of each request, where a redirect leads and when to stop,
// why a transfer was cut short, and how a failure reads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange_limits.h"
#include "request_target.h"

namespace querycore {

/// The program's own causes for a request that failed: the cuts it makes
/// while a transfer runs, and what it concludes from how one ended.
enum class FailureCause {
  kNone,
  // Cuts, made while the transfer runs.
  kBodyTooLarge,      ///< a reply body passed kMaxBodyBytes
  kTrailersTooLarge,  ///< a reply's trailers passed kMaxTrailerBytes
  kStalled,           ///< no body byte for kStallLimit
  kOutOfMemory,       ///< no memory for the reply body
  kHandshakeTimeout,  ///< a TLS handshake took longer than its limit
  kRefusedReply,      ///< a reply whose framing cannot be trusted
  kCorruptGzip,       ///< the gzip body failed to decode
  kResendRefused,     ///< a request would have gone out a third time
  kStatusUnwritten,   ///< the status line could not be written out
  // Conclusions, drawn once the transfer has ended.
  kClosedInHeader,  ///< the connection ended inside the reply header
  kClosedInBody,    ///< the connection ended where its body may go on
};

/// The cause's text for the fatal line; `detail` is what the decoder said,
/// for the one cause that carries it.
std::string CauseText(FailureCause cause, std::string_view detail);

/// A header field of a request, as name and value.
using HeaderField = std::pair<std::string, std::string>;

/// The fields a request to `target` carries, in order: Accept, Content-Type
/// and, only when `target` has the origin of `service`, the token.
std::vector<HeaderField> RequestFields(const RequestTarget& target,
                                       const RequestTarget& service,
                                       std::string_view token);

/// Where a redirect leads, and whether it may be followed.
struct RedirectStep {
  /// The URL the redirect names, resolved against the request's: the next
  /// request's, or, when it may not go out, the one the failure names.
  std::string next;
  /// Why no further request may go out; empty when it may.
  std::string stop;
};

/// Request number `request` (counting from 1) to `url` was answered by a
/// redirect to `location`.
RedirectStep ResolveRedirect(int request, std::string_view url,
                             std::string_view location);

/// The fatal line's text for an exchange that failed on the request to
/// `url`: "Get", the URL quoted with its password hidden, and the cause.
std::string ExchangeFailure(std::string_view url, std::string_view cause);

}  // namespace querycore
