#include "tls_policy.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "test_util.h"

namespace querycore {
namespace {

struct OpenSslFree {
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
  void operator()(SSL* p) const { SSL_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, OpenSslFree>;

/// A self-signed certificate naming `common_name` in its subject and, when
/// given, `alt_name` (such as "DNS:host.test") as its subjectAltName.
struct Identity {
  Owned<EVP_PKEY> key;
  Owned<X509> cert;
};
Identity MakeIdentity(const char* common_name, const char* alt_name) {
  Identity id{Owned<EVP_PKEY>(EVP_EC_gen("P-256")), Owned<X509>(X509_new())};
  X509* cert = id.cert.get();
  X509_set_version(cert, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(
      name, "CN", MBSTRING_ASC,
      reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, id.key.get());
  if (alt_name != nullptr) {
    X509V3_CTX v3;
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext =
        X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, alt_name);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, id.key.get(), EVP_sha256());
  return id;
}

/// What the rules report of a connection, as a test sees it.
class SeenTls final : public TlsEvents {
 public:
  bool started = false;  ///< a handshake is under way
  std::string certificate_problem;

  void OnHandshakeStart() noexcept override { started = true; }
  void OnHandshakeDone() noexcept override { started = false; }
  void OnRecordRead() noexcept override {}
  void OnServiceCloseNotify() noexcept override {}
  void OnCertificateRefused(const char* reason) noexcept override {
    if (certificate_problem.empty()) certificate_problem = reason;
  }
};

/// A client that follows the rules for "host.test" and a server presenting
/// `id`, which the client trusts, speaking `version` through a memory BIO
/// pair. The client notes each state it passes through.
class Connection {
 public:
  explicit Connection(const Identity& id, int version = TLS1_3_VERSION)
      : client_ctx_(SSL_CTX_new(TLS_client_method())),
        server_ctx_(SSL_CTX_new(TLS_server_method())) {
    SSL_CTX_set_max_proto_version(client_ctx_.get(), version);
    // libcurl sets the mode before the rules are applied.
    SSL_CTX_set_verify(client_ctx_.get(), SSL_VERIFY_PEER, nullptr);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(client_ctx_.get()),
                        id.cert.get());
    applied_ = ApplyTlsPolicy(client_ctx_.get(), "host.test", &watch);
    SSL_CTX_use_certificate(server_ctx_.get(), id.cert.get());
    SSL_CTX_use_PrivateKey(server_ctx_.get(), id.key.get());
    client_.reset(SSL_new(client_ctx_.get()));
    server_.reset(SSL_new(server_ctx_.get()));
    BIO* client_end = nullptr;
    BIO* server_end = nullptr;
    BIO_new_bio_pair(&client_end, 0, &server_end, 0);
    SSL_set_bio(client_.get(), client_end, client_end);
    SSL_set_bio(server_.get(), server_end, server_end);
    SSL_set_connect_state(client_.get());
    SSL_set_accept_state(server_.get());
    SSL_set_app_data(client_.get(), this);
    // An info callback on the connection takes the context's place, so
    // this one hands every event on to the rules' own.
    SSL_set_info_callback(
        client_.get(), [](const SSL* ssl, int where, int ret) {
          auto* self = static_cast<Connection*>(SSL_get_app_data(ssl));
          self->states.push_back(SSL_get_state(ssl));
          SSL_CTX_get_info_callback(SSL_get_SSL_CTX(ssl))(ssl, where, ret);
        });
  }

  /// Runs the handshake to its end; whether both sides finished it.
  /// `started_midway` tells whether the watch had a start once the client
  /// had sent its hello.
  bool Handshake(bool* started_midway = nullptr) {
    EXPECT_TRUE(applied_);
    for (int step = 0; step < 10; ++step) {
      const int client_step = SSL_do_handshake(client_.get());
      if (step == 0 && started_midway != nullptr) {
        *started_midway = watch.started;
      }
      const int server_step = SSL_do_handshake(server_.get());
      if (client_step == 1 && server_step == 1) return true;
      if (!Wants(client_.get(), client_step) ||
          !Wants(server_.get(), server_step)) {
        return false;
      }
    }
    return false;
  }

  /// The server sends a reply, and the client reads it, with whatever
  /// the server sent before it; the server then takes in what the client
  /// may have sent in answer.
  void Reply() {
    ASSERT_EQ(SSL_write(server_.get(), "reply", 5), 5);
    char buffer[16];
    ASSERT_EQ(SSL_read(client_.get(), buffer, sizeof buffer), 5);
    SSL_read(server_.get(), buffer, sizeof buffer);
  }

  [[nodiscard]] bool Saw(OSSL_HANDSHAKE_STATE state) const {
    return std::find(states.begin(), states.end(), state) != states.end();
  }

  [[nodiscard]] SSL* client() const { return client_.get(); }
  [[nodiscard]] SSL* server() const { return server_.get(); }

  SeenTls watch;
  std::vector<OSSL_HANDSHAKE_STATE> states;

 private:
  static bool Wants(SSL* ssl, int result) {
    if (result == 1) return true;
    const int error = SSL_get_error(ssl, result);
    return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
  }

  Owned<SSL_CTX> client_ctx_;
  Owned<SSL_CTX> server_ctx_;
  Owned<SSL> client_;
  Owned<SSL> server_;
  bool applied_ = false;
};

const Identity& HostTest() {
  static const Identity id = MakeIdentity("host.test", "DNS:host.test");
  return id;
}

TEST(TlsPolicy, HandshakeIsWatchedFromStartToEnd) {
  Connection connection(HostTest());
  bool started_midway = false;
  ASSERT_TRUE(connection.Handshake(&started_midway));
  EXPECT_TRUE(started_midway);
  EXPECT_FALSE(connection.watch.started);
  EXPECT_EQ(connection.watch.certificate_problem, "");
}

struct PostHandshakeCase {
  const char* what;
  bool (*send)(SSL* server);
  OSSL_HANDSHAKE_STATE read_by_client;
};
void PrintTo(const PostHandshakeCase& c, std::ostream* os) { *os << c.what; }

class PostHandshakeMessage : public testing::TestWithParam<PostHandshakeCase> {
};

TEST_P(PostHandshakeMessage, StartsNoHandshakeTimer) {
  const PostHandshakeCase& c = GetParam();
  Connection connection(HostTest());
  ASSERT_TRUE(connection.Handshake());
  connection.Reply();  // with the tickets sent at the handshake
  ASSERT_TRUE(c.send(connection.server()));
  connection.states.clear();
  connection.Reply();
  EXPECT_TRUE(connection.Saw(c.read_by_client));
  EXPECT_FALSE(connection.watch.started);
  // Were a start reported for it, as OpenSSL 1.1.1 before 1.1.1b did, it
  // would not count either.
  SSL_CTX_get_info_callback(SSL_get_SSL_CTX(connection.client()))(
      connection.client(), SSL_CB_HANDSHAKE_START, 1);
  EXPECT_FALSE(connection.watch.started);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PostHandshakeMessage,
    testing::Values(
        PostHandshakeCase{"late session tickets",
                          [](SSL* server) {
                            return SSL_new_session_ticket(server) == 1 &&
                                   SSL_new_session_ticket(server) == 1;
                          },
                          TLS_ST_CR_SESSION_TICKET},
        PostHandshakeCase{"key update requested",
                          [](SSL* server) {
                            return SSL_key_update(
                                       server, SSL_KEY_UPDATE_REQUESTED) == 1;
                          },
                          TLS_ST_CR_KEY_UPDATE}),
    CaseName<PostHandshakeCase>);

TEST(TlsPolicy, RenegotiationTheServerAsksForIsAHandshake) {
  Connection connection(HostTest(), TLS1_2_VERSION);
  ASSERT_TRUE(connection.Handshake());
  ASSERT_EQ(SSL_renegotiate(connection.server()), 1);
  SSL_do_handshake(connection.server());  // sends the HelloRequest
  connection.Reply();
  ASSERT_TRUE(connection.Saw(TLS_ST_CR_HELLO_REQ));
  EXPECT_TRUE(connection.watch.started);
  char buffer[16];
  for (int step = 0; step < 10 && SSL_renegotiate_pending(connection.server());
       ++step) {
    SSL_read(connection.server(), buffer, sizeof buffer);
    SSL_read(connection.client(), buffer, sizeof buffer);
  }
  EXPECT_FALSE(SSL_renegotiate_pending(connection.server()));
  EXPECT_FALSE(connection.watch.started);
}

struct RefusedCase {
  const char* what;
  const char* common_name;
  const char* alt_name;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.what; }

class RefusedCertificate : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedCertificate, IsNotedInTheWatch) {
  const RefusedCase& c = GetParam();
  const Identity id = MakeIdentity(c.common_name, c.alt_name);
  Connection connection(id);
  EXPECT_FALSE(connection.Handshake());
  EXPECT_EQ(connection.watch.certificate_problem, "hostname mismatch");
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedCertificate,
    testing::Values(RefusedCase{"another host", "other.test", "DNS:other.test"},
                    RefusedCase{"host in the common name only", "host.test",
                                nullptr}),
    CaseName<RefusedCase>);

TEST(TlsPolicy, EmptyHostIsRefused) {
  const Owned<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()));
  SeenTls watch;
  EXPECT_FALSE(ApplyTlsPolicy(ctx.get(), "", &watch));
}

}  // namespace
}  // namespace querycore
