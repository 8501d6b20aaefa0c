// Whether the loaded libcurl does its TLS with OpenSSL. The TLS rules are
// set on OpenSSL's own context, which libcurl hands over through
// CURLOPT_SSL_CTX_FUNCTION only when it is built on OpenSSL, and that
// context must come from the OpenSSL the program itself is linked with.
#pragma once

#include <string>

namespace querycore {

/// Why a libcurl whose TLS library calls itself `ssl_version` (as
/// curl_version_info() gives it: null for none, and on a libcurl with
/// several, each but the one in use in parentheses) cannot serve a program
/// linked with OpenSSL `openssl_major`; empty when it can.
std::string TlsBackendProblem(const char* ssl_version, unsigned openssl_major);

/// Has the loaded libcurl use OpenSSL where it offers a choice, then gives
/// TlsBackendProblem for it. Called once, before curl_global_init.
std::string LoadedTlsBackendProblem();

}  // namespace querycore
