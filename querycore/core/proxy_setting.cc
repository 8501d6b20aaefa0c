#include "proxy_setting.h"

#include <array>

#include "ascii.h"
#include "char_classes.h"
#include "host_text.h"
#include "message_quote.h"
#include "percent_encoding.h"
#include "url.h"

namespace querycore {
namespace {

constexpr std::array<std::string_view, 6> kSchemes = {
    "http", "https", "socks4", "socks4a", "socks5", "socks5h"};

// Whether `host`, as the URL writes it, reads as a host name or IP literal,
// and so may be shown.
bool LooksLikeHost(std::string_view host) {
  return !host.empty() && kShowableProxyHostChars.ContainsAll(host);
}

bool IsValidPort(std::string_view port) {
  const std::optional<unsigned> value = ParsePort(port);
  return value && *value >= 1;
}

}  // namespace

std::string ProxySetting::LibraryScheme() const {
  return scheme == "socks5" ? "socks5h" : scheme;
}

std::string ProxySetting::LibraryUrl() const {
  return LibraryScheme() + "://" + HostAndPort();
}

std::string ProxySetting::HostAndPort() const {
  return HostForUrl(host) + ":" + port;
}

std::optional<std::string> ProxySetting::EncodedCredentials() const {
  if (!user) return std::nullopt;
  return PercentEncoded(*user, kUrlUnreserved) + ":" +
         PercentEncoded(password.value_or(""), kUrlUnreserved);
}

bool ProxySetting::CredentialsChangeIfDecodedAgain() const {
  for (const std::optional<std::string>& part : {user, password}) {
    if (part && PercentDecoded(*part) != *part) return true;
  }
  return false;
}

bool ParseProxySetting(std::string_view text, ProxySetting* setting,
                       std::string* err) {
  const std::string with_scheme = text.find("://") == std::string_view::npos
                                      ? "http://" + std::string(text)
                                      : std::string(text);
  const UrlParts parts = SplitUrl(with_scheme);
  ProxySetting parsed;
  if (parts.scheme) parsed.scheme = AsciiLowered(*parts.scheme);
  AuthorityParts authority;
  if (parts.authority) authority = SplitAuthority(*parts.authority);
  parsed.host = std::string(WithoutBrackets(authority.host));
  // A name, or an IPv6 literal in brackets: what the bare host gives back
  // when a URL is made of it. Anything else (brackets around no IPv6
  // literal, a colon outside brackets) names no host.
  const bool host_ok = LooksLikeHost(authority.host) &&
                       HostForUrl(parsed.host) == authority.host;
  const bool https = parsed.scheme == "https";
  parsed.port = authority.port && !authority.port->empty()
                    ? std::string(*authority.port)
                    : (https ? "443" : "1080");
  // Whatever is wrong, the message names the proxy by host and port: the
  // URL itself may hold a password.
  auto fail = [&](std::string_view what) {
    *err = std::string(what);
    if (host_ok && IsValidPort(parsed.port)) {
      *err += " (proxy " + parsed.HostAndPort() + ")";
    }
    return false;
  };
  if (!parts.scheme || !parts.authority) return fail("invalid proxy URL");
  bool known = false;
  for (std::string_view scheme : kSchemes) {
    known = known || scheme == parsed.scheme;
  }
  if (!known) {
    return fail("unsupported proxy scheme " + QuoteForMessage(parsed.scheme));
  }
  if (HasControlCharacter(text) || text.find(' ') != std::string_view::npos ||
      !host_ok || !IsValidPort(parsed.port)) {
    return fail("invalid proxy URL");
  }
  if (authority.userinfo) {
    const UserinfoParts userinfo = SplitUserinfo(*authority.userinfo);
    parsed.user = PercentDecoded(userinfo.user);
    if (userinfo.password) parsed.password = PercentDecoded(*userinfo.password);
    // The HTTP library refuses a NUL byte in credentials, and a C string
    // would end at it.
    if (parsed.user->find('\0') != std::string::npos ||
        parsed.password.value_or("").find('\0') != std::string::npos) {
      return fail("invalid proxy URL");
    }
  }
  *setting = std::move(parsed);
  return true;
}

}  // namespace querycore
