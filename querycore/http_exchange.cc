#include "http_exchange.h"

#include "ascii.h"

#include <curl/curl.h>
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

namespace querycore {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRequests = 10;  // the first request and nine redirects
constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;
constexpr long kConnectSeconds = 30;
constexpr long kKeepAliveSeconds = 30;
constexpr auto kHandshakeLimit = std::chrono::seconds(10);
constexpr long kStallSeconds = 60;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The first of the variables that is set to a non-empty value.
std::string FirstSet(const char* upper, const char* lower) {
  std::string value = Getenv(upper);
  return value.empty() ? Getenv(lower) : value;
}

// A header value may hold tab but no other control character: a line feed
// would end the field and start another.
bool IsValidHeaderValue(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

// "scheme://host:port" of `url`, lower case, with the default port made
// explicit; nothing when the URL cannot be parsed.
std::optional<std::string> OriginOf(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  std::string origin;
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), part, &text, CURLU_DEFAULT_PORT) !=
        CURLUE_OK) {
      return std::nullopt;
    }
    origin += text;
    origin += '|';
    curl_free(text);
  }
  for (char& c : origin) c = AsciiLower(c);
  return origin;
}

bool IsRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

// Everything one request of the exchange needs in libcurl's callbacks.
struct Transfer {
  CURL* handle = nullptr;
  const std::function<void(long)>* on_final_header = nullptr;
  bool final_is_last_hop = false;  // a redirect now would be one too many
  // Per request:
  bool location_seen = false;
  bool encoded = false;  // a Content-Encoding: the body's size is not known
  bool is_redirect = false;
  bool final_header_in = false;
  bool body_too_large = false;
  bool handshake_timed_out = false;
  std::optional<Clock::time_point> tunnel_up;  // when the proxy said yes
  Clock::time_point started;
  BodyBuffer body;
  bool out_of_memory = false;

  void StartRequest() {
    location_seen = encoded = is_redirect = final_header_in = false;
    body_too_large = handshake_timed_out = out_of_memory = false;
    tunnel_up.reset();
    started = Clock::now();
    body.Clear();
  }
};

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count,
                     void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (transfer.final_header_in) return length;  // trailers
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    transfer.location_seen = transfer.encoded = false;
  } else if (StartsWithIgnoringCase(line, "location:")) {
    // An empty Location leads nowhere: the reply is then the final one.
    transfer.location_seen =
        line.find_first_not_of(" \t\r\n",
                               std::string_view("location:").size()) !=
        std::string_view::npos;
  } else if (StartsWithIgnoringCase(line, "content-encoding:")) {
    transfer.encoded = true;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return length;  // an interim reply; the real one follows
    if (IsRedirectStatus(status) && transfer.location_seen) {
      transfer.is_redirect = true;
      return length;
    }
    transfer.final_header_in = true;
    (*transfer.on_final_header)(status);
    // A body announced too large fails now rather than after 64 MiB have
    // been read; one that fits is given its room at once.
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                      &announced);
    if (announced >= 0) {
      const auto announced_bytes = static_cast<std::size_t>(announced);
      if (announced_bytes > kMaxBodyBytes && !transfer.encoded) {
        transfer.body_too_large = true;
        return 0;  // makes libcurl stop the transfer
      }
      if (!transfer.body.Reserve(std::min(announced_bytes, kMaxBodyBytes))) {
        transfer.out_of_memory = true;
        return 0;
      }
    }
  }
  return length;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count,
                   void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!transfer.final_header_in) return length;  // a redirect's body
  if (transfer.body.size() + length > kMaxBodyBytes) {
    transfer.body_too_large = true;
    return 0;  // makes libcurl stop the transfer
  }
  if (!transfer.body.Append(data, length)) {
    transfer.out_of_memory = true;
    return 0;
  }
  return length;
}

// libcurl bounds the whole connection set-up but not the TLS handshake on
// its own: time it from when the TCP connection is up, or from when the
// proxy has opened its tunnel, until TLS is done.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  curl_off_t tls_done = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_APPCONNECT_TIME_T, &tls_done);
  if (tls_done > 0) return 0;
  // Through a proxy libcurl reports the TCP connection only once TLS is up
  // as well, so there the tunnel's opening marks the start. Both marks are
  // kept per request, so a connection reused from an earlier request (whose
  // handshake is long done) starts no clock.
  const Clock::time_point now = Clock::now();
  long tunnel_status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_HTTP_CONNECTCODE, &tunnel_status);
  if (tunnel_status != 0 && !transfer.tunnel_up) transfer.tunnel_up = now;
  std::optional<Clock::time_point> handshake_start = transfer.tunnel_up;
  if (!handshake_start) {
    curl_off_t tcp_done = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_CONNECT_TIME_T, &tcp_done);
    if (tcp_done > 0) {
      handshake_start = transfer.started + std::chrono::microseconds(tcp_done);
    }
  }
  if (handshake_start && now - *handshake_start > kHandshakeLimit) {
    transfer.handshake_timed_out = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

// Whether libcurl's default certificate directory is a hashed directory
// (OpenSSL's "<hash>.<n>" names) that can stand in for the default bundle.
bool SystemDirectoryHoldsBundle(CURL* handle) {
  char* directory = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_CAPATH, &directory) != CURLE_OK ||
      directory == nullptr) {
    return false;
  }
  DIR* listing = ::opendir(directory);
  if (listing == nullptr) return false;
  bool hashed = false;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name.size() >= 10 && name[8] == '.' &&
        name.find_first_not_of("0123456789abcdef") == 8 &&
        name.find_first_not_of("0123456789", 9) == std::string_view::npos) {
      hashed = true;
      break;
    }
  }
  ::closedir(listing);
  return hashed;
}

// libcurl's own words for a failure: the error buffer it filled during the
// transfer, else the generic text for the code.
std::string CurlCause(const char* error_text, CURLcode code) {
  return error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
}

void EnsureGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

ExchangeSettings ExchangeSettingsFromEnvironment() {
  ExchangeSettings settings;
  settings.token = Getenv("TOKEN");
  settings.proxy = FirstSet("HTTPS_PROXY", "https_proxy");
  settings.no_proxy = FirstSet("NO_PROXY", "no_proxy");
  settings.ca_file = Getenv("SSL_CERT_FILE");
  settings.ca_dir = Getenv("SSL_CERT_DIR");
  return settings;
}

std::string QuoteForMessage(std::string_view text) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string quoted = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        quoted += "\\\"";
        continue;
      case '\\':
        quoted += "\\\\";
        continue;
      case '\a':
        quoted += "\\a";
        continue;
      case '\b':
        quoted += "\\b";
        continue;
      case '\f':
        quoted += "\\f";
        continue;
      case '\n':
        quoted += "\\n";
        continue;
      case '\r':
        quoted += "\\r";
        continue;
      case '\t':
        quoted += "\\t";
        continue;
      case '\v':
        quoted += "\\v";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte >= 0x7F) {
      quoted += "\\x";
      quoted += kHex[byte >> 4];
      quoted += kHex[byte & 0xF];
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

ExchangeResult PerformGet(std::string_view origin, std::string_view path,
                          const ExchangeSettings& settings,
                          const std::function<void(long)>& on_final_header) {
  ExchangeResult result;
  std::string url = std::string(origin) + std::string(path);
  auto fail = [&](ExchangeResult::Outcome outcome, std::string_view cause) {
    result.outcome = outcome;
    result.error =
        outcome == ExchangeResult::Outcome::kExchangeError
            ? "Get " + QuoteForMessage(url) + ": " + std::string(cause)
            : std::string(cause);
    return std::move(result);
  };

  if (!IsValidHeaderValue(settings.token)) {
    return fail(ExchangeResult::Outcome::kExchangeError,
                "invalid header field value for \"X-Morvane-Auth\"");
  }
  EnsureGlobalInit();
  EasyHandle easy(curl_easy_init());
  if (!easy) {
    return fail(ExchangeResult::Outcome::kExchangeError,
                "cannot create the HTTP client");
  }
  CURL* handle = easy.get();
  char error_text[CURL_ERROR_SIZE] = "";
  Transfer transfer;
  transfer.handle = handle;
  transfer.on_final_header = &on_final_header;

  const std::string user_agent =
      std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
  // Every setting matters (trust, proxy, limits): one that libcurl refuses
  // ends the exchange before anything is sent.
  CURLcode setup = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (setup == CURLE_OK) setup = curl_easy_setopt(handle, option, value);
  };
  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_USERAGENT, user_agent.c_str());
  set(CURLOPT_ACCEPT_ENCODING, "gzip");
  set(CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // Redirects are followed by hand below; a Location may not lead to a
  // local file or any protocol other than HTTP.
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // Set explicitly, so that libcurl's own environment lookup never decides.
  set(CURLOPT_PROXY, settings.proxy.c_str());
  set(CURLOPT_NOPROXY, settings.no_proxy.c_str());
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.ca_file.empty()) {
    set(CURLOPT_CAINFO, settings.ca_file.c_str());
  } else if (settings.ca_dir.empty() && SystemDirectoryHoldsBundle(handle)) {
    // The system's hashed directory holds the same roots as its bundle,
    // and OpenSSL reads from it only the issuers a chain needs: parsing
    // the whole bundle would cost more than the rest of the run.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  }
  if (!settings.ca_dir.empty()) {
    set(CURLOPT_CAPATH, settings.ca_dir.c_str());
  }
  set(CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  set(CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  set(CURLOPT_HEADERFUNCTION, &OnHeader);
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_WRITEFUNCTION, &OnBody);
  set(CURLOPT_WRITEDATA, &transfer);
  set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
  set(CURLOPT_XFERINFODATA, &transfer);
  set(CURLOPT_NOPROGRESS, 0L);

  if (setup != CURLE_OK) {
    return fail(ExchangeResult::Outcome::kExchangeError,
                std::string("cannot set up the HTTP client: ") +
                    curl_easy_strerror(setup));
  }

  const std::optional<std::string> service = OriginOf(url);
  const std::string token_field = settings.token.empty()
                                      ? "X-Morvane-Auth;"
                                      : "X-Morvane-Auth: " + settings.token;
  for (int request = 1;; ++request) {
    // The token goes only to the service's own origin.
    HeaderList headers;
    for (const char* field :
         {"Accept: application/json", "Content-Type: Application/json"}) {
      headers.reset(curl_slist_append(headers.release(), field));
    }
    if (service && OriginOf(url) == service) {
      headers.reset(curl_slist_append(headers.release(), token_field.c_str()));
    }
    if (!headers) {
      return fail(ExchangeResult::Outcome::kExchangeError, "out of memory");
    }
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_URL, url.c_str());
    if (setup != CURLE_OK) {
      return fail(ExchangeResult::Outcome::kExchangeError,
                  curl_easy_strerror(setup));
    }

    transfer.StartRequest();
    error_text[0] = '\0';
    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
      std::string cause = CurlCause(error_text, code);
      if (transfer.body_too_large) cause = "reply body exceeds 64 MiB";
      if (transfer.out_of_memory) cause = "out of memory for the reply body";
      if (transfer.handshake_timed_out) cause = "TLS handshake timeout";
      return fail(transfer.final_header_in
                      ? ExchangeResult::Outcome::kBodyError
                      : ExchangeResult::Outcome::kExchangeError,
                  cause);
    }
    if (!transfer.is_redirect && !transfer.final_header_in) {
      // libcurl takes a connection closed inside the header as the end of
      // a reply; it is not one.
      return fail(ExchangeResult::Outcome::kExchangeError,
                  "connection closed before the reply header was complete");
    }
    if (!transfer.is_redirect) break;
    char* next = nullptr;
    curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &next);
    if (next == nullptr) {
      return fail(ExchangeResult::Outcome::kExchangeError,
                  "redirect with an unusable Location");
    }
    url = next;
    if (request == kMaxRequests) {
      return fail(ExchangeResult::Outcome::kExchangeError,
                  "stopped after 10 redirects");
    }
  }
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
  result.body = std::move(transfer.body);
  return result;
}

}  // namespace querycore
