#include "request_target.h"

#include "ascii.h"
#include "message_quote.h"
#include "url.h"

namespace querycore {
namespace {

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

bool ParseRequestTarget(std::string_view url, const HostToAscii& to_ascii,
                        RequestTarget* target, std::string* err) {
  if (HasControlCharacter(url)) {
    *err = "invalid control character in URL";
    return false;
  }
  const UrlParts parts = SplitUrl(url);
  RequestTarget parsed;
  parsed.url = std::string(url);
  parsed.scheme = AsciiLowered(parts.scheme.value_or(""));
  if (parsed.scheme != "https" && parsed.scheme != "http") {
    *err = "unsupported protocol scheme " + QuoteForMessage(parsed.scheme);
    return false;
  }
  const AuthorityParts authority =
      parts.authority ? SplitAuthority(*parts.authority) : AuthorityParts{};
  std::string_view host = authority.host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty()) {
    *err = "no host in URL";
    return false;
  }
  parsed.host = AsciiLowered(host);
  if (!IsAscii(parsed.host)) {
    std::string ascii;
    if (!to_ascii(parsed.host, &ascii) || ascii.empty() || !IsAscii(ascii)) {
      *err = "invalid host name " + QuoteForMessage(parsed.host);
      return false;
    }
    parsed.host = AsciiLowered(ascii);
  }
  // A port as RFC 3986 writes it: digits only; empty means the default.
  parsed.port = parsed.scheme == "https" ? 443 : 80;
  if (authority.port && !authority.port->empty()) {
    const std::optional<unsigned> port = ParsePort(*authority.port);
    if (!port) {
      *err = "invalid port " + QuoteForMessage(*authority.port) + " in URL";
      return false;
    }
    parsed.port = *port;
  }
  parsed.path = parts.path.empty() ? "/" : parts.path;
  parsed.query = parts.query;
  if (authority.userinfo) {
    const std::size_t colon = authority.userinfo->find(':');
    parsed.user = std::string(authority.userinfo->substr(0, colon));
    if (colon != std::string_view::npos) {
      parsed.password = std::string(authority.userinfo->substr(colon + 1));
    }
  }
  *target = std::move(parsed);
  return true;
}

bool SameOrigin(const RequestTarget& a, const RequestTarget& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace querycore
