// Where the trusted roots come from, as the standard OpenSSL variables say.
#pragma once

#include <string>

namespace querycore {

/// The trusted roots' files; each one left empty keeps libcurl's default.
struct TrustedRoots {
  std::string ca_file;  ///< SSL_CERT_FILE; "" keeps the built-in bundle
  std::string ca_dir;   ///< SSL_CERT_DIR; "" keeps the built-in directory
};

}  // namespace querycore
