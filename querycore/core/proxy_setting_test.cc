#include "proxy_setting.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace querycore {
namespace {

struct ProxyCase {
  const char* what;
  std::string text;
  // What the HTTP library is handed: the URL without credentials (empty
  // when the text is refused), and the credentials.
  std::string url;
  std::optional<std::string> credentials = std::nullopt;
  std::optional<std::string> user = std::nullopt;
  std::optional<std::string> password = std::nullopt;
  // NOLINTNEXTLINE(readability-redundant-member-init): a table row may omit it
  std::string error = {};
};
void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.what; }

class ReadsProxy : public testing::TestWithParam<ProxyCase> {};

TEST_P(ReadsProxy, IntoHostPortAndCredentials) {
  const ProxyCase& c = GetParam();
  ProxySetting setting;
  std::string err;
  const bool parsed = ParseProxySetting(c.text, &setting, &err);
  if (c.url.empty()) {
    EXPECT_FALSE(parsed);
    EXPECT_EQ(err, c.error);
    return;
  }
  ASSERT_TRUE(parsed) << err;
  EXPECT_EQ(setting.LibraryUrl(), c.url);
  EXPECT_EQ(setting.EncodedCredentials(), c.credentials);
  EXPECT_EQ(setting.user, c.user);
  EXPECT_EQ(setting.password, c.password);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadsProxy,
    testing::Values(
        ProxyCase{"http with port", "http://127.0.0.1:3128",
                  "http://127.0.0.1:3128"},
        ProxyCase{"no scheme is http", "proxy.test:8080",
                  "http://proxy.test:8080"},
        ProxyCase{"default http port", "http://proxy.test",
                  "http://proxy.test:1080"},
        ProxyCase{"default https port", "HTTPS://proxy.test/",
                  "https://proxy.test:443"},
        ProxyCase{"socks5h", "socks5h://[::1]:1080", "socks5h://[::1]:1080"},
        ProxyCase{"socks5 resolves at the proxy", "SOCKS5://proxy.test",
                  "socks5h://proxy.test:1080"},
        ProxyCase{"socks4a", "socks4a://proxy.test:1080",
                  "socks4a://proxy.test:1080"},
        ProxyCase{"socks4 resolves here", "socks4://proxy.test:1080",
                  "socks4://proxy.test:1080"},
        ProxyCase{"credentials", "http://u:p%40ss@127.0.0.1:8080",
                  "http://127.0.0.1:8080", "u:p%40ss", "u", "p@ss"},
        ProxyCase{"user alone", "http://u@127.0.0.1:8080",
                  "http://127.0.0.1:8080", "u:", "u"},
        ProxyCase{"empty password", "http://u:@127.0.0.1:8080",
                  "http://127.0.0.1:8080", "u:", "u", ""},
        // Decoded once here and encoded again for the library, which
        // decodes once more: %25 stays a percent sign.
        ProxyCase{"percent signs after decoding",
                  "socks5://u%401:p%3Aw%2F%2541@127.0.0.1:1080",
                  "socks5h://127.0.0.1:1080", "u%401:p%3Aw%2F%2541", "u@1",
                  "p:w/%41"},
        ProxyCase{"escapes in either case",
                  "http://p%2534:x%2541%2f@127.0.0.1:1", "http://127.0.0.1:1",
                  "p%2534:x%2541%2F", "p%34", "x%41/"},
        ProxyCase{"literal reserved characters",
                  "http://a~b!c:x:y$z+1@127.0.0.1:1", "http://127.0.0.1:1",
                  "a~b%21c:x%3Ay%24z%2B1", "a~b!c", "x:y$z+1"},
        ProxyCase{"a percent sign that starts no escape",
                  "http://u:50%zz%4@127.0.0.1:1", "http://127.0.0.1:1",
                  "u:50%25zz%254", "u", "50%zz%4"},
        ProxyCase{"bytes above ASCII", "http://u:%C3%A9\xC3\xA9@127.0.0.1:1",
                  "http://127.0.0.1:1", "u:%C3%A9%C3%A9", "u",
                  "\xC3\xA9\xC3\xA9"},
        ProxyCase{"a NUL byte in the password", "http://u:a%00b@127.0.0.1:1",
                  "", std::nullopt, std::nullopt, std::nullopt,
                  "invalid proxy URL (proxy 127.0.0.1:1)"},
        ProxyCase{"a NUL byte in the user", "socks5://%00:pw@127.0.0.1:1", "",
                  std::nullopt, std::nullopt, std::nullopt,
                  "invalid proxy URL (proxy 127.0.0.1:1)"},
        ProxyCase{"a space", "http://u:s3cr3t pw@127.0.0.1:8080", "",
                  std::nullopt, std::nullopt, std::nullopt,
                  "invalid proxy URL (proxy 127.0.0.1:8080)"},
        ProxyCase{"a bad port", "http://u:s3cr3t@127.0.0.1:99999", "",
                  std::nullopt, std::nullopt, std::nullopt,
                  "invalid proxy URL"},
        ProxyCase{"no host", "http://u:s3cr3t@:8080", "", std::nullopt,
                  std::nullopt, std::nullopt, "invalid proxy URL"},
        ProxyCase{"password where the port goes", "http://u:s3cr3t pw/", "",
                  std::nullopt, std::nullopt, std::nullopt,
                  "invalid proxy URL"},
        ProxyCase{"unknown scheme", "ftp://u:s3cr3t@proxy.test:21", "",
                  std::nullopt, std::nullopt, std::nullopt,
                  "unsupported proxy scheme \"ftp\" (proxy proxy.test:21)"},
        ProxyCase{"control character", "http://u:s3\ncr3t@proxy.test:1", "",
                  std::nullopt, std::nullopt, std::nullopt,
                  "invalid proxy URL (proxy proxy.test:1)"},
        ProxyCase{"IPv6 literal with a zone", "http://[fe80::1%25eth0]:3128",
                  "http://[fe80::1%25eth0]:3128"},
        // A host is a name or an IPv6 literal in brackets; anything else
        // is no host to show.
        ProxyCase{"brackets around no IPv6 literal", "http://u:pw@[abc]:3128",
                  "", std::nullopt, std::nullopt, std::nullopt,
                  "invalid proxy URL"},
        ProxyCase{"empty brackets", "http://[]:3128", "", std::nullopt,
                  std::nullopt, std::nullopt, "invalid proxy URL"},
        ProxyCase{"a colon outside brackets", "http://u:pw@a:b:3128", "",
                  std::nullopt, std::nullopt, std::nullopt,
                  "invalid proxy URL"},
        ProxyCase{"an address without brackets", "socks5://::1:1080", "",
                  std::nullopt, std::nullopt, std::nullopt,
                  "invalid proxy URL"}),
    CaseName<ProxyCase>);

TEST(ProxySetting, ShowsHostAndPortOnly) {
  ProxySetting setting;
  std::string err;
  ASSERT_TRUE(ParseProxySetting("https://u:pw@[::1]:8443", &setting, &err));
  EXPECT_EQ(setting.HostAndPort(), "[::1]:8443");
  EXPECT_EQ(setting.host, "::1");
}

TEST(ProxySetting, KnowsWhetherDecodingAgainChangesTheCredentials) {
  for (const auto& [text, changes] :
       {std::pair{"http://u:p%2541@proxy.test", true},
        std::pair{"http://u%2541:pw@proxy.test", true},
        std::pair{"http://u:p%25zz%25@proxy.test", false},
        std::pair{"http://u:p%40ss@proxy.test", false},
        std::pair{"http://proxy.test", false}}) {
    ProxySetting setting;
    std::string err;
    ASSERT_TRUE(ParseProxySetting(text, &setting, &err)) << text;
    EXPECT_EQ(setting.CredentialsChangeIfDecodedAgain(), changes) << text;
  }
}

TEST(ProxySetting, KeepsTheSchemeAsWritten) {
  ProxySetting setting;
  std::string err;
  ASSERT_TRUE(ParseProxySetting("Socks5://proxy.test:1080", &setting, &err));
  EXPECT_EQ(setting.scheme, "socks5");
  EXPECT_EQ(setting.LibraryScheme(), "socks5h");
}

}  // namespace
}  // namespace querycore
