// Follows the header of one reply, line by line as the HTTP library hands it
// over, and decides what the reply is: a redirect to follow, the final
// reply, or one whose framing cannot be trusted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace querycore {

/// Whether `status` is one of the redirect codes that are followed when the
/// reply names a Location.
bool IsRedirectStatus(long status);

/// What a complete header with `status` makes of its reply.
enum class StatusKind {
  kInterim,   ///< 1xx: the real reply follows
  kRedirect,  ///< a redirect code with a Location: it is followed
  kFinal,     ///< the reply whose body is read (a redirect code without a
              ///< Location included)
  kUnusable,  ///< no three-digit status of 100 or more
};

/// The one definition of a final status: `names_location` says whether the
/// reply carries a non-empty Location.
StatusKind KindOfStatus(long status, bool names_location);

/// The status code written as three digits, `digits`, as a status line or
/// HTTP/2's :status gives it; empty for anything else.
std::optional<long> ParseStatusCode(std::string_view digits);

class ReplyHeader {
 public:
  enum class Verdict {
    kPending,   ///< the header is not complete yet
    kRedirect,  ///< a redirect status with a non-empty Location
    kFinal,     ///< the reply whose body is read
    kRefused,   ///< a reply whose framing cannot be trusted
  };

  /// Takes one line of the header, `raw`, with or without its line end: the
  /// status line, a field, or the empty line that ends the header. Interim
  /// (1xx) replies are passed over. Once the verdict is in, further lines
  /// (trailers) change nothing.
  Verdict Take(std::string_view raw);

  [[nodiscard]] Verdict verdict() const { return verdict_; }
  [[nodiscard]] long status() const { return status_; }
  /// The Location field's value, white space trimmed; empty when none.
  [[nodiscard]] const std::string& location() const { return location_; }
  /// Whether the body is gzip-encoded and nothing else: the one encoding
  /// the programs decode.
  [[nodiscard]] bool gzip() const;
  /// Whether nothing but the close of the connection ends the body: no
  /// length and no chunked coding (HTTP/1.1; RFC 9112, 6.3), for a status
  /// that has a body at all.
  [[nodiscard]] bool close_delimited() const;
  /// The body's length when the reply announces one.
  [[nodiscard]] std::optional<std::uint64_t> content_length() const {
    return content_length_;
  }

 private:
  void TakeField(std::string_view name, std::string_view value);
  void TakeContentLength(std::string_view value);
  void Finish();

  Verdict verdict_ = Verdict::kPending;
  long status_ = 0;
  std::string location_;
  std::string content_encoding_;  // every Content-Encoding value, joined
  bool chunked_ = false;          // Transfer-Encoding names chunked
  std::optional<std::uint64_t> content_length_;
  bool refused_ = false;      // a field leaves the reply's framing in doubt
  bool in_location_ = false;  // the last field was Location (for folding)
};

}  // namespace querycore
