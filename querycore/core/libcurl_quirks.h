// What one range of libcurl releases does differently, and the program's
// workaround for it: each chosen at run time from the version of the
// library actually loaded, so that a user who upgrades libcurl gets the
// behaviour that release needs without a rebuild.
#pragma once

namespace querycore {

struct LibcurlQuirks {
  /// On HTTP/2, a reply header that arrives in the same packet as a reset
  /// of its stream (or a short body) is never handed to the program: the
  /// transfer ends first. The status libcurl decoded is kept all the same.
  bool drops_header_before_reset = false;
  /// The proxy credentials are percent-decoded for each connection libcurl
  /// sets up, and the decoded text is kept for the next: a connection it
  /// opens by itself within one transfer (a resend after a reused
  /// connection died or an HTTP/2 stream was refused) gets them decoded
  /// twice. Only credentials that still hold %XX after one decoding differ.
  bool decodes_proxy_credentials_again = false;
  /// When the HTTP/2 library ends the session itself (on a frame the
  /// client refused, say: a protocol error), the transfer is reported as
  /// complete although its stream never ended. From outside, this looks
  /// like a stream that ended with the server's GOAWAY: both end with the
  /// connection closed.
  bool takes_http2_session_end_as_reply_end = false;
};

/// The quirks of the libcurl release numbered `version_num` (0xXXYYZZ, as
/// curl_version_info gives it).
LibcurlQuirks QuirksOf(unsigned version_num);

}  // namespace querycore
