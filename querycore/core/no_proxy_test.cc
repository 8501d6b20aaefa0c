#include "no_proxy.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace querycore {
namespace {

struct NoProxyCase {
  const char* what;
  std::string list;
  std::string host;
  unsigned port;
  bool exempt;
};
void PrintTo(const NoProxyCase& c, std::ostream* os) { *os << c.what; }

class NoProxy : public testing::TestWithParam<NoProxyCase> {};

TEST_P(NoProxy, DecidesTheRoute) {
  const NoProxyCase& c = GetParam();
  EXPECT_EQ(NoProxyExempts(c.list, c.host, c.port), c.exempt);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoProxy,
    testing::Values(
        // The list.
        NoProxyCase{"empty list", "", "api.morvane.com", 443, false},
        NoProxyCase{"only commas and spaces", " , ,, ", "api.morvane.com", 443,
                    false},
        NoProxyCase{"spaces around entries", "other.test , morvane.com ",
                    "api.morvane.com", 443, true},
        NoProxyCase{"tab around an entry", "\tmorvane.com\t", "api.morvane.com",
                    443, true},
        NoProxyCase{"letter case", "MORVANE.Com", "Api.morvane.COM", 443, true},
        NoProxyCase{"trailing dot on the entry", "morvane.com.",
                    "api.morvane.com", 443, true},
        NoProxyCase{"trailing dot on the host", "morvane.com",
                    "api.morvane.com.", 443, true},
        // "*".
        NoProxyCase{"star alone", "*", "api.morvane.com", 443, true},
        NoProxyCase{"star after another entry", "other.test,*",
                    "api.morvane.com", 443, true},
        NoProxyCase{"star before another entry", "*, other.test", "10.1.2.3",
                    443, true},
        // Domain names.
        NoProxyCase{"the name itself", "api.morvane.com", "api.morvane.com",
                    443, true},
        NoProxyCase{"a name below", "morvane.com", "api.morvane.com", 443,
                    true},
        NoProxyCase{"a name deeper below", "morvane.com", "a.b.morvane.com",
                    443, true},
        NoProxyCase{"a longer name is not below", "morvane.com",
                    "evilmorvane.com", 443, false},
        NoProxyCase{"a name above is not exempt", "api.morvane.com",
                    "morvane.com", 443, false},
        NoProxyCase{"another domain", "morvane.net", "api.morvane.com", 443,
                    false},
        NoProxyCase{"leading dot exempts names below", ".morvane.com",
                    "api.morvane.com", 443, true},
        NoProxyCase{"leading dot not the name itself", ".morvane.com",
                    "morvane.com", 443, false},
        NoProxyCase{"star dot exempts names below", "*.morvane.com",
                    "api.morvane.com", 443, true},
        NoProxyCase{"star dot not the name itself", "*.morvane.com",
                    "morvane.com", 443, false},
        NoProxyCase{"a redirect's host", "elsewhere.test", "elsewhere.test",
                    443, true},
        // Ports.
        NoProxyCase{"name and the effective port", "api.morvane.com:443",
                    "api.morvane.com", 443, true},
        NoProxyCase{"name and another port", "api.morvane.com:8443",
                    "api.morvane.com", 443, false},
        NoProxyCase{"domain and port", "morvane.com:443", "api.morvane.com",
                    443, true},
        NoProxyCase{"v6 literal and port", "[::1]:443", "::1", 443, true},
        NoProxyCase{"v6 literal and another port", "[::1]:80", "::1", 443,
                    false},
        NoProxyCase{"v4 address and port", "127.0.0.1:443", "127.0.0.1", 443,
                    true},
        NoProxyCase{"bad port is no entry", "api.morvane.com:https",
                    "api.morvane.com", 443, false},
        // Addresses and ranges.
        NoProxyCase{"v4 address", "127.0.0.1", "127.0.0.1", 443, true},
        NoProxyCase{"other v4 address", "127.0.0.2", "127.0.0.1", 443, false},
        NoProxyCase{"v4 range", "10.0.0.0/8", "10.20.30.40", 443, true},
        NoProxyCase{"outside the v4 range", "10.0.0.0/8", "11.0.0.1", 443,
                    false},
        NoProxyCase{"odd prefix", "192.168.0.0/23", "192.168.1.7", 443, true},
        NoProxyCase{"outside an odd prefix", "192.168.0.0/23", "192.168.2.1",
                    443, false},
        NoProxyCase{"whole v4 space", "0.0.0.0/0", "8.8.8.8", 443, true},
        NoProxyCase{"v6 address", "::1", "::1", 443, true},
        NoProxyCase{"v6 address in brackets", "[::1]", "::1", 443, true},
        NoProxyCase{"v6 range", "fd00::/8", "[fd12:3456::1]", 443, true},
        NoProxyCase{"outside the v6 range", "fd00::/8", "[fe80::1]", 443,
                    false},
        NoProxyCase{"v4 range never a v6 host", "0.0.0.0/0", "::1", 443, false},
        NoProxyCase{"prefix too long", "10.0.0.0/33", "10.0.0.1", 443, false},
        NoProxyCase{"address never exempts a name", "127.0.0.1", "localhost",
                    443, false},
        NoProxyCase{"range never exempts a name", "0.0.0.0/0",
                    "api.morvane.com", 443, false},
        NoProxyCase{"name never exempts an address", "localhost", "127.0.0.1",
                    443, false}),
    CaseName<NoProxyCase>);

}  // namespace
}  // namespace querycore
