#include "reply_header.h"

#include <cstdint>

#include "ascii.h"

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
  return ParseStatusCode(line.substr(space + 1, 3)).value_or(0);
}

}  // namespace

bool IsRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

StatusKind KindOfStatus(long status, bool names_location) {
  if (status < 100) return StatusKind::kUnusable;
  if (status < 200) return StatusKind::kInterim;
  if (IsRedirectStatus(status) && names_location) return StatusKind::kRedirect;
  return StatusKind::kFinal;
}

std::optional<long> ParseStatusCode(std::string_view digits) {
  constexpr std::size_t kDigits = 3;
  constexpr std::uint64_t kLargestCode = 999;
  if (digits.size() != kDigits) return std::nullopt;
  const std::optional<std::uint64_t> status =
      ParseDecimal(digits, kDigits, kLargestCode);
  if (!status) return std::nullopt;
  return static_cast<long>(*status);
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
    if (!location_.empty()) {
      refused_ = true;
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
  if (refused_) return;
  // A list of equal values ("42, 42") stands for one value; anything else
  // leaves the body's end in doubt.
  ForEachListElement(value, " \t", [&](std::string_view element) {
    // A plain decimal number, as Content-Length must be (RFC 9110, 8.6).
    const std::optional<std::uint64_t> length =
        ParseDecimal(element, kMaxDecimalDigits, UINT64_MAX);
    if (!length || (content_length_ && *content_length_ != *length)) {
      refused_ = true;
      return false;
    }
    content_length_ = length;
    return true;
  });
}

void ReplyHeader::Finish() {
  const StatusKind kind = KindOfStatus(status_, !location_.empty());
  if (kind == StatusKind::kInterim) {
    *this = ReplyHeader();  // the real reply follows
    return;
  }
  if (refused_ || kind == StatusKind::kUnusable) {
    verdict_ = Verdict::kRefused;
  } else if (kind == StatusKind::kRedirect) {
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
