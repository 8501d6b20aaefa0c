// Stands in for <openssl/bio.h> on the core's include path: the core builds without
// libcurl, OpenSSL and zlib, which only the driver may use.
#error "the exchange's core includes <openssl/bio.h>: only querycore/driver may"
