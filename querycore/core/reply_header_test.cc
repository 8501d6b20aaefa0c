/*
 * Feeds made-up header lines to ReplyHeader and checks what it concludes: the verdict, and the
 * status, Location, gzip flag, announced length and close-delimited flag that go with it. A table
 * drives most cases through one parameterized test, which plays the lines in order and looks at
 * the state only after the last. Separate tests cover trailers, the free functions for status
 * codes, and bodies that only the close ends. Order matters throughout, since each Take builds on
 * the lines before it and the empty line settles the verdict.
 */
#include "reply_header.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_util.h"

namespace querycore {
namespace {

using Verdict = ReplyHeader::Verdict;

// One table row: the lines to play and the state expected after them. Fields left out of a row are
// still checked, against their defaults: no Location, no gzip, no length. The rows use designated
// initializers, which must follow the order of declaration, so moving a field here means moving it
// in the rows as well.
struct HeaderCase {
  const char* what;
  std::vector<std::string> lines;  // "\r\n" is added to each
  Verdict verdict;
  long status = 0;
  // NOLINTNEXTLINE(readability-redundant-member-init): a table row may omit it
  std::string location = {};
  bool gzip = false;
  // No value means that no usable length was announced. This differs from a length of zero, which
  // would be a value.
  std::optional<std::uint64_t> length = std::nullopt;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name when a case fails,
// instead of a dump of the struct's bytes. It must stay in the namespace of HeaderCase.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.what; }

class TracksHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(TracksHeader, ToItsVerdict) {
  const HeaderCase& c = GetParam();
  ReplyHeader header;
  // An empty string in a row becomes a bare "\r\n", the line that ends a header. A row without
  // one, such as "incomplete header", therefore stays pending. The verdicts that Take returns on
  // the way are not looked at.
  for (const std::string& line : c.lines) header.Take(line + "\r\n");
  EXPECT_EQ(header.verdict(), c.verdict);
  EXPECT_EQ(header.status(), c.status);
  // The remaining fields are compared for refused replies too. A refusal does not clear what was
  // read before it: "refused redirect" still reports 302 and "/x".
  EXPECT_EQ(header.location(), c.location);
  EXPECT_EQ(header.gzip(), c.gzip);
  EXPECT_EQ(header.content_length(), c.length);
}

// Refusal comes from doubt about the length, not from repetition: "5, 5" gives 5, while "10,11" is
// refused and keeps the first value, 10. The value 99999999999999999999 has twenty digits but
// exceeds 18446744073709551615, the largest 64-bit number, so it must be refused and not wrapped.
// In the interim row, "/hint" belongs to the 103 reply and must not remain when the 200 arrives.
// The folded row joins " b" to "/a" with one space. Gzip counts only as the sole coding, so "gzip,
// gzip" leaves the flag false.
INSTANTIATE_TEST_SUITE_P(
    Table, TracksHeader,
    testing::Values(
        HeaderCase{.what = "plain final reply",
                   .lines = {"HTTP/1.1 200 OK", "Content-Length: 12", ""},
                   .verdict = Verdict::kFinal,
                   .status = 200,
                   .length = 12},
        HeaderCase{.what = "http2 status line",
                   .lines = {"HTTP/2 404 ", ""},
                   .verdict = Verdict::kFinal,
                   .status = 404},
        HeaderCase{.what = "incomplete header",
                   .lines = {"HTTP/1.1 200 OK", "X: y"},
                   .verdict = Verdict::kPending,
                   .status = 200},
        HeaderCase{.what = "redirect with location",
                   .lines = {"HTTP/1.1 302 Found", "Location:  /next \t", ""},
                   .verdict = Verdict::kRedirect,
                   .status = 302,
                   .location = "/next"},
        HeaderCase{.what = "location in any case",
                   .lines = {"HTTP/2 307 ", "location: /x", ""},
                   .verdict = Verdict::kRedirect,
                   .status = 307,
                   .location = "/x"},
        HeaderCase{.what = "redirect without location",
                   .lines = {"HTTP/1.1 301 Moved", ""},
                   .verdict = Verdict::kFinal,
                   .status = 301},
        HeaderCase{.what = "redirect with empty location",
                   .lines = {"HTTP/1.1 308 Permanent", "Location:   ", ""},
                   .verdict = Verdict::kFinal,
                   .status = 308},
        HeaderCase{.what = "location on a 200 is no redirect",
                   .lines = {"HTTP/1.1 200 OK", "Location: /x", ""},
                   .verdict = Verdict::kFinal,
                   .status = 200,
                   .location = "/x"},
        HeaderCase{.what = "location on a 300 is no redirect",
                   .lines = {"HTTP/1.1 300 Choices", "Location: /x", ""},
                   .verdict = Verdict::kFinal,
                   .status = 300,
                   .location = "/x"},
        HeaderCase{
            .what = "interim replies are passed over",
            .lines = {"HTTP/1.1 100 Continue", "", "HTTP/1.1 103 Early Hints",
                      "Location: /hint", "", "HTTP/1.1 200 OK", ""},
            .verdict = Verdict::kFinal,
            .status = 200},
        HeaderCase{.what = "folded location",
                   .lines = {"HTTP/1.1 302 Found", "Location: /a", " b", ""},
                   .verdict = Verdict::kRedirect,
                   .status = 302,
                   .location = "/a b"},
        HeaderCase{.what = "gzip",
                   .lines = {"HTTP/1.1 200 OK", "Content-Encoding: GZip ", ""},
                   .verdict = Verdict::kFinal,
                   .status = 200,
                   .gzip = true},
        HeaderCase{.what = "x-gzip",
                   .lines = {"HTTP/1.1 200 OK", "content-encoding: x-gzip", ""},
                   .verdict = Verdict::kFinal,
                   .status = 200,
                   .gzip = true},
        HeaderCase{.what = "another coding is not decoded",
                   .lines = {"HTTP/1.1 200 OK", "Content-Encoding: br", ""},
                   .verdict = Verdict::kFinal,
                   .status = 200},
        HeaderCase{.what = "gzip then another coding",
                   .lines = {"HTTP/1.1 200 OK", "Content-Encoding: gzip",
                             "Content-Encoding: br", ""},
                   .verdict = Verdict::kFinal,
                   .status = 200},
        HeaderCase{
            .what = "gzip twice",
            .lines = {"HTTP/1.1 200 OK", "Content-Encoding: gzip, gzip", ""},
            .verdict = Verdict::kFinal,
            .status = 200},
        HeaderCase{.what = "equal content lengths",
                   .lines = {"HTTP/1.1 200 OK", "Content-Length: 5",
                             "Content-Length: 5", ""},
                   .verdict = Verdict::kFinal,
                   .status = 200,
                   .length = 5},
        HeaderCase{.what = "a list of equal lengths",
                   .lines = {"HTTP/1.1 200 OK", "Content-Length: 5, 5", ""},
                   .verdict = Verdict::kFinal,
                   .status = 200,
                   .length = 5},
        HeaderCase{.what = "conflicting content lengths",
                   .lines = {"HTTP/1.1 200 OK", "Content-Length: 10",
                             "Content-Length: 12", ""},
                   .verdict = Verdict::kRefused,
                   .status = 200,
                   .length = 10},
        HeaderCase{.what = "a list of different lengths",
                   .lines = {"HTTP/1.1 200 OK", "Content-Length: 10,11", ""},
                   .verdict = Verdict::kRefused,
                   .status = 200,
                   .length = 10},
        HeaderCase{.what = "length with letters",
                   .lines = {"HTTP/1.1 200 OK", "Content-Length: 12abc", ""},
                   .verdict = Verdict::kRefused,
                   .status = 200},
        HeaderCase{.what = "length with a sign",
                   .lines = {"HTTP/1.1 200 OK", "Content-Length: +5", ""},
                   .verdict = Verdict::kRefused,
                   .status = 200},
        HeaderCase{.what = "hexadecimal length",
                   .lines = {"HTTP/1.1 200 OK", "Content-Length: 0x10", ""},
                   .verdict = Verdict::kRefused,
                   .status = 200},
        HeaderCase{.what = "empty length",
                   .lines = {"HTTP/1.1 200 OK", "Content-Length:", ""},
                   .verdict = Verdict::kRefused,
                   .status = 200},
        HeaderCase{.what = "length past 64 bits",
                   .lines = {"HTTP/1.1 200 OK",
                             "Content-Length: 99999999999999999999", ""},
                   .verdict = Verdict::kRefused,
                   .status = 200},
        HeaderCase{.what = "refused redirect",
                   .lines = {"HTTP/1.1 302 Found", "Location: /x",
                             "Content-Length: -1", ""},
                   .verdict = Verdict::kRefused,
                   .status = 302,
                   .location = "/x"}),
    CaseName<HeaderCase>);

// Once the empty line has settled the verdict, later fields must be ignored, even ones that would
// have changed it.
TEST(ReplyHeader, TrailersChangeNothing) {
  ReplyHeader header;
  // The third entry ends the header. If the 9 after it were still read, it would conflict with the
  // 3 and turn the reply into a refused one.
  for (const char* line : {"HTTP/2 200 \r\n", "content-length: 3\r\n", "\r\n",
                           "location: /trailer\r\n", "content-length: 9\r\n"}) {
    header.Take(line);
  }
  EXPECT_EQ(header.verdict(), Verdict::kFinal);
  EXPECT_EQ(header.location(), "");
  // Comparing the optional with a plain number also requires that it holds a value, so a lost
  // length fails here too.
  EXPECT_EQ(header.content_length(), 3U);
}

TEST(IsRedirectStatus, TakesTheFiveRedirectCodes) {
  for (long status : {301, 302, 303, 307, 308})
    EXPECT_TRUE(IsRedirectStatus(status));
  // The neighbours of the followed codes are listed on purpose: 300, 304, 305, 306 and 309 would
  // slip in if the check were a range such as 300 to 308.
  for (long status : {200, 300, 304, 305, 306, 309, 404}) {
    EXPECT_FALSE(IsRedirectStatus(status));
  }
}

// Checks both edges of each class, and that a Location matters only for a redirect code.
TEST(KindOfStatus, IsTheOneDefinitionOfAFinalStatus) {
  struct Row {
    long status;
    bool names_location;
    StatusKind kind;
  };
  // The pairs 99 and 100, then 199 and 200, mark where unusable becomes interim and interim
  // becomes final. Status 302 appears twice because the Location alone decides between redirect
  // and final. Status 304 stays final even with a Location.
  for (const Row& row :
       {Row{0, false, StatusKind::kUnusable},
        Row{99, true, StatusKind::kUnusable},
        Row{100, false, StatusKind::kInterim},
        Row{199, true, StatusKind::kInterim},
        Row{200, true, StatusKind::kFinal},
        Row{302, true, StatusKind::kRedirect},
        Row{302, false, StatusKind::kFinal},
        Row{308, true, StatusKind::kRedirect},
        Row{304, true, StatusKind::kFinal}, Row{404, false, StatusKind::kFinal},
        Row{999, false, StatusKind::kFinal}}) {
    // The message names the status and whether it had a Location, since the row is a local struct
    // and the loop would otherwise not show which one failed.
    EXPECT_EQ(KindOfStatus(row.status, row.names_location), row.kind)
        << row.status << (row.names_location ? " with" : " without")
        << " a Location";
  }
}

TEST(ParseStatusCode, TakesThreeDigitsOnly) {
  EXPECT_EQ(ParseStatusCode("200"), 200);
  EXPECT_EQ(ParseStatusCode("999"), 999);
  // The parser checks the form and not the range: "099" is three digits and gives 99, which
  // KindOfStatus then classes as unusable.
  EXPECT_EQ(ParseStatusCode("099"), 99);
  // "20" and "2000" fail on length. "+20" and " 20" have the right length, so they fail only if
  // each character must be a digit, which a general number parser might not insist on.
  for (const char* bad : {"", "20", "2000", "2x0", "+20", " 20"}) {
    EXPECT_EQ(ParseStatusCode(bad), std::nullopt) << bad;
  }
}

TEST(ReplyHeader, KnowsWhenOnlyTheCloseEndsTheBody) {
  // Plays a whole header and returns the parser by value, so that each expectation below starts
  // from a fresh one.
  auto header = [](const std::vector<std::string>& lines) {
    ReplyHeader parsed;
    for (const std::string& line : lines) parsed.Take(line + "\r\n");
    return parsed;
  };
  EXPECT_TRUE(header({"HTTP/1.1 200 OK", ""}).close_delimited());
  // A transfer coding other than chunked does not mark the end of the body, so the close still has
  // to.
  EXPECT_TRUE(header({"HTTP/1.1 200 OK", "Transfer-Encoding: gzip", ""})
                  .close_delimited());
  EXPECT_FALSE(
      header({"HTTP/1.1 200 OK", "Content-Length: 2", ""}).close_delimited());
  // Chunked is found inside a list and in any letter case.
  EXPECT_FALSE(
      header({"HTTP/1.1 200 OK", "Transfer-Encoding: gzip, Chunked", ""})
          .close_delimited());
  // A 204 or 304 reply has no body, so the close ends nothing, although neither header gives a
  // length or a coding.
  EXPECT_FALSE(header({"HTTP/1.1 204 No Content", ""}).close_delimited());
  EXPECT_FALSE(header({"HTTP/1.1 304 Not Modified", ""}).close_delimited());
}

}  // namespace
}  // namespace querycore
