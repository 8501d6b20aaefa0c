// The TLS rules every connection follows, the proxy's included, set on
// OpenSSL's context as libcurl creates it: the library checks, the program
// only sets its flags.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace querycore {

/// When the TLS handshake under way began; empty when none is.
struct HandshakeClock {
  std::optional<std::chrono::steady_clock::time_point> started;
};

/// Applies the rules to `ssl_ctx` (an SSL_CTX) for a connection to `host`:
/// TLS 1.2 or later (RFC 8996); a certificate that names `host` in its
/// subjectAltName, never in the subject's common name alone (RFC 6125);
/// and `clock` kept up to date as the handshake starts and ends. False
/// when OpenSSL refuses a setting.
bool ApplyTlsPolicy(void* ssl_ctx, const std::string& host,
                    HandshakeClock* clock);

}  // namespace querycore
