#include "curl_exchange.h"

#include <curl/header.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "ascii.h"
#include "host_text.h"

namespace querycore {
namespace {

CurlExchange* Of(void* user) { return static_cast<CurlExchange*>(user); }

SteadyTime Now() { return std::chrono::steady_clock::now(); }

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

// libcurl's URL handle for `target`, set part by part, so that it connects
// to exactly the scheme, host and port the program decided on.
UrlHandle UrlHandleFor(const RequestTarget& target, std::string* err) {
  UrlHandle url(curl_url());
  if (!url) {
    *err = "out of memory";
    return nullptr;
  }
  const std::string host = HostForUrl(target.host);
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

// The last :status libcurl decoded for this transfer, if any.
std::optional<long> LastDecodedStatus(CURL* handle) {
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
  // libcurl keeps only a :status of three digits.
  constexpr std::uint64_t kLargestCode = 999;
  const std::optional<std::uint64_t> status =
      ParseDecimal(field->value, 3, kLargestCode);
  if (!status) return std::nullopt;
  return static_cast<long>(*status);
}

}  // namespace

CurlExchange::CurlExchange(TrustedRoots roots) : roots_(std::move(roots)) {
  tls_.on_record = [this] { CutIfStalled(Now()); };
}

std::string CurlExchange::Start() {
  // Before any handle exists: a libcurl whose TLS is not OpenSSL's would
  // never apply the program's TLS rules.
  if (const std::string& cause = CurlGlobalInitProblem(); !cause.empty()) {
    return cause;
  }
  multi_.reset(curl_multi_init());
  easy_.reset(curl_easy_init());
  if (!multi_ || !easy_) return "cannot create the HTTP client";
  trust_ = TrustSettingsFor(easy_.get(), roots_);
  return "";
}

// An internationalised host name in its ASCII (punycode) form, as libcurl
// converts it.
bool CurlExchange::ToAsciiHost(std::string_view host, std::string* ascii) {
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

HopResult CurlExchange::RunHop(const HopRequest& request,
                               const FinalHeaderSink& sink) {
  HopResult result;
  result.setup_failure = SetUpHop(request);
  if (!result.setup_failure.empty()) return result;
  sink_ = &sink;
  const CURLcode code = Perform();
  sink_ = nullptr;
  return ResultOf(code, request.proxy != nullptr);
}

std::string CurlExchange::SetUpHop(const HopRequest& request) {
  // Each request starts from a clean handle, so that nothing libcurl
  // counts (its retries above all) carries over from one hop to the next;
  // the connections it keeps stay open for reuse. The reset comes first:
  // until then the handle points at the last hop's URL and fields.
  curl_easy_reset(easy_.get());
  std::string cause;
  url_ = UrlHandleFor(request.target, &cause);
  if (!url_) return cause;
  fields_ = ToHeaderList(request.fields);
  if (!fields_) return "out of memory";

  host_ = request.target.host;
  proxy_host_ = request.proxy != nullptr && request.proxy->scheme == "https"
                    ? request.proxy->host
                    : "";
  sends_ = request.sends;
  BeginAttempt();
  tls_.started.reset();
  stall_.Stop();

  OptionSetter set(easy_.get());
  SetTransport(set, url_.get(), fields_.get(), error_text_);
  SetTrust(set, trust_);
  SetProxy(set, request.proxy);
  if (request.own_http1_connection) {
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  }
  if (request.fresh_connection) set(CURLOPT_FRESH_CONNECT, 1L);
  SetLimits(set);
  set(CURLOPT_HEADERFUNCTION, &OnHeaderLine);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, &OnBodyBytes);
  set(CURLOPT_WRITEDATA, this);
  set(CURLOPT_PREREQFUNCTION, &OnBeforeRequest);
  set(CURLOPT_PREREQDATA, this);
  set(CURLOPT_SOCKOPTFUNCTION, &OnNewSocket);
  set(CURLOPT_SOCKOPTDATA, this);
  set(CURLOPT_CLOSESOCKETFUNCTION, &OnCloseSocket);
  set(CURLOPT_CLOSESOCKETDATA, this);
  set(CURLOPT_SSL_CTX_FUNCTION, &OnTlsContext);
  set(CURLOPT_SSL_CTX_DATA, this);
  if (set.result() != CURLE_OK) {
    return "cannot set up the HTTP client: " + set.RefusalCause();
  }
  return "";
}

// libcurl bounds the connection set-up as a whole, not the TLS handshake,
// and some releases run no callback of the program's while they connect:
// so the exchange drives libcurl itself, and between its steps ends a
// handshake that has run too long, or a reply that stalls.
CURLcode CurlExchange::Perform() {
  error_text_[0] = '\0';
  CURLM* multi = multi_.get();
  CURL* handle = easy_.get();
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
      attempt_.connection_kept = socket != CURL_SOCKET_BAD;
      break;
    }
    const SteadyTime now = Now();
    const Wake wake = NextWake(now, tls_.started, stall_);
    if (wake.cut == FailureCause::kStalled) CutIfStalled(now);
    if (wake.cut != FailureCause::kNone) {
      Cut(wake.cut);
      result = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(wake.wait.count()),
                        nullptr) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
  }
  // Also ends a transfer still under way; its connection is closed.
  curl_multi_remove_handle(multi, handle);
  return result;
}

HopResult CurlExchange::ResultOf(CURLcode code, bool through_proxy) {
  CURL* handle = easy_.get();
  HopResult result;
  HopFacts& facts = result.facts;
  facts.end = EndOf(handle, code, through_proxy);
  facts.cut = attempt_.cut;
  long new_connections = -1;
  curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &new_connections);
  facts.reused_connection = new_connections == 0;
  long version = 0;
  curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &version);
  facts.http2 = version == CURL_HTTP_VERSION_2_0;
  facts.reply = attempt_.final_header_in    ? ReplyProgress::kFinalHeader
                : attempt_.header_bytes > 0 ? ReplyProgress::kHeaderPart
                                            : ReplyProgress::kNothing;
  facts.verdict = attempt_.header.verdict();
  facts.header_bytes = attempt_.header_bytes;
  facts.body_cut_in_gzip = attempt_.gzip && !attempt_.gzip->AtMemberEnd();
  facts.close_delimited_body =
      !facts.http2 && attempt_.header.close_delimited();
  facts.close_confirmed = tls_.service_closed;
  facts.length_announced = attempt_.header.content_length().has_value();
  facts.connection_kept = attempt_.connection_kept;
  facts.sends = sends_;
  if (code == CURLE_HTTP2_STREAM) {
    result.status_at_reset = LastDecodedStatus(handle);
  }
  result.cut_detail = std::move(attempt_.cut_detail);
  result.library_cause = LibraryCause(code);
  result.header = std::move(attempt_.header);
  result.body = std::move(attempt_.body);
  return result;
}

// The cause in libcurl's own words.
std::string CurlExchange::LibraryCause(CURLcode code) const {
  if (!tls_.certificate_problem.empty()) {
    return "SSL certificate problem: " + tls_.certificate_problem;
  }
  return error_text_[0] != '\0' ? error_text_ : curl_easy_strerror(code);
}

void CurlExchange::BeginAttempt() { attempt_ = {}; }

void CurlExchange::Cut(FailureCause cause, std::string detail) {
  if (attempt_.cut != FailureCause::kNone) return;  // the first cause stays
  attempt_.cut = cause;
  attempt_.cut_detail = std::move(detail);
}

void CurlExchange::CutIfStalled(SteadyTime now) {
  if (!stall_.Stalled(now)) return;
  Cut(FailureCause::kStalled);
  for (const OpenSocket& open : sockets_) {
    struct stat now_open = {};
    if (::fstat(open.fd, &now_open) == 0 && now_open.st_dev == open.device &&
        now_open.st_ino == open.inode) {
      ::shutdown(open.fd, SHUT_RDWR);
    }
  }
}

// The header of the reply that will be used is in: the status line goes
// out now, before the body is read, so that a failure while reading it
// comes after the status line. False when the body cannot be taken.
bool CurlExchange::TakeFinalHeader() {
  attempt_.final_header_in = true;
  if (!(*sink_)(attempt_.header.status())) {
    Cut(FailureCause::kStatusUnwritten);
    return false;
  }
  if (attempt_.header.gzip()) {
    attempt_.gzip = std::make_unique<GzipDecoder>();
    return true;
  }
  // A body announced too large fails now rather than after 64 MiB have
  // been read; one that fits is given its room at once.
  if (const auto announced = attempt_.header.content_length()) {
    if (const FailureCause over = attempt_.body_budget.Admit(*announced);
        over != FailureCause::kNone) {
      Cut(over);
      return false;
    }
    if (!attempt_.body.Reserve(static_cast<std::size_t>(*announced))) {
      Cut(FailureCause::kOutOfMemory);
      return false;
    }
  }
  return true;
}

// A return short of the line's length makes libcurl stop the transfer.
std::size_t CurlExchange::TakeHeaderLine(std::string_view line) {
  if (attempt_.header.verdict() != ReplyHeader::Verdict::kPending) {
    // Trailers: the HTTP library bounds the header, not what follows the
    // body, so the program bounds it.
    if (const FailureCause over = attempt_.trailers.Take(line.size());
        over != FailureCause::kNone) {
      Cut(over);
      return 0;
    }
    return line.size();
  }
  attempt_.header_bytes += line.size();
  switch (attempt_.header.Take(line)) {
    case ReplyHeader::Verdict::kPending:
      return line.size();
    case ReplyHeader::Verdict::kRedirect:
      // A redirect's body is read to its end and dropped: one announced
      // past the cap fails now, as a final reply's does, rather than once
      // the cap has been read or the stall limit has run out.
      if (const auto announced = attempt_.header.content_length()) {
        if (const FailureCause over = attempt_.dropped.Admit(*announced);
            over != FailureCause::kNone) {
          Cut(over);
          return 0;
        }
      }
      return line.size();
    case ReplyHeader::Verdict::kRefused:
      Cut(FailureCause::kRefusedReply);
      return 0;
    case ReplyHeader::Verdict::kFinal:
      return TakeFinalHeader() ? line.size() : 0;
  }
  return line.size();
}

std::size_t CurlExchange::TakeBodyBytes(std::string_view bytes) {
  stall_.TakeBody(bytes.size(), Now());
  if (!attempt_.final_header_in) {
    // A redirect's body is read to its end, so that the connection can
    // serve the next request, and dropped; it is bounded all the same.
    if (const FailureCause over = attempt_.dropped.Take(bytes.size());
        over != FailureCause::kNone) {
      Cut(over);
      return 0;
    }
    return bytes.size();
  }
  if (attempt_.gzip) {
    switch (attempt_.gzip->Feed(bytes, attempt_.body, kMaxBodyBytes)) {
      case GzipDecoder::Status::kOk:
        return bytes.size();
      case GzipDecoder::Status::kCorrupt:
        Cut(FailureCause::kCorruptGzip, attempt_.gzip->error());
        return 0;
      case GzipDecoder::Status::kTooLarge:
        Cut(FailureCause::kBodyTooLarge);
        return 0;
      case GzipDecoder::Status::kNoMemory:
        Cut(FailureCause::kOutOfMemory);
        return 0;
    }
  }
  if (const FailureCause over = attempt_.body_budget.Take(bytes.size());
      over != FailureCause::kNone) {
    Cut(over);
    return 0;
  }
  if (!attempt_.body.Append(bytes.data(), bytes.size())) {
    Cut(FailureCause::kOutOfMemory);
    return 0;
  }
  return bytes.size();
}

// libcurl calls this each time the request is about to go out, its own
// resends included: every sending counts against the one budget.
bool CurlExchange::TakeSending() {
  BeginAttempt();
  if (!MaySendAgain(sends_)) {
    Cut(FailureCause::kResendRefused);
    return false;
  }
  ++sends_;
  tls_.service_closed = false;
  stall_.Start(Now());
  return true;
}

void CurlExchange::TakeNewSocket(curl_socket_t socket, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) {
    next_tls_is_proxy_ = !proxy_host_.empty();
    // A new connection, for a resend say: until the request goes out on
    // it, the connect and handshake limits bound the wait, not the stall
    // clock of the sending before.
    stall_.Stop();
  }
  struct stat opened = {};
  if (::fstat(socket, &opened) == 0) {
    sockets_.push_back({socket, opened.st_dev, opened.st_ino});
  }
}

int CurlExchange::CloseSocket(curl_socket_t socket) {
  std::erase_if(sockets_,
                [socket](const OpenSocket& open) { return open.fd == socket; });
  return ::close(socket);
}

CURLcode CurlExchange::TakeTlsContext(void* ssl_ctx) {
  const bool to_proxy = next_tls_is_proxy_;
  next_tls_is_proxy_ = false;
  const std::string& host = to_proxy ? proxy_host_ : host_;
  return ApplyTlsPolicy(ssl_ctx, host, &tls_, to_proxy) ? CURLE_OK
                                                        : CURLE_SSL_CIPHER;
}

std::size_t CurlExchange::OnHeaderLine(char* data, std::size_t size,
                                       std::size_t count, void* user) {
  return Of(user)->TakeHeaderLine(std::string_view(data, size * count));
}

std::size_t CurlExchange::OnBodyBytes(char* data, std::size_t size,
                                      std::size_t count, void* user) {
  return Of(user)->TakeBodyBytes(std::string_view(data, size * count));
}

int CurlExchange::OnBeforeRequest(void* user, char* /*remote_ip*/,
                                  char* /*local_ip*/, int /*remote_port*/,
                                  int /*local_port*/) {
  return Of(user)->TakeSending() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

int CurlExchange::OnNewSocket(void* user, curl_socket_t socket,
                              curlsocktype purpose) {
  Of(user)->TakeNewSocket(socket, purpose);
  return CURL_SOCKOPT_OK;
}

int CurlExchange::OnCloseSocket(void* user, curl_socket_t socket) {
  return Of(user)->CloseSocket(socket);
}

CURLcode CurlExchange::OnTlsContext(CURL* /*handle*/, void* ssl_ctx,
                                    void* user) {
  return Of(user)->TakeTlsContext(ssl_ctx);
}

}  // namespace querycore
