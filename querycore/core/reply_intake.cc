#include "reply_intake.h"

#include <algorithm>
#include <utility>

namespace querycore {

ReplyIntake::ReplyIntake(const FinalHeaderSink& sink,
                         const LibcurlQuirks& quirks, DecoderMaker make_gzip)
    : sink_(sink), quirks_(quirks), make_gzip_(std::move(make_gzip)) {}

void ReplyIntake::BeginTransfer() {
  ++transfers_;
  sending_ = {};
  stall_.Stop();
  handshake_started_.reset();
  certificate_problem_.clear();
  facts_ = {};
  library_cause_.clear();
}

bool ReplyIntake::OnSending(SteadyTime now) {
  sending_ = {};
  if (!MaySendAgain(sendings_)) return Cut(FailureCause::kResendRefused);
  ++sendings_;
  stall_.Start(now);
  return true;
}

void ReplyIntake::OnNewConnection() { stall_.Stop(); }

bool ReplyIntake::Cut(FailureCause cause, std::string detail) {
  if (sending_.cut == FailureCause::kNone) {
    sending_.cut = cause;
    sending_.cut_detail = std::move(detail);
  }
  return false;
}

bool ReplyIntake::CutUnless(bool ok, FailureCause cause) {
  if (!ok) Cut(cause);
  return ok;
}

bool ReplyIntake::TakeFinalStatus(long status) {
  sending_.final_header_in = true;
  return CutUnless(sink_(status), FailureCause::kStatusUnwritten);
}

bool ReplyIntake::TakeFinalHeader() {
  if (!TakeFinalStatus(sending_.header.status())) return false;
  if (sending_.header.gzip()) {
    sending_.gzip = make_gzip_();
    return CutUnless(sending_.gzip != nullptr, FailureCause::kOutOfMemory);
  }
  // A body announced too large fails now rather than after 64 MiB have
  // been read; one that fits is given its room at once.
  if (const auto announced = sending_.header.content_length()) {
    if (const FailureCause over = sending_.body_budget.Admit(*announced);
        over != FailureCause::kNone) {
      return Cut(over);
    }
    if (!sending_.body.Reserve(static_cast<std::size_t>(*announced))) {
      return Cut(FailureCause::kOutOfMemory);
    }
  }
  return true;
}

bool ReplyIntake::OnHeaderLine(std::string_view line) {
  if (sending_.header.verdict() != ReplyHeader::Verdict::kPending) {
    // Trailers: the HTTP library bounds the header, not what follows the
    // body, so the program bounds it.
    const FailureCause over = sending_.trailers.Take(line.size());
    return CutUnless(over == FailureCause::kNone, over);
  }
  sending_.header_bytes += line.size();
  switch (sending_.header.Take(line)) {
    case ReplyHeader::Verdict::kPending:
      return true;
    case ReplyHeader::Verdict::kRedirect:
      // A redirect's body is read to its end and dropped: one announced
      // past the cap fails now, as a final reply's does, rather than once
      // the cap has been read or the stall limit has run out.
      if (const auto announced = sending_.header.content_length()) {
        const FailureCause over = sending_.dropped.Admit(*announced);
        return CutUnless(over == FailureCause::kNone, over);
      }
      return true;
    case ReplyHeader::Verdict::kRefused:
      return Cut(FailureCause::kRefusedReply);
    case ReplyHeader::Verdict::kFinal:
      return TakeFinalHeader();
  }
  return true;
}

bool ReplyIntake::OnBodyBytes(std::string_view bytes, SteadyTime now) {
  stall_.TakeBody(bytes.size(), now);
  if (!sending_.final_header_in) {
    // A redirect's body is read to its end, so that the connection can
    // serve the next request, and dropped; it is bounded all the same.
    const FailureCause over = sending_.dropped.Take(bytes.size());
    return CutUnless(over == FailureCause::kNone, over);
  }
  return TakeBody(bytes);
}

bool ReplyIntake::TakeBody(std::string_view bytes) {
  if (sending_.gzip) {
    switch (sending_.gzip->Feed(bytes, sending_.body, kMaxBodyBytes)) {
      case BodyDecoder::Status::kOk:
        return true;
      case BodyDecoder::Status::kCorrupt:
        return Cut(FailureCause::kCorruptGzip, sending_.gzip->error());
      case BodyDecoder::Status::kTooLarge:
        return Cut(FailureCause::kBodyTooLarge);
      case BodyDecoder::Status::kNoMemory:
        return Cut(FailureCause::kOutOfMemory);
    }
  }
  if (const FailureCause over = sending_.body_budget.Take(bytes.size());
      over != FailureCause::kNone) {
    return Cut(over);
  }
  return CutUnless(sending_.body.Append(bytes.data(), bytes.size()),
                   FailureCause::kOutOfMemory);
}

void ReplyIntake::OnHandshakeStart(SteadyTime now) {
  // The proxy's handshake and the service's come one after the other;
  // should a start come while one is under way, the earlier time stands.
  if (!handshake_started_) handshake_started_ = now;
}

void ReplyIntake::OnHandshakeDone() { handshake_started_.reset(); }

void ReplyIntake::OnServiceCloseNotify() { sending_.service_closed = true; }

void ReplyIntake::OnCertificateRefused(std::string_view reason) {
  // Through an https proxy, libcurl 7.88 reports such a refusal as a bare
  // SSL_ERROR_SYSCALL, so the first reason is kept for the message.
  if (certificate_problem_.empty()) certificate_problem_ = reason;
}

bool ReplyIntake::OnTlsRecord(SteadyTime now) {
  if (!stall_.Stalled(now)) return false;
  Cut(FailureCause::kStalled);
  return true;
}

Wake ReplyIntake::Check(SteadyTime now) {
  const Wake wake = NextWake(now, handshake_started_, stall_);
  if (wake.cut != FailureCause::kNone) Cut(wake.cut);
  return wake;
}

ReplyProgress ReplyIntake::ProgressOf(const TransferReport& report) {
  if (sending_.final_header_in) return ReplyProgress::kFinalHeader;
  // On a release that ends an HTTP/2 transfer over a reset before it hands
  // over a header that came with it, the status it decoded stands for that
  // header. Its Location is unknown, so a redirect code is taken as a
  // redirect, which is not followed.
  if (quirks_.drops_header_before_reset && report.status_at_reset &&
      sending_.cut == FailureCause::kNone) {
    const long status = *report.status_at_reset;
    if (KindOfStatus(status, /*names_location=*/true) != StatusKind::kFinal) {
      return ReplyProgress::kHeaderPart;
    }
    TakeFinalStatus(status);
    return ReplyProgress::kFinalHeader;
  }
  return sending_.header_bytes > 0 ? ReplyProgress::kHeaderPart
                                   : ReplyProgress::kNothing;
}

void ReplyIntake::EndTransfer(const TransferReport& report) {
  facts_.reply = ProgressOf(report);
  facts_.end = report.end;
  facts_.cut = sending_.cut;
  facts_.cut_detail = sending_.cut_detail;
  facts_.reused_connection = report.reused_connection;
  facts_.http2 = report.http2;
  facts_.verdict = sending_.header.verdict();
  facts_.header_bytes = sending_.header_bytes;
  facts_.body_cut_in_gzip = sending_.gzip && !sending_.gzip->AtMemberEnd();
  facts_.close_delimited_body =
      !report.http2 && sending_.header.close_delimited();
  facts_.close_confirmed = sending_.service_closed;
  facts_.length_announced = sending_.header.content_length().has_value();
  facts_.connection_kept = report.connection_kept;
  facts_.http2_end_unconfirmed_on_close =
      quirks_.takes_http2_session_end_as_reply_end;
  // A transfer that ended before its request went out spends the budget
  // all the same, so that it bounds the transfers as well as the sendings.
  facts_.sendings = std::max(sendings_, transfers_);
  library_cause_ = certificate_problem_.empty()
                       ? report.library_cause
                       : "SSL certificate problem: " + certificate_problem_;
}

}  // namespace querycore
