#include "curl_handle.h"

#include <openssl/rand.h>
#include <openssl/ssl.h>

#include "tls_backend.h"
#include "tls_memory.h"

namespace querycore {
namespace {

// OpenSSL makes its random generators when they are first asked for.
// Asked here, before any handle exists, a generator that cannot be made or
// seeded ends the run with one line, not part way through libcurl's
// handshake (OpenSSL 3.0 left a half-made one to its next caller, which
// crashed). A handshake asks for them anyway, so this costs nothing.
bool TlsRandomReady() {
  unsigned char byte = 0;
  return OPENSSL_init_ssl(0, nullptr) == 1 && RAND_status() == 1 &&
         RAND_bytes(&byte, 1) == 1 && RAND_priv_bytes(&byte, 1) == 1;
}

}  // namespace

const std::string& CurlGlobalInitProblem() {
  static const std::string problem = [] {
    std::string cause;
    // First, before OpenSSL allocates (curl_global_init sets it up).
    if (!ReadyTlsLibraryForShortage()) {
      cause = "cannot initialise the TLS library";
    }
    if (cause.empty()) cause = LoadedTlsBackendProblem();
    if (cause.empty() && curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      cause = "cannot initialise the HTTP client";
    }
    if (cause.empty() && !TlsRandomReady()) {
      cause = "cannot initialise the TLS library's random generator";
    }
    return cause;
  }();
  return problem;
}

}  // namespace querycore
