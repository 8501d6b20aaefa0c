#include "tls_policy.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "ip_address.h"

namespace querycore {
namespace {

int EventsIndex() {
  static const int index =
      SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Marks the context of a connection to an https proxy.
int ProxyIndex() {
  static const int index =
      SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

TlsEvents* EventsOf(const SSL* ssl) {
  return static_cast<TlsEvents*>(
      SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), EventsIndex()));
}

bool IsProxyConnection(const SSL* ssl) {
  return SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ProxyIndex()) != nullptr;
}

// Whether a start that OpenSSL reports begins a handshake: the connection's
// first, or a TLS 1.2 renegotiation. On a TLS 1.3 connection whose
// handshake is over (its state back at TLS_ST_OK), a start can only come
// with a post-handshake message (NewSessionTicket, KeyUpdate; RFC 8446,
// 4.6), since TLS 1.3 has no renegotiation; such a message is no handshake
// and is over as soon as it is read. OpenSSL 3 reports no start (and no
// done) for these; 1.1.1 before 1.1.1b reported both. The state is asked
// as well as the version because at the first start SSL_version() gives the
// highest version offered, not the one the server will choose.
bool BeginsHandshake(const SSL* ssl) {
  return SSL_get_state(ssl) != TLS_ST_OK || SSL_version(ssl) != TLS1_3_VERSION;
}

void OnTlsInfo(const SSL* ssl, int where, int ret) noexcept {
  const bool start =
      (where & SSL_CB_HANDSHAKE_START) != 0 && BeginsHandshake(ssl);
  const bool done = (where & SSL_CB_HANDSHAKE_DONE) != 0;
  // For an alert, `ret` holds its level and description.
  const bool close_notify = (where & SSL_CB_READ_ALERT) == SSL_CB_READ_ALERT &&
                            (ret & 0xFF) == SSL_AD_CLOSE_NOTIFY;
  if (!start && !done && !close_notify) return;
  TlsEvents* events = EventsOf(ssl);
  if (events == nullptr) return;
  if (close_notify && !IsProxyConnection(ssl)) events->OnServiceCloseNotify();
  if (start) events->OnHandshakeStart();
  if (done) events->OnHandshakeDone();
}

void OnTlsMessage(int write_p, int /*version*/, int content_type,
                  const void* /*buf*/, std::size_t /*len*/, SSL* ssl,
                  void* /*arg*/) noexcept {
  // Every record read reports its header first.
  if (write_p != 0 || content_type != SSL3_RT_HEADER) return;
  if (TlsEvents* events = EventsOf(ssl)) events->OnRecordRead();
}

// OpenSSL's own verdict stands; this only notes the reason of a refusal.
int OnCertificateChecked(int preverified, X509_STORE_CTX* store) noexcept {
  if (preverified == 0) {
    const auto* ssl = static_cast<const SSL*>(X509_STORE_CTX_get_ex_data(
        store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (TlsEvents* events = ssl != nullptr ? EventsOf(ssl) : nullptr) {
      events->OnCertificateRefused(
          X509_verify_cert_error_string(X509_STORE_CTX_get_error(store)));
    }
  }
  return preverified;
}

}  // namespace

bool ApplyTlsPolicy(void* ssl_ctx, const std::string& host, TlsEvents* events,
                    bool to_proxy) {
  // An empty name would turn OpenSSL's host name check off.
  if (host.empty()) return false;
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) return false;
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  const int named = ParseIpAddress(host).has_value()
                        ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                        : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  if (named != 1) return false;
  if (EventsIndex() < 0 ||
      SSL_CTX_set_ex_data(ctx, EventsIndex(), events) != 1) {
    return false;
  }
  // Any non-null pointer marks a proxy's context.
  if (to_proxy &&
      (ProxyIndex() < 0 || SSL_CTX_set_ex_data(ctx, ProxyIndex(), ctx) != 1)) {
    return false;
  }
  SSL_CTX_set_info_callback(ctx, &OnTlsInfo);
  SSL_CTX_set_msg_callback(ctx, &OnTlsMessage);
  // libcurl has set the mode (peer checked); keep it, add the note-taker.
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), &OnCertificateChecked);
  return true;
}

}  // namespace querycore
