// One request of the exchange as libcurl carries it out: the state its
// callbacks share, and the callbacks, which only hand libcurl's events to
// the header tracker, the body buffer, the gzip decoder and the TLS rules.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "body_buffer.h"
#include "exchange_rules.h"
#include "gzip_decoder.h"
#include "reply_header.h"
#include "tls_policy.h"

namespace querycore {

struct Transfer {
  // Set for the whole request.
  CURL* handle = nullptr;
  const std::function<void(long)>* on_final_header = nullptr;
  std::string host;        ///< the host the request goes to, as ASCII
  std::string proxy_host;  ///< an https proxy's host; empty for no TLS proxy

  // Per attempt: libcurl may send a request once more on a new connection.
  int attempts = 0;
  ReplyHeader header;
  bool final_header_in = false;   ///< the status line has been printed
  std::size_t dropped_bytes = 0;  ///< body bytes of a reply not used
  BodyBuffer body;
  std::unique_ptr<GzipDecoder> gzip;
  AbortCause abort = AbortCause::kNone;
  std::string abort_detail;
  // HTTP/2: the request's stream, and the last stream a GOAWAY from the
  // server said it would process. A stream above it never reached the
  // service.
  std::optional<unsigned long> stream_id;
  std::optional<unsigned long> goaway_last_stream;

  // TLS: a new connection through an https proxy first speaks TLS to the
  // proxy, then to the service inside the tunnel.
  bool next_tls_is_proxy = false;
  TlsWatch tls;

  void StartAttempt();
  /// Whether the attempt, which failed with `code`, shows that the request
  /// never reached the service: no reply at all, and either an HTTP/2
  /// GOAWAY below its stream or a reused connection that turned out to be
  /// closed. (libcurl 7.88 sends once more by itself only on HTTP/1.1, and
  /// for an HTTP/2 REFUSED_STREAM.)
  [[nodiscard]] bool NeverReachedService(CURLcode code) const;
  /// Records why the program stops the transfer.
  void Abort(AbortCause cause, std::string detail = {});
};

std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count,
                         void* user);
std::size_t OnBodyBytes(char* data, std::size_t size, std::size_t count,
                        void* user);
int OnBeforeRequest(void* user, char* remote_ip, char* local_ip,
                    int remote_port, int local_port);
int OnNewSocket(void* user, curl_socket_t socket, curlsocktype purpose);
CURLcode OnTlsContext(CURL* handle, void* ssl_ctx, void* user);
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
int OnLibraryText(CURL* handle, curl_infotype type, char* data,
                  std::size_t size, void* user);

}  // namespace querycore
