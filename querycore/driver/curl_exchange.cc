#include "curl_exchange.h"

#include <curl/header.h>
#include <unistd.h>

#include <chrono>
#include <new>

#include "gzip_decoder.h"
#include "host_text.h"
#include "reply_header.h"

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
  return ParseStatusCode(field->value);
}

}  // namespace

CurlExchange::CurlExchange(TrustedRoots roots) : roots_(std::move(roots)) {}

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

std::unique_ptr<BodyDecoder> CurlExchange::NewGzipDecoder() {
  return std::unique_ptr<BodyDecoder>(new (std::nothrow) GzipDecoder());
}

TransferReport CurlExchange::RunTransfer(const TransferPlan& plan,
                                         ReplyIntake& intake) {
  TransferReport report;
  report.setup_failure = SetUpTransfer(plan);
  if (!report.setup_failure.empty()) return report;
  intake_ = &intake;
  bool connection_kept = false;
  const CURLcode code = Perform(&connection_kept);
  intake_ = nullptr;
  guard_.RethrowKept();
  return ReportOf(code, plan.proxy != nullptr, connection_kept);
}

std::string CurlExchange::SetUpTransfer(const TransferPlan& plan) {
  // Each transfer starts from a clean handle, so that nothing libcurl
  // counts (its retries above all) carries over from one to the next; the
  // connections it keeps stay open for reuse. The reset comes first: until
  // then the handle points at the last transfer's URL and fields.
  curl_easy_reset(easy_.get());
  std::string cause;
  url_ = UrlHandleFor(plan.target, &cause);
  if (!url_) return cause;
  fields_ = ToHeaderList(plan.fields);
  if (!fields_) return "out of memory";

  host_ = plan.target.host;
  proxy_host_ = plan.proxy != nullptr && plan.proxy->scheme == "https"
                    ? plan.proxy->host
                    : "";

  OptionSetter set(easy_.get());
  SetTransport(set, url_.get(), fields_.get(), error_text_);
  SetTrust(set, trust_);
  SetProxy(set, plan.proxy);
  if (plan.own_http1_connection) {
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  }
  if (plan.fresh_connection) set(CURLOPT_FRESH_CONNECT, 1L);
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
CURLcode CurlExchange::Perform(bool* connection_kept) {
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
      *connection_kept = socket != CURL_SOCKET_BAD;
      break;
    }
    const Wake wake = intake_->Check(Now());
    if (wake.cut == FailureCause::kStalled) sockets_.ShutDownAll();
    if (wake.cut != FailureCause::kNone) {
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

TransferReport CurlExchange::ReportOf(CURLcode code, bool through_proxy,
                                      bool connection_kept) {
  CURL* handle = easy_.get();
  TransferReport report;
  report.end = EndOf(handle, code, through_proxy);
  long new_connections = -1;
  curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &new_connections);
  report.reused_connection = new_connections == 0;
  long version = 0;
  curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &version);
  report.http2 = version == CURL_HTTP_VERSION_2_0;
  report.connection_kept = connection_kept;
  if (code == CURLE_HTTP2_STREAM) {
    report.status_at_reset = LastDecodedStatus(handle);
  }
  report.library_cause =
      error_text_[0] != '\0' ? error_text_ : curl_easy_strerror(code);
  return report;
}

// libcurl's callbacks: each forwards its event to the intake, and a return
// short of what libcurl handed over, or an abort, makes libcurl stop the
// transfer when the intake has cut it.

std::size_t CurlExchange::OnHeaderLine(char* data, std::size_t size,
                                       std::size_t count, void* user) noexcept {
  const std::size_t length = size * count;
  return Of(user)->guard_.Run<std::size_t>(0, [&] {
    return Of(user)->intake_->OnHeaderLine({data, length}) ? length : 0;
  });
}

std::size_t CurlExchange::OnBodyBytes(char* data, std::size_t size,
                                      std::size_t count, void* user) noexcept {
  const std::size_t length = size * count;
  return Of(user)->guard_.Run<std::size_t>(0, [&] {
    return Of(user)->intake_->OnBodyBytes({data, length}, Now()) ? length : 0;
  });
}

// Each time the request is about to go out, libcurl's own resends included.
int CurlExchange::OnBeforeRequest(void* user, char* /*remote_ip*/,
                                  char* /*local_ip*/, int /*remote_port*/,
                                  int /*local_port*/) noexcept {
  return Of(user)->guard_.Run<int>(CURL_PREREQFUNC_ABORT, [&] {
    return Of(user)->intake_->OnSending(Now()) ? CURL_PREREQFUNC_OK
                                               : CURL_PREREQFUNC_ABORT;
  });
}

int CurlExchange::OnNewSocket(void* user, curl_socket_t socket,
                              curlsocktype purpose) noexcept {
  CurlExchange* self = Of(user);
  return self->guard_.Run<int>(CURL_SOCKOPT_ERROR, [&] {
    if (purpose == CURLSOCKTYPE_IPCXN) {
      self->next_tls_is_proxy_ = !self->proxy_host_.empty();
      self->intake_->OnNewConnection();
    }
    self->sockets_.Record(socket);
    return CURL_SOCKOPT_OK;
  });
}

int CurlExchange::OnCloseSocket(void* user, curl_socket_t socket) noexcept {
  Of(user)->guard_.Run([&] { Of(user)->sockets_.Forget(socket); });
  return ::close(socket);
}

CURLcode CurlExchange::OnTlsContext(CURL* /*handle*/, void* ssl_ctx,
                                    void* user) noexcept {
  CurlExchange* self = Of(user);
  return self->guard_.Run(CURLE_OUT_OF_MEMORY, [&] {
    const bool to_proxy = self->next_tls_is_proxy_;
    self->next_tls_is_proxy_ = false;
    const std::string& host = to_proxy ? self->proxy_host_ : self->host_;
    return ApplyTlsPolicy(ssl_ctx, host, self, to_proxy) ? CURLE_OK
                                                         : CURLE_SSL_CIPHER;
  });
}

// OpenSSL's events may come while no transfer runs (as a connection kept
// for reuse is closed, say): they then concern no reply.

void CurlExchange::OnHandshakeStart() noexcept {
  guard_.Run([&] {
    if (intake_ != nullptr) intake_->OnHandshakeStart(Now());
  });
}

void CurlExchange::OnHandshakeDone() noexcept {
  guard_.Run([&] {
    if (intake_ != nullptr) intake_->OnHandshakeDone();
  });
}

void CurlExchange::OnRecordRead() noexcept {
  guard_.Run([&] {
    if (intake_ != nullptr && intake_->OnTlsRecord(Now())) {
      sockets_.ShutDownAll();
    }
  });
}

void CurlExchange::OnServiceCloseNotify() noexcept {
  guard_.Run([&] {
    if (intake_ != nullptr) intake_->OnServiceCloseNotify();
  });
}

void CurlExchange::OnCertificateRefused(const char* reason) noexcept {
  guard_.Run([&] {
    if (intake_ != nullptr) intake_->OnCertificateRefused(reason);
  });
}

}  // namespace querycore
