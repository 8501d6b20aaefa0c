#include "percent_encoding.h"

#include "hex_digits.h"

namespace querycore {

void AppendPercentEncoded(std::string& out, std::string_view text,
                          const ByteSet& kept) {
  for (char c : text) {
    if (kept.Contains(c)) {
      out += c;
      continue;
    }
    out += '%';
    AppendHex(out, static_cast<unsigned char>(c), 2, kUpperHexDigits);
  }
}

std::string PercentEncoded(std::string_view text, const ByteSet& kept) {
  std::string encoded;
  AppendPercentEncoded(encoded, text, kept);
  return encoded;
}

std::string PercentDecoded(std::string_view text) {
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

}  // namespace querycore
