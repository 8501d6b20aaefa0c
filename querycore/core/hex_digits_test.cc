#include "hex_digits.h"

#include <gtest/gtest.h>

#include <string>

namespace querycore {
namespace {

TEST(HexValue, ReadsEitherCase) {
  EXPECT_EQ(HexValue('0'), 0);
  EXPECT_EQ(HexValue('9'), 9);
  EXPECT_EQ(HexValue('a'), 10);
  EXPECT_EQ(HexValue('F'), 15);
  for (char c : {'g', 'G', '/', ':', '@', '`', ' '}) {
    EXPECT_EQ(HexValue(c), -1) << c;
  }
}

TEST(HexValue, ReadsBackEveryDigitWritten) {
  for (std::string_view alphabet : {kLowerHexDigits, kUpperHexDigits}) {
    ASSERT_EQ(alphabet.size(), 16U);
    for (int value = 0; value < 16; ++value) {
      EXPECT_EQ(HexValue(alphabet[value]), value) << alphabet;
    }
  }
}

struct AppendHexCase {
  std::uint32_t value;
  int digits;
  std::string_view alphabet;
  std::string written;
};

TEST(AppendHex, WritesTheLowestDigitsMostSignificantFirst) {
  const AppendHexCase cases[] = {
      {0x0, 2, kLowerHexDigits, "00"},
      {0x7, 2, kLowerHexDigits, "07"},
      {0xAB, 2, kLowerHexDigits, "ab"},
      {0xAB, 2, kUpperHexDigits, "AB"},
      {0xFF, 2, kUpperHexDigits, "FF"},
      {0x2028, 4, kLowerHexDigits, "2028"},
      {0x1F600, 8, kLowerHexDigits, "0001f600"},
      {0x10FFFF, 8, kLowerHexDigits, "0010ffff"},
      {0x12345, 4, kLowerHexDigits, "2345"},
  };
  for (const AppendHexCase& c : cases) {
    std::string out = "x";
    AppendHex(out, c.value, c.digits, c.alphabet);
    EXPECT_EQ(out, "x" + c.written) << c.value;
  }
}

}  // namespace
}  // namespace querycore
