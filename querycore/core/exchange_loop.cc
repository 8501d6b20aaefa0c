#include "exchange_loop.h"

#include <utility>

#include "ascii.h"
#include "no_proxy.h"
#include "out_of_memory.h"

namespace querycore {
namespace {

// The proxy a request to `target` goes through: none when there is no
// proxy or NO_PROXY exempts the request. Decided for every request, as a
// redirect may lead to a host the list exempts, or out of one.
const ProxySetting* ProxyFor(const RequestTarget& target,
                             const std::optional<ProxySetting>& proxy,
                             std::string_view no_proxy) {
  if (!proxy || NoProxyExempts(no_proxy, target.host, target.port)) {
    return nullptr;
  }
  return &*proxy;
}

// The first transfer of the request to `target`.
TransferPlan PlanRequest(const RequestTarget& target,
                         const RequestTarget& service,
                         const std::optional<ProxySetting>& proxy,
                         const ExchangeSettings& settings) {
  TransferPlan plan;
  plan.target = target;
  plan.fields = RequestFields(target, service, settings.token);
  plan.proxy = ProxyFor(target, proxy, settings.no_proxy);
  // A library that decodes the credentials again for a connection it opens
  // by itself within the transfer does so only to resend over a reused
  // connection or for a refused HTTP/2 stream: a new HTTP/1.1 connection
  // of the request's own gives it no occasion. (The exchange's own resend
  // is a new transfer, which decodes them once again.)
  plan.own_http1_connection = plan.proxy != nullptr &&
                              settings.quirks.decodes_proxy_credentials_again &&
                              plan.proxy->CredentialsChangeIfDecodedAgain();
  return plan;
}

// Why the settings allow no request at all, or empty; `proxy` is the proxy
// setting parsed. Checked before the HTTP client starts.
std::string RefusalBeforeStart(const ExchangeSettings& settings,
                               std::optional<ProxySetting>* proxy) {
  // Tab is the only control character a header field value may hold: a
  // line feed would end the field.
  if (HasControlCharacter(settings.token, "\t")) {
    return "invalid header field value for \"X-Morvane-Auth\"";
  }
  std::string cause;
  if (!settings.proxy.empty() &&
      !ParseProxySetting(settings.proxy, &proxy->emplace(), &cause)) {
    return cause;
  }
  return "";
}

// Sends one request, resends included, and says what it came to: the
// request goes out again, on a new connection, for as long as the rules
// say it never reached the service.
TransferOutcome SendRequest(TransferPlan plan, TransferRunner& runner,
                            ReplyIntake& intake) {
  for (;;) {
    intake.BeginTransfer();
    const TransferReport report = runner.RunTransfer(plan, intake);
    if (!report.setup_failure.empty()) {
      return {.kind = TransferOutcome::Kind::kExchangeError,
              .cause = report.setup_failure};
    }
    intake.EndTransfer(report);
    TransferOutcome outcome = DecideTransfer(intake.facts());
    if (outcome.kind != TransferOutcome::Kind::kResend) {
      if (outcome.cause.empty()) {
        outcome.cause = intake.library_cause();
        if (outcome.name_proxy && plan.proxy != nullptr) {
          outcome.cause += " (proxy " + plan.proxy->HostAndPort() + ")";
        }
      }
      return outcome;
    }
    plan.fresh_connection = true;
  }
}

}  // namespace

bool RunExchange(std::string_view origin, std::string_view path,
                 const ExchangeSettings& settings, TransferRunner& runner,
                 const FinalHeaderSink& sink, Reply* reply, std::string* err) {
  std::string url = std::string(origin) + std::string(path);
  ReportShortageDuring(url);
  auto fail = [&](std::string_view cause) {
    *err = ExchangeFailure(url, cause);
    return false;
  };

  std::optional<ProxySetting> proxy;
  if (const std::string cause = RefusalBeforeStart(settings, &proxy);
      !cause.empty()) {
    return fail(cause);
  }
  if (const std::string cause = runner.Start(); !cause.empty()) {
    return fail(cause);
  }
  const HostToAscii to_ascii = [&runner](std::string_view host,
                                         std::string* ascii) {
    return runner.ToAsciiHost(host, ascii);
  };
  const DecoderMaker make_gzip = [&runner] { return runner.NewGzipDecoder(); };
  RequestTarget service;
  if (std::string cause; !ParseRequestTarget(url, to_ascii, &service, &cause)) {
    return fail(cause);
  }

  RequestTarget target = service;
  for (int request = 1;; ++request) {
    ReplyIntake intake(sink, settings.quirks, make_gzip);
    TransferOutcome outcome = SendRequest(
        PlanRequest(target, service, proxy, settings), runner, intake);
    if (outcome.kind == TransferOutcome::Kind::kReply) {
      reply->status = intake.header().status();
      reply->body = intake.TakeBody();
      return true;
    }
    if (outcome.kind == TransferOutcome::Kind::kBodyError) {
      *err = std::move(outcome.cause);  // after the status line: alone
      return false;
    }
    if (outcome.kind != TransferOutcome::Kind::kRedirect) {
      return fail(outcome.cause);
    }
    RedirectStep step =
        ResolveRedirect(request, url, intake.header().location());
    // A redirect that is not followed is named in the failure all the same.
    url = std::move(step.next);
    ReportShortageDuring(url);
    if (!step.stop.empty()) return fail(step.stop);
    if (std::string cause;
        !ParseRequestTarget(url, to_ascii, &target, &cause)) {
      return fail(cause);
    }
  }
}

}  // namespace querycore
