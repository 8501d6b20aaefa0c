/*
 * Compares the whole nine-line report with literal text for a table of records, then checks the
 * binding of nested members and the message for a wrong kind. A table entry is the filled sample,
 * an empty record or a changed copy of the sample, so its expected text shows what the change does
 * to the report.
 */
#include "response.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace vesselstat {
namespace {

struct ReportCase {
  const char* what;
  Response response;
  std::string report;
};
// Keeps GoogleTest from dumping the whole record when a case fails; the label alone is printed.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.what; }

class Formats : public testing::TestWithParam<ReportCase> {};

TEST_P(Formats, TheNineLines) {
  const ReportCase& c = GetParam();
  EXPECT_EQ(FormatReport(c.response), c.report);
}

// StartedAt, FinishedAt and Created hold different texts, so swapped lines would fail the
// comparison. The designated initializers must keep the members' declaration order.
Response Sample() {
  return Response{.Name = "box1",
                  .IPAddress = "10.0.0.2",
                  .MACAddress = "",
                  .Memory = "512M",
                  .CPUs = "1",
                  .Restarts = 0,
                  .State = {.Status = "running",
                            .Running = true,
                            .Paused = false,
                            .Restarting = false,
                            .OOMKilled = false,
                            .Dead = false,
                            .PID = 42,
                            .ExitCode = 0,
                            .Err = "",
                            .StartedAt = "s1",
                            .FinishedAt = "f1"},
                  .Created = "c1",
                  .Image = "nginx:1"};
}

// Each call edits a fresh sample, so one case can't affect another. The plain function pointer
// accepts lambdas only if they capture nothing.
Response With(void (*change)(Response&)) {
  Response r = Sample();
  change(r);
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Formats,
    testing::Values(
        ReportCase{"sample", Sample(),
                   "Containername: box1\nMAX Memory: 512M\nCPU amount: 1\n"
                   "Restarts: 0\nStatus: running\nPID: 42\nStartedAt: s1\n"
                   "FinishedAt: f1\nCreated: c1\n"},
        ReportCase{"empty record", Response{},
                   "Containername: \nMAX Memory: \nCPU amount: \nRestarts: 0\n"
                   "Status: \nPID: 0\nStartedAt: \nFinishedAt: \nCreated: \n"},
        ReportCase{"negative numbers", With([](Response& r) {
                     r.Restarts = -4;
                     // The lowest 64-bit value has no positive counterpart in its type, so
                     // formatting that negated it first would overflow.
                     r.State.PID = INT64_MIN;
                   }),
                   "Containername: box1\nMAX Memory: 512M\nCPU amount: 1\n"
                   "Restarts: -4\nStatus: running\nPID: -9223372036854775808\n"
                   "StartedAt: s1\nFinishedAt: f1\nCreated: c1\n"},
        ReportCase{"texts printed verbatim",
                   With([](Response& r) { r.Name = "box\n1\x1b[2J\t"; }),
                   "Containername: box\n1\x1b[2J\t\nMAX Memory: 512M\n"
                   "CPU amount: 1\nRestarts: 0\nStatus: running\nPID: 42\n"
                   "StartedAt: s1\nFinishedAt: f1\nCreated: c1\n"}),
    querycore::CaseName<ReportCase>);

TEST(DecodeReply, BindsIntoTheGivenRecord) {
  Response response;
  std::string err;
  // Members missing from the body are no error, and "Pid" is reached through the nested object.
  ASSERT_TRUE(DecodeReply(R"({"name":"n","state":{"Pid":7}})", response, &err))
      << err;
  EXPECT_EQ(response.Name, "n");
  EXPECT_EQ(response.State.PID, 7);
  // The number 2 is refused rather than turned into the text "2".
  EXPECT_FALSE(DecodeReply(R"({"cpus":2})", response, &err));
  EXPECT_EQ(err, "cannot bind number to cpus: expected a text");
}

}  // namespace
}  // namespace vesselstat
