#include "libcurl_quirks.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace querycore {
namespace {

// Each quirk on both sides of the release that ends it.
struct QuirksCase {
  const char* what;
  unsigned version_num;
  bool drops_header_before_reset;
  bool decodes_proxy_credentials_again;
  bool takes_http2_session_end_as_reply_end;
};
void PrintTo(const QuirksCase& c, std::ostream* os) { *os << c.what; }

class QuirksOfRelease : public testing::TestWithParam<QuirksCase> {};

TEST_P(QuirksOfRelease, AreThoseOfItsRange) {
  const QuirksCase& c = GetParam();
  const LibcurlQuirks quirks = QuirksOf(c.version_num);
  EXPECT_EQ(quirks.drops_header_before_reset, c.drops_header_before_reset);
  EXPECT_EQ(quirks.decodes_proxy_credentials_again,
            c.decodes_proxy_credentials_again);
  EXPECT_EQ(quirks.takes_http2_session_end_as_reply_end,
            c.takes_http2_session_end_as_reply_end);
}

INSTANTIATE_TEST_SUITE_P(
    Releases, QuirksOfRelease,
    testing::Values(
        QuirksCase{"7.88.1 (Debian 12)", 0x075801, true, true, true},
        QuirksCase{"8.0.1", 0x080001, true, true, true},
        QuirksCase{"8.1.0", 0x080100, true, true, false},
        QuirksCase{"8.4.255", 0x0804FF, true, true, false},
        QuirksCase{"8.5.0 (Ubuntu 24.04)", 0x080500, false, true, false},
        QuirksCase{"8.7.1", 0x080701, false, true, false},
        QuirksCase{"8.8.0", 0x080800, false, false, false},
        QuirksCase{"8.14.1 (Debian 13)", 0x080E01, false, false, false},
        QuirksCase{"8.21.0", 0x081500, false, false, false}),
    CaseName<QuirksCase>);

}  // namespace
}  // namespace querycore
