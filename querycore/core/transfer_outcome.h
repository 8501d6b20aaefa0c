// What one transfer of a request came to, decided from facts alone: how
// the HTTP library ended the transfer, what of the reply had arrived, what
// the header said, and how often the request had gone out. Kept apart from
// the library so that every rule has a table test.
#pragma once

#include <cstddef>
#include <string>

#include "exchange_limits.h"
#include "exchange_rules.h"
#include "reply_header.h"

namespace querycore {

/// Whether a request that has gone out `sendings` times may go out again:
/// the one home of the send budget, for the library's own resends within a
/// transfer and for the exchange's in a new one.
constexpr bool MaySendAgain(int sendings) { return sendings < kMaxSends; }

/// How the HTTP library ended the transfer, in the classes the rules tell
/// apart.
enum class TransferEnd {
  kComplete,        ///< no error: the reply ended as its framing says
  kConnectionLost,  ///< the connection failed or closed while in use
  kHttp2Error,      ///< an HTTP/2 stream or session error
  kHeaderRefused,   ///< the library found the reply header malformed
  kProxyFailed,     ///< the proxy could not be reached or refused the tunnel
  kOther,           ///< anything else, in the library's own words
};

/// How far the reply had come when the transfer ended.
enum class ReplyProgress {
  kNothing,      ///< no byte of a reply
  kHeaderPart,   ///< part of a header (or interim replies), not complete
  kFinalHeader,  ///< the final reply's header: its status line is printed
};

struct TransferFacts {
  TransferEnd end = TransferEnd::kComplete;
  FailureCause cut = FailureCause::kNone;  ///< the program's own cut, if any
  // NOLINTNEXTLINE(readability-redundant-member-init): a row may omit it
  std::string cut_detail = {};     ///< what came with that cut
  bool reused_connection = false;  ///< no new connection was made
  bool http2 = false;              ///< the reply came over HTTP/2
  ReplyProgress reply = ReplyProgress::kNothing;
  ReplyHeader::Verdict verdict = ReplyHeader::Verdict::kPending;
  std::size_t header_bytes = 0;   ///< header bytes the program was handed
  bool body_cut_in_gzip = false;  ///< a gzip body ended inside a member
  /// HTTP/1.1: the body ends only where the connection closes, and the
  /// service did (or did not) confirm that close with TLS close_notify.
  bool close_delimited_body = false;
  bool close_confirmed = false;
  /// The reply header announced the body's length (Content-Length).
  bool length_announced = false;
  /// The reply's connection was still open, for reuse, when it ended.
  bool connection_kept = false;
  /// HTTP/2: the library reports a session it ended itself as the end of
  /// the reply, so a reply that ended with its connection closed may never
  /// have seen its stream's end.
  bool http2_end_unconfirmed_on_close = false;
  int sendings = 1;  ///< how often the request has gone out, in all
};

struct TransferOutcome {
  enum class Kind {
    kReply,          ///< the final reply, whole
    kRedirect,       ///< a redirect to follow
    kResend,         ///< the request never reached the service: send again
    kExchangeError,  ///< failed before the status line
    kBodyError,      ///< failed after the status line
  };
  Kind kind = Kind::kExchangeError;
  /// The program's own cause; empty when the cause is the library's (its
  /// error text), to which `name_proxy` adds the proxy's host and port.
  std::string cause;
  bool name_proxy = false;
};

/// The rules: a request goes out again only when no byte of a reply came
/// and either a reused connection failed or an HTTP/2 stream was refused or
/// left unprocessed, and never past kMaxSends; a cut made by the program
/// says why; a connection that closed inside the header, and a header the
/// library refuses, read the same whichever library version saw them.
TransferOutcome DecideTransfer(const TransferFacts& facts);

}  // namespace querycore
