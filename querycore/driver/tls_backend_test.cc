#include "tls_backend.h"

#include <gtest/gtest.h>

namespace querycore {
namespace {

struct BackendCase {
  const char* ssl_version;
  const char* problem;  // empty: the library serves
};

TEST(TlsBackendProblem, AcceptsOnlyTheOpenSslTheProgramIsLinkedWith) {
  const std::string wanted =
      ", and the program needs libcurl built on OpenSSL 3";
  const BackendCase cases[] = {
      {"OpenSSL/3.0.15", ""},
      {"OpenSSL/3.5.1", ""},
      // Several TLS libraries: the one in use is not in parentheses.
      {"(GnuTLS/3.7.9) OpenSSL/3.0.15", ""},
      {"OpenSSL/3.0.15 (GnuTLS/3.7.9)", ""},
      {"GnuTLS/3.7.9", "libcurl's TLS library is GnuTLS/3.7.9"},
      {"(OpenSSL/3.0.15) GnuTLS/3.7.9",
       "libcurl's TLS library is GnuTLS/3.7.9"},
      {"OpenSSL/1.1.1w", "libcurl's TLS library is OpenSSL/1.1.1w"},
      {"OpenSSL/30.0.1", "libcurl's TLS library is OpenSSL/30.0.1"},
      {"OpenSSL/", "libcurl's TLS library is OpenSSL/"},
      {"LibreSSL/3.8.2", "libcurl's TLS library is LibreSSL/3.8.2"},
      {"BoringSSL", "libcurl's TLS library is BoringSSL"},
      {"mbedTLS/3.6.0", "libcurl's TLS library is mbedTLS/3.6.0"},
      {nullptr, "libcurl has no TLS library"},
      {"", "libcurl has no TLS library"},
      {"(OpenSSL/3.0.15)", "libcurl has no TLS library"},
  };
  for (const BackendCase& c : cases) {
    const std::string name = c.ssl_version ? c.ssl_version : "(null)";
    EXPECT_EQ(TlsBackendProblem(c.ssl_version, 3),
              c.problem[0] == '\0' ? "" : c.problem + wanted)
        << name;
  }
}

TEST(TlsBackendProblem, NamesTheMajorVersionTheProgramIsLinkedWith) {
  EXPECT_EQ(TlsBackendProblem("OpenSSL/3.0.15", 4),
            "libcurl's TLS library is OpenSSL/3.0.15, and the program needs "
            "libcurl built on OpenSSL 4");
}

TEST(LoadedTlsBackendProblem, IsNoneForTheLibcurlTheTestsAreBuiltWith) {
  EXPECT_EQ(LoadedTlsBackendProblem(), "");
}

}  // namespace
}  // namespace querycore
