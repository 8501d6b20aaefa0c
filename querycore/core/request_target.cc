/*
 * Builds a RequestTarget from a URL string and compares two of them by origin. The parts go into a
 * local value that reaches the caller's target after the last check, so a refused URL leaves that
 * target as it was. Scheme and host are lowered and the port is made explicit on the way, which is
 * why SameOrigin can compare plain fields.
 */
#include "request_target.h"

#include "ascii.h"
#include "char_classes.h"
#include "host_text.h"
#include "message_quote.h"
#include "url.h"

namespace querycore {

bool ParseRequestTarget(std::string_view url, const HostToAscii& to_ascii,
                        RequestTarget* target, std::string* err) {
  if (HasControlCharacter(url)) {
    *err = "invalid control character in URL";
    return false;
  }
  const UrlParts parts = SplitUrl(url);
  RequestTarget parsed;
  parsed.url = std::string(url);
  // A URL without a scheme gets "" here and is refused by the next check.
  parsed.scheme = AsciiLowered(parts.scheme.value_or(""));
  if (parsed.scheme != "https" && parsed.scheme != "http") {
    *err = "unsupported protocol scheme " + QuoteForMessage(parsed.scheme);
    return false;
  }
  const AuthorityParts authority =
      parts.authority ? SplitAuthority(*parts.authority) : AuthorityParts{};
  std::string_view host = WithoutBrackets(authority.host);
  // One dot goes at most: "h." becomes "h", while "." becomes empty and is refused below.
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty()) {
    *err = "no host in URL";
    return false;
  }
  parsed.host = AsciiLowered(host);
  if (!IsAsciiText(parsed.host)) {
    std::string ascii;
    if (!to_ascii(parsed.host, &ascii) || ascii.empty() ||
        !IsAsciiText(ascii)) {
      *err = "invalid host name " + QuoteForMessage(parsed.host);
      return false;
    }
    // The converter may answer in capitals; unlowered, one host could compare unequal to itself in
    // SameOrigin.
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
    const UserinfoParts userinfo = SplitUserinfo(*authority.userinfo);
    parsed.user = std::string(userinfo.user);
    if (userinfo.password) parsed.password = std::string(*userinfo.password);
  }
  *target = std::move(parsed);
  return true;
}

bool SameOrigin(const RequestTarget& a, const RequestTarget& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace querycore
