#include "tls_backend.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <string_view>

#include "ascii.h"

namespace querycore {
namespace {

constexpr std::string_view kOpenSsl = "OpenSSL/";

// The TLS library in use: the first name that is not in parentheses.
std::string_view LibraryInUse(std::string_view ssl_version) {
  while (!ssl_version.empty()) {
    const std::size_t space = ssl_version.find(' ');
    const std::string_view name = ssl_version.substr(0, space);
    if (!name.empty() && name.front() != '(') return name;
    if (space == std::string_view::npos) break;
    ssl_version.remove_prefix(space + 1);
  }
  return {};
}

}  // namespace

std::string TlsBackendProblem(const char* ssl_version, unsigned openssl_major) {
  const std::string wanted = "the program needs libcurl built on OpenSSL " +
                             std::to_string(openssl_major);
  const std::string_view in_use =
      LibraryInUse(ssl_version != nullptr ? ssl_version : "");
  if (in_use.empty()) return "libcurl has no TLS library, and " + wanted;
  if (in_use.starts_with(kOpenSsl)) {
    const std::string_view version = in_use.substr(kOpenSsl.size());
    constexpr std::uint64_t kLargestMajor = 999;
    const std::optional<std::uint64_t> major =
        ParseDecimal(version.substr(0, version.find('.')), 3, kLargestMajor);
    if (major && *major == openssl_major) return {};
  }
  return "libcurl's TLS library is " + std::string(in_use) + ", and " + wanted;
}

std::string LoadedTlsBackendProblem() {
  // A libcurl built with several TLS libraries uses the one chosen here;
  // one built with a single library keeps it, whatever this answers.
  curl_global_sslset(CURLSSLBACKEND_OPENSSL, nullptr, nullptr);
  return TlsBackendProblem(curl_version_info(CURLVERSION_NOW)->ssl_version,
                           OPENSSL_version_major());
}

}  // namespace querycore
