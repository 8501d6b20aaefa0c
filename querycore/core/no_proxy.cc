#include "no_proxy.h"

#include <cstdint>
#include <optional>
#include <string>

#include "ascii.h"
#include "host_text.h"
#include "ip_address.h"

namespace querycore {
namespace {

// A name in lower case, without brackets or a trailing dot.
std::string Normalized(std::string_view name) {
  name = WithoutBrackets(name);
  if (name.ends_with('.')) name.remove_suffix(1);
  return AsciiLowered(name);
}

bool InRange(const IpAddress& host, const IpAddress& network, unsigned prefix) {
  if (host.bits != network.bits) return false;
  for (unsigned bit = 0; bit < prefix; ++bit) {
    const unsigned mask = 0x80U >> (bit % 8);
    if ((host.bytes[bit / 8] & mask) != (network.bytes[bit / 8] & mask)) {
      return false;
    }
  }
  return true;
}

// One entry, taken apart: its host pattern and the port it is limited to.
struct Entry {
  std::string_view pattern;
  std::optional<unsigned> port;
  bool valid = true;
};

Entry SplitEntry(std::string_view entry) {
  Entry split{entry, std::nullopt};
  std::string_view port_text;
  bool has_port = false;
  if (entry.starts_with('[')) {
    const std::size_t close = entry.find(']');
    if (close == std::string_view::npos) return {entry, std::nullopt, false};
    split.pattern = entry.substr(0, close + 1);
    const std::string_view rest = entry.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return {entry, std::nullopt, false};
      port_text = rest.substr(1);
      has_port = true;
    }
  } else if (entry.find(':') == entry.rfind(':') &&
             entry.find(':') != std::string_view::npos) {
    // One colon: "host:port". More: an IPv6 address without brackets.
    const std::size_t colon = entry.find(':');
    split.pattern = entry.substr(0, colon);
    port_text = entry.substr(colon + 1);
    has_port = true;
  }
  if (has_port) {
    split.port = ParsePort(port_text);
    if (!split.port) split.valid = false;
  }
  return split;
}

bool PatternMatches(std::string_view pattern, const std::string& host,
                    const std::optional<IpAddress>& host_address) {
  // An address or a range of addresses.
  const std::size_t slash = pattern.find('/');
  const std::string address_text = Normalized(pattern.substr(0, slash));
  if (const std::optional<IpAddress> network = ParseIpAddress(address_text)) {
    unsigned prefix = network->bits;
    if (slash != std::string_view::npos) {
      // Up to five digits, as a port may have: "/0032" is "/32".
      const std::optional<std::uint64_t> bits =
          ParseDecimal(pattern.substr(slash + 1), 5, network->bits);
      if (!bits) return false;
      prefix = static_cast<unsigned>(*bits);
    }
    return host_address && InRange(*host_address, *network, prefix);
  }
  if (slash != std::string_view::npos) return false;
  // A domain name, never matched against an address.
  if (host_address) return false;
  bool below_only = false;
  if (pattern.starts_with("*.")) {
    pattern.remove_prefix(2);
    below_only = true;
  } else if (pattern.starts_with('.')) {
    pattern.remove_prefix(1);
    below_only = true;
  }
  const std::string domain = Normalized(pattern);
  if (domain.empty()) return false;
  if (host == domain) return !below_only;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

bool NoProxyExempts(std::string_view list, std::string_view host,
                    unsigned port) {
  const std::string name = Normalized(host);
  const std::optional<IpAddress> host_address = ParseIpAddress(name);
  const bool none_matched =
      ForEachListElement(list, " \t\r\n", [&](std::string_view entry) {
        if (entry.empty()) return true;
        if (entry == "*") return false;
        const Entry split = SplitEntry(entry);
        if (!split.valid || (split.port && *split.port != port)) return true;
        return !PatternMatches(split.pattern, name, host_address);
      });
  return !none_matched;
}

}  // namespace querycore
