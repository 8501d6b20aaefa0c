/*
 * Runs DecideTransfer over four tables of facts: replies that ended normally, resends, failures,
 * and HTTP/2 bodies whose end is in doubt. One parameterised test serves them all and compares the
 * kind, the cause and the proxy flag of the outcome. A row names just the facts that differ from
 * the defaults in TransferFacts, so changing a default there changes what many rows mean. No
 * connection is needed, since the function reads nothing but its argument.
 */
#include "transfer_outcome.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace querycore {
namespace {

using Kind = TransferOutcome::Kind;
using Verdict = ReplyHeader::Verdict;

// This text and the next are compared in full with what the outcome carries, so a change of
// wording in CauseText must be made here too.
constexpr const char* kClosed =
    "connection closed before the reply header was complete";
constexpr const char* kTwice =
    "the service turned the request away unprocessed twice; it is not sent a "
    "third time";

// A row that gives no cause still checks it: "" demands that the outcome leaves the cause to the
// library's words. The initialisers follow the order in which the members are declared, which is
// the order they run in whatever the list says.
struct TransferCase {
  // A constructor rather than an aggregate: GCC 12 at -O3 takes the string
  // a row's nested facts leave to its default as maybe uninitialised.
  TransferCase(const char* what, TransferFacts facts, Kind kind,
               std::string cause = "", bool name_proxy = false)
      : what(what),
        facts(std::move(facts)),
        cause(std::move(cause)),
        kind(kind),
        name_proxy(name_proxy) {}

  // Not owned; the rows pass string literals, which live as long as the program.
  const char* what;
  TransferFacts facts;
  std::string cause;  // the program's own; "" for the library's words
  Kind kind;
  bool name_proxy;
};
// Makes GoogleTest print the row's description in place of its raw bytes.
void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.what; }

// Holds no state of its own. The tables below are instantiated on it under different prefixes,
// which keep their test names apart and let a filter pick one table.
class DecidesTransfer : public testing::TestWithParam<TransferCase> {};

TEST_P(DecidesTransfer, FromItsFacts) {
  const TransferCase& c = GetParam();
  const TransferOutcome outcome = DecideTransfer(c.facts);
  EXPECT_EQ(outcome.kind, c.kind);
  // Compared for failures and successes alike, so a cause that slips into a plain reply or a
  // resend fails here.
  EXPECT_EQ(outcome.cause, c.cause);
  EXPECT_EQ(outcome.name_proxy, c.name_proxy);
}

// What is left out stays at its default: the transfer ended with kComplete, over no HTTP/2, after
// one sending. It must stay above the table that copies it, because objects in one source file are
// initialised in the order of their definitions.
const TransferFacts kFinalReply = {.reply = ReplyProgress::kFinalHeader,
                                   .verdict = Verdict::kFinal};

// The end is kComplete in all these rows, so the verdict decides. The redirect is recognised
// although the reply stands at kHeaderPart, since the verdict is read without asking for a final
// header. A pending verdict means that the header never became whole, and the transfer fails in
// spite of its normal end.
const TransferCase kCompleted[] = {
    TransferCase{"final reply", kFinalReply, Kind::kReply},
    TransferCase{
        "redirect",
        {.reply = ReplyProgress::kHeaderPart, .verdict = Verdict::kRedirect},
        Kind::kRedirect},
    TransferCase{"gzip body cut inside a member",
                 {.reply = ReplyProgress::kFinalHeader,
                  .verdict = Verdict::kFinal,
                  .body_cut_in_gzip = true},
                 Kind::kBodyError,
                 "decoding the gzip reply body: unexpected end of data"},
    TransferCase{
        "close inside the header taken as the end",
        {.reply = ReplyProgress::kHeaderPart, .verdict = Verdict::kPending},
        Kind::kExchangeError,
        kClosed}};

INSTANTIATE_TEST_SUITE_P(Completed, DecidesTransfer,
                         testing::ValuesIn(kCompleted), CaseName<TransferCase>);

// Rows that name no reply have kNothing, the first condition for sending again. A lost connection
// also needs to have been reused, while an HTTP/2 error counts on a new connection too. With one
// sending behind it the request may go out again; with two the same facts give kTwice. Part of a
// header is enough to rule a resend out. In the last row the program's own cut answers before the
// resend rule is looked at, and gives the same text.
const TransferCase kResends[] = {
    TransferCase{
        "reused connection found closed",
        {.end = TransferEnd::kConnectionLost, .reused_connection = true},
        Kind::kResend},
    TransferCase{"http2 stream refused on a new connection",
                 {.end = TransferEnd::kHttp2Error, .http2 = true},
                 Kind::kResend},
    TransferCase{
        "refused again after a resend",
        {.end = TransferEnd::kHttp2Error, .http2 = true, .sendings = 2},
        Kind::kExchangeError,
        kTwice},
    TransferCase{"new connection lost is no refusal",
                 {.end = TransferEnd::kConnectionLost},
                 Kind::kExchangeError},
    TransferCase{"part of a header came: never sent again",
                 {.end = TransferEnd::kHttp2Error,
                  .reused_connection = true,
                  .http2 = true,
                  .reply = ReplyProgress::kHeaderPart},
                 Kind::kExchangeError},
    TransferCase{"status printed: a body error, never sent again",
                 {.end = TransferEnd::kHttp2Error,
                  .reused_connection = true,
                  .http2 = true,
                  .reply = ReplyProgress::kFinalHeader,
                  .verdict = Verdict::kFinal},
                 Kind::kBodyError},
    TransferCase{"third send stopped by the budget",
                 {.end = TransferEnd::kOther,
                  .cut = FailureCause::kResendRefused,
                  .sendings = 2},
                 Kind::kExchangeError,
                 kTwice}};

INSTANTIATE_TEST_SUITE_P(Resends, DecidesTransfer, testing::ValuesIn(kResends),
                         CaseName<TransferCase>);

// A cut by the program is decided first, so in those rows the kOther end has no say and the cause
// comes from the cut and its detail. Whether the final header had arrived picks between kBodyError
// and kExchangeError. The two lost connections inside a header differ in size alone: 40 bytes read
// as a close inside the header, while one byte past kMaxHeaderBytes leaves the cause empty. A body
// delimited by the close fails the same way for kComplete and kConnectionLost, until
// close_confirmed is set.
const TransferCase kFailures[] = {
    TransferCase{
        "handshake cut by the program",
        {.end = TransferEnd::kOther, .cut = FailureCause::kHandshakeTimeout},
        Kind::kExchangeError,
        "TLS handshake timeout"},
    TransferCase{"header refused by the program",
                 {.end = TransferEnd::kOther,
                  .cut = FailureCause::kRefusedReply,
                  .reply = ReplyProgress::kHeaderPart},
                 Kind::kExchangeError,
                 "malformed reply header"},
    TransferCase{"header refused by the library reads the same",
                 {.end = TransferEnd::kHeaderRefused,
                  .reply = ReplyProgress::kHeaderPart},
                 Kind::kExchangeError,
                 "malformed reply header"},
    TransferCase{"body cut by the program after the status line",
                 {.end = TransferEnd::kOther,
                  .cut = FailureCause::kCorruptGzip,
                  .cut_detail = "incorrect data check",
                  .reply = ReplyProgress::kFinalHeader,
                  .verdict = Verdict::kFinal},
                 Kind::kBodyError,
                 "decoding the gzip reply body: incorrect data check"},
    TransferCase{"close inside the header reported as a read error",
                 {.end = TransferEnd::kConnectionLost,
                  .reply = ReplyProgress::kHeaderPart,
                  .header_bytes = 40},
                 Kind::kExchangeError,
                 kClosed},
    TransferCase{"header past the library's limit, in its words",
                 {.end = TransferEnd::kConnectionLost,
                  .reply = ReplyProgress::kHeaderPart,
                  .header_bytes = kMaxHeaderBytes + 1},
                 Kind::kExchangeError},
    TransferCase{"proxy that fails is named",
                 {.end = TransferEnd::kProxyFailed},
                 Kind::kExchangeError,
                 "",
                 true},
    TransferCase{"body ended by a close without close_notify",
                 {.reply = ReplyProgress::kFinalHeader,
                  .verdict = Verdict::kFinal,
                  .close_delimited_body = true},
                 Kind::kBodyError,
                 "connection closed before the reply body was complete"},
    TransferCase{"the same reported as a read error",
                 {.end = TransferEnd::kConnectionLost,
                  .reply = ReplyProgress::kFinalHeader,
                  .verdict = Verdict::kFinal,
                  .close_delimited_body = true},
                 Kind::kBodyError,
                 "connection closed before the reply body was complete"},
    TransferCase{"body ended by a close the service confirmed",
                 {.reply = ReplyProgress::kFinalHeader,
                  .verdict = Verdict::kFinal,
                  .close_delimited_body = true,
                  .close_confirmed = true},
                 Kind::kReply},
    TransferCase{"body read fails in the library's words",
                 {.end = TransferEnd::kConnectionLost,
                  .reply = ReplyProgress::kFinalHeader,
                  .verdict = Verdict::kFinal},
                 Kind::kBodyError},
    TransferCase{"anything else before the header",
                 {.end = TransferEnd::kOther},
                 Kind::kExchangeError}};

INSTANTIATE_TEST_SUITE_P(Failures, DecidesTransfer,
                         testing::ValuesIn(kFailures), CaseName<TransferCase>);

// A library that reports a session it ended (a protocol error) as the end
// of the reply: an HTTP/2 body without a length whose connection closed.
TransferFacts Http2Reply(bool length_announced, bool connection_kept,
                         bool unconfirmed) {
  // The end stays kComplete and close_delimited_body stays false, so the HTTP/2 rule alone can
  // call the body unconfirmed. Callers pass three bare bools, and swapping two of them would still
  // compile.
  return {.http2 = true,
          .reply = ReplyProgress::kFinalHeader,
          .verdict = Verdict::kFinal,
          .length_announced = length_announced,
          .connection_kept = connection_kept,
          .http2_end_unconfirmed_on_close = unconfirmed};
}

// The first row meets every condition of the rule and is a body error. Each later row flips one
// flag of it, and that one is enough to make the reply whole: the connection was kept, the length
// was announced, or the library does not report a cut session as the end.
const TransferCase kHttp2Ends[] = {
    TransferCase{"no length, connection closed: may be cut",
                 Http2Reply(false, false, true), Kind::kBodyError,
                 "connection closed before the reply body was complete"},
    TransferCase{"no length, connection kept: the stream ended",
                 Http2Reply(false, true, true), Kind::kReply},
    TransferCase{"length announced: the library counts it",
                 Http2Reply(true, false, true), Kind::kReply},
    TransferCase{"a library that reports the cut itself",
                 Http2Reply(false, false, false), Kind::kReply}};

INSTANTIATE_TEST_SUITE_P(Http2Ends, DecidesTransfer,
                         testing::ValuesIn(kHttp2Ends), CaseName<TransferCase>);

}  // namespace
}  // namespace querycore
