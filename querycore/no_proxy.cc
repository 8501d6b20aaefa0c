#include "no_proxy.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "ascii.h"

namespace querycore {
namespace {

// A name in lower case, without brackets or a trailing dot.
std::string Normalized(std::string_view name) {
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  if (name.ends_with('.')) name.remove_suffix(1);
  return AsciiLowered(name);
}

// An IPv4 or IPv6 address as 16 bytes (IPv4 in the first 4), with its
// family's width in bits.
struct Address {
  std::array<std::uint8_t, 16> bytes{};
  unsigned bits = 0;
};

std::optional<Address> ParseAddress(const std::string& text) {
  Address address;
  if (inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) {
    address.bits = 32;
    return address;
  }
  if (inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) {
    address.bits = 128;
    return address;
  }
  return std::nullopt;
}

bool InRange(const Address& host, const Address& network, unsigned prefix) {
  if (host.bits != network.bits) return false;
  for (unsigned bit = 0; bit < prefix; ++bit) {
    const unsigned mask = 0x80U >> (bit % 8);
    if ((host.bytes[bit / 8] & mask) != (network.bytes[bit / 8] & mask)) {
      return false;
    }
  }
  return true;
}

std::optional<unsigned> ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return value;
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
                    const std::optional<Address>& host_address) {
  // An address or a range of addresses.
  const std::size_t slash = pattern.find('/');
  const std::string address_text = Normalized(pattern.substr(0, slash));
  if (const std::optional<Address> network = ParseAddress(address_text)) {
    unsigned prefix = network->bits;
    if (slash != std::string_view::npos) {
      const std::optional<unsigned> bits = ParsePort(pattern.substr(slash + 1));
      if (!bits || *bits > network->bits) return false;
      prefix = *bits;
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
  const std::optional<Address> host_address = ParseAddress(name);
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = list.find(',', start);
    const std::size_t end =
        comma == std::string_view::npos ? list.size() : comma;
    const std::string_view entry =
        TrimAscii(list.substr(start, end - start), " \t\r\n");
    start = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    const Entry split = SplitEntry(entry);
    if (!split.valid || (split.port && *split.port != port)) continue;
    if (PatternMatches(split.pattern, name, host_address)) return true;
  }
  return false;
}

}  // namespace querycore
