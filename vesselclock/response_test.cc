/*
 * Pins the exact text of the expiry line through a table of date strings, and checks that a reply
 * body binds into the caller's record or fails with the binder's message.
 */
#include "response.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace vesselclock {
namespace {

struct ReportCase {
  const char* what;
  std::string expire_date;
  std::string report;
};
// GoogleTest finds this overload by argument-dependent lookup and names a failing case by its
// label instead of dumping its bytes.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.what; }

class Formats : public testing::TestWithParam<ReportCase> {};

TEST_P(Formats, TheExpiryLine) {
  const ReportCase& c = GetParam();
  Response response;
  // Set so that a report which printed Action would fail the comparison.
  response.Action = "renew";
  response.ExpireDate = c.expire_date;
  EXPECT_EQ(FormatReport(response), c.report);
}

// The label ends in a space, so the date follows two spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, Formats,
    testing::Values(
        ReportCase{"a date", "2027-01-31 23:59:59 UTC",
                   "Container expire time:  2027-01-31 23:59:59 UTC\n"},
        ReportCase{"empty", "", "Container expire time:  \n"},
        ReportCase{"a sentence with a line feed", "soon\nor later",
                   "Container expire time:  soon\nor later\n"}),
    querycore::CaseName<ReportCase>);

TEST(DecodeReply, BindsIntoTheGivenRecord) {
  Response response;
  std::string err;
  // The all-capitals key must still reach ExpireDate.
  ASSERT_TRUE(DecodeReply(R"({"EXPIREDATE":"e1"})", response, &err)) << err;
  EXPECT_EQ(response.ExpireDate, "e1");
  EXPECT_FALSE(DecodeReply(R"({"completed":true})", response, &err));
  EXPECT_EQ(err, "cannot bind bool to completed: expected a text");
}

}  // namespace
}  // namespace vesselclock
