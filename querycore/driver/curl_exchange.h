// One exchange's transfers over libcurl: the TransferRunner the exchange
// loop drives. It owns every resource libcurl and OpenSSL are given (the
// handles, each transfer's URL handle and header list, and the state their
// callbacks reach) as members, which C++ destroys last to first: the
// handles, declared last, go first, so that nothing a library object points
// at dies before it.
//
// libcurl keeps a connection, and OpenSSL its TLS context, from one request
// of the exchange to the next, and either may call back at any time while
// they exist. The callbacks forward each event to the reply intake of the
// transfer under way, and act on its verdict: stop the transfer, or shut
// the connections down.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "callback_guard.h"
#include "curl_handle.h"
#include "exchange_loop.h"
#include "open_sockets.h"
#include "tls_policy.h"
#include "transfer_options.h"

namespace querycore {

class CurlExchange final : public TransferRunner, private TlsEvents {
 public:
  explicit CurlExchange(TrustedRoots roots);
  CurlExchange(const CurlExchange&) = delete;
  CurlExchange& operator=(const CurlExchange&) = delete;
  ~CurlExchange() override = default;

  std::string Start() override;
  TransferReport RunTransfer(const TransferPlan& plan,
                             ReplyIntake& intake) override;
  bool ToAsciiHost(std::string_view host, std::string* ascii) override;
  std::unique_ptr<BodyDecoder> NewGzipDecoder() override;

 private:
  // TlsEvents: forwarded to the intake of the transfer under way, if any.
  void OnHandshakeStart() noexcept override;
  void OnHandshakeDone() noexcept override;
  void OnRecordRead() noexcept override;
  void OnServiceCloseNotify() noexcept override;
  void OnCertificateRefused(const char* reason) noexcept override;

  // Steps of a transfer.
  std::string SetUpTransfer(const TransferPlan& plan);
  CURLcode Perform(bool* connection_kept);
  TransferReport ReportOf(CURLcode code, bool through_proxy,
                          bool connection_kept);

  // libcurl's callbacks: each runs through guard_ (callback_guard.h).
  static std::size_t OnHeaderLine(char* data, std::size_t size,
                                  std::size_t count, void* user) noexcept;
  static std::size_t OnBodyBytes(char* data, std::size_t size,
                                 std::size_t count, void* user) noexcept;
  static int OnBeforeRequest(void* user, char* remote_ip, char* local_ip,
                             int remote_port, int local_port) noexcept;
  static int OnNewSocket(void* user, curl_socket_t socket,
                         curlsocktype purpose) noexcept;
  static int OnCloseSocket(void* user, curl_socket_t socket) noexcept;
  static CURLcode OnTlsContext(CURL* handle, void* ssl_ctx,
                               void* user) noexcept;

  // State the callbacks reach: declared before the handles, so that it
  // outlives them and every connection they keep.
  const TrustedRoots roots_;
  /// What a callback threw, kept until libcurl has returned.
  CallbackGuard guard_;
  ReplyIntake* intake_ = nullptr;  ///< set while a transfer runs
  std::string host_;               ///< the transfer's host, as ASCII
  std::string proxy_host_;         ///< an https proxy's host; empty for none
  OpenSockets sockets_;
  /// A new connection through an https proxy first speaks TLS to the
  /// proxy, then to the service inside the tunnel, which cannot exist
  /// before the proxy's TLS does: the first TLS context libcurl sets up
  /// after it opens a connection is the proxy's. libcurl's API names no
  /// side in its callback; a wrong guess would check the proxy against the
  /// service's name, or the reverse, and so refuse the connection.
  bool next_tls_is_proxy_ = false;
  char error_text_[CURL_ERROR_SIZE] = "";
  TrustSettings trust_;

  // What the easy handle points at until its next reset.
  UrlHandle url_;
  HeaderList fields_;

  MultiHandle multi_;
  EasyHandle easy_;
};

}  // namespace querycore
