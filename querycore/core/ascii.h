// Small ASCII text helpers shared by the parsers here: letter case,
// trimming, control bytes, decimal numbers, comma lists. Classes of bytes
// are in char_classes.h, hexadecimal digits in hex_digits.h.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "char_classes.h"

namespace querycore {

/// `c` in lower case when it is an ASCII capital letter, else `c` itself.
constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// Whether `a` and `b` are equal once ASCII letters are folded to lower case.
constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

/// `text` with ASCII capital letters made lower case.
inline std::string AsciiLowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = AsciiLower(c);
  return lowered;
}

/// `text` without the characters of `space` (by default, spaces and tabs:
/// HTTP's optional white space) at either end.
constexpr std::string_view TrimAscii(std::string_view text,
                                     std::string_view space = " \t") {
  const std::size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

/// Whether `text` holds an ASCII control byte (below 0x20, or DEL) other
/// than those in `allowed`.
constexpr bool HasControlCharacter(std::string_view text,
                                   std::string_view allowed = {}) {
  for (char c : text) {
    if (IsAsciiControl(c) && allowed.find(c) == std::string_view::npos) {
      return true;
    }
  }
  return false;
}

/// The most digits `ParseDecimal` takes: any number of 19 digits fits in
/// 64 bits.
constexpr std::size_t kMaxDecimalDigits = 19;

/// The number `text` writes when it is one to `max_digits` ASCII digits
/// (no sign, no space, nothing else) and the number is at most `max`.
inline std::optional<std::uint64_t> ParseDecimal(std::string_view text,
                                                 std::size_t max_digits,
                                                 std::uint64_t max) {
  if (text.empty() || text.size() > max_digits ||
      text.size() > kMaxDecimalDigits) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const char* const end = text.data() + text.size();
  // For an unsigned type from_chars takes digits only: no sign, no "0x".
  // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage): ends at `end`
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || value > max) return std::nullopt;
  return value;
}

/// A TCP port as URLs and host:port pairs write it: one to five digits,
/// at most 65535.
inline std::optional<unsigned> ParsePort(std::string_view text) {
  constexpr std::uint64_t kLargestPort = 65535;
  const std::optional<std::uint64_t> port = ParseDecimal(text, 5, kLargestPort);
  if (!port) return std::nullopt;
  return static_cast<unsigned>(*port);
}

/// Calls `take` with each element of the comma-separated `list`, without
/// the characters of `space` at either end (empty elements included), in
/// order, until `take` returns false. False when it did.
template <class Take>
bool ForEachListElement(std::string_view list, std::string_view space,
                        Take take) {
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = list.find(',', start);
    const std::size_t end =
        comma == std::string_view::npos ? list.size() : comma;
    if (!take(TrimAscii(list.substr(start, end - start), space))) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace querycore
