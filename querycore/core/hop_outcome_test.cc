#include "hop_outcome.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace querycore {
namespace {

using Kind = HopOutcome::Kind;
using Verdict = ReplyHeader::Verdict;

constexpr const char* kClosed =
    "connection closed before the reply header was complete";
constexpr const char* kTwice =
    "the service turned the request away unprocessed twice; it is not sent a "
    "third time";

struct HopCase {
  const char* what;
  HopFacts facts;
  Kind kind;
  // NOLINTNEXTLINE(readability-redundant-member-init): a table row may omit it
  std::string cause = {};  // the program's own; "" for the library's words
  bool name_proxy = false;
};
void PrintTo(const HopCase& c, std::ostream* os) { *os << c.what; }

class DecidesHop : public testing::TestWithParam<HopCase> {};

TEST_P(DecidesHop, FromItsFacts) {
  const HopCase& c = GetParam();
  const HopOutcome outcome = DecideHop(c.facts);
  EXPECT_EQ(outcome.kind, c.kind);
  EXPECT_EQ(outcome.cause, c.cause);
  EXPECT_EQ(outcome.name_proxy, c.name_proxy);
}

const HopFacts kFinalReply = {.reply = ReplyProgress::kFinalHeader,
                              .verdict = Verdict::kFinal};

INSTANTIATE_TEST_SUITE_P(
    Completed, DecidesHop,
    testing::Values(HopCase{"final reply", kFinalReply, Kind::kReply},
                    HopCase{"redirect",
                            {.reply = ReplyProgress::kHeaderPart,
                             .verdict = Verdict::kRedirect},
                            Kind::kRedirect},
                    HopCase{
                        "gzip body cut inside a member",
                        {.reply = ReplyProgress::kFinalHeader,
                         .verdict = Verdict::kFinal,
                         .body_cut_in_gzip = true},
                        Kind::kBodyError,
                        "decoding the gzip reply body: unexpected end of data"},
                    HopCase{"close inside the header taken as the end",
                            {.reply = ReplyProgress::kHeaderPart,
                             .verdict = Verdict::kPending},
                            Kind::kExchangeError,
                            kClosed}),
    CaseName<HopCase>);

INSTANTIATE_TEST_SUITE_P(
    Resends, DecidesHop,
    testing::Values(
        HopCase{
            "reused connection found closed",
            {.end = TransferEnd::kConnectionLost, .reused_connection = true},
            Kind::kResend},
        HopCase{"http2 stream refused on a new connection",
                {.end = TransferEnd::kHttp2Error, .http2 = true},
                Kind::kResend},
        HopCase{"refused again after a resend",
                {.end = TransferEnd::kHttp2Error, .http2 = true, .sends = 2},
                Kind::kExchangeError,
                kTwice},
        HopCase{"new connection lost is no refusal",
                {.end = TransferEnd::kConnectionLost},
                Kind::kExchangeError},
        HopCase{"part of a header came: never sent again",
                {.end = TransferEnd::kHttp2Error,
                 .reused_connection = true,
                 .http2 = true,
                 .reply = ReplyProgress::kHeaderPart},
                Kind::kExchangeError},
        HopCase{"status printed: a body error, never sent again",
                {.end = TransferEnd::kHttp2Error,
                 .reused_connection = true,
                 .http2 = true,
                 .reply = ReplyProgress::kFinalHeader,
                 .verdict = Verdict::kFinal},
                Kind::kBodyError},
        HopCase{"third send stopped by the budget",
                {.end = TransferEnd::kOther,
                 .cut = FailureCause::kResendRefused,
                 .sends = 2},
                Kind::kExchangeError,
                kTwice}),
    CaseName<HopCase>);

INSTANTIATE_TEST_SUITE_P(
    Failures, DecidesHop,
    testing::Values(
        HopCase{"handshake cut by the program",
                {.end = TransferEnd::kOther,
                 .cut = FailureCause::kHandshakeTimeout},
                Kind::kExchangeError,
                "TLS handshake timeout"},
        HopCase{"header refused by the program",
                {.end = TransferEnd::kOther,
                 .cut = FailureCause::kRefusedReply,
                 .reply = ReplyProgress::kHeaderPart},
                Kind::kExchangeError,
                "malformed reply header"},
        HopCase{"header refused by the library reads the same",
                {.end = TransferEnd::kHeaderRefused,
                 .reply = ReplyProgress::kHeaderPart},
                Kind::kExchangeError,
                "malformed reply header"},
        HopCase{"body cut by the program after the status line",
                {.end = TransferEnd::kOther,
                 .cut = FailureCause::kCorruptGzip,
                 .cut_detail = "incorrect data check",
                 .reply = ReplyProgress::kFinalHeader,
                 .verdict = Verdict::kFinal},
                Kind::kBodyError,
                "decoding the gzip reply body: incorrect data check"},
        HopCase{"close inside the header reported as a read error",
                {.end = TransferEnd::kConnectionLost,
                 .reply = ReplyProgress::kHeaderPart,
                 .header_bytes = 40},
                Kind::kExchangeError,
                kClosed},
        HopCase{"header past the library's limit, in its words",
                {.end = TransferEnd::kConnectionLost,
                 .reply = ReplyProgress::kHeaderPart,
                 .header_bytes = kMaxHeaderBytes + 1},
                Kind::kExchangeError},
        HopCase{"proxy that fails is named",
                {.end = TransferEnd::kProxyFailed},
                Kind::kExchangeError,
                "",
                true},
        HopCase{"body ended by a close without close_notify",
                {.reply = ReplyProgress::kFinalHeader,
                 .verdict = Verdict::kFinal,
                 .close_delimited_body = true},
                Kind::kBodyError,
                "connection closed before the reply body was complete"},
        HopCase{"the same reported as a read error",
                {.end = TransferEnd::kConnectionLost,
                 .reply = ReplyProgress::kFinalHeader,
                 .verdict = Verdict::kFinal,
                 .close_delimited_body = true},
                Kind::kBodyError,
                "connection closed before the reply body was complete"},
        HopCase{"body ended by a close the service confirmed",
                {.reply = ReplyProgress::kFinalHeader,
                 .verdict = Verdict::kFinal,
                 .close_delimited_body = true,
                 .close_confirmed = true},
                Kind::kReply},
        HopCase{"body read fails in the library's words",
                {.end = TransferEnd::kConnectionLost,
                 .reply = ReplyProgress::kFinalHeader,
                 .verdict = Verdict::kFinal},
                Kind::kBodyError},
        HopCase{"anything else before the header",
                {.end = TransferEnd::kOther},
                Kind::kExchangeError}),
    CaseName<HopCase>);

// A library that reports a session it ended (a protocol error) as the end
// of the reply: an HTTP/2 body without a length whose connection closed.
constexpr HopFacts Http2Reply(bool length_announced, bool connection_kept,
                              bool unconfirmed) {
  return {.http2 = true,
          .reply = ReplyProgress::kFinalHeader,
          .verdict = Verdict::kFinal,
          .length_announced = length_announced,
          .connection_kept = connection_kept,
          .http2_end_unconfirmed_on_close = unconfirmed};
}

INSTANTIATE_TEST_SUITE_P(
    Http2Ends, DecidesHop,
    testing::Values(
        HopCase{"no length, connection closed: may be cut",
                Http2Reply(false, false, true), Kind::kBodyError,
                "connection closed before the reply body was complete"},
        HopCase{"no length, connection kept: the stream ended",
                Http2Reply(false, true, true), Kind::kReply},
        HopCase{"length announced: the library counts it",
                Http2Reply(true, false, true), Kind::kReply},
        HopCase{"a library that reports the cut itself",
                Http2Reply(false, false, false), Kind::kReply}),
    CaseName<HopCase>);

}  // namespace
}  // namespace querycore
