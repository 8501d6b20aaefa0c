// The TLS rules every connection follows, the proxy's included, set on
// OpenSSL's context as libcurl creates it: the library checks, the program
// only sets its flags.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace querycore {

/// What the TLS library reports of a connection's handshakes.
struct TlsWatch {
  /// When the handshake under way began; empty when none is.
  std::optional<std::chrono::steady_clock::time_point> started;
  /// Why the peer's certificate was refused; empty when it was not. Through
  /// an https proxy, libcurl 7.88 reports such a refusal as a bare
  /// SSL_ERROR_SYSCALL, so the reason is kept here.
  std::string certificate_problem;
  /// Called for each TLS record read, of whatever kind. While a peer floods
  /// the connection with records that carry no reply data, the HTTP and TLS
  /// libraries keep reading without returning, and this is the one call
  /// that still comes.
  std::function<void()> on_record;
  /// Whether the service (not a proxy) has ended its TLS with close_notify:
  /// the only sign that a body delimited by the close came whole.
  bool service_closed = false;
};

/// Applies the rules to `ssl_ctx` (an SSL_CTX) for a connection to `host`:
/// TLS 1.2 or later (RFC 8996); a certificate that names `host` in its
/// subjectAltName, never in the subject's common name alone (RFC 6125);
/// and `watch` kept up to date as the handshake starts and ends and as the
/// certificate is checked. `to_proxy` says the connection is an https
/// proxy's rather than the service's. False when `host` is empty or OpenSSL
/// refuses a setting.
bool ApplyTlsPolicy(void* ssl_ctx, const std::string& host, TlsWatch* watch,
                    bool to_proxy = false);

}  // namespace querycore
