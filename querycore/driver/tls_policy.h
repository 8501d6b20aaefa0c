// The TLS rules every connection follows, the proxy's included, set on
// OpenSSL's context as libcurl creates it: the library checks, the program
// only sets its flags.
#pragma once

#include <string>

namespace querycore {

/// What OpenSSL reports of a connection's TLS, handed on as it happens.
/// It must outlive every connection whose context it is given to. OpenSSL
/// is called back from C: nothing may be thrown through it.
class TlsEvents {
 public:
  TlsEvents() = default;
  TlsEvents(const TlsEvents&) = delete;
  TlsEvents& operator=(const TlsEvents&) = delete;

  /// A handshake begins (the connection's first, or a renegotiation; a
  /// TLS 1.3 post-handshake message is none), or has ended.
  virtual void OnHandshakeStart() noexcept = 0;
  virtual void OnHandshakeDone() noexcept = 0;
  /// A TLS record was read, of whatever kind. While a peer floods the
  /// connection with records that carry no reply data, the HTTP and TLS
  /// libraries keep reading without returning, and this is the one call
  /// that still comes.
  virtual void OnRecordRead() noexcept = 0;
  /// The service (not a proxy) ended its TLS with close_notify.
  virtual void OnServiceCloseNotify() noexcept = 0;
  /// OpenSSL refused the peer's certificate, for `reason`.
  virtual void OnCertificateRefused(const char* reason) noexcept = 0;

 protected:
  ~TlsEvents() = default;
};

/// Applies the rules to `ssl_ctx` (an SSL_CTX) for a connection to `host`:
/// TLS 1.2 or later (RFC 8996); a certificate that names `host` in its
/// subjectAltName, never in the subject's common name alone (RFC 6125);
/// and `events` told of the connection's handshakes, records, close and
/// certificate check. `to_proxy` says the connection is an https
/// proxy's rather than the service's. False when `host` is empty or OpenSSL
/// refuses a setting.
bool ApplyTlsPolicy(void* ssl_ctx, const std::string& host, TlsEvents* events,
                    bool to_proxy = false);

}  // namespace querycore
