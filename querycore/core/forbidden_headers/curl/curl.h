// Stands in for <curl/curl.h> on the core's include path: the core builds without
// libcurl, OpenSSL and zlib, which only the driver may use.
#error "the exchange's core includes <curl/curl.h>: only querycore/driver may"
