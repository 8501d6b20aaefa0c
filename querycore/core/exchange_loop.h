// The exchange as a sequence of hops, with no HTTP library in it: where each
// request goes and through which proxy, which fields it carries, when it is
// sent again, when a redirect is followed, and how a failure reads. One hop
// is run through a HopRunner, which the driver implements over libcurl and
// the unit tests over a script of results.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "body_buffer.h"
#include "exchange_rules.h"
#include "hop_outcome.h"
#include "libcurl_quirks.h"
#include "proxy_setting.h"
#include "reply_header.h"
#include "request_target.h"
#include "trusted_roots.h"

namespace querycore {

/// The final reply: its status code and its body, gzip decoded.
struct Reply {
  long status = 0;
  BodyBuffer body;
};

/// Settings an exchange takes from the process environment, and the quirks
/// of the HTTP library it runs on.
struct ExchangeSettings {
  std::string token;     ///< sent in X-Morvane-Auth to the origin only
  std::string proxy;     ///< HTTPS_PROXY, else https_proxy; "" for none
  std::string no_proxy;  ///< NO_PROXY, else no_proxy
  TrustedRoots roots;
  LibcurlQuirks quirks;
};

/// Called with the status code once the header of the reply that will be
/// used is in, before its body is read; false when the status line could
/// not be written out, which ends the exchange.
using FinalHeaderSink = std::function<bool(long status)>;

/// One sending of one request, as the exchange decided it.
struct HopRequest {
  RequestTarget target;
  std::vector<HeaderField> fields;
  /// The proxy it goes through; null when there is none or NO_PROXY
  /// exempts the target.
  const ProxySetting* proxy = nullptr;
  /// The request goes out on a new HTTP/1.1 connection of its own: see
  /// LibcurlQuirks::decodes_proxy_credentials_again.
  bool own_http1_connection = false;
  /// A resend: it goes out on a new connection.
  bool fresh_connection = false;
  /// How often this request has gone out before (the budget's count).
  int sends = 0;
};

/// What running one hop brought.
struct HopResult {
  /// Set when the HTTP client could not even be set up for the hop; the
  /// rest is then empty.
  std::string setup_failure;
  HopFacts facts;  ///< facts.cut_detail is empty: see cut_detail
  std::string cut_detail;
  /// The HTTP library's own words for how the transfer failed.
  std::string library_cause;
  /// The :status the library decoded when it ended the transfer over a
  /// reset HTTP/2 stream, whether or not it handed the header over.
  std::optional<long> status_at_reset;
  ReplyHeader header;
  BodyBuffer body;
};

class HopRunner {
 public:
  HopRunner() = default;
  HopRunner(const HopRunner&) = delete;
  HopRunner& operator=(const HopRunner&) = delete;
  virtual ~HopRunner() = default;

  /// Readies the HTTP client before the first hop; why it cannot be used,
  /// or empty.
  virtual std::string Start() = 0;
  /// Sends the request and reads its reply to the end, calling `sink` as
  /// soon as a final header is in.
  virtual HopResult RunHop(const HopRequest& request,
                           const FinalHeaderSink& sink) = 0;
  /// The ASCII (punycode) form of an internationalised host name.
  virtual bool ToAsciiHost(std::string_view host, std::string* ascii) = 0;
};

/// Performs GET `origin` + `path` through `runner`, following up to nine
/// redirects, and puts the final reply in `reply`. False, with the fatal
/// line's text in `err`, on failure: before the status line it reads
/// "Get "<url>": <cause>"; after it, the cause alone.
bool RunExchange(std::string_view origin, std::string_view path,
                 const ExchangeSettings& settings, HopRunner& runner,
                 const FinalHeaderSink& sink, Reply* reply, std::string* err);

}  // namespace querycore
