#include "message_quote.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace querycore {
namespace {

struct QuoteCase {
  const char* what;
  std::string text;
  std::string quoted;  // without the surrounding quotes
};
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.what; }

class Quotes : public testing::TestWithParam<QuoteCase> {};

TEST_P(Quotes, AsAMessageShowsThem) {
  const QuoteCase& c = GetParam();
  EXPECT_EQ(QuoteForMessage(c.text), "\"" + c.quoted + "\"");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Quotes,
    testing::Values(
        QuoteCase{"plain url", "https://api.morvane.com/info",
                  "https://api.morvane.com/info"},
        QuoteCase{"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
        QuoteCase{"named escapes", "\a\b\f\n\r\t\v", "\\a\\b\\f\\n\\r\\t\\v"},
        QuoteCase{"other control bytes", std::string("\x01\x1f\x7f\0", 4),
                  "\\x01\\x1f\\x7f\\x00"},
        QuoteCase{"printable non-ascii stays",
                  "caf\xC3\xA9 \xE2\x80\x93 \xE6\x97\xA5",
                  "caf\xC3\xA9 \xE2\x80\x93 \xE6\x97\xA5"},
        QuoteCase{"emoji stays", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        QuoteCase{"replacement character stays", "\xEF\xBF\xBD",
                  "\xEF\xBF\xBD"},
        QuoteCase{"soft hyphen",
                  "a\xC2\xAD"
                  "b",
                  "a\\u00adb"},
        QuoteCase{"c1 control", "\xC2\x85", "\\u0085"},
        QuoteCase{"no-break space", "\xC2\xA0", "\\u00a0"},
        QuoteCase{"line separator", "\xE2\x80\xA8", "\\u2028"},
        QuoteCase{"astral format character", "\xF3\xA0\x80\x81", "\\U000e0001"},
        QuoteCase{"invalid byte",
                  "a\xFF"
                  "b",
                  "a\\xffb"},
        QuoteCase{"truncated sequence", "\xC3", "\\xc3"},
        QuoteCase{"overlong form", "\xC0\xAF", "\\xc0\\xaf"},
        QuoteCase{"encoded surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
        QuoteCase{"past u+10ffff", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}),
    CaseName<QuoteCase>);

TEST(IsPrintableCodePoint, FollowsTheUnicodeCategories) {
  EXPECT_TRUE(IsPrintableCodePoint(U' '));
  EXPECT_TRUE(IsPrintableCodePoint(U'~'));
  EXPECT_FALSE(IsPrintableCodePoint(0x7F));
  EXPECT_FALSE(IsPrintableCodePoint(0x00));
  EXPECT_FALSE(IsPrintableCodePoint(0x10FFFD));  // private use
  EXPECT_FALSE(IsPrintableCodePoint(0x3000));    // ideographic space
  EXPECT_TRUE(IsPrintableCodePoint(0x4E00));
}

}  // namespace
}  // namespace querycore
