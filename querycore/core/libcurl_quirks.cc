#include "libcurl_quirks.h"

namespace querycore {
namespace {

// The first release seen to hand the header over before it reports the
// reset: 8.5.0 (Ubuntu 24.04) does; 7.88.1 (Debian 12) does not.
constexpr unsigned kHandsHeaderBeforeReset = 0x080500;

// The first release that decodes the proxy credentials once, when they are
// set: 8.8.0 (curl's change for its issue 13265). 7.88.1 and 8.5.0 decode
// them again for every connection; 8.14.1 and 8.21.0 do not.
constexpr unsigned kDecodesProxyCredentialsOnce = 0x080800;

// The first release whose HTTP/2 code reads a session the HTTP/2 library
// ended as a cut of every stream still open: 8.1.0 (read in libcurl's
// source; 7.88.1 and 8.0 take it as the end of the reply). 8.5.0, 8.14.1
// and 8.21.0 are seen to fail such a reply.
constexpr unsigned kReportsHttp2SessionEndAsCut = 0x080100;

}  // namespace

LibcurlQuirks QuirksOf(unsigned version_num) {
  LibcurlQuirks quirks;
  quirks.drops_header_before_reset = version_num < kHandsHeaderBeforeReset;
  quirks.decodes_proxy_credentials_again =
      version_num < kDecodesProxyCredentialsOnce;
  quirks.takes_http2_session_end_as_reply_end =
      version_num < kReportsHttp2SessionEndAsCut;
  return quirks;
}

}  // namespace querycore
