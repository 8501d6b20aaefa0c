// Well-formed UTF-8, decoded here apart from the library's own code, so that
// the fuzz targets can judge the text the library makes.
#pragma once

#include <cstddef>
#include <string_view>

namespace fuzz {

/// Length of the well-formed UTF-8 sequence that begins `text`, with its
/// code point put in `code`; 0 when none begins there: a stray continuation
/// byte, a cut-short sequence, an overlong form, an encoded surrogate or a
/// code point past U+10FFFF.
inline std::size_t DecodeUtf8(std::string_view text, char32_t* code) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t least = 0;  // the smallest code point that needs `length` bytes
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
    least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
    least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
    least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80) return 0;
    value = value << 6 | (byte & 0x3F);
  }
  if (value < least || value > 0x10FFFF) return 0;
  if (value >= 0xD800 && value <= 0xDFFF) return 0;
  *code = value;
  return length;
}

/// Whether all of `text` is well-formed UTF-8.
inline bool IsWellFormedUtf8(std::string_view text) {
  while (!text.empty()) {
    char32_t code = 0;
    const std::size_t length = DecodeUtf8(text, &code);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

}  // namespace fuzz
