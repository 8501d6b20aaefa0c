#include "transfer_outcome.h"

namespace querycore {
namespace {

TransferOutcome Outcome(TransferOutcome::Kind kind, std::string cause = {}) {
  TransferOutcome outcome;
  outcome.kind = kind;
  outcome.cause = std::move(cause);
  return outcome;
}

// Whether the failure shows that the request never reached the service: no
// byte of a reply, and a connection that turned out to be closed when it was
// reused, or an HTTP/2 stream the server refused or never processed. A GET
// may then go out again: it changes nothing at the service.
bool NeverReachedService(const TransferFacts& facts) {
  if (facts.reply != ReplyProgress::kNothing) return false;
  if (facts.end == TransferEnd::kHttp2Error) return true;
  return facts.reused_connection && facts.end == TransferEnd::kConnectionLost;
}

// Whether a reply whose header is in ended where nothing confirms that its
// body was whole.
bool BodyEndUnconfirmed(const TransferFacts& facts) {
  // A body that ends with the connection is whole only if the service said
  // so: a close without TLS close_notify may be anybody's cut (RFC 8446,
  // 6.1). Some libcurls take such a close as the end, others as an error.
  if (facts.close_delimited_body && !facts.close_confirmed &&
      (facts.end == TransferEnd::kComplete ||
       facts.end == TransferEnd::kConnectionLost)) {
    return true;
  }
  // An HTTP/2 body without a length ends with its stream. Where the library
  // cannot say whether it did (it takes a session it ended over a protocol
  // error as the end), a reply whose connection closed may have been cut.
  return facts.end == TransferEnd::kComplete && facts.http2 &&
         facts.http2_end_unconfirmed_on_close && !facts.length_announced &&
         !facts.connection_kept;
}

}  // namespace

TransferOutcome DecideTransfer(const TransferFacts& facts) {
  using Kind = TransferOutcome::Kind;
  const bool after_status = facts.reply == ReplyProgress::kFinalHeader;
  const Kind failed = after_status ? Kind::kBodyError : Kind::kExchangeError;
  if (facts.cut != FailureCause::kNone) {
    return Outcome(failed, CauseText(facts.cut, facts.cut_detail));
  }
  if (after_status && BodyEndUnconfirmed(facts)) {
    return Outcome(Kind::kBodyError,
                   CauseText(FailureCause::kClosedInBody, ""));
  }
  if (facts.end == TransferEnd::kComplete) {
    switch (facts.verdict) {
      case ReplyHeader::Verdict::kRedirect:
        return Outcome(Kind::kRedirect);
      case ReplyHeader::Verdict::kFinal:
        if (facts.body_cut_in_gzip) {
          return Outcome(Kind::kBodyError, CauseText(FailureCause::kCorruptGzip,
                                                     "unexpected end of data"));
        }
        return Outcome(Kind::kReply);
      case ReplyHeader::Verdict::kPending:
      case ReplyHeader::Verdict::kRefused:
        break;
    }
    // A library that takes a close inside the header as the end of a reply.
    return Outcome(Kind::kExchangeError,
                   CauseText(FailureCause::kClosedInHeader, ""));
  }
  if (NeverReachedService(facts)) {
    if (MaySendAgain(facts.sendings)) return Outcome(Kind::kResend);
    return Outcome(Kind::kExchangeError,
                   CauseText(FailureCause::kResendRefused, ""));
  }
  if (after_status) return Outcome(Kind::kBodyError);
  switch (facts.end) {
    case TransferEnd::kHeaderRefused:
      return Outcome(Kind::kExchangeError,
                     CauseText(FailureCause::kRefusedReply, ""));
    case TransferEnd::kConnectionLost:
      // A library that reports a close inside the header as a read error;
      // past its header limit, the error is that limit, in its words.
      if (facts.reply == ReplyProgress::kHeaderPart &&
          facts.header_bytes <= kMaxHeaderBytes) {
        return Outcome(Kind::kExchangeError,
                       CauseText(FailureCause::kClosedInHeader, ""));
      }
      break;
    case TransferEnd::kProxyFailed: {
      TransferOutcome outcome = Outcome(Kind::kExchangeError);
      outcome.name_proxy = true;
      return outcome;
    }
    case TransferEnd::kComplete:
    case TransferEnd::kHttp2Error:
    case TransferEnd::kOther:
      break;
  }
  return Outcome(Kind::kExchangeError);
}

}  // namespace querycore
