#include "curl_handle.h"

#include "tls_backend.h"

namespace querycore {

const std::string& CurlGlobalInitProblem() {
  static const std::string problem = [] {
    std::string cause = LoadedTlsBackendProblem();
    if (cause.empty() && curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      cause = "cannot initialise the HTTP client";
    }
    return cause;
  }();
  return problem;
}

}  // namespace querycore
