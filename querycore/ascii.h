// ASCII letter case, for the protocol words and JSON keys compared here.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace querycore
