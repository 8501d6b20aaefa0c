/*
 * Plays the HTTP library's events into ReplyIntake by hand and checks the facts it reports, with
 * no network and no real clock. The Intake fixture joins the object under test to a recording sink
 * and a toy decoder, and begins the first transfer. A test then announces a sending, gives header
 * lines and body bytes, and ends the transfer to read the facts. The cases cover when the status
 * line goes out, the limits on sendings, bytes and time, gzip decoding, and what carries over from
 * one sending or transfer to the next.
 */
#include "reply_intake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "test_util.h"

namespace querycore {
namespace {

using std::chrono::seconds;

// The clock's epoch serves as time zero. Each test passes its times as offsets from it, so limits
// of many seconds are tested without waiting.
constexpr SteadyTime kStart{};

// A decoder that upper-cases its input, and ends a "member" at each '.',
// so that the intake's use of a decoder shows in the body.
class UpperCaseDecoder final : public BodyDecoder {
 public:
  // Follows the decoder's contract as the intake uses it: decoded bytes are appended to `out`, and
  // `limit` bounds the whole of `out`, not just this piece.
  Status Feed(std::string_view input, BodyBuffer& out,
              std::size_t limit) override {
    // A '!' stands for corrupt input. It is looked for first, so nothing of that piece reaches the
    // body.
    if (input.find('!') != std::string_view::npos) return Status::kCorrupt;
    std::string decoded(input);
    std::transform(decoded.begin(), decoded.end(), decoded.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    if (out.size() + decoded.size() > limit) return Status::kTooLarge;
    // Only the last character of the latest piece counts: "ab." ends a member, while "a.b" leaves
    // one open.
    at_member_end_ = input.ends_with('.');
    return out.Append(decoded.data(), decoded.size()) ? Status::kOk
                                                      : Status::kNoMemory;
  }
  [[nodiscard]] bool AtMemberEnd() const override { return at_member_end_; }
  [[nodiscard]] const std::string& error() const override { return error_; }

 private:
  // Starts true, so a gzip reply that brings no body bytes does not count as cut inside a member.
  bool at_member_end_ = true;
  std::string error_ = "a bang";
};

// An intake with a sink that notes each status it is told, and whether any
// body byte had come before.
struct Intake {
  // ReplyIntake keeps a reference to the sink, and the sink captures `this`. An Intake must
  // therefore stay where it was built: a copy would go on using the first object's sink.
  explicit Intake(LibcurlQuirks quirks = {}, bool status_line_written = true)
      : written(status_line_written), intake(sink, quirks, [] {
          return std::make_unique<UpperCaseDecoder>();
        }) {
    // Counts as the first transfer, so a test calls BeginTransfer itself only to start another
    // one.
    intake.BeginTransfer();
  }

  // Takes the lines ("\r\n" added to each), as one sending's header.
  bool Header(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      // Stops at the first refused line, as the library would when told to stop. The two added
      // bytes count toward the header and trailer sizes.
      if (!intake.OnHeaderLine(line + "\r\n")) return false;
    }
    return true;
  }
  bool Body(std::string_view bytes, SteadyTime now = kStart) {
    // Set before the bytes are handed on, so that a status told from inside the body call would
    // also be noticed as late.
    body_seen = true;
    return intake.OnBodyBytes(bytes, now);
  }
  // The default report is a complete HTTP/1.1 transfer. The reference returned points into the
  // intake, and the next End overwrites what it shows.
  const TransferFacts& End(const TransferReport& report = {}) {
    intake.EndTransfer(report);
    return intake.facts();
  }

  // What the sink answers. False plays a status line that could not be written out.
  bool written;
  bool body_seen = false;
  std::vector<long> told;        // the statuses the sink was told
  bool told_after_body = false;  // a status came after a body byte
  FinalHeaderSink sink = [this](long status) {
    told.push_back(status);
    told_after_body = told_after_body || body_seen;
    return written;
  };
  // Declared after `sink`, because members are built in the order of declaration and the intake is
  // handed the sink in its constructor.
  ReplyIntake intake;
};

// Which header makes the sink print a status line, and which does not.
struct StatusLineCase {
  const char* what;
  std::vector<std::string> lines;
  // The statuses expected at the sink, in order; empty when no status line may go out.
  std::vector<long> told;
  ReplyHeader::Verdict verdict;
};
void PrintTo(const StatusLineCase& c, std::ostream* os) { *os << c.what; }

class PrintsTheStatusLine : public testing::TestWithParam<StatusLineCase> {};

// The list of told statuses is compared twice, before and after the body, so that both a missing
// call and a repeated one show up.
TEST_P(PrintsTheStatusLine, OnlyForTheFinalHeaderAndBeforeItsBody) {
  const StatusLineCase& c = GetParam();
  Intake in;
  ASSERT_TRUE(in.intake.OnSending(kStart));
  ASSERT_TRUE(in.Header(c.lines));
  EXPECT_EQ(in.told, c.told) << "as the header ends";
  // The body is accepted in every row. Where the sink was not told, for a redirect or an
  // unfinished header, the bytes go to the budget for dropped bodies instead of the body buffer.
  ASSERT_TRUE(in.Body("{}"));
  EXPECT_EQ(in.told, c.told) << "once, and never for the body";
  EXPECT_FALSE(in.told_after_body);
  EXPECT_EQ(in.End().verdict, c.verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrintsTheStatusLine,
    testing::Values(
        StatusLineCase{"final reply",
                       {"HTTP/1.1 200 OK", ""},
                       {200},
                       ReplyHeader::Verdict::kFinal},
        StatusLineCase{"after an interim reply",
                       {"HTTP/1.1 100 Continue", "", "HTTP/1.1 404 No", ""},
                       {404},
                       ReplyHeader::Verdict::kFinal},
        StatusLineCase{"a redirect that is followed",
                       {"HTTP/1.1 302 Found", "Location: /next", ""},
                       {},
                       ReplyHeader::Verdict::kRedirect},
        StatusLineCase{"a redirect code without a Location is final",
                       {"HTTP/1.1 302 Found", ""},
                       {302},
                       ReplyHeader::Verdict::kFinal},
        StatusLineCase{"a header not yet complete",
                       {"HTTP/1.1 200 OK", "X: y"},
                       {},
                       ReplyHeader::Verdict::kPending}),
    CaseName<StatusLineCase>);

// The reply counts as having its final header even though the write failed, because
// TakeFinalStatus sets that mark before it calls the sink. The false return then ends the header
// there, before the announced length is looked at.
TEST(ReplyIntake, AStatusLineNotWrittenCutsTheTransferAtTheHeader) {
  Intake in({}, /*status_line_written=*/false);
  ASSERT_TRUE(in.intake.OnSending(kStart));
  EXPECT_FALSE(in.Header({"HTTP/1.1 200 OK", "Content-Length: 2", ""}));
  const TransferFacts& facts = in.End({.end = TransferEnd::kOther});
  EXPECT_EQ(facts.cut, FailureCause::kStatusUnwritten);
  EXPECT_EQ(facts.reply, ReplyProgress::kFinalHeader);
}

// A header the library took in and dropped, on a release that does so:
// its status stands for it, and only a final one prints a status line.
TEST(ReplyIntake, ADroppedHeaderIsFinalByTheOneDefinition) {
  struct Row {
    long status;
    bool drops;
    std::vector<long> told;
    ReplyProgress reply;
  };
  // With no Location to read, 302 is classed as a redirect that had one, so no status is told and
  // only part of a header is reported. The last row lacks the quirk: its status is ignored, and
  // with no header bytes the progress is nothing.
  for (const Row& row : {Row{200, true, {200}, ReplyProgress::kFinalHeader},
                         Row{404, true, {404}, ReplyProgress::kFinalHeader},
                         Row{302, true, {}, ReplyProgress::kHeaderPart},
                         Row{103, true, {}, ReplyProgress::kHeaderPart},
                         Row{200, false, {}, ReplyProgress::kNothing}}) {
    SCOPED_TRACE(std::to_string(row.status) + (row.drops ? " dropped" : ""));
    LibcurlQuirks quirks;
    quirks.drops_header_before_reset = row.drops;
    // The intake copies the quirks when it is built, so they have to be set before this.
    Intake in(quirks);
    ASSERT_TRUE(in.intake.OnSending(kStart));
    const TransferFacts& facts = in.End(
        {.end = TransferEnd::kHttp2Error, .status_at_reset = row.status});
    EXPECT_EQ(in.told, row.told);
    EXPECT_EQ(facts.reply, row.reply);
  }
}

// The send budget: each sending of the request, the library's own resends
// within a transfer included, and each transfer, however it ended.
TEST(ReplyIntake, SendsARequestTwiceAtMostOverAllItsTransfers) {
  Intake in;
  EXPECT_TRUE(in.intake.OnSending(kStart));
  EXPECT_TRUE(in.intake.OnSending(kStart));  // the library's own resend
  // The refused attempt is not counted, so the facts below report two sendings and not three.
  EXPECT_FALSE(in.intake.OnSending(kStart));
  const TransferFacts& facts = in.End({.end = TransferEnd::kOther});
  EXPECT_EQ(facts.cut, FailureCause::kResendRefused);
  EXPECT_EQ(facts.sendings, 2);
  EXPECT_FALSE(MaySendAgain(facts.sendings));

  Intake across;
  ASSERT_TRUE(across.intake.OnSending(kStart));
  EXPECT_EQ(across.End().sendings, 1);
  // A new transfer clears the reply but not the count: one sending is already spent, so one more
  // passes and the next is refused.
  across.intake.BeginTransfer();
  EXPECT_TRUE(across.intake.OnSending(kStart));
  EXPECT_FALSE(across.intake.OnSending(kStart));

  Intake unsent;
  // Nothing was sent, but the facts take the larger of sendings and transfers: 0 and 1 give 1
  // here, then 0 and 2 give 2.
  EXPECT_EQ(unsent.End().sendings, 1) << "a transfer spends one all the same";
  unsent.intake.BeginTransfer();
  EXPECT_EQ(unsent.End().sendings, 2);
}

// A resend within one transfer must not mix two replies. The header is left unfinished on purpose,
// so that leftover lines would show in the byte count, the progress or the Location.
TEST(ReplyIntake, ASendingStartsItsReplyAfresh) {
  Intake in;
  ASSERT_TRUE(in.intake.OnSending(kStart));
  ASSERT_TRUE(in.Header({"HTTP/1.1 302 Found", "Location: /a"}));
  in.intake.OnServiceCloseNotify();
  // Replaces everything the first sending brought, the close_notify noted just above included.
  ASSERT_TRUE(in.intake.OnSending(kStart));
  const TransferFacts& facts = in.End();
  EXPECT_EQ(facts.header_bytes, 0u);
  EXPECT_EQ(facts.reply, ReplyProgress::kNothing);
  EXPECT_FALSE(facts.close_confirmed);
  EXPECT_EQ(in.intake.header().location(), "");
}

// Every byte budget, and when it is checked: an announced length at the
// header, the bytes as they come.
struct BudgetCase {
  const char* what;
  std::vector<std::string> lines;
  // Zero means that no body call is made at all.
  std::size_t body_bytes;  // sent after the header, in one piece
  FailureCause cut;
  std::vector<long> told;
};
void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.what; }

class BoundsEveryReply : public testing::TestWithParam<BudgetCase> {};

TEST_P(BoundsEveryReply, ByItsBudget) {
  const BudgetCase& c = GetParam();
  Intake in;
  ASSERT_TRUE(in.intake.OnSending(kStart));
  const bool header_taken = in.Header(c.lines);
  // After a refused header line no body follows, as the library would have stopped. The result of
  // Body is left unread, since the recorded cut below tells the same.
  if (header_taken && c.body_bytes > 0) {
    in.Body(std::string(c.body_bytes, 'x'));
  }
  const TransferFacts& facts = in.End();
  EXPECT_EQ(facts.cut, c.cut);
  EXPECT_EQ(in.told, c.told);
}

// One byte over the cap and exactly the cap, as header text, to test both sides of the limit.
const std::string kOverCap = std::to_string(kMaxBodyBytes + 1);
const std::string kCap = std::to_string(kMaxBodyBytes);

// A final reply announced too large still tells 200, since the status goes out before the length
// is checked; a redirect or a refused header tells nothing. Lines after the empty one are
// trailers. Header adds "\r\n" to them, so a line of kMaxTrailerBytes letters is two bytes over
// the cap, and one shorter by two fits exactly.
INSTANTIATE_TEST_SUITE_P(
    Table, BoundsEveryReply,
    testing::Values(
        BudgetCase{"final reply announcing more than the cap",
                   {"HTTP/1.1 200 OK", "Content-Length: " + kOverCap, ""},
                   0,
                   FailureCause::kBodyTooLarge,
                   {200}},
        BudgetCase{"final reply announcing the cap",
                   {"HTTP/1.1 200 OK", "Content-Length: " + kCap, ""},
                   0,
                   FailureCause::kNone,
                   {200}},
        BudgetCase{"final body past the cap",
                   {"HTTP/1.1 200 OK", ""},
                   kMaxBodyBytes + 1,
                   FailureCause::kBodyTooLarge,
                   {200}},
        BudgetCase{"redirect announcing more than the cap",
                   {"HTTP/1.1 302 Found", "Location: /a",
                    "Content-Length: " + kOverCap, ""},
                   0,
                   FailureCause::kBodyTooLarge,
                   {}},
        BudgetCase{"redirect body past the cap",
                   {"HTTP/1.1 302 Found", "Location: /a", ""},
                   kMaxBodyBytes + 1,
                   FailureCause::kBodyTooLarge,
                   {}},
        BudgetCase{"trailers past their cap",
                   {"HTTP/1.1 200 OK", "", Repeat("t", kMaxTrailerBytes)},
                   0,
                   FailureCause::kTrailersTooLarge,
                   {200}},
        BudgetCase{"trailers at their cap",
                   {"HTTP/1.1 200 OK", "", Repeat("t", kMaxTrailerBytes - 2)},
                   0,
                   FailureCause::kNone,
                   {200}},
        BudgetCase{
            "a header the program refuses",
            {"HTTP/1.1 200 OK", "Content-Length: 1", "Content-Length: 2", ""},
            0,
            FailureCause::kRefusedReply,
            {}}),
    CaseName<BudgetCase>);

// Three bodies, three endings: inside a member, at a member's end, and corrupt. The capital
// letters prove that the bytes went through the decoder and not straight into the body.
TEST(ReplyIntake, DecodesAGzipBodyThroughItsDecoder) {
  Intake in;
  ASSERT_TRUE(in.intake.OnSending(kStart));
  ASSERT_TRUE(in.Header({"HTTP/1.1 200 OK", "Content-Encoding: gzip", ""}));
  ASSERT_TRUE(in.Body("ab"));
  EXPECT_TRUE(in.End().body_cut_in_gzip) << "ended inside a member";
  // Moves the body out of the intake, so it is taken once, after the transfer has ended.
  EXPECT_EQ(in.intake.TakeBody().view(), "AB");

  Intake whole;
  ASSERT_TRUE(whole.intake.OnSending(kStart));
  ASSERT_TRUE(whole.Header({"HTTP/1.1 200 OK", "Content-Encoding: gzip", ""}));
  ASSERT_TRUE(whole.Body("ab."));
  EXPECT_FALSE(whole.End().body_cut_in_gzip);

  Intake corrupt;
  ASSERT_TRUE(corrupt.intake.OnSending(kStart));
  ASSERT_TRUE(
      corrupt.Header({"HTTP/1.1 200 OK", "Content-Encoding: gzip", ""}));
  EXPECT_FALSE(corrupt.Body("a!"));
  const TransferFacts& facts = corrupt.End();
  EXPECT_EQ(facts.cut, FailureCause::kCorruptGzip);
  // The decoder's own error text is carried along as the detail of the cut.
  EXPECT_EQ(facts.cut_detail, "a bang");
}

// For a gzip reply the intake leaves the announced length unchecked, so a header over the cap
// passes. The cut comes from the decoder, which refuses to let its output grow past the limit.
TEST(ReplyIntake, AGzipBodyCountsDecodedBytesAgainstTheCap) {
  Intake in;
  ASSERT_TRUE(in.intake.OnSending(kStart));
  ASSERT_TRUE(in.Header({"HTTP/1.1 200 OK", "Content-Encoding: gzip",
                         "Content-Length: " + kOverCap, ""}))
      << "the announced length is the encoded one";
  EXPECT_FALSE(in.Body(std::string(kMaxBodyBytes + 1, 'x')));
  EXPECT_EQ(in.End().cut, FailureCause::kBodyTooLarge);
}

TEST(ReplyIntake, CutsAStalledReplyAsATlsRecordComes) {
  Intake in;
  ASSERT_TRUE(in.intake.OnSending(kStart));
  // One second short of the limit, counted from the sending, is not yet a stall.
  EXPECT_FALSE(in.intake.OnTlsRecord(kStart + kStallLimit - seconds(1)));
  ASSERT_TRUE(in.Header({"HTTP/1.1 200 OK", ""}));
  ASSERT_TRUE(in.Body("{", kStart + seconds(30)));  // a body byte moves it
  // Without the byte at 30 seconds this would be a stall, since the full limit has passed since
  // the sending. The byte moves the deadline to 30 seconds plus the limit, and reaching it exactly
  // is enough to cut.
  EXPECT_FALSE(in.intake.OnTlsRecord(kStart + kStallLimit));
  EXPECT_TRUE(in.intake.OnTlsRecord(kStart + seconds(30) + kStallLimit));
  EXPECT_EQ(in.End().cut, FailureCause::kStalled);
}

// The sending starts the stall clock and the new connection stops it, so neither a TLS record nor
// a check finds a stall at the moment the limit would have run out.
TEST(ReplyIntake, AsksForNoCutWhileANewConnectionIsMade) {
  Intake in;
  ASSERT_TRUE(in.intake.OnSending(kStart));
  in.intake.OnNewConnection();
  EXPECT_FALSE(in.intake.OnTlsRecord(kStart + kStallLimit));
  EXPECT_EQ(in.intake.Check(kStart + kStallLimit).cut, FailureCause::kNone);
}

TEST(ReplyIntake, CutsAHandshakeThatRunsTooLong) {
  Intake in;
  in.intake.OnHandshakeStart(kStart);
  // If this start replaced the first, the deadline would move by five seconds and the check at
  // exactly kHandshakeLimit would find nothing to cut.
  in.intake.OnHandshakeStart(kStart + seconds(5));  // the earlier one stands
  EXPECT_EQ(in.intake.Check(kStart + kHandshakeLimit - seconds(1)).cut,
            FailureCause::kNone);
  EXPECT_EQ(in.intake.Check(kStart + kHandshakeLimit).cut,
            FailureCause::kHandshakeTimeout);
  // Check records the cut it names, so the facts carry it without a further call.
  EXPECT_EQ(in.End().cut, FailureCause::kHandshakeTimeout);

  Intake done;
  done.intake.OnHandshakeStart(kStart);
  // Ends the timing, so the same moment that cut the first intake leaves this one alone.
  done.intake.OnHandshakeDone();
  EXPECT_EQ(done.intake.Check(kStart + kHandshakeLimit).cut,
            FailureCause::kNone);
}

TEST(ReplyIntake, NamesARefusedCertificateForItsTransferOnly) {
  Intake in;
  in.intake.OnCertificateRefused("hostname mismatch");
  // The first reason stays; this one is ignored.
  in.intake.OnCertificateRefused("a later one");
  in.End({.end = TransferEnd::kOther, .library_cause = "SSL_ERROR_SYSCALL"});
  // A certificate reason takes the place of the library's own words, which are used only when no
  // reason was noted.
  EXPECT_EQ(in.intake.library_cause(),
            "SSL certificate problem: hostname mismatch");
  // Clears the noted reason. Otherwise the refused connection of the next transfer would be blamed
  // on the certificate.
  in.intake.BeginTransfer();
  in.End({.end = TransferEnd::kOther, .library_cause = "Connection refused"});
  EXPECT_EQ(in.intake.library_cause(), "Connection refused");
}

// The header gives neither a length nor chunked coding and the report is not HTTP/2, so the close
// ends the body in both rounds. The intake makes no cut for a lacking close_notify; it only
// reports whether one came.
TEST(ReplyIntake, KnowsABodyTheCloseEndsIsWholeOnlyWithCloseNotify) {
  for (const bool notified : {false, true}) {
    Intake in;
    ASSERT_TRUE(in.intake.OnSending(kStart));
    ASSERT_TRUE(in.Header({"HTTP/1.1 200 OK", ""}));
    ASSERT_TRUE(in.Body("{}"));
    if (notified) in.intake.OnServiceCloseNotify();
    const TransferFacts& facts = in.End();
    EXPECT_TRUE(facts.close_delimited_body);
    EXPECT_EQ(facts.close_confirmed, notified);
  }
}

}  // namespace
}  // namespace querycore
