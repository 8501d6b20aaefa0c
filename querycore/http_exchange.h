// The one HTTPS GET of a run, on libcurl: request headers, proxy and trust
// settings, limits, and redirects followed by hand.
#pragma once

#include <functional>

#include <string>
#include <string_view>
#include "body_buffer.h"

namespace querycore {

/// How an exchange ended.
struct ExchangeResult {
  enum class Outcome {
    kReply,          ///< the final reply arrived whole
    kExchangeError,  ///< failed before the final reply's header was in
    kBodyError,      ///< failed while the final reply's body was read
  };
  Outcome outcome = Outcome::kReply;
  std::string error;  ///< the fatal line's text, for the two failures
  long status = 0;
  BodyBuffer body;  ///< decoded (gunzipped) body of the final reply
};

/// Settings an exchange takes from the process environment.
struct ExchangeSettings {
  std::string token;     ///< sent in X-Morvane-Auth to the origin only
  std::string proxy;     ///< HTTPS_PROXY, else https_proxy; "" for none
  std::string no_proxy;  ///< NO_PROXY, else no_proxy
  std::string ca_file;   ///< SSL_CERT_FILE; "" keeps the built-in bundle
  std::string ca_dir;    ///< SSL_CERT_DIR; "" keeps the built-in directory
};

/// Reads the exchange settings from the environment as it is now.
ExchangeSettings ExchangeSettingsFromEnvironment();

/// Performs GET `origin` + `path`, following up to nine redirects.
/// `on_final_header` is called with the status code as soon as the header
/// of the reply that will be used is in, before its body is read.
ExchangeResult PerformGet(std::string_view origin, std::string_view path,
                          const ExchangeSettings& settings,
                          const std::function<void(long)>& on_final_header);

/// `text` in double quotes, with backslash escapes for quotes, backslashes
/// and bytes that are not printable ASCII.
std::string QuoteForMessage(std::string_view text);

}  // namespace querycore
