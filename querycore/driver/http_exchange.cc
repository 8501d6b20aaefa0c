#include "http_exchange.h"

#include <curl/curl.h>

#include <cstdlib>

#include "curl_exchange.h"

namespace querycore {

ExchangeSettings ExchangeSettingsFromEnvironment() {
  ExchangeSettings settings = ExchangeSettingsFrom([](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value != nullptr ? value : "");
  });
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
