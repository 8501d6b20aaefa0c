#include "libcurl_quirks.h"

#include <gtest/gtest.h>

namespace querycore {
namespace {

TEST(QuirksOf, DroppedHeaderOnlyBeforeTheReleaseThatHandsItOver) {
  EXPECT_TRUE(QuirksOf(0x075801).drops_header_before_reset);  // Debian 12
  EXPECT_TRUE(QuirksOf(0x0804FF).drops_header_before_reset);
  EXPECT_FALSE(QuirksOf(0x080500).drops_header_before_reset);  // Ubuntu 24.04
  EXPECT_FALSE(QuirksOf(0x080E01).drops_header_before_reset);  // Debian 13
  EXPECT_FALSE(QuirksOf(0x081500).drops_header_before_reset);
}

TEST(QuirksOf, ProxyCredentialsDecodedAgainBeforeEightEight) {
  EXPECT_TRUE(QuirksOf(0x075801).decodes_proxy_credentials_again);
  EXPECT_TRUE(QuirksOf(0x080500).decodes_proxy_credentials_again);
  EXPECT_TRUE(QuirksOf(0x080701).decodes_proxy_credentials_again);
  EXPECT_FALSE(QuirksOf(0x080800).decodes_proxy_credentials_again);
  EXPECT_FALSE(QuirksOf(0x080E01).decodes_proxy_credentials_again);
  EXPECT_FALSE(QuirksOf(0x081500).decodes_proxy_credentials_again);
}

TEST(QuirksOf, Http2SessionEndTakenAsReplyEndBeforeEightOne) {
  EXPECT_TRUE(QuirksOf(0x075801).takes_http2_session_end_as_reply_end);
  EXPECT_TRUE(QuirksOf(0x080001).takes_http2_session_end_as_reply_end);
  EXPECT_FALSE(QuirksOf(0x080100).takes_http2_session_end_as_reply_end);
  EXPECT_FALSE(QuirksOf(0x080500).takes_http2_session_end_as_reply_end);
  EXPECT_FALSE(QuirksOf(0x081500).takes_http2_session_end_as_reply_end);
}

}  // namespace
}  // namespace querycore
