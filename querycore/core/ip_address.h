// IP addresses as host names and NO_PROXY entries write them.
#pragma once

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace querycore {

/// An IPv4 or IPv6 address as 16 bytes (IPv4 in the first 4), with its
/// family's width in bits.
struct IpAddress {
  std::array<std::uint8_t, 16> bytes{};
  unsigned bits = 0;
};

/// The address `text` writes in IPv4 dotted or IPv6 text form, if it is one.
inline std::optional<IpAddress> ParseIpAddress(const std::string& text) {
  IpAddress address;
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

}  // namespace querycore
