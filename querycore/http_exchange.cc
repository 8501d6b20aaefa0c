#include "http_exchange.h"

#include <curl/curl.h>
#include <curl/header.h>

#include <cstdlib>
#include <mutex>

#include "curl_handle.h"
#include "exchange_rules.h"
#include "no_proxy.h"
#include "proxy_setting.h"
#include "transfer.h"
#include "transfer_options.h"
#include "url.h"

namespace querycore {
namespace {

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The first of the variables that is set to a non-empty value.
std::string FirstSet(const char* upper, const char* lower) {
  std::string value = Getenv(upper);
  return value.empty() ? Getenv(lower) : value;
}

// The fields in libcurl's form; "Name;" sends a field with an empty value.
HeaderList ToHeaderList(const std::vector<HeaderField>& fields) {
  HeaderList list;
  for (const auto& [name, value] : fields) {
    std::string line = name;
    line += value.empty() ? ";" : ": ";
    line += value;
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return nullptr;
    (void)list.release();  // now owned by `grown`
    list.reset(grown);
  }
  return list;
}

// The host of `url` as the TLS library must check it: IDN names in their
// ASCII form, IPv6 literals without brackets, no trailing dot.
std::string HostToCheck(const std::string& url) {
  UrlHandle parsed(curl_url());
  char* host = nullptr;
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, CURLU_PUNYCODE) !=
          CURLUE_OK) {
    return "";
  }
  std::string name(host);
  curl_free(host);
  if (name.size() >= 2 && name.front() == '[') {
    name = name.substr(1, name.size() - 2);
  }
  if (name.ends_with('.')) name.pop_back();
  return name;
}

// On HTTP/2, libcurl 7.88 hands the header over only when it reads the
// stream next; a reset (or a short body) in the same packet as the header
// ends the transfer first, and the header is never passed on. The status
// it decoded is kept all the same: when that status is a final one, the
// header had arrived, and the failure is one of reading the body.
std::optional<long> StatusOfLostHeader(CURL* handle, CURLcode code) {
  if (code != CURLE_HTTP2_STREAM) return std::nullopt;
  curl_header* field = nullptr;
  if (curl_easy_header(handle, ":status", 0, CURLH_PSEUDO, -1, &field) !=
      CURLHE_OK) {
    return std::nullopt;
  }
  if (field->amount > 1 &&
      curl_easy_header(handle, ":status", field->amount - 1, CURLH_PSEUDO, -1,
                       &field) != CURLHE_OK) {
    return std::nullopt;
  }
  const long status = std::strtol(field->value, nullptr, 10);
  // A redirect status leaves it open whether a Location came with it.
  if (status < 200 || IsRedirectStatus(status)) return std::nullopt;
  return status;
}

// The proxy a request to `url` goes through: none when there is no proxy
// or NO_PROXY exempts the request. Decided for every hop, as a redirect may
// lead to a host the list exempts, or out of one.
const ProxySetting* ProxyFor(const std::string& url,
                             const std::optional<ProxySetting>& proxy,
                             std::string_view no_proxy) {
  if (!proxy) return nullptr;
  const std::optional<HostPort> target = HostPortOf(url);
  if (target && NoProxyExempts(no_proxy, target->host, target->port)) {
    return nullptr;
  }
  return &*proxy;
}

// What one request came to.
struct HopOutcome {
  enum class Kind { kRedirect, kReply, kExchangeError, kBodyError };
  Kind kind = Kind::kExchangeError;
  std::string text;  // the Location, or the failure's cause
};

HopOutcome PerformHop(CURL* handle, Transfer& transfer, char* error_text) {
  error_text[0] = '\0';
  CURLcode code = curl_easy_perform(handle);
  HopOutcome outcome;
  if (code != CURLE_OK && transfer.NeverReachedService(code)) {
    // The request never reached the service: it may go out once more, on
    // a new connection, unless it already has.
    if (transfer.attempts >= 2) {
      outcome.text = AbortMessage(AbortCause::kResendRefused, "");
      return outcome;
    }
    error_text[0] = '\0';
    code = curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    if (code == CURLE_OK) code = curl_easy_perform(handle);
    if (code != CURLE_OK && transfer.NeverReachedService(code)) {
      outcome.text = AbortMessage(AbortCause::kResendRefused, "");
      return outcome;
    }
  }
  if (code != CURLE_OK) {
    std::string cause;
    if (transfer.abort != AbortCause::kNone) {
      cause = AbortMessage(transfer.abort, transfer.abort_detail);
    } else if (!transfer.tls.certificate_problem.empty()) {
      cause = "SSL certificate problem: " + transfer.tls.certificate_problem;
    } else {
      cause = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    }
    if (!transfer.final_header_in && transfer.abort == AbortCause::kNone) {
      if (const std::optional<long> status = StatusOfLostHeader(handle, code)) {
        (*transfer.on_final_header)(*status);
        transfer.final_header_in = true;
      }
    }
    outcome.kind = transfer.final_header_in ? HopOutcome::Kind::kBodyError
                                            : HopOutcome::Kind::kExchangeError;
    outcome.text = std::move(cause);
    return outcome;
  }
  switch (transfer.header.verdict()) {
    case ReplyHeader::Verdict::kRedirect:
      outcome.kind = HopOutcome::Kind::kRedirect;
      outcome.text = transfer.header.location();
      return outcome;
    case ReplyHeader::Verdict::kFinal:
      if (transfer.gzip && !transfer.gzip->AtMemberEnd()) {
        outcome.kind = HopOutcome::Kind::kBodyError;
        outcome.text =
            AbortMessage(AbortCause::kCorruptGzip, "unexpected end of data");
        return outcome;
      }
      outcome.kind = HopOutcome::Kind::kReply;
      return outcome;
    case ReplyHeader::Verdict::kPending:
    case ReplyHeader::Verdict::kRefused:
      break;
  }
  // libcurl takes a connection closed inside the header as the end of a
  // reply; it is not one.
  outcome.text = "connection closed before the reply header was complete";
  return outcome;
}

}  // namespace

void EnsureCurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

ExchangeSettings ExchangeSettingsFromEnvironment() {
  ExchangeSettings settings;
  settings.token = Getenv("TOKEN");
  settings.proxy = FirstSet("HTTPS_PROXY", "https_proxy");
  settings.no_proxy = FirstSet("NO_PROXY", "no_proxy");
  settings.ca_file = Getenv("SSL_CERT_FILE");
  settings.ca_dir = Getenv("SSL_CERT_DIR");
  return settings;
}

bool PerformGet(std::string_view origin, std::string_view path,
                const ExchangeSettings& settings,
                const std::function<void(long)>& on_final_header, Reply* reply,
                std::string* err) {
  const std::string service_url = std::string(origin) + std::string(path);
  std::string url = service_url;
  auto fail = [&](std::string_view cause) {
    *err = ExchangeFailure(url, cause);
    return false;
  };

  if (!IsValidHeaderValue(settings.token)) {
    return fail("invalid header field value for \"X-Morvane-Auth\"");
  }
  std::optional<ProxySetting> proxy;
  if (!settings.proxy.empty()) {
    std::string cause;
    if (!ParseProxySetting(settings.proxy, &proxy.emplace(), &cause)) {
      return fail(cause);
    }
  }
  EnsureCurlGlobalInit();
  EasyHandle easy(curl_easy_init());
  if (!easy) return fail("cannot create the HTTP client");
  CURL* handle = easy.get();
  const TrustSettings trust =
      TrustSettingsFor(handle, settings.ca_file, settings.ca_dir);
  char error_text[CURL_ERROR_SIZE] = "";

  for (int request = 1;; ++request) {
    if (std::string cause; !CheckRequestUrl(url, &cause)) return fail(cause);
    const HeaderList fields =
        ToHeaderList(RequestFields(url, service_url, settings.token));
    if (!fields) return fail("out of memory");
    Transfer transfer;
    transfer.handle = handle;
    transfer.on_final_header = &on_final_header;
    transfer.host = HostToCheck(url);
    const ProxySetting* hop_proxy = ProxyFor(url, proxy, settings.no_proxy);
    if (hop_proxy != nullptr && hop_proxy->scheme == "https") {
      transfer.proxy_host = hop_proxy->BareHost();
    }

    // Each request starts from a clean handle, so that nothing libcurl
    // counts (its retries above all) carries over from one hop to the
    // next; the connections it keeps stay open for reuse.
    curl_easy_reset(handle);
    OptionSetter set(handle);
    SetTransport(set, url, fields.get(), error_text);
    SetTrust(set, trust);
    SetProxy(set, hop_proxy);
    SetLimits(set);
    SetCallbacks(set, &transfer);
    if (set.result() != CURLE_OK) {
      return fail(std::string("cannot set up the HTTP client: ") +
                  curl_easy_strerror(set.result()));
    }

    HopOutcome outcome = PerformHop(handle, transfer, error_text);
    switch (outcome.kind) {
      case HopOutcome::Kind::kExchangeError:
        return fail(outcome.text);
      case HopOutcome::Kind::kBodyError:
        *err = std::move(outcome.text);
        return false;
      case HopOutcome::Kind::kReply:
        reply->status = transfer.header.status();
        reply->body = std::move(transfer.body);
        return true;
      case HopOutcome::Kind::kRedirect:
        break;
    }
    std::string next;
    std::string stop;
    const bool may_follow =
        FollowRedirect(request, url, outcome.text, &next, &stop);
    url = std::move(next);
    if (!may_follow) return fail(stop);
  }
}

}  // namespace querycore
