// What the reply to one request brings, taken in event by event as the HTTP
// library hands it over: each sending's header lines and body bytes, the
// TLS events of its connections, and how each transfer ended. It owns the
// reply header, the byte budgets, the body, the program's cut and its
// cause, the count of sendings and the status line's sink, and gives the
// facts DecideTransfer reads. The driver's callbacks only forward to it, and
// the unit tests play events into it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "body_buffer.h"
#include "body_decoder.h"
#include "byte_budget.h"
#include "exchange_clocks.h"
#include "libcurl_quirks.h"
#include "reply_header.h"
#include "transfer_outcome.h"

namespace querycore {

/// Called with the status code once the header of the reply that will be
/// used is in, before its body is read; false when the status line could
/// not be written out, which ends the exchange.
using FinalHeaderSink = std::function<bool(long status)>;

/// How the HTTP library ended one transfer, in the classes the rules use.
struct TransferReport {
  /// Set when the HTTP client could not even be set up for the transfer;
  /// the rest is then empty.
  // NOLINTNEXTLINE(readability-redundant-member-init): a row may omit it
  std::string setup_failure = {};
  TransferEnd end = TransferEnd::kComplete;
  bool reused_connection = false;  ///< no new connection was made
  bool http2 = false;              ///< the reply came over HTTP/2
  /// The reply's connection was still open, for reuse, when it ended.
  bool connection_kept = false;
  /// The :status the library decoded when it ended the transfer over a
  /// reset HTTP/2 stream, whether or not it handed the header over.
  // NOLINTNEXTLINE(readability-redundant-member-init): a row may omit it
  std::optional<long> status_at_reset = {};
  /// The library's own words for how the transfer failed.
  // NOLINTNEXTLINE(readability-redundant-member-init): a row may omit it
  std::string library_cause = {};
};

class ReplyIntake {
 public:
  /// `sink` is told the final status; `make_gzip` gives the decoder of a
  /// gzip body; `quirks` are those of the HTTP library in use.
  ReplyIntake(const FinalHeaderSink& sink, const LibcurlQuirks& quirks,
              DecoderMaker make_gzip);

  // The events of one transfer, in the order they may come. A false return
  // means the program has cut the transfer: the library is to stop it.

  /// A new transfer of the request begins: only the count of sendings
  /// carries over from the one before.
  void BeginTransfer();
  /// The request is about to go out, a resend the library makes by itself
  /// included. False when that would be a third sending.
  bool OnSending(SteadyTime now);
  /// A new connection is being made: until the request goes out on it, the
  /// connect and handshake limits bound the wait, not the stall clock.
  void OnNewConnection();
  /// One line of the header, with its line end, or of the trailers.
  bool OnHeaderLine(std::string_view line);
  bool OnBodyBytes(std::string_view bytes, SteadyTime now);

  // The TLS events of the transfer's connections, the proxy's included.
  void OnHandshakeStart(SteadyTime now);
  void OnHandshakeDone();
  /// The service (not a proxy) ended its TLS with close_notify.
  void OnServiceCloseNotify();
  /// OpenSSL refused a peer's certificate, for `reason`.
  void OnCertificateRefused(std::string_view reason);
  /// A TLS record was read. True when the reply has stalled: the transfer
  /// is cut, and its connections are to be shut down, so that a read that
  /// a flood of records keeps going returns.
  bool OnTlsRecord(SteadyTime now);

  /// Between the library's steps: what to do next, at `now`. A cut it
  /// names is made; a stall's connections are to be shut down as well.
  Wake Check(SteadyTime now);

  /// The transfer ended as `report` says; the facts are complete.
  void EndTransfer(const TransferReport& report);

  // What the transfer that ended brought.
  [[nodiscard]] const TransferFacts& facts() const { return facts_; }
  /// The library's words for the failure, or why a certificate was refused.
  [[nodiscard]] const std::string& library_cause() const {
    return library_cause_;
  }
  [[nodiscard]] const ReplyHeader& header() const { return sending_.header; }
  BodyBuffer TakeBody() { return std::move(sending_.body); }

 private:
  /// What one sending brought: started afresh each time the request goes
  /// out, and by each transfer.
  struct Sending {
    ReplyHeader header;
    bool final_header_in = false;  ///< the sink has been told
    std::size_t header_bytes = 0;  ///< header lines handed over, in bytes
    ByteBudget trailers{kMaxTrailerBytes, FailureCause::kTrailersTooLarge};
    /// A redirect's body, read to its end and dropped.
    ByteBudget dropped{kMaxBodyBytes, FailureCause::kBodyTooLarge};
    ByteBudget body_budget{kMaxBodyBytes, FailureCause::kBodyTooLarge};
    BodyBuffer body;
    std::unique_ptr<BodyDecoder> gzip;
    bool service_closed = false;  ///< close_notify came from the service
    FailureCause cut = FailureCause::kNone;
    std::string cut_detail;
  };

  /// False, the cut made, for `cause` (the first cause stays).
  bool Cut(FailureCause cause, std::string detail = {});
  /// `ok`; when it is false, the cut made for `cause`.
  bool CutUnless(bool ok, FailureCause cause);
  /// The final header's status is in: the status line goes out, before
  /// any byte of the body is read, so that a failure while reading it
  /// comes after the status line.
  bool TakeFinalStatus(long status);
  bool TakeFinalHeader();
  bool TakeBody(std::string_view bytes);
  /// The progress of the reply, completed for a header the library took
  /// in and dropped.
  ReplyProgress ProgressOf(const TransferReport& report);

  const FinalHeaderSink& sink_;
  const LibcurlQuirks quirks_;
  const DecoderMaker make_gzip_;

  int sendings_ = 0;   ///< the request's, over all its transfers
  int transfers_ = 0;  ///< the request's, each begun
  Sending sending_;
  StallClock stall_;
  std::optional<SteadyTime> handshake_started_;
  std::string certificate_problem_;

  TransferFacts facts_;
  std::string library_cause_;
};

}  // namespace querycore
