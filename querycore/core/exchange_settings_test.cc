#include "exchange_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "test_util.h"

namespace querycore {
namespace {

using Environment = std::map<std::string, std::string>;

ExchangeSettings SettingsOf(const Environment& environment) {
  return ExchangeSettingsFrom([&environment](const char* name) {
    const auto found = environment.find(name);
    return found != environment.end() ? found->second : std::string();
  });
}

struct ProxyCase {
  const char* what;
  Environment environment;
  std::string proxy;
  std::string no_proxy;
};
void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.what; }

class ChoosesTheProxyVariables : public testing::TestWithParam<ProxyCase> {};

TEST_P(ChoosesTheProxyVariables, UpperCaseFirst) {
  const ProxyCase& c = GetParam();
  const ExchangeSettings settings = SettingsOf(c.environment);
  EXPECT_EQ(settings.proxy, c.proxy);
  EXPECT_EQ(settings.no_proxy, c.no_proxy);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChoosesTheProxyVariables,
    testing::Values(
        ProxyCase{"none set", {}, "", ""},
        ProxyCase{"upper case alone",
                  {{"HTTPS_PROXY", "http://up:1"}, {"NO_PROXY", "a.test"}},
                  "http://up:1",
                  "a.test"},
        ProxyCase{"lower case alone",
                  {{"https_proxy", "http://low:1"}, {"no_proxy", "b.test"}},
                  "http://low:1",
                  "b.test"},
        ProxyCase{"both set: upper case wins",
                  {{"HTTPS_PROXY", "http://up:1"},
                   {"https_proxy", "http://low:1"},
                   {"NO_PROXY", "a.test"},
                   {"no_proxy", "b.test"}},
                  "http://up:1",
                  "a.test"},
        ProxyCase{"upper case empty: lower case is used",
                  {{"HTTPS_PROXY", ""},
                   {"https_proxy", "http://low:1"},
                   {"NO_PROXY", ""},
                   {"no_proxy", "b.test"}},
                  "http://low:1",
                  "b.test"},
        ProxyCase{"the plain http variables are not the HTTPS request's",
                  {{"HTTP_PROXY", "http://plain:1"},
                   {"http_proxy", "http://plain:1"},
                   {"ALL_PROXY", "http://all:1"}},
                  "",
                  ""}),
    CaseName<ProxyCase>);

TEST(ExchangeSettingsFrom, TakesTheTokenAndTheRootsAsTheyAre) {
  const ExchangeSettings settings = SettingsOf({{"TOKEN", " t\t"},
                                                {"token", "not this"},
                                                {"SSL_CERT_FILE", "/roots.pem"},
                                                {"SSL_CERT_DIR", "/roots"}});
  EXPECT_EQ(settings.token, " t\t");
  EXPECT_EQ(settings.roots.ca_file, "/roots.pem");
  EXPECT_EQ(settings.roots.ca_dir, "/roots");
}

}  // namespace
}  // namespace querycore
