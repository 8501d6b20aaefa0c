#include "exchange_settings.h"

namespace querycore {
namespace {

// The first of the two variables that is set to a non-empty value.
std::string FirstSet(const EnvironmentLookup& lookup, const char* upper,
                     const char* lower) {
  std::string value = lookup(upper);
  return value.empty() ? lookup(lower) : value;
}

}  // namespace

ExchangeSettings ExchangeSettingsFrom(const EnvironmentLookup& lookup) {
  ExchangeSettings settings;
  settings.token = lookup("TOKEN");
  settings.proxy = FirstSet(lookup, "HTTPS_PROXY", "https_proxy");
  settings.no_proxy = FirstSet(lookup, "NO_PROXY", "no_proxy");
  settings.roots.ca_file = lookup("SSL_CERT_FILE");
  settings.roots.ca_dir = lookup("SSL_CERT_DIR");
  return settings;
}

}  // namespace querycore
