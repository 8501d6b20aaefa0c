#include "transfer_options.h"

#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "exchange_limits.h"
#include "trusted_roots.h"

namespace querycore {
namespace {

#ifdef VESSEL_DISTRIBUTION_ROOTS
constexpr bool kDistributionRoots = true;
#else
constexpr bool kDistributionRoots = false;
#endif

// Whether libcurl's default certificate directory holds at least one file
// name of OpenSSL's hashed form. Only the name is looked at, not what the
// file holds: it is taken as the sign of a hashed directory, which can
// stand in for the default bundle.
bool DefaultCaPathHasHashedName(CURL* handle, const RootsDisk& disk) {
  char* directory = nullptr;
  return curl_easy_getinfo(handle, CURLINFO_CAPATH, &directory) == CURLE_OK &&
         directory != nullptr && disk.IsHashedDirectory(directory);
}

const std::string& UserAgent() {
  static const std::string agent =
      std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
  return agent;
}

}  // namespace

std::string OptionSetter::RefusalCause() const {
  if (result_ == CURLE_OK) return {};
  std::string cause = "libcurl refused ";
  // libcurl's table names an option without its CURLOPT_ prefix.
  if (const curl_easyoption* known = curl_easy_option_by_id(refused_)) {
    cause += "CURLOPT_";
    cause += known->name;
  } else {
    cause += "option " + std::to_string(static_cast<long>(refused_));
  }
  cause += ": ";
  cause += curl_easy_strerror(result_);
  return cause;
}

TrustSettings TrustSettingsFor(CURL* handle, const TrustedRoots& roots) {
  const SystemRootsDisk disk;
  if (kDistributionRoots) {
    // libcurl's built-in places are those of the host it was built on; the
    // distribution's own are searched instead, and no bundle found means
    // none is read.
    TrustedRoots found = FindDistributionRoots(roots, disk);
    const bool no_bundle = found.ca_file.empty();
    return {std::move(found), no_bundle};
  }
  const bool system_directory_only = roots.ca_file.empty() &&
                                     roots.ca_dir.empty() &&
                                     DefaultCaPathHasHashedName(handle, disk);
  return {roots, system_directory_only};
}

void SetTransport(OptionSetter& set, CURLU* url, curl_slist* fields,
                  char* error_text) {
  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_CURLU, url);
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_HTTPHEADER, fields);
  set(CURLOPT_USERAGENT, UserAgent().c_str());
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // Ask for gzip and leave the decoding to the program, which checks it.
  set(CURLOPT_ACCEPT_ENCODING, "gzip");
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // Redirects are followed by the program; only HTTP is spoken.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
}

void SetTrust(OptionSetter& set, const TrustSettings& trust) {
  for (const auto& [verify_peer, verify_host, ca_info, ca_path] :
       {std::tuple{CURLOPT_SSL_VERIFYPEER, CURLOPT_SSL_VERIFYHOST,
                   CURLOPT_CAINFO, CURLOPT_CAPATH},
        std::tuple{CURLOPT_PROXY_SSL_VERIFYPEER, CURLOPT_PROXY_SSL_VERIFYHOST,
                   CURLOPT_PROXY_CAINFO, CURLOPT_PROXY_CAPATH}}) {
    set(verify_peer, 1L);
    set(verify_host, 2L);
    if (!trust.ca_file.empty()) {
      set(ca_info, trust.ca_file.c_str());
    } else if (trust.system_directory_only) {
      // The system's hashed directory holds the same roots as its bundle,
      // and OpenSSL reads from it only the issuers a chain needs: parsing
      // the whole bundle would cost more than the rest of the run. (In the
      // portable build, also: no bundle was found, so none is read.)
      set(ca_info, static_cast<const char*>(nullptr));
    }
    if (!trust.ca_dir.empty()) set(ca_path, trust.ca_dir.c_str());
  }
  // No TLS session is kept for resumption: a run makes one request, which
  // reuses its connection. libcurl 7.88.1 does not recover from a failed
  // allocation while it stores a session the server sent: the heap is
  // corrupted, and the run crashes as the handles are cleaned up.
  set(CURLOPT_SSL_SESSIONID_CACHE, 0L);
}

void SetProxy(OptionSetter& set, const ProxySetting* proxy) {
  // Set explicitly, so that libcurl's own environment lookup never decides.
  set(CURLOPT_PROXY, proxy != nullptr ? proxy->LibraryUrl().c_str() : "");
  // The credentials go percent-encoded as "user:password", which every
  // libcurl decodes once for the transfer. The separate user and password
  // options would not do: releases before 8.8 decode those as well, later
  // ones take them as they are.
  if (const std::optional<std::string> credentials =
          proxy != nullptr ? proxy->EncodedCredentials() : std::nullopt) {
    set(CURLOPT_PROXYUSERPWD, credentials->c_str());
  }
  set(CURLOPT_NOPROXY, "");
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

void SetLimits(OptionSetter& set) {
  set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(kConnectLimit.count()));
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, static_cast<long>(kKeepAliveInterval.count()));
  set(CURLOPT_TCP_KEEPINTVL, static_cast<long>(kKeepAliveInterval.count()));
}

}  // namespace querycore
