#include "gzip_decoder.h"

namespace querycore {
namespace {

// 15 window bits, plus 16: gzip framing only (no zlib or raw deflate).
constexpr int kGzipWindowBits = 15 + 16;
constexpr std::size_t kChunk = std::size_t{16} * 1024;

}  // namespace

GzipDecoder::GzipDecoder() {
  ready_ = inflateInit2(&stream_, kGzipWindowBits) == Z_OK;
}

GzipDecoder::~GzipDecoder() {
  if (ready_) inflateEnd(&stream_);
}

GzipDecoder::Status GzipDecoder::Feed(std::string_view input, BodyBuffer& out,
                                      std::size_t limit) {
  if (!ready_) return Status::kNoMemory;
  // zlib's interface is not const-correct; it only reads the input.
  stream_.next_in =
      reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));  // NOLINT
  stream_.avail_in = static_cast<uInt>(input.size());
  char chunk[kChunk];
  bool chunk_filled = false;  // inflate may hold more output for the input
  while (stream_.avail_in > 0 || chunk_filled) {
    if (at_member_end_) {
      if (stream_.avail_in == 0) break;
      // Another member follows the one that just ended.
      if (started_) inflateReset(&stream_);
      started_ = true;
      at_member_end_ = false;
    }
    stream_.next_out = reinterpret_cast<Bytef*>(chunk);  // NOLINT
    stream_.avail_out = kChunk;
    const int result = inflate(&stream_, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      error_ = stream_.msg != nullptr ? stream_.msg : "corrupt data";
      return result == Z_MEM_ERROR ? Status::kNoMemory : Status::kCorrupt;
    }
    const std::size_t produced = kChunk - stream_.avail_out;
    if (out.size() + produced > limit) return Status::kTooLarge;
    // inflate wrote the first `produced` bytes of `chunk` (through next_out).
    // cppcheck-suppress uninitvar
    if (!out.Append(chunk, produced)) return Status::kNoMemory;
    chunk_filled = stream_.avail_out == 0;
    if (result == Z_STREAM_END) {
      at_member_end_ = true;
      chunk_filled = false;
    } else if (result == Z_BUF_ERROR) {
      break;  // no progress possible: inflate needs more input
    }
  }
  return Status::kOk;
}

}  // namespace querycore
