// Where one request goes, decided once from its URL: the scheme,
// host and port the connection is made to, and what the request asks for.
// Whether the token goes along, whether NO_PROXY exempts the request, the
// name the TLS certificate must carry and the URL the HTTP library is given
// all read this one value, so no two of them can disagree.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace querycore {

struct RequestTarget {
  std::string url;     ///< the URL as requested, for messages
  std::string scheme;  ///< "http" or "https"
  /// Bare (host_text.h): lower case ASCII (an internationalised name in its
  /// punycode form), without the brackets of an IPv6 literal and without a
  /// trailing dot. HostForUrl gives it back as a URL writes it.
  std::string host;
  unsigned port = 0;  ///< the URL's own, or the scheme's default
  std::string path;   ///< "/" when the URL has none
  std::optional<std::string> query;
  std::optional<std::string> user;      ///< as the URL writes it
  std::optional<std::string> password;  ///< as the URL writes it
};

/// Gives the ASCII form of a host name that holds other characters, or
/// false when it has none.
using HostToAscii =
    std::function<bool(std::string_view host, std::string* ascii)>;

/// Reads `url`, an absolute http or https URL, into `target`. False, with
/// the reason in `err`, when it cannot be requested: a control character,
/// another scheme, no host, a port that is no port, or a host name that has
/// no ASCII form. `to_ascii` is asked only for hosts outside ASCII.
bool ParseRequestTarget(std::string_view url, const HostToAscii& to_ascii,
                        RequestTarget* target, std::string* err);

/// Whether two targets have the same origin: scheme, host and port.
bool SameOrigin(const RequestTarget& a, const RequestTarget& b);

}  // namespace querycore
