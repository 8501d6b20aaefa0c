/*
 * Checks ParseRequestTarget on URLs it accepts and URLs it refuses, then SameOrigin on targets
 * that the parser made. Accepted URLs are rows of a table that one parameterised test compares
 * field by field. Refused ones go through RefusalOf, which yields the message to compare word for
 * word. FakePunycode is the converter throughout, so the results do not depend on a real
 * conversion.
 */
#include "request_target.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace querycore {
namespace {

// Stands in for the HTTP library's conversion of internationalised names.
bool FakePunycode(std::string_view host, std::string* ascii) {
  // The literal is split because a hex escape takes in every hex digit that follows, and the "c"
  // of "cher" is one.
  if (host ==
      "b\xC3\xBC"
      "cher.test") {
    *ascii = "XN--BCHER-KVA.test";
    // The capitals in this answer make the table's lower case host depend on the parser lowering
    // what the converter returns.
    return true;
  }
  // Any other host has no ASCII form here, which is how the refusal of an invalid host name is
  // reached.
  return false;
}

// A row leaves out what it expects at its default: path "/", and no query, user or password.
// std::nullopt expects the part to be absent, which differs from present but empty.
struct TargetCase {
  const char* what;
  std::string url;
  std::string scheme;
  std::string host;
  unsigned port = 0;
  std::string path = "/";
  std::optional<std::string> query = std::nullopt;
  std::optional<std::string> user = std::nullopt;
  std::optional<std::string> password = std::nullopt;
};
// GoogleTest finds this by argument-dependent lookup and shows the row's description when a case
// fails.
void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.what; }

class ReadsTarget : public testing::TestWithParam<TargetCase> {};

TEST_P(ReadsTarget, IntoItsParts) {
  const TargetCase& c = GetParam();
  RequestTarget target;
  std::string err;
  // An assertion that stops the test, since after a refusal the target holds just its defaults and
  // the comparisons below would add noise.
  ASSERT_TRUE(ParseRequestTarget(c.url, FakePunycode, &target, &err)) << err;
  EXPECT_EQ(target.url, c.url);
  EXPECT_EQ(target.scheme, c.scheme);
  EXPECT_EQ(target.host, c.host);
  EXPECT_EQ(target.port, c.port);
  EXPECT_EQ(target.path, c.path);
  EXPECT_EQ(target.query, c.query);
  EXPECT_EQ(target.user, c.user);
  EXPECT_EQ(target.password, c.password);
}

// In the second row the scheme and host are lowered, the host's last dot goes, 8080 replaces the
// default 80, and "#frag" ends up in neither path nor query. The last row shows that percent
// escapes in the user information are not decoded.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadsTarget,
    testing::Values(TargetCase{.what = "service",
                               .url = "https://api.morvane.com/info",
                               .scheme = "https",
                               .host = "api.morvane.com",
                               .port = 443,
                               .path = "/info"},
                    TargetCase{
                        .what = "case, trailing dot, explicit port, query",
                        .url = "HTTP://API.Morvane.COM.:8080/a/b?x=1#frag",
                        .scheme = "http",
                        .host = "api.morvane.com",
                        .port = 8080,
                        .path = "/a/b",
                        .query = "x=1"},
                    TargetCase{.what = "empty path and empty port",
                               .url = "https://h:",
                               .scheme = "https",
                               .host = "h",
                               .port = 443},
                    TargetCase{.what = "ipv6 literal without its brackets",
                               .url = "https://[::1]:8443/x",
                               .scheme = "https",
                               .host = "::1",
                               .port = 8443,
                               .path = "/x"},
                    TargetCase{.what = "internationalised name in ascii form",
                               .url = "https://b\xC3\xBC"
                                      "cher.test/",
                               .scheme = "https",
                               .host = "xn--bcher-kva.test",
                               .port = 443},
                    TargetCase{.what = "user information kept as written",
                               .url = "https://u%40x:p%3Aw@h/",
                               .scheme = "https",
                               .host = "h",
                               .port = 443,
                               .user = "u%40x",
                               .password = "p%3Aw"}),
    CaseName<TargetCase>);

// Why `url` cannot be requested, or "" when it can.
std::string RefusalOf(std::string_view url) {
  RequestTarget target;
  return ErrorOf([&](std::string* err) {
    return ParseRequestTarget(url, FakePunycode, &target, err);
  });
}

TEST(ParseRequestTarget, RefusesWhatCannotBeRequested) {
  EXPECT_EQ(RefusalOf("file:///etc/passwd"),
            "unsupported protocol scheme \"file\"");
  EXPECT_EQ(RefusalOf("ftp://h/"), "unsupported protocol scheme \"ftp\"");
  EXPECT_EQ(RefusalOf("https:///x"), "no host in URL");
  // This host and the "[]" below are not empty as written; they become so once the dot or the
  // brackets are taken off.
  EXPECT_EQ(RefusalOf("https://./x"), "no host in URL");
  EXPECT_EQ(RefusalOf("https://[]/x"), "no host in URL");
  // Split for the same reason as above: "b" is a hex digit and would become part of the escape.
  EXPECT_EQ(RefusalOf("https://h/a\x01"
                      "b"),
            "invalid control character in URL");
  // One past 65535, the highest port that 16 bits can hold.
  EXPECT_EQ(RefusalOf("https://h:65536/"), "invalid port \"65536\" in URL");
  EXPECT_EQ(RefusalOf("https://h:+1/"), "invalid port \"+1\" in URL");
  EXPECT_EQ(RefusalOf("https://h:8x/"), "invalid port \"8x\" in URL");
  EXPECT_EQ(RefusalOf("https://\xC3\xA9t\xC3\xA9.test/"),
            "invalid host name \"\xC3\xA9t\xC3\xA9.test\"");
}

TEST(SameOrigin, ComparesSchemeHostAndPort) {
  auto target = [](std::string_view url) {
    RequestTarget parsed;
    std::string err;
    // EXPECT_TRUE and not ASSERT_TRUE, because the latter returns without a value and cannot be
    // used in a lambda that returns the target.
    EXPECT_TRUE(ParseRequestTarget(url, FakePunycode, &parsed, &err)) << err;
    return parsed;
  };
  const RequestTarget service = target("https://api.morvane.com/info");
  // Capitals, the trailing dot and the written-out default port all vanish in parsing, so both
  // sides hold https, api.morvane.com and 443.
  EXPECT_TRUE(SameOrigin(target("https://API.morvane.com.:443/x"), service));
  EXPECT_FALSE(SameOrigin(target("http://api.morvane.com/info"), service));
  EXPECT_FALSE(SameOrigin(target("https://api.morvane.com:444/"), service));
  // User information and path take no part in an origin.
  EXPECT_TRUE(SameOrigin(target("https://user:pw@api.morvane.com/x"), service));
  EXPECT_FALSE(SameOrigin(target("https://morvane.com/info"), service));
  // The service's host is a prefix of this one, so the row holds only while whole host names are
  // compared.
  EXPECT_FALSE(
      SameOrigin(target("https://api.morvane.com.evil.test/"), service));
  EXPECT_TRUE(SameOrigin(target("http://h/"), target("http://h:80/")));
  // One name goes through the converter and the other is ASCII already; both end as
  // "xn--bcher-kva.test" with port 443.
  EXPECT_TRUE(SameOrigin(target("https://b\xC3\xBC"
                                "cher.test/"),
                         target("https://xn--bcher-kva.test:443/")));
}

}  // namespace
}  // namespace querycore
