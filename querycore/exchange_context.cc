#include "exchange_context.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "hop_outcome.h"

namespace querycore {
namespace {

ExchangeContext& Of(void* user) { return *static_cast<ExchangeContext*>(user); }

constexpr auto kStallLimit = std::chrono::seconds(kStallSeconds);

}  // namespace

void Attempt::Abort(AbortCause cause, std::string detail) {
  if (abort != AbortCause::kNone) return;  // the first cause is the one
  abort = cause;
  abort_detail = std::move(detail);
}

bool ExchangeContext::AcceptFinalHeader(long status) {
  attempt.final_header_in = true;
  on_final_header(status);
  if (attempt.header.gzip()) {
    attempt.gzip = std::make_unique<GzipDecoder>();
    return true;
  }
  // A body announced too large fails now rather than after 64 MiB have
  // been read; one that fits is given its room at once.
  if (const auto announced = attempt.header.content_length()) {
    if (*announced > kMaxBodyBytes) {
      attempt.Abort(AbortCause::kBodyTooLarge);
      return false;
    }
    if (!attempt.body.Reserve(static_cast<std::size_t>(*announced))) {
      attempt.Abort(AbortCause::kOutOfMemory);
      return false;
    }
  }
  return true;
}

bool ExchangeContext::CutIfStalled(std::chrono::steady_clock::time_point now) {
  if (!stall_deadline || now < *stall_deadline) return false;
  attempt.Abort(AbortCause::kStalled);
  for (const curl_socket_t socket : sockets) ::shutdown(socket, SHUT_RDWR);
  return true;
}

std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count,
                         void* user) {
  ExchangeContext& context = Of(user);
  Attempt& attempt = context.attempt;
  const std::size_t length = size * count;
  if (attempt.header.verdict() != ReplyHeader::Verdict::kPending) {
    // Trailers: the HTTP library bounds the header, not what follows the
    // body, so the program bounds it.
    attempt.trailer_bytes += length;
    if (attempt.trailer_bytes > kMaxTrailerBytes) {
      attempt.Abort(AbortCause::kTrailersTooLarge);
      return 0;
    }
    return length;
  }
  attempt.header_bytes += length;
  switch (attempt.header.Take(std::string_view(data, length))) {
    case ReplyHeader::Verdict::kPending:
    case ReplyHeader::Verdict::kRedirect:
      return length;
    case ReplyHeader::Verdict::kRefused:
      attempt.Abort(AbortCause::kRefusedReply);
      return 0;  // makes libcurl stop the transfer
    case ReplyHeader::Verdict::kFinal:
      return context.AcceptFinalHeader(attempt.header.status()) ? length : 0;
  }
  return length;
}

std::size_t OnBodyBytes(char* data, std::size_t size, std::size_t count,
                        void* user) {
  ExchangeContext& context = Of(user);
  Attempt& attempt = context.attempt;
  const std::size_t length = size * count;
  // Only a body byte moves the stall clock (libcurl may call with none).
  if (length > 0) {
    context.stall_deadline = std::chrono::steady_clock::now() + kStallLimit;
  }
  if (!attempt.final_header_in) {
    // A redirect's body is read to its end, so that the connection can
    // serve the next request, and dropped; it is bounded all the same.
    attempt.dropped_bytes += length;
    if (attempt.dropped_bytes > kMaxBodyBytes) {
      attempt.Abort(AbortCause::kBodyTooLarge);
      return 0;
    }
    return length;
  }
  if (attempt.gzip) {
    switch (attempt.gzip->Feed(std::string_view(data, length), attempt.body,
                               kMaxBodyBytes)) {
      case GzipDecoder::Status::kOk:
        return length;
      case GzipDecoder::Status::kCorrupt:
        attempt.Abort(AbortCause::kCorruptGzip, attempt.gzip->error());
        return 0;
      case GzipDecoder::Status::kTooLarge:
        attempt.Abort(AbortCause::kBodyTooLarge);
        return 0;
      case GzipDecoder::Status::kNoMemory:
        attempt.Abort(AbortCause::kOutOfMemory);
        return 0;
    }
  }
  if (attempt.body.size() + length > kMaxBodyBytes) {
    attempt.Abort(AbortCause::kBodyTooLarge);
    return 0;
  }
  if (!attempt.body.Append(data, length)) {
    attempt.Abort(AbortCause::kOutOfMemory);
    return 0;
  }
  return length;
}

// libcurl calls this each time the request is about to go out, its own
// resends included: every sending counts against the one budget.
int OnBeforeRequest(void* user, char* /*remote_ip*/, char* /*local_ip*/,
                    int /*remote_port*/, int /*local_port*/) {
  ExchangeContext& context = Of(user);
  context.attempt = {};
  if (!MaySendAgain(context.hop.sends)) {
    context.attempt.Abort(AbortCause::kResendRefused);
    return CURL_PREREQFUNC_ABORT;
  }
  ++context.hop.sends;
  context.tls.service_closed = false;
  context.stall_deadline = std::chrono::steady_clock::now() + kStallLimit;
  return CURL_PREREQFUNC_OK;
}

int OnNewSocket(void* user, curl_socket_t socket, curlsocktype purpose) {
  ExchangeContext& context = Of(user);
  if (purpose == CURLSOCKTYPE_IPCXN) {
    context.next_tls_is_proxy = !context.hop.proxy_host.empty();
    // A new connection, for a resend say: until the request goes out on
    // it, the connect and handshake limits bound the wait, not the stall
    // clock of the sending before.
    context.stall_deadline.reset();
  }
  context.sockets.push_back(socket);
  return CURL_SOCKOPT_OK;
}

int OnCloseSocket(void* user, curl_socket_t socket) {
  std::vector<curl_socket_t>& sockets = Of(user).sockets;
  sockets.erase(std::remove(sockets.begin(), sockets.end(), socket),
                sockets.end());
  return ::close(socket);
}

CURLcode OnTlsContext(CURL* /*handle*/, void* ssl_ctx, void* user) {
  ExchangeContext& context = Of(user);
  const bool to_proxy = context.next_tls_is_proxy;
  context.next_tls_is_proxy = false;
  const std::string& host =
      to_proxy ? context.hop.proxy_host : context.hop.host;
  return ApplyTlsPolicy(ssl_ctx, host, &context.tls, to_proxy)
             ? CURLE_OK
             : CURLE_SSL_CIPHER;
}

}  // namespace querycore
