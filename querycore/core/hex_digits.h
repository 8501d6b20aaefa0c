// Hexadecimal digits: their values, and writing a number with them. Every
// hex digit the program reads or writes comes from here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace querycore {

/// The digits in lower case, as escapes in messages and OpenSSL's hashed
/// certificate names write them.
inline constexpr std::string_view kLowerHexDigits = "0123456789abcdef";
/// The digits in upper case, as percent-encoding writes them (RFC 3986,
/// section 2.1).
inline constexpr std::string_view kUpperHexDigits = "0123456789ABCDEF";

/// The value of the hexadecimal digit `c` (either case), or -1.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Appends the `digits` lowest hexadecimal digits of `value` to `out`, the
/// most significant first, written with `alphabet` (one of the two above).
inline void AppendHex(std::string& out, std::uint32_t value, int digits,
                      std::string_view alphabet = kLowerHexDigits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += alphabet[(value >> shift) & 0xFU];
  }
}

}  // namespace querycore
