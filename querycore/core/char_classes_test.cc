/*
 * Pins the byte sets and one-byte tests of char_classes.h to their exact contents. A table pairs a
 * set with the string of its members, and Members() turns the set back into such a string by
 * probing all 256 byte values, so one comparison catches both a missing byte and an extra one.
 * Separate tests cover the request-line set, ContainsAll() and the functions that classify a
 * single byte.
 */
#include "char_classes.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace querycore {
namespace {

// The members of `set`, in byte order.
std::string Members(const ByteSet& set) {
  std::string members;
  // The counter must be wider than a byte: an unsigned char would wrap from 255 to 0 and the loop
  // would never end.
  for (unsigned byte = 0; byte < 256; ++byte) {
    if (set.Contains(static_cast<char>(byte))) {
      members += static_cast<char>(byte);
    }
  }
  return members;
}

constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";

struct SetCase {
  const char* what;
  ByteSet set;
  // Must be in ascending byte order, as Members() builds it: "-" (0x2D) and "." (0x2E) before the
  // digits, "_" (0x5F) between upper and lower case, "~" (0x7E) last.
  std::string members;
};
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.what; }

class NamedSet : public testing::TestWithParam<SetCase> {};

TEST_P(NamedSet, HoldsExactlyItsMembers) {
  const SetCase& c = GetParam();
  EXPECT_EQ(Members(c.set), c.members);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NamedSet,
    testing::Values(
        SetCase{"digits", kAsciiDigits, std::string(kDigits)},
        SetCase{"letters", kAsciiLetters,
                std::string(kUpper) + std::string(kLower)},
        SetCase{
            "alphanumerics", kAsciiAlphanumerics,
            std::string(kDigits) + std::string(kUpper) + std::string(kLower)},
        SetCase{"lower hex digits", kLowerHexDigitSet, "0123456789abcdef"},
        SetCase{"white space", kAsciiWhiteSpace, "\t\n\v\f\r "},
        SetCase{"unreserved", kUrlUnreserved,
                "-." + std::string(kDigits) + std::string(kUpper) + "_" +
                    std::string(kLower) + "~"},
        SetCase{"scheme", kUrlSchemeChars,
                "+-." + std::string(kDigits) + std::string(kUpper) +
                    std::string(kLower)},
        SetCase{"showable proxy host", kShowableProxyHostChars,
                "%-." + std::string(kDigits) + ":" + std::string(kUpper) +
                    "[]_" + std::string(kLower)},
        SetCase{"env reference name", kEnvReferenceNameChars,
                std::string(kDigits) + std::string(kUpper) + "_"},
        SetCase{"env name space", kEnvNameSpace, "\t\n\f\r "},
        SetCase{"the whole range", ByteSet::Range(0, 0xFF),
                Members(ByteSet::Range(0, 0x7F)) +
                    Members(ByteSet::Range(0x80, 0xFF))},
        SetCase{"with and without", ByteSet::Of("abc").Without("bz").With("z"),
                "acz"}),
    CaseName<SetCase>);

TEST(NamedSet, RequestLineSafeIsAsciiButTheSpace) {
  const std::string members = Members(kRequestLineSafe);
  // The 128 ASCII values less the space.
  EXPECT_EQ(members.size(), 127U);
  EXPECT_EQ(members.find(' '), std::string::npos);
  // These sit on the edges: 0x1F and "!" (0x21) are the space's neighbours, NUL and 0x7F the ends
  // of ASCII.
  for (char c : {'\0', '\x1F', '!', '%', '~', '\x7F'}) {
    EXPECT_TRUE(kRequestLineSafe.Contains(c)) << static_cast<int>(c);
  }
  for (char c : {' ', '\x80', '\xC3', '\xFF'}) {
    EXPECT_FALSE(kRequestLineSafe.Contains(c)) << static_cast<int>(c);
  }
}

TEST(ByteSet, ContainsAllOfTheTextOrNot) {
  EXPECT_TRUE(kAsciiDigits.ContainsAll(""));
  EXPECT_TRUE(kAsciiDigits.ContainsAll("0042"));
  EXPECT_FALSE(kAsciiDigits.ContainsAll("004a"));
  // The explicit length keeps the NUL in the text; a plain literal would end at "1" and pass as
  // all digits.
  EXPECT_FALSE(kAsciiDigits.ContainsAll(std::string("1\0", 2)));
}

// Each test of one byte agrees with its set, for all 256 byte values.
TEST(ByteClasses, AgreeWithTheirSets) {
  for (unsigned byte = 0; byte < 256; ++byte) {
    const auto c = static_cast<char>(byte);
    EXPECT_EQ(IsAsciiDigit(c), kAsciiDigits.Contains(c)) << byte;
    EXPECT_EQ(IsAsciiLetter(c), kAsciiLetters.Contains(c)) << byte;
    EXPECT_EQ(IsAsciiControl(c), byte < 0x20 || byte == 0x7F) << byte;
    EXPECT_EQ(IsNonAsciiByte(c), byte >= 0x80) << byte;
  }
}

TEST(IsAsciiText, RefusesAnyByteAboveAscii) {
  EXPECT_TRUE(IsAsciiText(""));
  // Length 3 takes in the NUL and 0x7F, the highest byte that is still ASCII.
  EXPECT_TRUE(IsAsciiText(std::string("a\0\x7F", 3)));
  EXPECT_FALSE(IsAsciiText("caf\xC3\xA9"));
  EXPECT_FALSE(IsAsciiText("\x80"));
}

}  // namespace
}  // namespace querycore
