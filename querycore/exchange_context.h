// The state of one exchange that libcurl's and OpenSSL's callbacks reach,
// and the callbacks, which only hand the libraries' events to the header
// tracker, the body buffer, the gzip decoder and the TLS rules.
//
// libcurl keeps a connection, and OpenSSL its TLS context, from one request
// of the exchange to the next, and either may call back at any time while
// they exist: so this state lives as long as the exchange, and is declared
// before the handles that point at it.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "body_buffer.h"
#include "exchange_rules.h"
#include "gzip_decoder.h"
#include "reply_header.h"
#include "tls_policy.h"

namespace querycore {

/// What one sending of a request brought: started afresh, as one value,
/// each time the request goes out.
struct Attempt {
  ReplyHeader header;
  bool final_header_in = false;   ///< the status line has been printed
  std::size_t header_bytes = 0;   ///< header lines handed over, in bytes
  std::size_t trailer_bytes = 0;  ///< trailer lines handed over, in bytes
  std::size_t dropped_bytes = 0;  ///< body bytes of a reply not used
  bool connection_kept = false;   ///< its connection outlived the transfer
  BodyBuffer body;
  std::unique_ptr<GzipDecoder> gzip;
  AbortCause abort = AbortCause::kNone;
  std::string abort_detail;

  /// Records why the program stops the transfer; the first cause stays.
  void Abort(AbortCause cause, std::string detail = {});
};

struct ExchangeContext {
  explicit ExchangeContext(std::function<void(long)> on_final_header)
      : on_final_header(std::move(on_final_header)) {
    tls.on_record = [this] { CutIfStalled(std::chrono::steady_clock::now()); };
  }
  ExchangeContext(const ExchangeContext&) = delete;
  ExchangeContext& operator=(const ExchangeContext&) = delete;

  /// Called once, with the status, when the final reply's header is in.
  std::function<void(long)> on_final_header;

  /// Set afresh for each request of the exchange.
  struct Hop {
    std::string host;        ///< the host the request goes to, as ASCII
    std::string proxy_host;  ///< an https proxy's host; empty for none
    int sends = 0;           ///< how often the request has gone out
  } hop;

  Attempt attempt;

  /// When the reply has gone kStallSeconds without a body byte: set as
  /// each sending of the request goes out, moved on by each body byte.
  std::optional<std::chrono::steady_clock::time_point> stall_deadline;
  /// The sockets libcurl has open for the exchange, so that a stalled
  /// reply's connections can be shut down from inside a read.
  std::vector<curl_socket_t> sockets;

  // TLS: a new connection through an https proxy first speaks TLS to the
  // proxy, then to the service inside the tunnel.
  bool next_tls_is_proxy = false;
  TlsWatch tls;

  char error_text[CURL_ERROR_SIZE] = "";

  /// The header of the reply that will be used is in: the status line goes
  /// out now, before the body is read, so that a failure while reading it
  /// comes after the status line. False when the body cannot be taken.
  bool AcceptFinalHeader(long status);
  /// Whether the reply has stalled by `now`; if so, the transfer is cut
  /// with that cause and its connections are shut down, so that a read
  /// that a flood keeps going returns at once.
  bool CutIfStalled(std::chrono::steady_clock::time_point now);
};

std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count,
                         void* user);
std::size_t OnBodyBytes(char* data, std::size_t size, std::size_t count,
                        void* user);
int OnBeforeRequest(void* user, char* remote_ip, char* local_ip,
                    int remote_port, int local_port);
int OnNewSocket(void* user, curl_socket_t socket, curlsocktype purpose);
int OnCloseSocket(void* user, curl_socket_t socket);
CURLcode OnTlsContext(CURL* handle, void* ssl_ctx, void* user);

}  // namespace querycore
