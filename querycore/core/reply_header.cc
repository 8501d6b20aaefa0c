#include "reply_header.h"

#include <cstdint>

#include "ascii.h"
#include "message_quote.h"

namespace querycore {
namespace {

std::string_view WithoutLineEnd(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The status code of "HTTP/<version> <code> <reason>", or 0.
long ParseStatusLine(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  constexpr std::uint64_t kLargestCode = 999;
  const std::optional<std::uint64_t> status =
      ParseDecimal(line.substr(space + 1, 3), 3, kLargestCode);
  return status ? static_cast<long>(*status) : 0;
}

}  // namespace

bool IsRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

ReplyHeader::Verdict ReplyHeader::Take(std::string_view raw) {
  if (verdict_ != Verdict::kPending) return verdict_;
  const std::string_view line = WithoutLineEnd(raw);
  if (line.empty()) {
    Finish();
    return verdict_;
  }
  if (line.starts_with("HTTP/")) {
    // A new status line: the reply starts over (after an interim one).
    *this = ReplyHeader();
    status_ = ParseStatusLine(line);
    return verdict_;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // A folded line continues the field before it, joined by one space.
    if (in_location_) {
      location_ += ' ';
      location_ += TrimAscii(line);
    }
    return verdict_;
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    TakeField(line.substr(0, colon), TrimAscii(line.substr(colon + 1)));
  }
  return verdict_;
}

void ReplyHeader::TakeField(std::string_view name, std::string_view value) {
  in_location_ = EqualsIgnoringAsciiCase(name, "location");
  if (in_location_) {
    // Location names one target (RFC 9110, 10.2.2): a repeat of the same
    // value is harmless and an empty one says nothing, but two different
    // values leave the target in doubt.
    if (value.empty() || value == location_) return;
    if (!location_.empty() && refusal_.empty()) {
      refusal_ = "conflicting Location values";
      return;
    }
    location_ = std::string(value);
  } else if (EqualsIgnoringAsciiCase(name, "content-encoding")) {
    if (!content_encoding_.empty()) content_encoding_ += ',';
    content_encoding_ += value;
  } else if (EqualsIgnoringAsciiCase(name, "transfer-encoding")) {
    // Chunked is the last coding when it is there at all (RFC 9112, 6.1).
    const std::size_t comma = value.rfind(',');
    const std::string_view last = TrimAscii(
        comma == std::string_view::npos ? value : value.substr(comma + 1));
    chunked_ = chunked_ || EqualsIgnoringAsciiCase(last, "chunked");
  } else if (EqualsIgnoringAsciiCase(name, "content-length")) {
    TakeContentLength(value);
  }
}

void ReplyHeader::TakeContentLength(std::string_view value) {
  if (!refusal_.empty()) return;
  // A list of equal values ("42, 42") stands for one value; anything else
  // leaves the body's end in doubt.
  ForEachListElement(value, " \t", [&](std::string_view element) {
    // A plain decimal number, as Content-Length must be (RFC 9110, 8.6).
    const std::optional<std::uint64_t> length =
        ParseDecimal(element, kMaxDecimalDigits, UINT64_MAX);
    if (!length) {
      // A server's bytes go into the message: keep them short.
      refusal_ = "bad Content-Length " + QuoteForMessage(value.substr(0, 64));
      return false;
    }
    if (content_length_ && *content_length_ != *length) {
      refusal_ = "conflicting Content-Length values " +
                 QuoteForMessage(std::to_string(*content_length_)) + " and " +
                 QuoteForMessage(element);
      return false;
    }
    content_length_ = length;
    return true;
  });
}

void ReplyHeader::Finish() {
  if (status_ >= 100 && status_ < 200) {
    *this = ReplyHeader();  // an interim reply: the real one follows
    return;
  }
  if (status_ < 100 && refusal_.empty()) {
    refusal_ = "bad status line";  // no three-digit status of 100 or more
  }
  if (!refusal_.empty()) {
    verdict_ = Verdict::kRefused;
  } else if (IsRedirectStatus(status_) && !location_.empty()) {
    verdict_ = Verdict::kRedirect;
  } else {
    verdict_ = Verdict::kFinal;
  }
}

bool ReplyHeader::close_delimited() const {
  return !content_length_ && !chunked_ && status_ != 204 && status_ != 304;
}

bool ReplyHeader::gzip() const {
  const std::string_view coding = TrimAscii(content_encoding_);
  return EqualsIgnoringAsciiCase(coding, "gzip") ||
         EqualsIgnoringAsciiCase(coding, "x-gzip");
}

}  // namespace querycore
