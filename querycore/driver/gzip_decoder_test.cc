#include "gzip_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace querycore {
namespace {

// One gzip member holding `text`.
std::string Gzip(const std::string& text) {
  z_stream stream{};
  EXPECT_EQ(
      deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY),
      Z_OK);
  std::string out(deflateBound(&stream, text.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

struct Decoded {
  GzipDecoder::Status status = GzipDecoder::Status::kOk;
  std::string body;
  bool complete = false;
  std::string error;
};

Decoded Decode(const std::string& data, std::size_t piece = 0,
               std::size_t limit = std::size_t{1} << 30) {
  GzipDecoder decoder;
  BodyBuffer body;
  Decoded result;
  if (piece == 0) piece = data.size() + 1;
  for (std::size_t at = 0; at < data.size(); at += piece) {
    result.status =
        decoder.Feed(std::string_view(data).substr(at, piece), body, limit);
    if (result.status != GzipDecoder::Status::kOk) break;
  }
  result.body = std::string(body.view());
  result.complete = decoder.AtMemberEnd();
  result.error = decoder.error();
  return result;
}

const std::string kJson = R"({"name":"box1","memory":"512M","cpus":"1"})";

TEST(GzipDecoder, DecodesOneMember) {
  const Decoded decoded = Decode(Gzip(kJson));
  EXPECT_EQ(decoded.status, GzipDecoder::Status::kOk);
  EXPECT_EQ(decoded.body, kJson);
  EXPECT_TRUE(decoded.complete);
}

TEST(GzipDecoder, DecodesASeriesOfMembersInPiecesOfAnySize) {
  const std::string data = Gzip(kJson.substr(0, 10)) +
                           Gzip(kJson.substr(10, 7)) + Gzip("") +
                           Gzip(kJson.substr(17));
  for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
    const Decoded decoded = Decode(data, piece);
    EXPECT_EQ(decoded.status, GzipDecoder::Status::kOk) << piece;
    EXPECT_EQ(decoded.body, kJson) << piece;
    EXPECT_TRUE(decoded.complete) << piece;
  }
}

TEST(GzipDecoder, AnEmptyBodyIsComplete) { EXPECT_TRUE(Decode("").complete); }

TEST(GzipDecoder, ABodyCutShortAnywhereIsIncomplete) {
  const std::string data = Gzip(kJson) + Gzip(kJson);
  const std::size_t member = data.size() / 2;
  for (std::size_t cut = 1; cut < data.size(); ++cut) {
    if (cut == member) continue;  // ends between the two members
    const Decoded decoded = Decode(data.substr(0, cut));
    EXPECT_EQ(decoded.status, GzipDecoder::Status::kOk) << cut;
    EXPECT_FALSE(decoded.complete) << "cut at " << cut;
  }
}

TEST(GzipDecoder, ChecksTheTrailer) {
  std::string bad_crc = Gzip(kJson);
  bad_crc[bad_crc.size() - 8] ^= 1;
  const Decoded crc = Decode(bad_crc);
  EXPECT_EQ(crc.status, GzipDecoder::Status::kCorrupt);
  EXPECT_EQ(crc.error, "incorrect data check");

  std::string bad_length = Gzip(kJson);
  bad_length[bad_length.size() - 4] ^= 1;
  const Decoded length = Decode(bad_length);
  EXPECT_EQ(length.status, GzipDecoder::Status::kCorrupt);
  EXPECT_EQ(length.error, "incorrect length check");
}

TEST(GzipDecoder, RefusesWhatIsNotGzip) {
  EXPECT_EQ(Decode(kJson).status, GzipDecoder::Status::kCorrupt);
  EXPECT_EQ(Decode(Gzip(kJson) + "garbage").status,
            GzipDecoder::Status::kCorrupt);
}

TEST(GzipDecoder, StopsAtTheLimitOfDecodedBytes) {
  const std::string big(1 << 20, ' ');
  EXPECT_EQ(Decode(Gzip(big), 0, big.size()).status, GzipDecoder::Status::kOk);
  EXPECT_EQ(Decode(Gzip(big), 0, big.size() - 1).status,
            GzipDecoder::Status::kTooLarge);
}

}  // namespace
}  // namespace querycore
