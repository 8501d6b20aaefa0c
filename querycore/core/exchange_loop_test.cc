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

// What a transfer was asked to do, as the fake saw it.
struct SentTransfer {
  std::string url;
  bool token_sent = false;
  std::optional<std::string> proxy;  // host:port, when through a proxy
  bool own_http1_connection = false;
  bool fresh_connection = false;
  bool body_offered = false;  // the play's body reached the intake
};

// One transfer as the fake plays it: the request goes out `sendings` times
// (twice for a resend the library makes by itself, none for a transfer
// that fails before it), the header lines come, then the body, and the
// library ends the transfer as `report` says.
struct Play {
  int sendings = 1;
  // NOLINTBEGIN(readability-redundant-member-init): a play may omit them
  std::vector<std::string> lines = {};  // "\r\n" is added to each
  std::string body = {};
  TransferReport report = {};
  // NOLINTEND(readability-redundant-member-init)
};

// A gzip decoder that finds every body corrupt, as zlib would a body that
// is not gzip at all.
class CorruptGzip final : public BodyDecoder {
 public:
  Status Feed(std::string_view /*input*/, BodyBuffer& /*out*/,
              std::size_t /*limit*/) override {
    return Status::kCorrupt;
  }
  [[nodiscard]] bool AtMemberEnd() const override { return false; }
  [[nodiscard]] const std::string& error() const override { return error_; }

 private:
  std::string error_ = "incorrect header check";
};

// A TransferRunner that plays a script of the libraries' events into the
// exchange's own intake, one play per transfer, and notes what each
// transfer was asked for. It decides nothing: it stops a play where the
// intake refuses an event, as libcurl stops a transfer.
class FakeTransferRunner final : public TransferRunner {
 public:
  template <class... Plays>
  explicit FakeTransferRunner(Plays... plays) {
    (script_.push_back(std::move(plays)), ...);
  }
  explicit FakeTransferRunner(std::vector<Play>&& script)
      : script_(std::make_move_iterator(script.begin()),
                std::make_move_iterator(script.end())) {}

  std::string start_problem;
  std::vector<SentTransfer> sent;

  std::string Start() override { return start_problem; }
  bool ToAsciiHost(std::string_view /*host*/, std::string* ascii) override {
    *ascii = "xn--caf-dma.test";
    return true;
  }
  std::unique_ptr<BodyDecoder> NewGzipDecoder() override {
    return std::make_unique<CorruptGzip>();
  }
  TransferReport RunTransfer(const TransferPlan& plan,
                             ReplyIntake& intake) override {
    SentTransfer transfer{.url = plan.target.url,
                          .proxy = std::nullopt,
                          .own_http1_connection = plan.own_http1_connection,
                          .fresh_connection = plan.fresh_connection};
    for (const auto& [name, value] : plan.fields) {
      if (name == "X-Morvane-Auth") transfer.token_sent = true;
    }
    if (plan.proxy != nullptr) transfer.proxy = plan.proxy->HostAndPort();
    sent.push_back(transfer);
    if (script_.empty()) {
      ADD_FAILURE() << "a transfer past the script, for " << plan.target.url;
      return {.setup_failure = "script over"};
    }
    const Play play = std::move(script_.front());
    script_.pop_front();
    if (!play.report.setup_failure.empty()) return play.report;
    const SteadyTime now{};
    for (int sending = 0; sending < play.sendings; ++sending) {
      if (!intake.OnSending(now)) return Stopped(play, "aborted by callback");
    }
    for (const std::string& line : play.lines) {
      if (!intake.OnHeaderLine(line + "\r\n")) return Stopped(play);
    }
    if (!play.body.empty()) {
      sent.back().body_offered = true;
      if (!intake.OnBodyBytes(play.body, now)) return Stopped(play);
    }
    return play.report;
  }

 private:
  // How libcurl ends a transfer whose callback refused an event.
  static TransferReport Stopped(
      const Play& play,
      std::string library_cause = "Failed writing received data") {
    TransferReport report = play.report;
    report.end = TransferEnd::kOther;
    report.library_cause = std::move(library_cause);
    return report;
  }

  std::deque<Play> script_;
};

Play Redirect(std::string_view location) {
  return {.lines = {"HTTP/1.1 302 Found", "Location: " + std::string(location),
                    "Content-Length: 0", ""},
          .report = {.connection_kept = true}};
}

Play Final(std::string_view body) {
  return {.lines = {"HTTP/1.1 200 OK",
                    "Content-Length: " + std::to_string(body.size()), ""},
          .body = std::string(body),
          .report = {.connection_kept = true}};
}

// A failure before any byte of a reply, in the library's words.
Play Failed(TransferEnd end, std::string library_cause,
            bool reused_connection = false) {
  return {.report = {.end = end,
                     .reused_connection = reused_connection,
                     .http2 = end == TransferEnd::kHttp2Error,
                     .library_cause = std::move(library_cause)}};
}

struct ExchangeRun {
  bool replied = false;
  std::string err;
  Reply reply;
  std::vector<long> statuses;  // what the sink was told
};

ExchangeRun RunWith(FakeTransferRunner& runner,
                    const ExchangeSettings& settings = {},
                    bool status_line_written = true) {
  ExchangeRun run;
  run.replied = RunExchange(
      kOrigin, "/info", settings, runner,
      [&run, status_line_written](long status) {
        run.statuses.push_back(status);
        return status_line_written;
      },
      &run.reply, &run.err);
  return run;
}

TEST(RunExchange, FollowsRedirectsToTheFinalReply) {
  FakeTransferRunner runner(
      Redirect("/r1"), Redirect("https://api.morvane.com/r2"), Final("{}"));
  const ExchangeRun run = RunWith(runner);
  ASSERT_TRUE(run.replied) << run.err;
  EXPECT_EQ(run.reply.status, 200);
  EXPECT_EQ(run.reply.body.view(), "{}");
  EXPECT_EQ(run.statuses, std::vector<long>{200});
  ASSERT_EQ(runner.sent.size(), 3u);
  EXPECT_EQ(runner.sent[0].url, "https://api.morvane.com/info");
  EXPECT_EQ(runner.sent[1].url, "https://api.morvane.com/r1");
  EXPECT_EQ(runner.sent[2].url, "https://api.morvane.com/r2");
  for (const SentTransfer& transfer : runner.sent) {
    EXPECT_FALSE(transfer.fresh_connection);
  }
}

TEST(RunExchange, StopsAfterTenRequestsNamingTheRedirectNotFollowed) {
  std::vector<Play> script;
  for (int i = 1; i <= kMaxRequests; ++i) {
    script.push_back(Redirect("/r" + std::to_string(i)));
  }
  FakeTransferRunner runner(std::move(script));
  const ExchangeRun run = RunWith(runner);
  EXPECT_FALSE(run.replied);
  EXPECT_EQ(run.err,
            "Get \"https://api.morvane.com/r10\": stopped after 10 redirects");
  EXPECT_EQ(runner.sent.size(), 10u);
  EXPECT_TRUE(run.statuses.empty());
}

TEST(RunExchange, SendsTheTokenOnlyToTheServiceOrigin) {
  FakeTransferRunner runner(Redirect("https://api.morvane.com:8443/a"),
                            Redirect("http://api.morvane.com/b"),
                            Redirect("https://elsewhere.test/c"),
                            Redirect("https://API.morvane.com./d"),
                            Final("{}"));
  ExchangeSettings settings;
  settings.token = "t0ken";
  ASSERT_TRUE(RunWith(runner, settings).replied);
  std::vector<bool> token_sent;
  token_sent.reserve(runner.sent.size());
  for (const SentTransfer& transfer : runner.sent) {
    token_sent.push_back(transfer.token_sent);
  }
  EXPECT_EQ(token_sent, (std::vector<bool>{true, false, false, false, true}));
}

TEST(RunExchange, ChoosesTheProxyAgainForEveryRequest) {
  FakeTransferRunner runner(Redirect("https://inside.test/a"),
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
  FakeTransferRunner runner(Failed(TransferEnd::kHttp2Error, "stream refused"),
                            Final("{}"));
  ASSERT_TRUE(RunWith(runner).replied);
  ASSERT_EQ(runner.sent.size(), 2u);
  EXPECT_FALSE(runner.sent[0].fresh_connection);
  EXPECT_TRUE(runner.sent[1].fresh_connection);
}

// Every way the budget of two sendings runs out: the exchange's own resend,
// the library's resend within one transfer, and transfers that end before
// their request went out.
struct BudgetCase {
  const char* what;
  std::function<std::vector<Play>()> script;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  std::size_t transfers;
};
void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.what; }

Play NotSent(TransferEnd end) {
  Play play = Failed(end, "refused");
  play.sendings = 0;
  return play;
}

Play SentTimes(int sendings, Play play) {
  play.sendings = sendings;
  return play;
}

std::vector<Play> Script(std::initializer_list<Play> plays) { return plays; }

const BudgetCase kBudgetCases[] = {
    {"lost on a reused connection, then refused",
     [] {
       return Script({Failed(TransferEnd::kConnectionLost, "reset",
                             /*reused_connection=*/true),
                      Failed(TransferEnd::kHttp2Error, "stream refused")});
     },
     2},
    {"two transfers that end before their request went out",
     [] {
       return Script({NotSent(TransferEnd::kHttp2Error),
                      NotSent(TransferEnd::kHttp2Error)});
     },
     2},
    {"the library sent it twice itself",
     [] {
       return Script(
           {SentTimes(2, Failed(TransferEnd::kHttp2Error, "stream refused"))});
     },
     1},
    {"the library would send it a third time",
     [] {
       return Script(
           {SentTimes(3, Failed(TransferEnd::kHttp2Error, "stream refused"))});
     },
     1},
    {"once by the exchange, then twice more by the library",
     [] {
       return Script(
           {Failed(TransferEnd::kHttp2Error, "stream refused"),
            SentTimes(2, Failed(TransferEnd::kHttp2Error, "stream refused"))});
     },
     2},
};

class HoldsTheSendBudget : public testing::TestWithParam<BudgetCase> {};

TEST_P(HoldsTheSendBudget, NeverAThirdTime) {
  FakeTransferRunner runner(GetParam().script());
  const ExchangeRun run = RunWith(runner);
  EXPECT_FALSE(run.replied);
  EXPECT_EQ(run.err,
            std::string("Get \"https://api.morvane.com/info\": ") + kTwice);
  EXPECT_EQ(runner.sent.size(), GetParam().transfers);
}

INSTANTIATE_TEST_SUITE_P(Cases, HoldsTheSendBudget,
                         testing::ValuesIn(kBudgetCases), CaseName<BudgetCase>);

TEST(RunExchange, BudgetsEachRequestApart) {
  FakeTransferRunner runner(
      Failed(TransferEnd::kHttp2Error, "refused"), Redirect("/next"),
      Failed(TransferEnd::kHttp2Error, "refused"), Final("{}"));
  ASSERT_TRUE(RunWith(runner).replied);
  ASSERT_EQ(runner.sent.size(), 4u);
  EXPECT_EQ(runner.sent[2].url, "https://api.morvane.com/next");
  EXPECT_FALSE(runner.sent[2].fresh_connection);
  EXPECT_TRUE(runner.sent[3].fresh_connection);
}

struct WordingCase {
  const char* what;
  std::function<Play()> play;
  std::string proxy;
  std::string err;
};
void PrintTo(const WordingCase& c, std::ostream* os) { *os << c.what; }

Play BodyCut() {
  Play play = Final("{}");
  play.body = "{";
  play.report.end = TransferEnd::kConnectionLost;
  play.report.library_cause = "Recv failure: Connection reset by peer";
  return play;
}

Play WithHeader(std::vector<std::string> lines, std::string body = "{}") {
  return {.lines = std::move(lines), .body = std::move(body)};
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
     [] {
       return WithHeader({"HTTP/1.1 200 OK", "Content-Length: 67108865", ""});
     },
     "", "reply body exceeds 64 MiB"},
    {"a cut with the decoder's detail",
     [] {
       return WithHeader({"HTTP/1.1 200 OK", "Content-Encoding: gzip", ""});
     },
     "", "decoding the gzip reply body: incorrect header check"},
    {"a header the program refuses",
     [] {
       return WithHeader(
           {"HTTP/1.1 200 OK", "Content-Length: 1", "Content-Length: 2", ""});
     },
     "", "Get \"https://api.morvane.com/info\": malformed reply header"},
    {"a transfer that cannot be set up",
     [] {
       return Play{.report = {.setup_failure = "cannot set up the HTTP "
                                               "client: libcurl refused it"}};
     },
     "",
     "Get \"https://api.morvane.com/info\": cannot set up the HTTP client: "
     "libcurl refused it"},
};

class WordsAFailure : public testing::TestWithParam<WordingCase> {};

TEST_P(WordsAFailure, AsTheFatalLineShowsIt) {
  const WordingCase& c = GetParam();
  FakeTransferRunner runner(c.play());
  ExchangeSettings settings;
  settings.proxy = c.proxy;
  const ExchangeRun run = RunWith(runner, settings);
  EXPECT_FALSE(run.replied);
  EXPECT_EQ(run.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, WordsAFailure, testing::ValuesIn(kWordingCases),
                         CaseName<WordingCase>);

TEST(RunExchange, RefusesBeforeStartingTheClient) {
  constexpr const char* kControl =
      "invalid header field value for \"X-Morvane-Auth\"";
  for (const auto& [token, proxy, err] :
       {std::tuple{std::string("a\nb"), "", kControl},
        std::tuple{std::string("abc\r"), "", kControl},
        std::tuple{std::string("a\0b", 3), "", kControl},
        std::tuple{std::string("a\x7F"), "", kControl},
        std::tuple{std::string("t"), "http://u:s3cr3t pw@proxy.test:1",
                   "invalid proxy URL (proxy proxy.test:1)"}}) {
    FakeTransferRunner runner;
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
  FakeTransferRunner runner;
  runner.start_problem = "cannot create the HTTP client";
  EXPECT_EQ(RunWith(runner).err,
            "Get \"https://api.morvane.com/info\": cannot create the HTTP "
            "client");
  EXPECT_TRUE(runner.sent.empty());
}

TEST(RunExchange, AStatusLineThatCannotBeWrittenStopsTheTransferAtItsHeader) {
  FakeTransferRunner runner(Final("{}"));
  const ExchangeRun run = RunWith(runner, {}, /*status_line_written=*/false);
  EXPECT_FALSE(run.replied);
  EXPECT_EQ(run.err, "the status line could not be written out");
  EXPECT_EQ(run.statuses, std::vector<long>{200});
  ASSERT_EQ(runner.sent.size(), 1u);
  EXPECT_FALSE(runner.sent[0].body_offered);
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
Play ResetAfterStatus(long status) {
  Play reset = Failed(TransferEnd::kHttp2Error, "stream was reset");
  reset.report.status_at_reset = status;
  return reset;
}

TEST(RunExchange, AFinalHeaderTheLibraryDroppedStillPrintsItsStatus) {
  for (const bool drops : {true, false}) {
    SCOPED_TRACE(drops ? "a release that drops it" : "one that hands it over");
    std::vector<Play> script;
    script.push_back(ResetAfterStatus(200));
    if (!drops) script.push_back(Final("{}"));  // taken as turned away
    FakeTransferRunner runner(std::move(script));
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
  for (const long status : {100L, 302L}) {
    SCOPED_TRACE(status);
    FakeTransferRunner runner(ResetAfterStatus(status));
    ExchangeSettings settings;
    settings.quirks = Quirks(true, false, false);
    const ExchangeRun run = RunWith(runner, settings);
    EXPECT_TRUE(run.statuses.empty());
    EXPECT_EQ(run.err,
              "Get \"https://api.morvane.com/info\": stream was reset");
    EXPECT_EQ(runner.sent.size(), 1u);
  }
}

TEST(RunExchange, ADroppedStatusLineThatCannotBeWrittenEndsTheExchange) {
  FakeTransferRunner runner(ResetAfterStatus(200));
  ExchangeSettings settings;
  settings.quirks = Quirks(true, false, false);
  const ExchangeRun run =
      RunWith(runner, settings, /*status_line_written=*/false);
  EXPECT_EQ(run.err, "the status line could not be written out");
}

TEST(RunExchange, KeepsCredentialsThatDecodeTwiceToAConnectionOfTheirOwn) {
  for (const auto& [decodes_again, proxy, own] :
       {std::tuple{true, "http://a%2541:pw@proxy.test:1", true},
        std::tuple{true, "http://plain:pw@proxy.test:1", false},
        std::tuple{false, "http://a%2541:pw@proxy.test:1", false}}) {
    SCOPED_TRACE(proxy);
    FakeTransferRunner runner(Final("{}"));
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
    FakeTransferRunner runner(
        Play{.lines = {"HTTP/2 200", ""},
             .body = "{}",
             .report = {.http2 = true, .connection_kept = false}});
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
