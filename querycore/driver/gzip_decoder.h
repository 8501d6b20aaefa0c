// Decodes a gzip-encoded reply body as it arrives, with zlib: every member
// of a series (RFC 1952), each checked against its CRC-32 and length.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "body_buffer.h"

namespace querycore {

class GzipDecoder {
 public:
  enum class Status {
    kOk,
    kCorrupt,   ///< not gzip data, or a check failed; see error()
    kTooLarge,  ///< the decoded body would pass the limit
    kNoMemory,
  };

  GzipDecoder();
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  /// Decodes the next bytes of the body, appending what they decode to to
  /// `out`, which may not grow past `limit` bytes.
  Status Feed(std::string_view input, BodyBuffer& out, std::size_t limit);
  /// Whether the body ended where it may: after a whole member, or before
  /// any byte at all.
  [[nodiscard]] bool AtMemberEnd() const { return at_member_end_; }
  /// What was wrong with the data, for the message.
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
  bool started_ = false;       // a member has begun
  bool at_member_end_ = true;  // between members (or before the first)
  std::string error_;
};

}  // namespace querycore
