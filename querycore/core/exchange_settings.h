// What an exchange takes from the process environment: the token, the proxy
// and its exemptions, the trusted roots; and the quirks of the HTTP library
// it runs on, which the driver fills in.
#pragma once

#include <functional>
#include <string>

#include "libcurl_quirks.h"
#include "trusted_roots.h"

namespace querycore {

struct ExchangeSettings {
  std::string token;     ///< sent in X-Morvane-Auth to the origin only
  std::string proxy;     ///< HTTPS_PROXY, else https_proxy; "" for none
  std::string no_proxy;  ///< NO_PROXY, else no_proxy
  TrustedRoots roots;
  LibcurlQuirks quirks;
};

/// The value of the environment variable `name`; "" when it is not set.
using EnvironmentLookup = std::function<std::string(const char* name)>;

/// The settings `lookup` gives, the quirks left as they are by default. Of
/// each pair of proxy variables, the upper-case one wins when it is set to
/// a non-empty value.
ExchangeSettings ExchangeSettingsFrom(const EnvironmentLookup& lookup);

}  // namespace querycore
