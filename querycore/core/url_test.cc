#include "url.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace querycore {
namespace {

struct ResolveCase {
  const char* what;
  std::string base;
  std::string reference;
  std::string target;
};
void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.what; }

class Resolves : public testing::TestWithParam<ResolveCase> {};

TEST_P(Resolves, ByRfc3986) {
  const ResolveCase& c = GetParam();
  EXPECT_EQ(ResolveReference(c.base, c.reference), c.target);
}

constexpr const char* kRfcBase = "http://a/b/c/d;p?q";

// The examples of RFC 3986, sections 5.4.1 and 5.4.2, and the cases a
// service's Location values bring.
INSTANTIATE_TEST_SUITE_P(
    Table, Resolves,
    testing::Values(
        ResolveCase{"rfc other scheme", kRfcBase, "g:h", "g:h"},
        ResolveCase{"rfc g", kRfcBase, "g", "http://a/b/c/g"},
        ResolveCase{"rfc dot g", kRfcBase, "./g", "http://a/b/c/g"},
        ResolveCase{"rfc g slash", kRfcBase, "g/", "http://a/b/c/g/"},
        ResolveCase{"rfc absolute path", kRfcBase, "/g", "http://a/g"},
        ResolveCase{"rfc network path", kRfcBase, "//g", "http://g"},
        ResolveCase{"rfc query", kRfcBase, "?y", "http://a/b/c/d;p?y"},
        ResolveCase{"rfc g query", kRfcBase, "g?y", "http://a/b/c/g?y"},
        ResolveCase{"rfc fragment", kRfcBase, "#s", "http://a/b/c/d;p?q#s"},
        ResolveCase{"rfc g fragment", kRfcBase, "g#s", "http://a/b/c/g#s"},
        ResolveCase{"rfc g query fragment", kRfcBase, "g?y#s",
                    "http://a/b/c/g?y#s"},
        ResolveCase{"rfc semicolon x", kRfcBase, ";x", "http://a/b/c/;x"},
        ResolveCase{"rfc g semicolon x", kRfcBase, "g;x", "http://a/b/c/g;x"},
        ResolveCase{"rfc empty", kRfcBase, "", "http://a/b/c/d;p?q"},
        ResolveCase{"rfc dot", kRfcBase, ".", "http://a/b/c/"},
        ResolveCase{"rfc dot slash", kRfcBase, "./", "http://a/b/c/"},
        ResolveCase{"rfc dot dot", kRfcBase, "..", "http://a/b/"},
        ResolveCase{"rfc dot dot slash", kRfcBase, "../", "http://a/b/"},
        ResolveCase{"rfc dot dot g", kRfcBase, "../g", "http://a/b/g"},
        ResolveCase{"rfc two up", kRfcBase, "../..", "http://a/"},
        ResolveCase{"rfc two up g", kRfcBase, "../../g", "http://a/g"},
        ResolveCase{"rfc above the root", kRfcBase, "../../../g", "http://a/g"},
        ResolveCase{"rfc far above the root", kRfcBase, "../../../../g",
                    "http://a/g"},
        ResolveCase{"rfc slash dot g", kRfcBase, "/./g", "http://a/g"},
        ResolveCase{"rfc slash dot dot g", kRfcBase, "/../g", "http://a/g"},
        ResolveCase{"rfc g dot", kRfcBase, "g.", "http://a/b/c/g."},
        ResolveCase{"rfc dot g name", kRfcBase, ".g", "http://a/b/c/.g"},
        ResolveCase{"rfc g dot dot", kRfcBase, "g..", "http://a/b/c/g.."},
        ResolveCase{"rfc dot dot g name", kRfcBase, "..g", "http://a/b/c/..g"},
        ResolveCase{"rfc dot dot slash dot g", kRfcBase, "./../g",
                    "http://a/b/g"},
        ResolveCase{"rfc dot g slash dot", kRfcBase, "./g/.",
                    "http://a/b/c/g/"},
        ResolveCase{"rfc g slash dot slash h", kRfcBase, "g/./h",
                    "http://a/b/c/g/h"},
        ResolveCase{"rfc g slash dot dot slash h", kRfcBase, "g/../h",
                    "http://a/b/c/h"},
        ResolveCase{"rfc in parameters", kRfcBase, "g;x=1/./y",
                    "http://a/b/c/g;x=1/y"},
        ResolveCase{"rfc in parameters up", kRfcBase, "g;x=1/../y",
                    "http://a/b/c/y"},
        ResolveCase{"rfc dots in query", kRfcBase, "g?y/./x",
                    "http://a/b/c/g?y/./x"},
        ResolveCase{"rfc dots in fragment", kRfcBase, "g#s/../x",
                    "http://a/b/c/g#s/../x"},
        ResolveCase{"rfc same scheme", kRfcBase, "http:g", "http:g"},
        ResolveCase{"fragment only keeps the url",
                    "https://api.morvane.com/info", "#top",
                    "https://api.morvane.com/info#top"},
        ResolveCase{"fragment is inherited", "https://h/a#top", "/b",
                    "https://h/b#top"},
        ResolveCase{"own fragment wins", "https://h/a#top", "/b#end",
                    "https://h/b#end"},
        ResolveCase{"path against an empty base path", "https://h", "x",
                    "https://h/x"},
        ResolveCase{"absolute location", "https://api.morvane.com/info",
                    "https://elsewhere.test/x", "https://elsewhere.test/x"},
        ResolveCase{"dot segments in an absolute location", "https://h/info",
                    "https://h/a/../b/./c", "https://h/b/c"},
        ResolveCase{"spaces stay for encoding later", "https://h/info", "/a b",
                    "https://h/a b"}),
    CaseName<ResolveCase>);

TEST(SplitAuthority, FindsUserHostAndPort) {
  const AuthorityParts full = SplitAuthority("u:p@w@host:8080");
  EXPECT_EQ(full.userinfo, "u:p@w");
  EXPECT_EQ(full.host, "host");
  EXPECT_EQ(full.port, "8080");
  const AuthorityParts v6 = SplitAuthority("[::1]:443");
  EXPECT_EQ(v6.host, "[::1]");
  EXPECT_EQ(v6.port, "443");
  EXPECT_FALSE(v6.userinfo);
  const AuthorityParts bare = SplitAuthority("[fe80::1]");
  EXPECT_EQ(bare.host, "[fe80::1]");
  EXPECT_FALSE(bare.port);
}

TEST(SplitUserinfo, SplitsAtTheFirstColon) {
  struct Case {
    std::string_view userinfo;
    std::string_view user;
    std::optional<std::string_view> password;
  };
  const Case cases[] = {
      {"u:p", "u", "p"},      {"u", "u", std::nullopt},
      {"u:", "u", ""},        {":p", "", "p"},
      {"u:p:q", "u", "p:q"},  {"u%3Ap:x", "u%3Ap", "x"},
      {"", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const UserinfoParts parts = SplitUserinfo(c.userinfo);
    EXPECT_EQ(parts.user, c.user) << c.userinfo;
    EXPECT_EQ(parts.password, c.password) << c.userinfo;
  }
}

TEST(RedactUrl, HidesThePasswordOnly) {
  EXPECT_EQ(RedactUrl("https://user:s3cr3t@host/path"),
            "https://user:***@host/path");
  EXPECT_EQ(RedactUrl("https://user:@host/"), "https://user:***@host/");
  EXPECT_EQ(RedactUrl("https://user@host/a:b@c"), "https://user@host/a:b@c");
  EXPECT_EQ(RedactUrl("https://u:p@ss@host:1/x?y#z"),
            "https://u:***@host:1/x?y#z");
  EXPECT_EQ(RedactUrl("https://host/p?u:p@x"), "https://host/p?u:p@x");
  EXPECT_EQ(RedactUrl("/relative:x@y"), "/relative:x@y");
}

TEST(EncodeUnsafeBytes, EncodesSpacesAndNonAsciiOutsideTheAuthority) {
  EXPECT_EQ(EncodeUnsafeBytes("https://h/a b?c d#e f"),
            "https://h/a%20b?c%20d#e%20f");
  EXPECT_EQ(EncodeUnsafeBytes("https://h/caf\xC3\xA9"), "https://h/caf%C3%A9");
  EXPECT_EQ(EncodeUnsafeBytes("https://caf\xC3\xA9.test/x"),
            "https://caf\xC3\xA9.test/x");
  EXPECT_EQ(EncodeUnsafeBytes("https://h/a%20b"), "https://h/a%20b");
}

}  // namespace
}  // namespace querycore
