#include "exchange_rules.h"

#include "ascii.h"
#include "message_quote.h"
#include "url.h"

namespace querycore {

std::string AbortMessage(AbortCause cause, std::string_view detail) {
  switch (cause) {
    case AbortCause::kNone:
      break;
    case AbortCause::kBodyTooLarge:
      return "reply body exceeds 64 MiB";
    case AbortCause::kOutOfMemory:
      return "out of memory for the reply body";
    case AbortCause::kHandshakeTimeout:
      return "TLS handshake timeout";
    case AbortCause::kRefusedReply:
      return std::string(detail);
    case AbortCause::kCorruptGzip:
      return "decoding the gzip reply body: " + std::string(detail);
    case AbortCause::kResendRefused:
      return "the service turned the request away unprocessed twice; it is "
             "not sent a third time";
  }
  return std::string(detail);
}

std::vector<HeaderField> RequestFields(std::string_view url,
                                       std::string_view service_url,
                                       std::string_view token) {
  std::vector<HeaderField> fields = {{"Accept", "application/json"},
                                     {"Content-Type", "Application/json"}};
  if (SameOrigin(url, service_url)) {
    fields.emplace_back("X-Morvane-Auth", token);
  }
  return fields;
}

bool IsValidHeaderValue(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

bool CheckRequestUrl(std::string_view url, std::string* err) {
  if (HasControlCharacter(url)) {
    *err = "invalid control character in URL";
    return false;
  }
  const UrlParts parts = SplitUrl(url);
  const std::string scheme = AsciiLowered(parts.scheme.value_or(""));
  if (scheme != "https" && scheme != "http") {
    *err = "unsupported protocol scheme " + QuoteForMessage(scheme);
    return false;
  }
  if (!parts.authority || SplitAuthority(*parts.authority).host.empty()) {
    *err = "no host in URL";
    return false;
  }
  return true;
}

bool FollowRedirect(int request, std::string_view url,
                    std::string_view location, std::string* next,
                    std::string* err) {
  *next = EncodeUnsafeBytes(ResolveReference(url, location));
  if (request >= kMaxRequests) {
    *err = "stopped after 10 redirects";
    return false;
  }
  return true;
}

std::string ExchangeFailure(std::string_view url, std::string_view cause) {
  return "Get " + QuoteForMessage(RedactUrl(url)) + ": " + std::string(cause);
}

}  // namespace querycore
