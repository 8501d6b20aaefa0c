#include "message_quote.h"

#include <algorithm>
#include <iterator>

#include "char_classes.h"
#include "hex_digits.h"
#include "utf8.h"

namespace querycore {
namespace {

struct CodeRange {
  char32_t first;
  // cppcheck-suppress unusedStructMember ; read through std::prev(after)
  char32_t last;
};

constexpr CodeRange kPrintable[] = {
#include "printable_ranges.inc"
};

}  // namespace

bool IsPrintableCodePoint(char32_t code) {
  const auto* after = std::upper_bound(
      std::begin(kPrintable), std::end(kPrintable), code,
      [](char32_t c, const CodeRange& r) { return c < r.first; });
  return after != std::begin(kPrintable) && code <= std::prev(after)->last;
}

std::string QuoteForMessage(std::string_view text) {
  std::string quoted = "\"";
  quoted.reserve(text.size() + 2);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    const auto byte = static_cast<unsigned char>(c);
    if (IsNonAsciiByte(c)) {
      const std::size_t length = Utf8SequenceLength(text.substr(pos));
      if (length == 0) {
        quoted += "\\x";
        AppendHex(quoted, byte, 2);
        ++pos;
        continue;
      }
      const std::string_view sequence = text.substr(pos, length);
      const char32_t code = DecodeUtf8Sequence(sequence);
      if (IsPrintableCodePoint(code)) {
        quoted.append(sequence);
      } else if (code < 0x10000) {
        quoted += "\\u";
        AppendHex(quoted, code, 4);
      } else {
        quoted += "\\U";
        AppendHex(quoted, code, 8);
      }
      pos += length;
      continue;
    }
    ++pos;
    switch (c) {
      case '"':
        quoted += "\\\"";
        continue;
      case '\\':
        quoted += "\\\\";
        continue;
      case '\a':
        quoted += "\\a";
        continue;
      case '\b':
        quoted += "\\b";
        continue;
      case '\f':
        quoted += "\\f";
        continue;
      case '\n':
        quoted += "\\n";
        continue;
      case '\r':
        quoted += "\\r";
        continue;
      case '\t':
        quoted += "\\t";
        continue;
      case '\v':
        quoted += "\\v";
        continue;
      default:
        break;
    }
    if (IsAsciiControl(c)) {
      quoted += "\\x";
      AppendHex(quoted, byte, 2);
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

}  // namespace querycore
