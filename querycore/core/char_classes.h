// Classes of bytes: the ASCII letters and digits, and the named sets the
// parsers and encoders here test bytes against. Each set is built once, at
// compile time, from the few primitives below, so that a grammar's alphabet
// is written in one place and read as a name where it is used.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "hex_digits.h"

namespace querycore {

constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/// Whether `c` is an ASCII control byte: below 0x20, or DEL.
constexpr bool IsAsciiControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

/// Whether `c` is a byte outside ASCII (0x80 and above): part of a UTF-8
/// sequence, or of no text at all.
constexpr bool IsNonAsciiByte(char c) {
  return static_cast<unsigned char>(c) >= 0x80;
}

/// Whether every byte of `text` is ASCII.
constexpr bool IsAsciiText(std::string_view text) {
  for (char c : text) {
    if (IsNonAsciiByte(c)) return false;
  }
  return true;
}

/// A set of byte values, tested in constant time.
class ByteSet {
 public:
  constexpr ByteSet() = default;

  /// The bytes from `first` to `last`, both included.
  static constexpr ByteSet Range(unsigned char first, unsigned char last) {
    ByteSet set;
    for (unsigned byte = first; byte <= last; ++byte) set.Add(byte);
    return set;
  }
  /// The bytes of `chars`.
  static constexpr ByteSet Of(std::string_view chars) {
    return ByteSet().With(chars);
  }

  /// This set and the bytes of `chars`.
  [[nodiscard]] constexpr ByteSet With(std::string_view chars) const {
    ByteSet set = *this;
    for (char c : chars) set.Add(static_cast<unsigned char>(c));
    return set;
  }
  /// This set and `other`.
  [[nodiscard]] constexpr ByteSet With(const ByteSet& other) const {
    ByteSet set = *this;
    for (std::size_t i = 0; i < words_.size(); ++i) {
      set.words_[i] |= other.words_[i];
    }
    return set;
  }
  /// This set without the bytes of `chars`.
  [[nodiscard]] constexpr ByteSet Without(std::string_view chars) const {
    ByteSet set = *this;
    for (char c : chars) {
      const auto byte = static_cast<unsigned char>(c);
      set.words_[byte / 64] &= ~(std::uint64_t{1} << (byte % 64));
    }
    return set;
  }

  [[nodiscard]] constexpr bool Contains(char c) const {
    const auto byte = static_cast<unsigned char>(c);
    return ((words_[byte / 64] >> (byte % 64)) & 1U) != 0;
  }
  /// Whether every byte of `text` is in the set (true for empty text).
  [[nodiscard]] constexpr bool ContainsAll(std::string_view text) const {
    for (char c : text) {
      if (!Contains(c)) return false;
    }
    return true;
  }

 private:
  constexpr void Add(unsigned byte) {
    words_[byte / 64] |= std::uint64_t{1} << (byte % 64);
  }

  std::array<std::uint64_t, 4> words_{};
};

inline constexpr ByteSet kAsciiDigits = ByteSet::Range('0', '9');
inline constexpr ByteSet kAsciiLetters =
    ByteSet::Range('a', 'z').With(ByteSet::Range('A', 'Z'));
inline constexpr ByteSet kAsciiAlphanumerics = kAsciiLetters.With(kAsciiDigits);
inline constexpr ByteSet kLowerHexDigitSet = ByteSet::Of(kLowerHexDigits);

/// ASCII white space as Unicode's White_Space property has it: the space,
/// and tab to carriage return (LF, vertical tab and form feed among them).
inline constexpr ByteSet kAsciiWhiteSpace =
    ByteSet::Range('\t', '\r').With(" ");

/// RFC 3986's unreserved characters, which percent-encoding never changes.
inline constexpr ByteSet kUrlUnreserved = kAsciiAlphanumerics.With("-._~");

/// The characters after the first of a URL scheme (RFC 3986, section 3.1);
/// the first is a letter.
inline constexpr ByteSet kUrlSchemeChars = kAsciiAlphanumerics.With("+-.");

/// What a request line may carry of a URL's path, query and fragment as it
/// is: every ASCII byte but the space. (Control bytes are refused before a
/// URL gets this far.)
inline constexpr ByteSet kRequestLineSafe =
    ByteSet::Range(0, 0x7F).Without(" ");

/// The characters of a proxy host that a message may show: a host name's,
/// and an IP literal's brackets, colons and zone separator.
inline constexpr ByteSet kShowableProxyHostChars =
    kAsciiAlphanumerics.With(".-_[]:%");

/// The characters of a variable name that a .env value refers to ("$NAME"):
/// capital letters, digits and the underscore.
inline constexpr ByteSet kEnvReferenceNameChars =
    ByteSet::Range('A', 'Z').With(kAsciiDigits).With("_");

/// White space around a name in a .env line: space, tab, LF, form feed and
/// CR (not the vertical tab).
inline constexpr ByteSet kEnvNameSpace = ByteSet::Of(" \t\n\f\r");

}  // namespace querycore
