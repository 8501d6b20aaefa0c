// Decodes a gzip-encoded reply body as it arrives, with zlib: every member
// of a series (RFC 1952), each checked against its CRC-32 and length.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "body_buffer.h"
#include "body_decoder.h"

namespace querycore {

class GzipDecoder final : public BodyDecoder {
 public:
  GzipDecoder();
  ~GzipDecoder() override;
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  Status Feed(std::string_view input, BodyBuffer& out,
              std::size_t limit) override;
  [[nodiscard]] bool AtMemberEnd() const override { return at_member_end_; }
  [[nodiscard]] const std::string& error() const override { return error_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
  bool started_ = false;       // a member has begun
  bool at_member_end_ = true;  // between members (or before the first)
  std::string error_;
};

}  // namespace querycore
