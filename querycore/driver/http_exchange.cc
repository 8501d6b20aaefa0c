#include "http_exchange.h"

#include <curl/curl.h>

#include <cstdlib>

#include "curl_exchange.h"
#include "curl_handle.h"
#include "tls_backend.h"

namespace querycore {
namespace {

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The first of the variables that is set to a non-empty value.
std::string FirstSet(const char* upper, const char* lower) {
  std::string value = Getenv(upper);
  return value.empty() ? Getenv(lower) : value;
}

}  // namespace

const std::string& CurlGlobalInitProblem() {
  static const std::string problem = [] {
    std::string cause = LoadedTlsBackendProblem();
    if (cause.empty() && curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      cause = "cannot initialise the HTTP client";
    }
    return cause;
  }();
  return problem;
}

ExchangeSettings ExchangeSettingsFromEnvironment() {
  ExchangeSettings settings;
  settings.token = Getenv("TOKEN");
  settings.proxy = FirstSet("HTTPS_PROXY", "https_proxy");
  settings.no_proxy = FirstSet("NO_PROXY", "no_proxy");
  settings.roots.ca_file = Getenv("SSL_CERT_FILE");
  settings.roots.ca_dir = Getenv("SSL_CERT_DIR");
  // Chosen from the library actually loaded, so that a user who upgrades
  // libcurl gets what that release needs without a rebuild.
  settings.quirks = QuirksOf(curl_version_info(CURLVERSION_NOW)->version_num);
  return settings;
}

bool PerformGet(std::string_view origin, std::string_view path,
                const ExchangeSettings& settings, const FinalHeaderSink& sink,
                Reply* reply, std::string* err) {
  CurlExchange exchange(settings.roots);
  return RunExchange(origin, path, settings, exchange, sink, reply, err);
}

}  // namespace querycore
