#include "proxy_setting.h"

#include <array>

#include "ascii.h"
#include "message_quote.h"
#include "url.h"

namespace querycore {
namespace {

constexpr std::array<std::string_view, 6> kSchemes = {
    "http", "https", "socks4", "socks4a", "socks5", "socks5h"};

std::string PercentDecode(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    decoded += text[i];
  }
  return decoded;
}

// `text` with every byte but RFC 3986's unreserved ones written as %XX.
std::string PercentEncode(std::string_view text) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string encoded;
  for (char c : text) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                            c == '_' || c == '~';
    if (unreserved) {
      encoded += c;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    encoded += '%';
    encoded += kHex[byte >> 4];
    encoded += kHex[byte & 0x0F];
  }
  return encoded;
}

// Whether `host` reads as a host name or IP literal, and so may be shown.
bool LooksLikeHost(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                    c == '_' || c == '[' || c == ']' || c == ':' || c == '%';
    if (!ok) return false;
  }
  return true;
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
  return LibraryScheme() + "://" + host + ":" + port;
}

std::optional<std::string> ProxySetting::EncodedCredentials() const {
  if (!user) return std::nullopt;
  return PercentEncode(*user) + ":" + PercentEncode(password.value_or(""));
}

bool ProxySetting::CredentialsChangeIfDecodedAgain() const {
  for (const std::optional<std::string>& part : {user, password}) {
    if (part && PercentDecode(*part) != *part) return true;
  }
  return false;
}

std::string ProxySetting::BareHost() const {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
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
  parsed.host = std::string(authority.host);
  const bool https = parsed.scheme == "https";
  parsed.port = authority.port && !authority.port->empty()
                    ? std::string(*authority.port)
                    : (https ? "443" : "1080");
  // Whatever is wrong, the message names the proxy by host and port: the
  // URL itself may hold a password.
  auto fail = [&](std::string_view what) {
    *err = std::string(what);
    if (LooksLikeHost(parsed.host) && IsValidPort(parsed.port)) {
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
      !LooksLikeHost(parsed.host) || !IsValidPort(parsed.port)) {
    return fail("invalid proxy URL");
  }
  if (authority.userinfo) {
    const std::size_t colon = authority.userinfo->find(':');
    parsed.user = PercentDecode(authority.userinfo->substr(0, colon));
    if (colon != std::string_view::npos) {
      parsed.password = PercentDecode(authority.userinfo->substr(colon + 1));
    }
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
