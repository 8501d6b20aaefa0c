#include "exchange_rules.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace querycore {
namespace {

constexpr const char* kService = "https://api.morvane.com/info";

// The target of `url`, which must be one; hosts outside ASCII have none.
RequestTarget Target(std::string_view url) {
  RequestTarget target;
  std::string err;
  EXPECT_TRUE(ParseRequestTarget(
      url, [](std::string_view, std::string*) { return false; }, &target, &err))
      << err;
  return target;
}

TEST(RequestFields, CarryTheTokenToTheServiceOriginOnly) {
  const RequestTarget service = Target(kService);
  const std::vector<HeaderField> common = {
      {"Accept", "application/json"}, {"Content-Type", "Application/json"}};
  std::vector<HeaderField> with_token = common;
  with_token.emplace_back("X-Morvane-Auth", "tok");
  for (const char* same : {kService, "https://api.morvane.com/r1?x",
                           "HTTPS://API.Morvane.com.:443/x"}) {
    EXPECT_EQ(RequestFields(Target(same), service, "tok"), with_token) << same;
  }
  for (const char* other :
       {"https://elsewhere.test/info", "http://api.morvane.com/info",
        "https://api.morvane.com:444/info", "https://morvane.com/info"}) {
    EXPECT_EQ(RequestFields(Target(other), service, "tok"), common) << other;
  }
  std::vector<HeaderField> empty_token = common;
  empty_token.emplace_back("X-Morvane-Auth", "");
  EXPECT_EQ(RequestFields(service, service, ""), empty_token);
}

struct RedirectCase {
  const char* what;
  int request;
  std::string url;
  std::string location;
  std::string next;
  bool stops = false;
};
void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.what; }

class ResolvesRedirect : public testing::TestWithParam<RedirectCase> {};

TEST_P(ResolvesRedirect, ToTheResolvedUrl) {
  const RedirectCase& c = GetParam();
  const RedirectStep step = ResolveRedirect(c.request, c.url, c.location);
  EXPECT_EQ(step.next, c.next);
  EXPECT_EQ(step.stop, c.stops ? "stopped after 10 redirects" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResolvesRedirect,
    testing::Values(RedirectCase{"relative", 1, kService, "/r1",
                                 "https://api.morvane.com/r1"},
                    RedirectCase{"absolute", 1, kService,
                                 "https://elsewhere.test/x",
                                 "https://elsewhere.test/x"},
                    RedirectCase{"fragment only is the same url", 1, kService,
                                 "#top", "https://api.morvane.com/info#top"},
                    RedirectCase{"spaces in a relative location", 1, kService,
                                 "/a b", "https://api.morvane.com/a%20b"},
                    RedirectCase{"spaces in an absolute location", 1, kService,
                                 "https://api.morvane.com/a b",
                                 "https://api.morvane.com/a%20b"},
                    RedirectCase{"non-ascii bytes", 1, kService, "/caf\xC3\xA9",
                                 "https://api.morvane.com/caf%C3%A9"},
                    RedirectCase{"control character kept for the check", 1,
                                 kService,
                                 "/target/a\x01"
                                 "b",
                                 "https://api.morvane.com/target/a\x01"
                                 "b"},
                    RedirectCase{"ninth redirect", 9, kService, "/r9",
                                 "https://api.morvane.com/r9"},
                    RedirectCase{"tenth redirect stops", 10, kService, "/r10",
                                 "https://api.morvane.com/r10", true}),
    CaseName<RedirectCase>);

TEST(ExchangeFailure, QuotesTheUrlWithItsPasswordHidden) {
  EXPECT_EQ(ExchangeFailure(kService, "stopped after 10 redirects"),
            "Get \"https://api.morvane.com/info\": stopped after 10 redirects");
  EXPECT_EQ(ExchangeFailure("https://u:s3cr3t@h/caf\xC3\xA9\x01\"", "x"),
            "Get \"https://u:***@h/caf\xC3\xA9\\x01\\\"\": x");
}

}  // namespace
}  // namespace querycore
