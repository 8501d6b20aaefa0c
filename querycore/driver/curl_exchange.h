// One exchange's hops over libcurl: the HopRunner the exchange loop drives.
// It owns every resource libcurl and OpenSSL are given (the handles, each
// hop's URL handle and header list, and the state their callbacks reach),
// as members declared in the order they may be destroyed: no library object
// points at anything that dies before it.
//
// libcurl keeps a connection, and OpenSSL its TLS context, from one request
// of the exchange to the next, and either may call back at any time while
// they exist; the callbacks only hand the libraries' events to the header
// tracker, the byte budgets, the gzip decoder, the clocks and the TLS rules.
#pragma once

#include <curl/curl.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "body_buffer.h"
#include "byte_budget.h"
#include "curl_handle.h"
#include "exchange_clocks.h"
#include "exchange_loop.h"
#include "gzip_decoder.h"
#include "reply_header.h"
#include "tls_policy.h"
#include "transfer_options.h"

namespace querycore {

class CurlExchange final : public HopRunner {
 public:
  explicit CurlExchange(TrustedRoots roots);
  CurlExchange(const CurlExchange&) = delete;
  CurlExchange& operator=(const CurlExchange&) = delete;
  ~CurlExchange() override = default;

  std::string Start() override;
  HopResult RunHop(const HopRequest& request,
                   const FinalHeaderSink& sink) override;
  bool ToAsciiHost(std::string_view host, std::string* ascii) override;

 private:
  /// What one sending of the request brought: started afresh, as one
  /// value, each time the request goes out (BeginAttempt alone does so).
  struct Attempt {
    ReplyHeader header;
    bool final_header_in = false;  ///< the sink has been told
    std::size_t header_bytes = 0;  ///< header lines handed over, in bytes
    ByteBudget trailers{kMaxTrailerBytes, FailureCause::kTrailersTooLarge};
    /// A redirect's body, read to its end and dropped.
    ByteBudget dropped{kMaxBodyBytes, FailureCause::kBodyTooLarge};
    ByteBudget body_budget{kMaxBodyBytes, FailureCause::kBodyTooLarge};
    BodyBuffer body;
    std::unique_ptr<GzipDecoder> gzip;
    bool connection_kept = false;  ///< its connection outlived the transfer
    FailureCause cut = FailureCause::kNone;
    std::string cut_detail;
  };

  /// A socket libcurl opened, known by its inode as well as its number,
  /// so that a number the system has since given to another file is never
  /// shut down.
  struct OpenSocket {
    curl_socket_t fd;
    dev_t device;
    ino_t inode;
  };

  // Steps of a hop.
  std::string SetUpHop(const HopRequest& request);
  CURLcode Perform();
  HopResult ResultOf(CURLcode code, bool through_proxy);
  [[nodiscard]] std::string LibraryCause(CURLcode code) const;

  // What the callbacks do.
  void BeginAttempt();
  void Cut(FailureCause cause, std::string detail = {});
  bool TakeFinalHeader();
  std::size_t TakeHeaderLine(std::string_view line);
  std::size_t TakeBodyBytes(std::string_view bytes);
  bool TakeSending();
  void TakeNewSocket(curl_socket_t socket, curlsocktype purpose);
  int CloseSocket(curl_socket_t socket);
  CURLcode TakeTlsContext(void* ssl_ctx);
  /// Cuts a reply that has stalled and shuts its connections down, so that
  /// a read that a flood keeps going returns at once.
  void CutIfStalled(SteadyTime now);

  static std::size_t OnHeaderLine(char* data, std::size_t size,
                                  std::size_t count, void* user);
  static std::size_t OnBodyBytes(char* data, std::size_t size,
                                 std::size_t count, void* user);
  static int OnBeforeRequest(void* user, char* remote_ip, char* local_ip,
                             int remote_port, int local_port);
  static int OnNewSocket(void* user, curl_socket_t socket,
                         curlsocktype purpose);
  static int OnCloseSocket(void* user, curl_socket_t socket);
  static CURLcode OnTlsContext(CURL* handle, void* ssl_ctx, void* user);

  // State the callbacks reach: declared before the handles, so that it
  // outlives them and every connection they keep.
  const TrustedRoots roots_;
  const FinalHeaderSink* sink_ = nullptr;  ///< set while a hop runs
  std::string host_;                       ///< the hop's host, as ASCII
  std::string proxy_host_;  ///< an https proxy's host; empty for none
  int sends_ = 0;           ///< how often the hop's request has gone out
  Attempt attempt_;
  StallClock stall_;
  std::vector<OpenSocket> sockets_;
  /// A new connection through an https proxy first speaks TLS to the
  /// proxy, then to the service inside the tunnel, which cannot exist
  /// before the proxy's TLS does: the first TLS context libcurl sets up
  /// after it opens a connection is the proxy's. libcurl's API names no
  /// side in its callback; a wrong guess would check the proxy against the
  /// service's name, or the reverse, and so refuse the connection.
  bool next_tls_is_proxy_ = false;
  TlsWatch tls_;
  char error_text_[CURL_ERROR_SIZE] = "";
  TrustSettings trust_;

  // What the easy handle points at until its next reset.
  UrlHandle url_;
  HeaderList fields_;

  MultiHandle multi_;
  EasyHandle easy_;
};

}  // namespace querycore
