// Hosts as the program keeps them, and as URLs and messages write them.
//
// The program's own types (RequestTarget, ProxySetting) hold a host bare:
// an IPv6 literal without its brackets, so that it compares, matches
// NO_PROXY entries and names a certificate as it is. A bare host is an IPv6
// literal exactly when it holds a colon, as no host name can. The brackets
// come back only where text is made for a URL or a message (HostForUrl).
#pragma once

#include <string>
#include <string_view>

namespace querycore {

/// Whether the bare `host` is an IPv6 literal.
constexpr bool IsIpv6Literal(std::string_view host) {
  return host.find(':') != std::string_view::npos;
}

/// `text` without the brackets around it, when it starts with "[" and ends
/// with "]" (an IP literal as a URL's authority writes it); else `text`.
constexpr std::string_view WithoutBrackets(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

/// The bare `host` as a URL's authority writes it: an IPv6 literal in
/// brackets, any other host as it is.
inline std::string HostForUrl(std::string_view host) {
  if (!IsIpv6Literal(host)) return std::string(host);
  std::string bracketed = "[";
  bracketed += host;
  bracketed += ']';
  return bracketed;
}

}  // namespace querycore
