#include "ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace querycore {
namespace {

TEST(HasControlCharacter, FindsControlBytesAndDelete) {
  EXPECT_TRUE(
      HasControlCharacter("/a\x01"
                          "b"));
  EXPECT_TRUE(HasControlCharacter("/a\x7F"));
  EXPECT_TRUE(HasControlCharacter(std::string("/a\0b", 4)));
  EXPECT_TRUE(HasControlCharacter("a\tb"));
  EXPECT_FALSE(HasControlCharacter("/a b\xC3\xA9"));
}

TEST(HasControlCharacter, SkipsOnlyTheAllowedOnes) {
  EXPECT_FALSE(HasControlCharacter("abc\tdef \xC3\xA9", "\t"));
  EXPECT_FALSE(HasControlCharacter("", "\t"));
  for (const std::string& value :
       {std::string("a\nb"), std::string("a\r"), std::string("a\0", 2),
        std::string("\x7F")}) {
    EXPECT_TRUE(HasControlCharacter(value, "\t"));
  }
}

struct DecimalCase {
  std::string text;
  std::size_t max_digits;
  std::uint64_t max;
  std::optional<std::uint64_t> value;
};

TEST(ParseDecimal, TakesDigitsOnlyWithinBothBounds) {
  const std::vector<DecimalCase> cases = {
      {.text = "0", .max_digits = 5, .max = 65535, .value = 0},
      {.text = "65535", .max_digits = 5, .max = 65535, .value = 65535},
      {.text = "00080", .max_digits = 5, .max = 65535, .value = 80},
      {.text = "65536", .max_digits = 5, .max = 65535, .value = {}},
      {.text = "000080", .max_digits = 5, .max = 65535, .value = {}},
      {.text = "", .max_digits = 5, .max = 65535, .value = {}},
      {.text = "+1", .max_digits = 5, .max = 65535, .value = {}},
      {.text = "-1", .max_digits = 5, .max = 65535, .value = {}},
      {.text = " 1", .max_digits = 5, .max = 65535, .value = {}},
      {.text = "1 ", .max_digits = 5, .max = 65535, .value = {}},
      {.text = "0x1", .max_digits = 5, .max = 65535, .value = {}},
      {.text = "1e3", .max_digits = 5, .max = 65535, .value = {}},
      {.text = "9999999999999999999",
       .max_digits = kMaxDecimalDigits,
       .max = UINT64_MAX,
       .value = 9999999999999999999ULL},
      {.text = "00000000000000000001",
       .max_digits = 25,
       .max = UINT64_MAX,
       .value = {}},
  };
  for (const DecimalCase& c : cases) {
    EXPECT_EQ(ParseDecimal(c.text, c.max_digits, c.max), c.value) << c.text;
  }
}

TEST(ForEachListElement, GivesTrimmedElementsUntilTold) {
  std::vector<std::string> seen;
  EXPECT_TRUE(ForEachListElement(" a ,, b\t,", " \t", [&](std::string_view e) {
    seen.emplace_back(e);
    return true;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "", "b", ""}));
  seen.clear();
  EXPECT_FALSE(ForEachListElement("a,stop,c", " ", [&](std::string_view e) {
    seen.emplace_back(e);
    return e != "stop";
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "stop"}));
}

}  // namespace
}  // namespace querycore
