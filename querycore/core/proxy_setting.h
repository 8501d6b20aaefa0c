// The proxy named by HTTPS_PROXY, taken apart so that its credentials go to
// the HTTP library on their own and never into any text a user sees.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace querycore {

struct ProxySetting {
  /// Lower case, as written: http, https, socks4, socks4a, socks5, socks5h.
  std::string scheme;
  /// Bare (host_text.h): as written, but an IPv6 literal without its
  /// brackets.
  std::string host;
  std::string port;                     ///< as written, or the scheme's default
  std::optional<std::string> user;      ///< percent-decoded
  std::optional<std::string> password;  ///< percent-decoded

  /// The scheme the HTTP library is handed. Every SOCKS proxy but a
  /// socks4 one is given the service's name to resolve, so that this
  /// machine never looks it up: socks5 is handed over as socks5h, and
  /// socks4a already asks the proxy. socks4 can carry only an IPv4
  /// address, so for it this machine resolves the name.
  [[nodiscard]] std::string LibraryScheme() const;
  /// "scheme://host:port" with the scheme the HTTP library is handed: the
  /// proxy without its credentials.
  [[nodiscard]] std::string LibraryUrl() const;
  /// "user:password" with each part percent-encoded (every byte but
  /// RFC 3986's unreserved ones as %XX): the form the HTTP library decodes
  /// exactly once. Nothing when the URL names no user.
  [[nodiscard]] std::optional<std::string> EncodedCredentials() const;
  /// Whether decoding the user or password once more would change it: a
  /// '%' and two hex digits are left after the one decoding.
  [[nodiscard]] bool CredentialsChangeIfDecodedAgain() const;
  /// "host:port" (an IPv6 literal in brackets), the only part of a proxy
  /// URL a message may show.
  [[nodiscard]] std::string HostAndPort() const;
};

/// Reads a proxy URL such as "http://user:pass@proxy:3128" into `setting`.
/// A URL without a scheme is an http one; a missing port is the scheme's
/// default (1080, or 443 for https), as the HTTP library has it. The host is
/// a name, or an IPv6 literal in brackets. False when it cannot be used
/// (credentials that decode to a NUL byte among them), with a reason in
/// `err` that names the proxy by host and port only.
bool ParseProxySetting(std::string_view text, ProxySetting* setting,
                       std::string* err);

}  // namespace querycore
