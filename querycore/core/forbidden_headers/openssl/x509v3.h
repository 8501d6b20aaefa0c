// Stands in for <openssl/x509v3.h> on the core's include path: the core builds without
// libcurl, OpenSSL and zlib, which only the driver may use.
#error "the exchange's core includes <openssl/x509v3.h>: only querycore/driver may"
