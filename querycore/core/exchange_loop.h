// The exchange as a sequence of requests, with no HTTP library in it: where
// each request goes and through which proxy, which fields it carries, when
// it is sent again, when a redirect is followed, and how a failure reads.
// Each transfer is run through a TransferRunner, which the driver implements
// over libcurl and the unit tests over a script of the libraries' events.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "body_buffer.h"
#include "body_decoder.h"
#include "exchange_rules.h"
#include "exchange_settings.h"
#include "proxy_setting.h"
#include "reply_intake.h"
#include "request_target.h"

namespace querycore {

/// The final reply: its status code and its body, gzip decoded.
struct Reply {
  long status = 0;
  BodyBuffer body;
};

/// One transfer of one request, as the exchange decided it.
struct TransferPlan {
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
};

class TransferRunner {
 public:
  TransferRunner() = default;
  TransferRunner(const TransferRunner&) = delete;
  TransferRunner& operator=(const TransferRunner&) = delete;
  virtual ~TransferRunner() = default;

  /// Readies the HTTP client before the first transfer; why it cannot be
  /// used, or empty.
  virtual std::string Start() = 0;
  /// Sends the request and reads its reply to the end, handing each of the
  /// libraries' events to `intake` as it comes and stopping the transfer
  /// when the intake says so; then says how the library ended it.
  virtual TransferReport RunTransfer(const TransferPlan& plan,
                                     ReplyIntake& intake) = 0;
  /// The ASCII (punycode) form of an internationalised host name.
  virtual bool ToAsciiHost(std::string_view host, std::string* ascii) = 0;
  /// A decoder for a gzip-encoded body; null when memory runs out.
  virtual std::unique_ptr<BodyDecoder> NewGzipDecoder() = 0;
};

/// Performs GET `origin` + `path` through `runner`, following up to nine
/// redirects, and puts the final reply in `reply`. False, with the fatal
/// line's text in `err`, on failure: before the status line it reads
/// "Get "<url>": <cause>"; after it, the cause alone.
bool RunExchange(std::string_view origin, std::string_view path,
                 const ExchangeSettings& settings, TransferRunner& runner,
                 const FinalHeaderSink& sink, Reply* reply, std::string* err);

}  // namespace querycore
