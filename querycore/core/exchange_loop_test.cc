#include "exchange_loop.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_util.h"

namespace querycore {
namespace {

constexpr const char* kOrigin = "https://api.morvane.com";
constexpr const char* kTwice =
    "the service turned the request away unprocessed twice; it is not sent a "
    "third time";

// What a hop was asked to do, as the fake saw it.
struct SentHop {
  std::string url;
  bool token_sent = false;
  std::optional<std::string> proxy;  // host:port, when through a proxy
  bool own_http1_connection = false;
  bool fresh_connection = false;
  int sends = 0;
};

constexpr int kNotSent = -1;

// A HopRunner that plays a script of results, one per run, and notes what
// each run was asked for. A hop's sending is counted as a real one would.
class FakeHopRunner final : public HopRunner {
 public:
  template <class... Results>
  explicit FakeHopRunner(Results... results) {
    (script_.push_back(std::move(results)), ...);
  }
  explicit FakeHopRunner(std::vector<HopResult>&& script)
      : script_(std::make_move_iterator(script.begin()),
                std::make_move_iterator(script.end())) {}

  std::string start_problem;
  std::vector<SentHop> sent;

  std::string Start() override { return start_problem; }
  bool ToAsciiHost(std::string_view /*host*/, std::string* ascii) override {
    *ascii = "xn--caf-dma.test";
    return true;
  }
  HopResult RunHop(const HopRequest& request,
                   const FinalHeaderSink& sink) override {
    SentHop hop{.url = request.target.url,
                .proxy = std::nullopt,
                .own_http1_connection = request.own_http1_connection,
                .fresh_connection = request.fresh_connection,
                .sends = request.sends};
    for (const auto& [name, value] : request.fields) {
      if (name == "X-Morvane-Auth") hop.token_sent = true;
    }
    if (request.proxy != nullptr) hop.proxy = request.proxy->HostAndPort();
    sent.push_back(hop);
    if (script_.empty()) {
      ADD_FAILURE() << "a run past the script, for " << request.target.url;
      return SetupFailure("script over");
    }
    HopResult result = std::move(script_.front());
    script_.pop_front();
    // kNotSent marks a run that ended before its request went out.
    result.facts.sends =
        result.facts.sends == kNotSent ? request.sends : request.sends + 1;
    if (result.facts.reply == ReplyProgress::kFinalHeader &&
        !sink(result.header.status())) {
      result.facts.cut = FailureCause::kStatusUnwritten;
    }
    return result;
  }

  static HopResult SetupFailure(std::string cause) {
    HopResult result;
    result.setup_failure = std::move(cause);
    return result;
  }

 private:
  std::deque<HopResult> script_;
};

ReplyHeader HeaderOf(std::initializer_list<std::string_view> lines) {
  ReplyHeader header;
  for (const std::string_view line : lines) header.Take(line);
  header.Take("");
  return header;
}

HopResult Redirect(std::string_view location) {
  HopResult result;
  result.header =
      HeaderOf({"HTTP/1.1 302 Found", "Location: " + std::string(location),
                "Content-Length: 0"});
  result.facts.reply = ReplyProgress::kHeaderPart;
  result.facts.verdict = result.header.verdict();
  result.facts.length_announced = true;
  result.facts.connection_kept = true;
  return result;
}

HopResult Final(std::string_view body) {
  HopResult result;
  result.header = HeaderOf({"HTTP/1.1 200 OK", "Content-Length: 2"});
  result.facts.reply = ReplyProgress::kFinalHeader;
  result.facts.verdict = result.header.verdict();
  result.facts.length_announced = true;
  result.facts.connection_kept = true;
  EXPECT_TRUE(result.body.Append(body.data(), body.size()));
  return result;
}

// A failure before any byte of a reply, in the library's words.
HopResult Failed(TransferEnd end, std::string library_cause,
                 bool reused_connection = false) {
  HopResult result;
  result.facts.end = end;
  result.facts.reused_connection = reused_connection;
  result.facts.http2 = end == TransferEnd::kHttp2Error;
  result.library_cause = std::move(library_cause);
  return result;
}

struct ExchangeRun {
  bool replied = false;
  std::string err;
  Reply reply;
  std::vector<long> statuses;  // what the sink was told
};

ExchangeRun RunWith(FakeHopRunner& runner,
                    const ExchangeSettings& settings = {},
                    std::string_view path = "/info") {
  ExchangeRun run;
  run.replied = RunExchange(
      kOrigin, path, settings, runner,
      [&run](long status) {
        run.statuses.push_back(status);
        return true;
      },
      &run.reply, &run.err);
  return run;
}

TEST(RunExchange, FollowsRedirectsToTheFinalReply) {
  FakeHopRunner runner(Redirect("/r1"), Redirect("https://api.morvane.com/r2"),
                       Final("{}"));
  const ExchangeRun run = RunWith(runner);
  ASSERT_TRUE(run.replied) << run.err;
  EXPECT_EQ(run.reply.status, 200);
  EXPECT_EQ(run.reply.body.view(), "{}");
  EXPECT_EQ(run.statuses, std::vector<long>{200});
  ASSERT_EQ(runner.sent.size(), 3u);
  EXPECT_EQ(runner.sent[0].url, "https://api.morvane.com/info");
  EXPECT_EQ(runner.sent[1].url, "https://api.morvane.com/r1");
  EXPECT_EQ(runner.sent[2].url, "https://api.morvane.com/r2");
  for (const SentHop& hop : runner.sent) {
    EXPECT_EQ(hop.sends, 0);
    EXPECT_FALSE(hop.fresh_connection);
  }
}

TEST(RunExchange, StopsAfterTenRequestsNamingTheRedirectNotFollowed) {
  std::vector<HopResult> script;
  for (int i = 1; i <= kMaxRequests; ++i) {
    script.push_back(Redirect("/r" + std::to_string(i)));
  }
  FakeHopRunner runner(std::move(script));
  const ExchangeRun run = RunWith(runner);
  EXPECT_FALSE(run.replied);
  EXPECT_EQ(run.err,
            "Get \"https://api.morvane.com/r10\": stopped after 10 redirects");
  EXPECT_EQ(runner.sent.size(), 10u);
  EXPECT_TRUE(run.statuses.empty());
}

TEST(RunExchange, SendsTheTokenOnlyToTheServiceOrigin) {
  FakeHopRunner runner(Redirect("https://api.morvane.com:8443/a"),
                       Redirect("http://api.morvane.com/b"),
                       Redirect("https://elsewhere.test/c"),
                       Redirect("https://API.morvane.com./d"), Final("{}"));
  ExchangeSettings settings;
  settings.token = "t0ken";
  ASSERT_TRUE(RunWith(runner, settings).replied);
  std::vector<bool> token_sent;
  token_sent.reserve(runner.sent.size());
  for (const SentHop& hop : runner.sent) token_sent.push_back(hop.token_sent);
  EXPECT_EQ(token_sent, (std::vector<bool>{true, false, false, false, true}));
}

TEST(RunExchange, ChoosesTheProxyAgainForEveryHop) {
  FakeHopRunner runner(Redirect("https://inside.test/a"),
                       Redirect("https://api.morvane.com/b"), Final("{}"));
  ExchangeSettings settings;
  settings.proxy = "http://user:pw@proxy.test:3128";
  settings.no_proxy = "inside.test";
  ASSERT_TRUE(RunWith(runner, settings).replied);
  ASSERT_EQ(runner.sent.size(), 3u);
  EXPECT_EQ(runner.sent[0].proxy, "proxy.test:3128");
  EXPECT_EQ(runner.sent[1].proxy, std::nullopt);
  EXPECT_EQ(runner.sent[2].proxy, "proxy.test:3128");
}

TEST(RunExchange, SendsARequestTurnedAwayOnceMoreOnANewConnection) {
  FakeHopRunner runner(Failed(TransferEnd::kHttp2Error, "stream refused"),
                       Final("{}"));
  ASSERT_TRUE(RunWith(runner).replied);
  ASSERT_EQ(runner.sent.size(), 2u);
  EXPECT_FALSE(runner.sent[0].fresh_connection);
  EXPECT_TRUE(runner.sent[1].fresh_connection);
  EXPECT_EQ(runner.sent[1].sends, 1);
}

TEST(RunExchange, NeverSendsARequestAThirdTime) {
  FakeHopRunner runner(
      Failed(TransferEnd::kConnectionLost, "reset", /*reused_connection=*/true),
      Failed(TransferEnd::kHttp2Error, "stream refused"));
  const ExchangeRun run = RunWith(runner);
  EXPECT_FALSE(run.replied);
  EXPECT_EQ(run.err,
            std::string("Get \"https://api.morvane.com/info\": ") + kTwice);
  EXPECT_EQ(runner.sent.size(), 2u);
}

TEST(RunExchange, HoldsTheBudgetWhenARunEndsBeforeItsRequestWentOut) {
  // The library reports no sending for either run (it failed before the
  // request went out): the exchange still runs the hop twice at most.
  HopResult first = Failed(TransferEnd::kHttp2Error, "refused");
  first.facts.sends = kNotSent;
  HopResult second = Failed(TransferEnd::kHttp2Error, "refused");
  second.facts.sends = kNotSent;
  FakeHopRunner runner(std::move(first), std::move(second));
  const ExchangeRun run = RunWith(runner);
  EXPECT_EQ(run.err,
            std::string("Get \"https://api.morvane.com/info\": ") + kTwice);
  EXPECT_EQ(runner.sent.size(), 2u);
}

TEST(RunExchange, BudgetsEachHopApart) {
  FakeHopRunner runner(
      Failed(TransferEnd::kHttp2Error, "refused"), Redirect("/next"),
      Failed(TransferEnd::kHttp2Error, "refused"), Final("{}"));
  ASSERT_TRUE(RunWith(runner).replied);
  ASSERT_EQ(runner.sent.size(), 4u);
  EXPECT_EQ(runner.sent[2].url, "https://api.morvane.com/next");
  EXPECT_EQ(runner.sent[2].sends, 0);
  EXPECT_FALSE(runner.sent[2].fresh_connection);
}

struct WordingCase {
  const char* what;
  std::function<HopResult()> result;
  std::string proxy;
  std::string err;
};
void PrintTo(const WordingCase& c, std::ostream* os) { *os << c.what; }

HopResult BodyCut() {
  HopResult result = Final("{");
  result.facts.end = TransferEnd::kConnectionLost;
  result.library_cause = "Recv failure: Connection reset by peer";
  return result;
}

HopResult CutBy(FailureCause cause, std::string detail = {}) {
  HopResult result = Final("");
  result.facts.end = TransferEnd::kOther;
  result.facts.cut = cause;
  result.cut_detail = std::move(detail);
  result.library_cause = "Failed writing received data";
  return result;
}

const WordingCase kWordingCases[] = {
    {"the library's words before the status line",
     [] { return Failed(TransferEnd::kOther, "Could not resolve host: x"); },
     "", "Get \"https://api.morvane.com/info\": Could not resolve host: x"},
    {"a proxy that fails is named by host and port only",
     [] { return Failed(TransferEnd::kProxyFailed, "Connection refused"); },
     "http://u:s3cr3t@proxy.test:3128",
     "Get \"https://api.morvane.com/info\": Connection refused (proxy "
     "proxy.test:3128)"},
    {"after the status line, the cause alone", BodyCut, "",
     "Recv failure: Connection reset by peer"},
    {"the program's own cut in its own words",
     [] { return CutBy(FailureCause::kBodyTooLarge); }, "",
     "reply body exceeds 64 MiB"},
    {"a cut with the decoder's detail",
     [] { return CutBy(FailureCause::kCorruptGzip, "incorrect header check"); },
     "", "decoding the gzip reply body: incorrect header check"},
    {"a hop that cannot be set up",
     [] {
       return FakeHopRunner::SetupFailure(
           "cannot set up the HTTP client: libcurl refused it");
     },
     "",
     "Get \"https://api.morvane.com/info\": cannot set up the HTTP client: "
     "libcurl refused it"},
};

class WordsAFailure : public testing::TestWithParam<WordingCase> {};

TEST_P(WordsAFailure, AsTheFatalLineShowsIt) {
  const WordingCase& c = GetParam();
  FakeHopRunner runner(c.result());
  ExchangeSettings settings;
  settings.proxy = c.proxy;
  const ExchangeRun run = RunWith(runner, settings);
  EXPECT_FALSE(run.replied);
  EXPECT_EQ(run.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, WordsAFailure, testing::ValuesIn(kWordingCases),
                         CaseName<WordingCase>);

TEST(RunExchange, RefusesBeforeStartingTheClient) {
  for (const auto& [token, proxy, err] :
       {std::tuple{"a\nb", "",
                   "invalid header field value for "
                   "\"X-Morvane-Auth\""},
        std::tuple{"t", "http://u:s3cr3t pw@proxy.test:1",
                   "invalid proxy URL (proxy proxy.test:1)"}}) {
    FakeHopRunner runner;
    runner.start_problem = "must not be asked";
    ExchangeSettings settings;
    settings.token = token;
    settings.proxy = proxy;
    EXPECT_EQ(RunWith(runner, settings).err,
              std::string("Get \"https://api.morvane.com/info\": ") + err);
    EXPECT_TRUE(runner.sent.empty());
  }
}

TEST(RunExchange, AClientThatCannotStartSendsNothing) {
  FakeHopRunner runner;
  runner.start_problem = "cannot create the HTTP client";
  EXPECT_EQ(RunWith(runner).err,
            "Get \"https://api.morvane.com/info\": cannot create the HTTP "
            "client");
  EXPECT_TRUE(runner.sent.empty());
}

// Each release-dependent rule, run on both sides of its release.
LibcurlQuirks Quirks(bool drops_header, bool decodes_again,
                     bool takes_session_end) {
  LibcurlQuirks quirks;
  quirks.drops_header_before_reset = drops_header;
  quirks.decodes_proxy_credentials_again = decodes_again;
  quirks.takes_http2_session_end_as_reply_end = takes_session_end;
  return quirks;
}

// An HTTP/2 stream reset with nothing handed over, after the library had
// decoded `status`.
HopResult ResetAfterStatus(long status) {
  HopResult reset = Failed(TransferEnd::kHttp2Error, "stream was reset");
  reset.status_at_reset = status;
  return reset;
}

TEST(RunExchange, AFinalHeaderTheLibraryDroppedStillPrintsItsStatus) {
  for (const bool drops : {true, false}) {
    SCOPED_TRACE(drops ? "a release that drops it" : "one that hands it over");
    std::vector<HopResult> script;
    script.push_back(ResetAfterStatus(200));
    if (!drops) script.push_back(Final("{}"));  // taken as turned away
    FakeHopRunner runner(std::move(script));
    ExchangeSettings settings;
    settings.quirks = Quirks(drops, false, false);
    const ExchangeRun run = RunWith(runner, settings);
    if (drops) {
      EXPECT_EQ(run.statuses, std::vector<long>{200});
      EXPECT_EQ(run.err, "stream was reset");
      EXPECT_EQ(runner.sent.size(), 1u);
    } else {
      EXPECT_TRUE(run.replied);
      EXPECT_EQ(runner.sent.size(), 2u);
    }
  }
}

TEST(RunExchange, ADroppedInterimOrRedirectHeaderIsNeverSentAgain) {
  FakeHopRunner runner(ResetAfterStatus(302));
  ExchangeSettings settings;
  settings.quirks = Quirks(true, false, false);
  const ExchangeRun run = RunWith(runner, settings);
  EXPECT_TRUE(run.statuses.empty());
  EXPECT_EQ(run.err, "Get \"https://api.morvane.com/info\": stream was reset");
  EXPECT_EQ(runner.sent.size(), 1u);
}

TEST(RunExchange, AStatusLineThatCannotBeWrittenEndsTheExchange) {
  FakeHopRunner runner(ResetAfterStatus(200));
  ExchangeSettings settings;
  settings.quirks = Quirks(true, false, false);
  Reply reply;
  std::string err;
  EXPECT_FALSE(RunExchange(
      kOrigin, "/info", settings, runner, [](long) { return false; }, &reply,
      &err));
  EXPECT_EQ(err, "the status line could not be written out");
}

TEST(RunExchange, KeepsCredentialsThatDecodeTwiceToAConnectionOfTheirOwn) {
  for (const auto& [decodes_again, proxy, own] :
       {std::tuple{true, "http://a%2541:pw@proxy.test:1", true},
        std::tuple{true, "http://plain:pw@proxy.test:1", false},
        std::tuple{false, "http://a%2541:pw@proxy.test:1", false}}) {
    SCOPED_TRACE(proxy);
    FakeHopRunner runner(Final("{}"));
    ExchangeSettings settings;
    settings.proxy = proxy;
    settings.quirks = Quirks(false, decodes_again, false);
    ASSERT_TRUE(RunWith(runner, settings).replied);
    EXPECT_EQ(runner.sent.at(0).own_http1_connection, own);
  }
}

TEST(RunExchange, AnHttp2BodyWithoutLengthIsWholeOnlyWhereTheLibrarySaysSo) {
  for (const bool takes_session_end : {true, false}) {
    SCOPED_TRACE(takes_session_end ? "7.88-like" : "8.1 or later");
    HopResult reply = Final("{}");
    reply.facts.http2 = true;
    reply.facts.length_announced = false;
    reply.facts.connection_kept = false;
    FakeHopRunner runner(std::move(reply));
    ExchangeSettings settings;
    settings.quirks = Quirks(false, false, takes_session_end);
    const ExchangeRun run = RunWith(runner, settings);
    EXPECT_EQ(run.replied, !takes_session_end);
    EXPECT_EQ(run.err, takes_session_end
                           ? "connection closed before the reply body was "
                             "complete"
                           : "");
  }
}

}  // namespace
}  // namespace querycore
