/*
 * Pins the exact error text for malformed bodies, then checks bodies that come close to an error
 * but are well formed, and last the decoding of one string. The first two groups go through
 * JsonSyntaxError, so they skip strings without decoding them; only the last test drives the
 * reader call by call.
 */
#include "json_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace querycore {
namespace {

struct SyntaxCase {
  std::string body;
  std::string error;
};
// Googletest finds this overload by the argument's type and uses it to show a parameter. The cut
// at 40 characters matters because the nesting cases are more than 10000 bytes long.
void PrintTo(const SyntaxCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.body.substr(0, 40));
}

class RejectsBody : public testing::TestWithParam<SyntaxCase> {};

TEST_P(RejectsBody, WithExpectedText) {
  const SyntaxCase& c = GetParam();
  EXPECT_EQ(JsonSyntaxError(c.body), c.error);
}

// Expected wherever the text stops before its value is complete, which includes an empty body and
// one of white space alone.
const std::string kEnd = "unexpected end of JSON input";

// The NUL case passes its length of 3, as a string built from the pointer alone would end at the
// NUL. The last two cases go one past the depth limit: 10001 arrays, then 5000 objects around 5001
// arrays, which shows that both kinds count towards one total.
INSTANTIATE_TEST_SUITE_P(
    Conformance, RejectsBody,
    testing::Values(
        SyntaxCase{"", kEnd}, SyntaxCase{" \t\r\n", kEnd},
        SyntaxCase{"<html>",
                   "invalid character '<' looking for beginning of value"},
        SyntaxCase{"01", "invalid character '1' after top-level value"},
        SyntaxCase{"[-01]", "invalid character '1' after array element"},
        SyntaxCase{"-", kEnd},
        SyntaxCase{"-a", "invalid character 'a' in numeric literal"},
        SyntaxCase{"1.", kEnd},
        SyntaxCase{
            "1.e3",
            "invalid character 'e' after decimal point in numeric literal"},
        SyntaxCase{".5",
                   "invalid character '.' looking for beginning of value"},
        SyntaxCase{"+1",
                   "invalid character '+' looking for beginning of value"},
        SyntaxCase{"1e", kEnd}, SyntaxCase{"1e+", kEnd},
        SyntaxCase{"1ex",
                   "invalid character 'x' in exponent of numeric literal"},
        SyntaxCase{"{\"a\":\"x\ny\"}",
                   "invalid character '\\n' in string literal"},
        SyntaxCase{std::string("\"\0\"", 3),
                   "invalid character '\\x00' in string literal"},
        SyntaxCase{"\"\x1f\"", "invalid character '\\x1f' in string literal"},
        SyntaxCase{"\xEF\xBB\xBF{}",
                   "invalid character '\\xef' looking for beginning of value"},
        SyntaxCase{"[1,]",
                   "invalid character ']' looking for beginning of value"},
        SyntaxCase{
            "{\"a\":1,}",
            "invalid character '}' looking for beginning of object key string"},
        SyntaxCase{"NaN",
                   "invalid character 'N' looking for beginning of value"},
        SyntaxCase{"{} // note", "invalid character '/' after top-level value"},
        SyntaxCase{"{}}", "invalid character '}' after top-level value"},
        SyntaxCase{"{'a':1}",
                   "invalid character '\\'' looking for beginning of object "
                   "key string"},
        SyntaxCase{"['a']",
                   "invalid character '\\'' looking for beginning of value"},
        SyntaxCase{"{\"a\" 1}", "invalid character '1' after object key"},
        SyntaxCase{"{\"a\":1 \"b\":2}",
                   "invalid character '\"' after object key:value pair"},
        SyntaxCase{"[1 2]", "invalid character '2' after array element"},
        SyntaxCase{
            "{1:2}",
            "invalid character '1' looking for beginning of object key string"},
        SyntaxCase{"trUe",
                   "invalid character 'U' in literal true (expecting 'u')"},
        SyntaxCase{"fAlse",
                   "invalid character 'A' in literal false (expecting 'a')"},
        SyntaxCase{"nulL",
                   "invalid character 'L' in literal null (expecting 'l')"},
        SyntaxCase{"\"\\x\"", "invalid character 'x' in string escape code"},
        SyntaxCase{"\"\\u12G4\"",
                   "invalid character 'G' in \\u hexadecimal character escape"},
        SyntaxCase{
            "\"\\ud800\\u12\"",
            "invalid character '\"' in \\u hexadecimal character escape"},
        SyntaxCase{"{", kEnd}, SyntaxCase{"{\"a\"", kEnd},
        SyntaxCase{"{\"a\":", kEnd}, SyntaxCase{"{\"a\":1", kEnd},
        SyntaxCase{"{\"a\":1,", kEnd}, SyntaxCase{"[", kEnd},
        SyntaxCase{"[1,", kEnd}, SyntaxCase{"\"abc", kEnd},
        SyntaxCase{"\"\\", kEnd}, SyntaxCase{"\"\\u12", kEnd},
        SyntaxCase{"tr", kEnd}, SyntaxCase{"[nul", kEnd},
        SyntaxCase{std::string(10001, '['),
                   "invalid character '[' exceeded max depth"},
        SyntaxCase{Repeat("{\"a\":", 5000) + std::string(5001, '['),
                   "invalid character '[' exceeded max depth"}),
    [](const testing::TestParamInfo<SyntaxCase>& info) {
      // Googletest needs a distinct name for each parameter, so the index is handed over along
      // with the body.
      return NameFromText(info.param.body, info.index);
    });

TEST(JsonReader, AcceptsNearMisses) {
  // Numbers are not converted, so a huge exponent passes. A lone surrogate and bytes that are not
  // UTF-8 are no syntax errors when a string is merely skipped, and 0x7F lies outside the control
  // range up to 0x1F. The last body nests exactly 10000 arrays, the deepest the reader takes.
  const std::string near_misses[] = {
      "{}",
      "[]",
      " [ ] ",
      "-0",
      "0.5e-7",
      "1E+999999",
      R"("\ud800")",
      "\"\xFF\xFE\"",
      "\"\x7F\"",
      "[true,false,null,{\"\":[]}]",
      std::string(10000, '[') + std::string(10000, ']'),
  };
  for (const std::string& body : near_misses) {
    EXPECT_EQ(JsonSyntaxError(body), "") << testing::PrintToString(body);
  }
}

TEST(JsonReader, DecodesStrings) {
  JsonReader reader(R"("a\u0062\ud83d\ude00\"")");
  JsonKind kind{};
  // Peeking comes first because ReadString steps over one byte as the opening quote without
  // looking at it.
  ASSERT_TRUE(reader.PeekValue(&kind));
  EXPECT_EQ(kind, JsonKind::kString);
  std::string text;
  ASSERT_TRUE(reader.ReadString(&text));
  EXPECT_EQ(text, "ab\xF0\x9F\x98\x80\"");
  // Passes only if ReadString also consumed the closing quote, which would otherwise be left over
  // as trailing text.
  EXPECT_TRUE(reader.Finish());
}

}  // namespace
}  // namespace querycore
