# The programs set their TLS rules on OpenSSL's own context, which libcurl
# hands over only when it is built on the OpenSSL they are linked with
# (Debian's libcurl4-openssl-dev; with libcurl4-gnutls-dev they would build
# without a word and then fail every run). A probe linked with the libcurl
# found asks it which TLS library it uses, as the programs do at run time.
# The verdict is one line (CMake keeps a line that starts with a space as
# it is).
#
# A cross build runs the probe through CMAKE_CROSSCOMPILING_EMULATOR; with
# none, the check is left to the programs, which make it at every run.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(STATUS "vessel: libcurl's TLS library is checked at run time only "
                 "(cross build without CMAKE_CROSSCOMPILING_EMULATOR)")
  return()
endif()
# The probe links the target itself: an alias (libcurl's own CMake package
# makes CURL::libcurl one) is not seen inside try_run.
set(vessel_curl_target CURL::libcurl)
get_target_property(vessel_curl_aliased CURL::libcurl ALIASED_TARGET)
if(vessel_curl_aliased)
  set(vessel_curl_target ${vessel_curl_aliased})
endif()
# Asked again at each configure, since the libcurl found may have changed.
unset(vessel_tls_probe_ran CACHE)
unset(vessel_tls_probe_built CACHE)
try_run(vessel_tls_probe_ran vessel_tls_probe_built
  SOURCE_FROM_CONTENT libcurl_tls_backend.cc [[
#include <curl/curl.h>
#include <cstdio>
int main() {
  curl_global_sslset(CURLSSLBACKEND_OPENSSL, nullptr, nullptr);
  const char* tls = curl_version_info(CURLVERSION_NOW)->ssl_version;
  std::printf("%s", tls != nullptr ? tls : "");
  return 0;
}
]]
  LINK_LIBRARIES ${vessel_curl_target}
  COMPILE_OUTPUT_VARIABLE vessel_tls_probe_log
  RUN_OUTPUT_VARIABLE vessel_tls_backend)
if(NOT vessel_tls_probe_built OR NOT vessel_tls_probe_ran EQUAL 0)
  message(FATAL_ERROR "vessel: a program linked with libcurl (${CURL_LIBRARIES}) "
                      "does not build or run:\n${vessel_tls_probe_log}")
endif()
# The library in use is the name not in parentheses (libcurl lists the
# others, when it has several, in parentheses).
string(REGEX REPLACE "\\([^)]*\\)" "" vessel_tls_in_use "${vessel_tls_backend}")
string(STRIP "${vessel_tls_in_use}" vessel_tls_in_use)
string(REGEX MATCH "^[0-9]+" vessel_openssl_major "${OPENSSL_VERSION}")
if(NOT vessel_tls_in_use MATCHES "^OpenSSL/${vessel_openssl_major}\\.")
  if(vessel_tls_in_use STREQUAL "")
    set(vessel_tls_in_use "no TLS library")
  endif()
  message(FATAL_ERROR " vessel: libcurl (${CURL_LIBRARIES}) is built on "
                      "${vessel_tls_in_use}; the programs need libcurl built "
                      "on OpenSSL ${vessel_openssl_major}: install libcurl4-openssl-dev")
endif()
