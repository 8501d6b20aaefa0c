#include "exchange_loop.h"

#include <utility>

#include "ascii.h"
#include "no_proxy.h"

namespace querycore {
namespace {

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

// The first sending of the request to `target`.
HopRequest PlanHop(const RequestTarget& target, const RequestTarget& service,
                   const std::optional<ProxySetting>& proxy,
                   const ExchangeSettings& settings) {
  HopRequest hop;
  hop.target = target;
  hop.fields = RequestFields(target, service, settings.token);
  hop.proxy = ProxyFor(target, proxy, settings.no_proxy);
  // A library that decodes the credentials again for a connection it opens
  // by itself within the transfer does so only to resend over a reused
  // connection or for a refused HTTP/2 stream: a new HTTP/1.1 connection
  // of the request's own gives it no occasion. (The exchange's own resend
  // is a new transfer, which decodes them once again.)
  hop.own_http1_connection = hop.proxy != nullptr &&
                             settings.quirks.decodes_proxy_credentials_again &&
                             hop.proxy->CredentialsChangeIfDecodedAgain();
  return hop;
}

// On a release that ends an HTTP/2 transfer over a reset before it hands
// over a header that came with it, the status it decoded stands for that
// header: the dropped header's status, or nothing.
std::optional<long> DroppedStatus(const HopResult& result,
                                  const LibcurlQuirks& quirks) {
  if (!quirks.drops_header_before_reset ||
      result.facts.reply == ReplyProgress::kFinalHeader ||
      result.facts.cut != FailureCause::kNone) {
    return std::nullopt;
  }
  return result.status_at_reset;
}

bool IsFinalStatus(long status) {
  return status >= 200 && !IsRedirectStatus(status);
}

// The facts of a hop, completed with what depends on the library's release.
HopFacts FactsOf(const HopResult& result, const LibcurlQuirks& quirks) {
  HopFacts facts = result.facts;
  facts.cut_detail = result.cut_detail;
  facts.http2_end_unconfirmed_on_close =
      quirks.takes_http2_session_end_as_reply_end;
  if (const std::optional<long> dropped = DroppedStatus(result, quirks)) {
    // A final header counts as one that came; any other, as a reply begun.
    facts.reply = IsFinalStatus(*dropped) ? ReplyProgress::kFinalHeader
                                          : ReplyProgress::kHeaderPart;
  }
  return facts;
}

}  // namespace

bool RunExchange(std::string_view origin, std::string_view path,
                 const ExchangeSettings& settings, HopRunner& runner,
                 const FinalHeaderSink& sink, Reply* reply, std::string* err) {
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
  if (const std::string cause = runner.Start(); !cause.empty()) {
    return fail(cause);
  }
  const HostToAscii to_ascii = [&runner](std::string_view host,
                                         std::string* ascii) {
    return runner.ToAsciiHost(host, ascii);
  };
  RequestTarget service;
  if (std::string cause; !ParseRequestTarget(url, to_ascii, &service, &cause)) {
    return fail(cause);
  }

  RequestTarget target = service;
  for (int request = 1;; ++request) {
    HopRequest hop = PlanHop(target, service, proxy, settings);
    HopResult result;
    HopOutcome outcome;
    // Each run sends the request at most once more: the budget holds even
    // when a run ends before its request went out.
    for (int run = 1;; ++run) {
      result = runner.RunHop(hop, sink);
      if (!result.setup_failure.empty()) return fail(result.setup_failure);
      HopFacts facts = FactsOf(result, settings.quirks);
      // A final header the library dropped has its status line printed all
      // the same, before the read error.
      if (const std::optional<long> dropped =
              DroppedStatus(result, settings.quirks);
          dropped && IsFinalStatus(*dropped) && !sink(*dropped)) {
        facts.cut = FailureCause::kStatusUnwritten;
      }
      outcome = DecideHop(facts);
      if (outcome.kind != HopOutcome::Kind::kResend) break;
      if (run >= kMaxSends) {
        outcome = {.kind = HopOutcome::Kind::kExchangeError,
                   .cause = CauseText(FailureCause::kResendRefused, "")};
        break;
      }
      // A request sent again goes out on a new connection.
      hop.fresh_connection = true;
      hop.sends = result.facts.sends;
    }
    if (outcome.cause.empty()) {
      outcome.cause = std::move(result.library_cause);
      if (outcome.name_proxy && hop.proxy != nullptr) {
        outcome.cause += " (proxy " + hop.proxy->HostAndPort() + ")";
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
        reply->status = result.header.status();
        reply->body = std::move(result.body);
        return true;
      case HopOutcome::Kind::kRedirect:
        break;
    }
    RedirectStep step = ResolveRedirect(request, url, result.header.location());
    // A redirect that is not followed is named in the failure all the same.
    url = std::move(step.next);
    if (!step.stop.empty()) return fail(step.stop);
    if (std::string cause;
        !ParseRequestTarget(url, to_ascii, &target, &cause)) {
      return fail(cause);
    }
  }
}

}  // namespace querycore
