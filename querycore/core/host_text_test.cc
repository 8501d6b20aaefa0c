/*
 * Runs tables of hosts through the bracket helpers and prints the failing input with each
 * mismatch. The second table serves three checks per row: adding brackets, telling IPv6 literals,
 * and stripping the brackets again.
 */
#include "host_text.h"

#include <gtest/gtest.h>

#include <string>

namespace querycore {
namespace {

TEST(WithoutBrackets, StripsOnlyAPairAroundTheWhole) {
  // Just one pair goes, so "[[::1]]" keeps its inner brackets. A lone "[" must stay whole although
  // a pair needs two characters.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"[::1]", "::1"},
      {"[fe80::1%25eth0]", "fe80::1%25eth0"},
      {"[]", ""},
      {"[[::1]]", "[::1]"},
      {"[abc]", "abc"},
      {"[", "["},
      {"]", "]"},
      {"[::1", "[::1"},
      {"::1]", "::1]"},
      {"a[b]", "a[b]"},
      {"host.test", "host.test"},
      {"", ""},
  };
  for (const auto& [text, bare] : cases) {
    EXPECT_EQ(WithoutBrackets(text), bare) << text;
  }
}

TEST(HostForUrl, BracketsIpv6LiteralsOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"::1", "[::1]"},
      {"fe80::1%25eth0", "[fe80::1%25eth0]"},
      {"2001:db8::", "[2001:db8::]"},
      {"127.0.0.1", "127.0.0.1"},
      {"api.morvane.com", "api.morvane.com"},
      {"", ""},
  };
  for (const auto& [host, written] : cases) {
    EXPECT_EQ(HostForUrl(host), written) << host;
    EXPECT_EQ(IsIpv6Literal(host), written != host) << host;
    // The bare host comes back from what a URL writes.
    EXPECT_EQ(WithoutBrackets(written), host) << host;
  }
}

}  // namespace
}  // namespace querycore
