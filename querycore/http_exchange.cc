#include "http_exchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "ascii.h"
#include "curl_handle.h"
#include "exchange_context.h"
#include "exchange_rules.h"
#include "hop_outcome.h"
#include "libcurl_quirks.h"
#include "no_proxy.h"
#include "proxy_setting.h"
#include "request_target.h"
#include "tls_backend.h"
#include "transfer_options.h"
#include "url.h"

namespace querycore {
namespace {

constexpr auto kHandshakeLimit = std::chrono::seconds(10);
// How long the exchange waits on its sockets at most before it looks at
// the handshake clock again.
constexpr auto kLongestWait = std::chrono::milliseconds(1000);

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
    // NOLINTNEXTLINE(bugprone-unused-return-value): `grown` owns it now
    (void)list.release();
    list.reset(grown);
  }
  return list;
}

// An internationalised host name in its ASCII (punycode) form, as libcurl
// converts it.
bool HostToPunycode(std::string_view host, std::string* ascii) {
  UrlHandle url(curl_url());
  const std::string text = "https://" + std::string(host) + "/";
  char* converted = nullptr;
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_HOST, &converted, CURLU_PUNYCODE) !=
          CURLUE_OK) {
    return false;
  }
  *ascii = converted;
  curl_free(converted);
  return true;
}

// libcurl's URL handle for `target`, set part by part, so that it connects
// to exactly the scheme, host and port the program decided on.
UrlHandle UrlHandleFor(const RequestTarget& target, std::string* err) {
  UrlHandle url(curl_url());
  if (!url) {
    *err = "out of memory";
    return nullptr;
  }
  const std::string host =
      target.IsIpv6Literal() ? "[" + target.host + "]" : target.host;
  const std::string port = std::to_string(target.port);
  CURLUcode code = CURLUE_OK;
  auto set = [&](CURLUPart part, const std::optional<std::string>& value) {
    if (code == CURLUE_OK && value) {
      code = curl_url_set(url.get(), part, value->c_str(), 0);
    }
  };
  set(CURLUPART_SCHEME, target.scheme);
  set(CURLUPART_HOST, host);
  set(CURLUPART_PORT, port);
  set(CURLUPART_PATH, target.path);
  set(CURLUPART_QUERY, target.query);
  set(CURLUPART_USER, target.user);
  set(CURLUPART_PASSWORD, target.password);
  if (code != CURLUE_OK) {
    *err = std::string("URL rejected: ") + curl_url_strerror(code);
    return nullptr;
  }
  return url;
}

// The proxy a request to `target` goes through: none when there is no
// proxy or NO_PROXY exempts the request. Decided for every hop, as a
// redirect may lead to a host the list exempts, or out of one.
const ProxySetting* ProxyFor(const RequestTarget& target,
                             const std::optional<ProxySetting>& proxy,
                             std::string_view no_proxy) {
  if (!proxy || NoProxyExempts(no_proxy, target.host, target.port)) {
    return nullptr;
  }
  return &*proxy;
}

// Cuts the transfer when a TLS handshake has run past its limit or the
// reply has stalled; otherwise says how long libcurl may wait on its
// sockets before the clocks must be looked at again.
std::optional<std::chrono::milliseconds> TimeToNextCheck(
    ExchangeContext& context) {
  using std::chrono::ceil;
  using std::chrono::milliseconds;
  const auto now = std::chrono::steady_clock::now();
  if (context.CutIfStalled(now)) return std::nullopt;
  milliseconds wait = kLongestWait;
  if (const auto& started = context.tls.started) {
    const auto left = *started + kHandshakeLimit - now;
    if (left <= decltype(left)::zero()) {
      context.attempt.Abort(AbortCause::kHandshakeTimeout);
      return std::nullopt;
    }
    wait = std::min(wait, ceil<milliseconds>(left));
  }
  if (const auto& deadline = context.stall_deadline) {
    wait = std::min(wait, ceil<milliseconds>(*deadline - now));
  }
  return wait;
}

// Runs the transfer set up on `handle` to its end and gives libcurl's
// result. libcurl bounds the connection set-up as a whole, not the TLS
// handshake, and some releases run no callback of the program's while
// they connect: so the exchange drives libcurl itself, and between its
// steps ends a handshake that has run too long, or a reply that stalls.
CURLcode Perform(CURLM* multi, CURL* handle, ExchangeContext& context) {
  if (curl_multi_add_handle(multi, handle) != CURLM_OK) {
    return CURLE_OUT_OF_MEMORY;
  }
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    int queued = 0;
    bool done = false;
    while (const CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
        result = message->data.result;
        done = true;
      }
    }
    if (done) {
      // Asked while the handle is still in the multi handle: once it
      // leaves, libcurl no longer knows the connection.
      curl_socket_t socket = CURL_SOCKET_BAD;
      curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket);
      context.attempt.connection_kept = socket != CURL_SOCKET_BAD;
      break;
    }
    const std::optional<std::chrono::milliseconds> wait =
        TimeToNextCheck(context);
    if (!wait) {
      result = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait->count()),
                        nullptr) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
  }
  // Also ends a transfer still under way; its connection is closed.
  curl_multi_remove_handle(multi, handle);
  return result;
}

TransferEnd EndOf(CURL* handle, CURLcode code, bool through_proxy) {
  if (through_proxy) {
    long connect_status = 0;
    curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connect_status);
    if (connect_status >= 300 || code == CURLE_COULDNT_CONNECT ||
        code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_PROXY) {
      return TransferEnd::kProxyFailed;
    }
  }
  switch (code) {
    case CURLE_OK:
      return TransferEnd::kComplete;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return TransferEnd::kConnectionLost;
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return TransferEnd::kHttp2Error;
    // Only http and https are ever asked for: an unsupported protocol is
    // a status line libcurl cannot read (a status below 100, say).
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return TransferEnd::kHeaderRefused;
    default:
      return TransferEnd::kOther;
  }
}

// The facts of a transfer that ended with `code`.
HopFacts FactsOf(CURL* handle, CURLcode code, ExchangeContext& context,
                 bool through_proxy) {
  Attempt& attempt = context.attempt;
  if (!attempt.final_header_in && attempt.abort == AbortCause::kNone) {
    if (const std::optional<long> status =
            StatusOfDroppedHeader(handle, code)) {
      // The header came, and was lost with the reset: a final status is
      // printed all the same, before the read error.
      if (*status >= 200 && !IsRedirectStatus(*status)) {
        context.AcceptFinalHeader(*status);
      } else if (attempt.header_bytes == 0) {
        attempt.header_bytes = 1;  // a reply had begun
      }
    }
  }
  HopFacts facts;
  facts.end = EndOf(handle, code, through_proxy);
  facts.abort = attempt.abort;
  facts.abort_detail = attempt.abort_detail;
  long new_connections = -1;
  curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &new_connections);
  facts.reused_connection = new_connections == 0;
  long version = 0;
  curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &version);
  facts.http2 = version == CURL_HTTP_VERSION_2_0;
  facts.reply = attempt.final_header_in    ? ReplyProgress::kFinalHeader
                : attempt.header_bytes > 0 ? ReplyProgress::kHeaderPart
                                           : ReplyProgress::kNothing;
  facts.verdict = attempt.header.verdict();
  facts.header_bytes = attempt.header_bytes;
  facts.body_cut_in_gzip = attempt.gzip && !attempt.gzip->AtMemberEnd();
  facts.close_delimited_body = !facts.http2 && attempt.header.close_delimited();
  facts.close_confirmed = context.tls.service_closed;
  facts.length_announced = attempt.header.content_length().has_value();
  facts.connection_kept = attempt.connection_kept;
  facts.http2_end_unconfirmed_on_close =
      LoadedLibcurlQuirks().takes_http2_session_end_as_reply_end;
  facts.sends = context.hop.sends;
  return facts;
}

// The cause in libcurl's own words.
std::string LibraryCause(CURLcode code, const ExchangeContext& context) {
  if (!context.tls.certificate_problem.empty()) {
    return "SSL certificate problem: " + context.tls.certificate_problem;
  }
  return context.error_text[0] != '\0' ? context.error_text
                                       : curl_easy_strerror(code);
}

}  // namespace

const std::string& CurlGlobalInitProblem() {
  static const std::string problem = [] {
    std::string cause = LoadedTlsBackendProblem();
    if (cause.empty() && curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      cause = "cannot initialise the HTTP client";
    }
    return cause;
  }();
  return problem;
}

ExchangeSettings ExchangeSettingsFromEnvironment() {
  ExchangeSettings settings;
  settings.token = Getenv("TOKEN");
  settings.proxy = FirstSet("HTTPS_PROXY", "https_proxy");
  settings.no_proxy = FirstSet("NO_PROXY", "no_proxy");
  settings.roots.ca_file = Getenv("SSL_CERT_FILE");
  settings.roots.ca_dir = Getenv("SSL_CERT_DIR");
  return settings;
}

bool PerformGet(std::string_view origin, std::string_view path,
                const ExchangeSettings& settings,
                const std::function<void(long)>& on_final_header, Reply* reply,
                std::string* err) {
  std::string url = std::string(origin) + std::string(path);
  auto fail = [&](std::string_view cause) {
    *err = ExchangeFailure(url, cause);
    return false;
  };

  // Tab is the only control character a header field value may hold: a
  // line feed would end the field.
  if (HasControlCharacter(settings.token, "\t")) {
    return fail("invalid header field value for \"X-Morvane-Auth\"");
  }
  std::optional<ProxySetting> proxy;
  if (!settings.proxy.empty()) {
    std::string cause;
    if (!ParseProxySetting(settings.proxy, &proxy.emplace(), &cause)) {
      return fail(cause);
    }
  }
  // Before any handle exists: a libcurl whose TLS is not OpenSSL's would
  // never apply the program's TLS rules.
  if (const std::string& cause = CurlGlobalInitProblem(); !cause.empty()) {
    return fail(cause);
  }
  RequestTarget service;
  if (std::string cause;
      !ParseRequestTarget(url, HostToPunycode, &service, &cause)) {
    return fail(cause);
  }

  // Declared before the handles: their connections, and the callbacks
  // that reach it, may outlive every request but the last.
  ExchangeContext context(on_final_header);
  MultiHandle multi(curl_multi_init());
  EasyHandle easy(curl_easy_init());
  if (!multi || !easy) return fail("cannot create the HTTP client");
  CURL* handle = easy.get();
  const TrustSettings trust = TrustSettingsFor(handle, settings.roots);

  RequestTarget target = service;
  for (int request = 1;; ++request) {
    std::string cause;
    const UrlHandle url_handle = UrlHandleFor(target, &cause);
    if (!url_handle) return fail(cause);
    const HeaderList fields =
        ToHeaderList(RequestFields(target, service, settings.token));
    if (!fields) return fail("out of memory");
    const ProxySetting* hop_proxy = ProxyFor(target, proxy, settings.no_proxy);
    context.hop = {
        .host = target.host,
        .proxy_host = hop_proxy != nullptr && hop_proxy->scheme == "https"
                          ? hop_proxy->BareHost()
                          : ""};
    context.attempt = {};
    context.tls.started.reset();
    context.stall_deadline.reset();

    // Each request starts from a clean handle, so that nothing libcurl
    // counts (its retries above all) carries over from one hop to the
    // next; the connections it keeps stay open for reuse.
    curl_easy_reset(handle);
    OptionSetter set(handle);
    SetTransport(set, url_handle.get(), fields.get(), context.error_text);
    SetTrust(set, trust);
    SetProxy(set, hop_proxy);
    SetLimits(set);
    SetCallbacks(set, &context);
    if (set.result() != CURLE_OK) {
      return fail("cannot set up the HTTP client: " + set.RefusalCause());
    }

    HopOutcome outcome;
    CURLcode code = CURLE_OK;
    do {
      context.error_text[0] = '\0';
      code = Perform(multi.get(), handle, context);
      outcome = DecideHop(FactsOf(handle, code, context, hop_proxy != nullptr));
      // A request sent again goes out on a new connection.
    } while (outcome.kind == HopOutcome::Kind::kResend &&
             curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK);
    if (outcome.cause.empty()) {
      outcome.cause = LibraryCause(code, context);
      if (outcome.name_proxy && hop_proxy != nullptr) {
        outcome.cause += " (proxy " + hop_proxy->HostAndPort() + ")";
      }
    }
    switch (outcome.kind) {
      case HopOutcome::Kind::kResend:
      case HopOutcome::Kind::kExchangeError:
        return fail(outcome.cause);
      case HopOutcome::Kind::kBodyError:
        *err = std::move(outcome.cause);
        return false;
      case HopOutcome::Kind::kReply:
        reply->status = context.attempt.header.status();
        reply->body = std::move(context.attempt.body);
        return true;
      case HopOutcome::Kind::kRedirect:
        break;
    }
    std::string next;
    std::string stop;
    const bool may_follow = FollowRedirect(
        request, url, context.attempt.header.location(), &next, &stop);
    url = std::move(next);
    if (!may_follow) return fail(stop);
    if (!ParseRequestTarget(url, HostToPunycode, &target, &cause)) {
      return fail(cause);
    }
  }
}

}  // namespace querycore
