// A content decoder for a reply body, as the intake drives it. The core
// decides when a body is decoded and what its verdicts mean; the driver
// gives the decoder itself (gzip, over zlib), so that no compression
// library reaches the core.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "body_buffer.h"

namespace querycore {

class BodyDecoder {
 public:
  enum class Status {
    kOk,
    kCorrupt,   ///< not data of the coding, or a check failed; see error()
    kTooLarge,  ///< the decoded body would pass the limit
    kNoMemory,
  };

  BodyDecoder() = default;
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;
  virtual ~BodyDecoder() = default;

  /// Decodes the next bytes of the body, appending what they decode to to
  /// `out`, which may not grow past `limit` bytes.
  virtual Status Feed(std::string_view input, BodyBuffer& out,
                      std::size_t limit) = 0;
  /// Whether the body may end here: after a whole member, or before any
  /// byte at all.
  [[nodiscard]] virtual bool AtMemberEnd() const = 0;
  /// What was wrong with the data, for the message.
  [[nodiscard]] virtual const std::string& error() const = 0;
};

/// Makes a decoder for a gzip-encoded body; null when memory runs out.
using DecoderMaker = std::function<std::unique_ptr<BodyDecoder>()>;

}  // namespace querycore
