#include "percent_encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace querycore {
namespace {

struct EncodeCase {
  const char* what;
  std::string text;
  ByteSet kept;
  std::string encoded;
};
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.what; }

class Encodes : public testing::TestWithParam<EncodeCase> {};

TEST_P(Encodes, EveryByteOutsideTheSet) {
  const EncodeCase& c = GetParam();
  EXPECT_EQ(PercentEncoded(c.text, c.kept), c.encoded);
  std::string appended = "kept/";
  AppendPercentEncoded(appended, c.text, c.kept);
  EXPECT_EQ(appended, "kept/" + c.encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Encodes,
    testing::Values(
        EncodeCase{"unreserved stay", "AZaz09-._~", kUrlUnreserved,
                   "AZaz09-._~"},
        EncodeCase{"reserved go", ":/?#[]@!$&'()*+,;=", kUrlUnreserved,
                   "%3A%2F%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D"},
        EncodeCase{"percent sign and space", "50% off", kUrlUnreserved,
                   "50%25%20off"},
        EncodeCase{"control bytes", std::string("\0\t\x7F", 3), kUrlUnreserved,
                   "%00%09%7F"},
        EncodeCase{"bytes above ASCII", "\xC3\xA9\xFF", kUrlUnreserved,
                   "%C3%A9%FF"},
        EncodeCase{"empty", "", kUrlUnreserved, ""},
        EncodeCase{"request line: spaces", "/a b?c d", kRequestLineSafe,
                   "/a%20b?c%20d"},
        EncodeCase{"request line: bytes above ASCII", "/caf\xC3\xA9",
                   kRequestLineSafe, "/caf%C3%A9"},
        EncodeCase{"request line: escapes and delimiters stay",
                   "/a%20b;p=1?x=[y]&z=@#f", kRequestLineSafe,
                   "/a%20b;p=1?x=[y]&z=@#f"}),
    CaseName<EncodeCase>);

TEST(PercentDecoded, DecodesEachEscapeOnce) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"%41", "A"},           {"%4a%4A", "JJ"}, {"p%40ss", "p@ss"},
      {"%2541", "%41"},       {"%%41", "%A"},   {"%00", std::string("\0", 1)},
      {"%C3%A9", "\xC3\xA9"}, {"%zz", "%zz"},   {"%4", "%4"},
      {"50%", "50%"},         {"%4g", "%4g"},   {"", ""},
  };
  for (const auto& [text, decoded] : cases) {
    EXPECT_EQ(PercentDecoded(text), decoded) << text;
  }
}

TEST(PercentDecoded, UndoesTheEncoderForEveryByte) {
  std::string every_byte;
  for (unsigned byte = 0; byte < 256; ++byte) {
    every_byte += static_cast<char>(byte);
  }
  EXPECT_EQ(PercentDecoded(PercentEncoded(every_byte, kUrlUnreserved)),
            every_byte);
}

}  // namespace
}  // namespace querycore
