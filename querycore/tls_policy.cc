#include "tls_policy.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace querycore {
namespace {

int ClockIndex() {
  static const int index =
      SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

void OnTlsInfo(const SSL* ssl, int where, int /*ret*/) {
  auto* clock = static_cast<HandshakeClock*>(
      SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ClockIndex()));
  if (clock == nullptr) return;
  // A handshake may pause and resume (each resumption reports a start
  // again); only the first start counts.
  if ((where & SSL_CB_HANDSHAKE_START) != 0 && !clock->started) {
    clock->started = std::chrono::steady_clock::now();
  }
  if ((where & SSL_CB_HANDSHAKE_DONE) != 0) clock->started.reset();
}

bool IsIpAddress(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace

bool ApplyTlsPolicy(void* ssl_ctx, const std::string& host,
                    HandshakeClock* clock) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) return false;
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  const int named = IsIpAddress(host)
                        ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                        : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  if (named != 1) return false;
  if (ClockIndex() < 0 || SSL_CTX_set_ex_data(ctx, ClockIndex(), clock) != 1) {
    return false;
  }
  SSL_CTX_set_info_callback(ctx, &OnTlsInfo);
  return true;
}

}  // namespace querycore
