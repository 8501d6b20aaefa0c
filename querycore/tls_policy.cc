#include "tls_policy.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace querycore {
namespace {

int WatchIndex() {
  static const int index =
      SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

TlsWatch* WatchOf(const SSL* ssl) {
  return static_cast<TlsWatch*>(
      SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), WatchIndex()));
}

void OnTlsInfo(const SSL* ssl, int where, int /*ret*/) {
  TlsWatch* watch = WatchOf(ssl);
  if (watch == nullptr) return;
  // A handshake may pause and resume (each resumption reports a start
  // again); only the first start counts.
  if ((where & SSL_CB_HANDSHAKE_START) != 0 && !watch->started) {
    watch->started = std::chrono::steady_clock::now();
  }
  if ((where & SSL_CB_HANDSHAKE_DONE) != 0) watch->started.reset();
}

// OpenSSL's own verdict stands; this only notes the reason of a refusal.
int OnCertificateChecked(int preverified, X509_STORE_CTX* store) {
  if (preverified == 0) {
    const auto* ssl = static_cast<const SSL*>(X509_STORE_CTX_get_ex_data(
        store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    TlsWatch* watch = ssl != nullptr ? WatchOf(ssl) : nullptr;
    if (watch != nullptr && watch->certificate_problem.empty()) {
      watch->certificate_problem =
          X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
    }
  }
  return preverified;
}

bool IsIpAddress(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace

bool ApplyTlsPolicy(void* ssl_ctx, const std::string& host, TlsWatch* watch) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) return false;
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  const int named = IsIpAddress(host)
                        ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                        : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  if (named != 1) return false;
  if (WatchIndex() < 0 || SSL_CTX_set_ex_data(ctx, WatchIndex(), watch) != 1) {
    return false;
  }
  SSL_CTX_set_info_callback(ctx, &OnTlsInfo);
  // libcurl has set the mode (peer checked); keep it, add the note-taker.
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), &OnCertificateChecked);
  return true;
}

}  // namespace querycore
