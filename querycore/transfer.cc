#include "transfer.h"

#include <algorithm>
#include <charconv>
#include <chrono>

namespace querycore {
namespace {

constexpr auto kHandshakeLimit = std::chrono::seconds(10);

Transfer& Of(void* user) { return *static_cast<Transfer*>(user); }

// The header of the reply that will be used is in: the status line goes out
// now, before the body is read, so that a failure while reading it comes
// after the status line.
bool AcceptFinalHeader(Transfer& transfer) {
  transfer.final_header_in = true;
  (*transfer.on_final_header)(transfer.header.status());
  if (transfer.header.gzip()) {
    transfer.gzip = std::make_unique<GzipDecoder>();
    return true;
  }
  // A body announced too large fails now rather than after 64 MiB have
  // been read; one that fits is given its room at once.
  if (const auto announced = transfer.header.content_length()) {
    if (*announced > kMaxBodyBytes) {
      transfer.Abort(AbortCause::kBodyTooLarge);
      return false;
    }
    if (!transfer.body.Reserve(static_cast<std::size_t>(*announced))) {
      transfer.Abort(AbortCause::kOutOfMemory);
      return false;
    }
  }
  return true;
}

}  // namespace

void Transfer::StartAttempt() {
  ++attempts;
  header = ReplyHeader();
  final_header_in = false;
  dropped_bytes = 0;
  body.Clear();
  gzip.reset();
  stream_id.reset();
  goaway_last_stream.reset();
}

bool Transfer::NeverReachedService(CURLcode code) const {
  if (abort != AbortCause::kNone || final_header_in || header.status() != 0) {
    return false;
  }
  if (stream_id && goaway_last_stream && *goaway_last_stream < *stream_id) {
    return true;
  }
  long new_connections = -1;
  curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &new_connections);
  const bool reused = new_connections == 0;
  return reused && (code == CURLE_PARTIAL_FILE || code == CURLE_SEND_ERROR ||
                    code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING ||
                    code == CURLE_HTTP2);
}

void Transfer::Abort(AbortCause cause, std::string detail) {
  if (abort != AbortCause::kNone) return;  // the first cause is the one
  abort = cause;
  abort_detail = std::move(detail);
}

std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count,
                         void* user) {
  Transfer& transfer = Of(user);
  const std::size_t length = size * count;
  if (transfer.header.verdict() != ReplyHeader::Verdict::kPending) {
    return length;  // trailers
  }
  switch (transfer.header.Take(std::string_view(data, length))) {
    case ReplyHeader::Verdict::kPending:
    case ReplyHeader::Verdict::kRedirect:
      return length;
    case ReplyHeader::Verdict::kRefused:
      transfer.Abort(AbortCause::kRefusedReply, transfer.header.refusal());
      return 0;  // makes libcurl stop the transfer
    case ReplyHeader::Verdict::kFinal:
      return AcceptFinalHeader(transfer) ? length : 0;
  }
  return length;
}

std::size_t OnBodyBytes(char* data, std::size_t size, std::size_t count,
                        void* user) {
  Transfer& transfer = Of(user);
  const std::size_t length = size * count;
  if (!transfer.final_header_in) {
    // A redirect's body is read to its end, so that the connection can
    // serve the next request, and dropped; it is bounded all the same.
    transfer.dropped_bytes += length;
    if (transfer.dropped_bytes > kMaxBodyBytes) {
      transfer.Abort(AbortCause::kBodyTooLarge);
      return 0;
    }
    return length;
  }
  if (transfer.gzip) {
    switch (transfer.gzip->Feed(std::string_view(data, length), transfer.body,
                                kMaxBodyBytes)) {
      case GzipDecoder::Status::kOk:
        return length;
      case GzipDecoder::Status::kCorrupt:
        transfer.Abort(AbortCause::kCorruptGzip, transfer.gzip->error());
        return 0;
      case GzipDecoder::Status::kTooLarge:
        transfer.Abort(AbortCause::kBodyTooLarge);
        return 0;
      case GzipDecoder::Status::kNoMemory:
        transfer.Abort(AbortCause::kOutOfMemory);
        return 0;
    }
  }
  if (transfer.body.size() + length > kMaxBodyBytes) {
    transfer.Abort(AbortCause::kBodyTooLarge);
    return 0;
  }
  if (!transfer.body.Append(data, length)) {
    transfer.Abort(AbortCause::kOutOfMemory);
    return 0;
  }
  return length;
}

// libcurl calls this each time the request is about to go out. It sends a
// request once more, on a new connection, only when HTTP says the first
// never reached the service (a reused connection found closed, a stream
// refused unprocessed); a third time is never allowed.
int OnBeforeRequest(void* user, char* /*remote_ip*/, char* /*local_ip*/,
                    int /*remote_port*/, int /*local_port*/) {
  Transfer& transfer = Of(user);
  if (transfer.attempts >= 2) {
    transfer.Abort(AbortCause::kResendRefused);
    return CURL_PREREQFUNC_ABORT;
  }
  transfer.StartAttempt();
  return CURL_PREREQFUNC_OK;
}

int OnNewSocket(void* user, curl_socket_t /*socket*/, curlsocktype purpose) {
  Transfer& transfer = Of(user);
  if (purpose == CURLSOCKTYPE_IPCXN) {
    transfer.next_tls_is_proxy = !transfer.proxy_host.empty();
  }
  return CURL_SOCKOPT_OK;
}

CURLcode OnTlsContext(CURL* /*handle*/, void* ssl_ctx, void* user) {
  Transfer& transfer = Of(user);
  const std::string& host =
      transfer.next_tls_is_proxy ? transfer.proxy_host : transfer.host;
  transfer.next_tls_is_proxy = false;
  return ApplyTlsPolicy(ssl_ctx, host, &transfer.tls) ? CURLE_OK
                                                      : CURLE_SSL_CIPHER;
}

// libcurl bounds the connection set-up as a whole, not the TLS handshake:
// the TLS library reports when each handshake starts and ends (the
// proxy's and the service's alike), and this check, which libcurl runs at
// least once a second, ends one that takes too long.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  Transfer& transfer = Of(user);
  const auto& started = transfer.tls.started;
  if (started &&
      std::chrono::steady_clock::now() - *started > kHandshakeLimit) {
    transfer.Abort(AbortCause::kHandshakeTimeout);
    return 1;  // aborts the transfer
  }
  return 0;
}

// libcurl 7.88 does not send a request again when an HTTP/2 server's
// GOAWAY says the request's stream was never processed; it reports a
// framing error instead. The stream numbers are only in its informational
// texts, so those are read here (and nothing else of what libcurl says in
// this mode is looked at or kept: the request's own lines carry the token).
int OnLibraryText(CURL* /*handle*/, curl_infotype type, char* data,
                  std::size_t size, void* user) {
  if (type != CURLINFO_TEXT) return 0;
  Transfer& transfer = Of(user);
  const std::string_view text(data, size);
  auto number_after =
      [&](std::string_view label) -> std::optional<unsigned long> {
    const std::size_t at = text.find(label);
    if (at == std::string_view::npos) return std::nullopt;
    unsigned long value = 0;
    const char* first = text.data() + at + label.size();
    const auto [end, error] =
        std::from_chars(first, text.data() + text.size(), value);
    if (error != std::errc() || end == first) return std::nullopt;
    return value;
  };
  if (text.starts_with("Using Stream ID: ")) {
    transfer.stream_id = number_after("Using Stream ID: ");
  } else if (text.find("GOAWAY") != std::string_view::npos) {
    if (auto last = number_after("last_stream=")) {
      transfer.goaway_last_stream = last;
    }
  }
  return 0;
}

}  // namespace querycore
