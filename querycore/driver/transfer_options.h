// libcurl's settings for one request, by topic. Every one is set
// explicitly, so that no library default or environment lookup decides
// what a run does.
#pragma once

#include <curl/curl.h>

#include <concepts>
#include <string>
#include <type_traits>

#include "proxy_setting.h"
#include "trusted_roots.h"

namespace querycore {

/// The types libcurl reads an option's value as, through varargs: a long, a
/// curl_off_t or a pointer (data or function). An int or an enum passed as
/// it is would be read wrongly, so anything else fails to compile.
template <typename Value>
concept OptionValue =
    std::same_as<Value, long> || std::same_as<Value, curl_off_t> ||
    std::is_pointer_v<Value> || std::is_null_pointer_v<Value>;

/// Sets options one after the other and keeps the first refusal, the
/// option with libcurl's code: every setting matters (trust, proxy,
/// limits), so one that libcurl refuses ends the exchange before anything
/// is sent, and no later option is set.
class OptionSetter {
 public:
  explicit OptionSetter(CURL* handle) : handle_(handle) {}
  template <OptionValue Value>
  void operator()(CURLoption option, Value value) {
    if (result_ != CURLE_OK) return;
    result_ = curl_easy_setopt(handle_, option, value);
    if (result_ != CURLE_OK) refused_ = option;
  }
  /// CURLE_OK, or libcurl's code for the option it refused.
  [[nodiscard]] CURLcode result() const { return result_; }
  /// Which option libcurl refused and why, by libcurl's name for it and
  /// its text for the code: "libcurl refused CURLOPT_PROXYUSERPWD: Out of
  /// memory". Empty when none was. The option's value is never shown.
  [[nodiscard]] std::string RefusalCause() const;

 private:
  CURL* handle_;
  CURLcode result_ = CURLE_OK;
  CURLoption refused_{};
};

/// Where the trusted roots come from.
struct TrustSettings : TrustedRoots {
  /// No bundle at all, not even libcurl's built-in one: with neither
  /// variable set, the system's hashed directory alone, when it holds the
  /// roots, instead of parsing the whole bundle; in the portable build,
  /// also when no distribution bundle was found.
  bool system_directory_only = false;
};

/// Reads the trust settings, checking libcurl's default directory once; in
/// the portable build (VESSEL_DISTRIBUTION_ROOTS), searching the
/// distributions' places for what the variables leave unset.
TrustSettings TrustSettingsFor(CURL* handle, const TrustedRoots& roots);

/// The request itself: its URL (as parts, so that libcurl connects where
/// the program decided), method, header fields, HTTP versions, encodings,
/// protocols, and where libcurl's error text goes.
void SetTransport(OptionSetter& set, CURLU* url, curl_slist* fields,
                  char* error_text);
/// Certificate checks for the service and for an https proxy.
void SetTrust(OptionSetter& set, const TrustSettings& trust);
/// The proxy for this request, without its credentials in the URL; no
/// proxy at all when `proxy` is null. Whether NO_PROXY exempts the request
/// is decided before, by the program, so libcurl is given no list.
void SetProxy(OptionSetter& set, const ProxySetting* proxy);
/// Connect and keep-alive limits (the stall limit is the exchange's own).
void SetLimits(OptionSetter& set);

}  // namespace querycore
