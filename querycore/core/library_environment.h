// Variables of the TLS and HTTPS libraries that would make a run write files
// or load code of the environment's choosing. A run writes no files and runs
// only its own code, so they are taken out of the environment before the
// libraries first look at it.
#pragma once

#include <array>

namespace querycore {

/// The variables removed, whether the environment or ".env" gave them.
inline constexpr std::array<const char*, 6> kLibraryHookVariables = {
    "SSLKEYLOGFILE",         // libcurl appends the TLS session secrets here
    "QLOGDIR",               // libcurl built for HTTP/3 writes QUIC logs here
    "OPENSSL_CONF",          // a configuration that can load engines and
                             // providers and change the TLS settings
    "OPENSSL_CONF_INCLUDE",  // where that configuration's includes are found
    "OPENSSL_ENGINES",       // the directory engines are loaded from
    "OPENSSL_MODULES",       // the directory providers are loaded from
};

/// Removes kLibraryHookVariables from the process environment. Call it after
/// ".env" has been applied and before the first HTTPS exchange, which is
/// where the libraries read them (libcurl's and OpenSSL's initialisation).
/// The variables the run itself honours (TOKEN, the proxy variables,
/// SSL_CERT_FILE and SSL_CERT_DIR) stay.
void RemoveLibraryHookVariables();

}  // namespace querycore
