#include "http_exchange.h"

#include <gtest/gtest.h>

namespace querycore {
namespace {

// The failure of an exchange with an origin that cannot be reached: any
// refusal must come before an attempt to connect.
std::string FailureBeforeSending(const ExchangeSettings& settings) {
  Reply reply;
  std::string err;
  EXPECT_FALSE(PerformGet(
      "https://127.0.0.1:1", "/info", settings,
      [](long) { ADD_FAILURE() << "no reply expected"; }, &reply, &err));
  return err;
}

TEST(PerformGet, RefusesControlCharactersInTheTokenBeforeSending) {
  for (const std::string& token :
       {std::string("abc\ndef"), std::string("abc\r"), std::string("a\0b", 3),
        std::string("a\x7F")}) {
    ExchangeSettings settings;
    settings.token = token;
    EXPECT_EQ(FailureBeforeSending(settings),
              "Get \"https://127.0.0.1:1/info\": invalid header field value "
              "for \"X-Morvane-Auth\"");
  }
}

TEST(PerformGet, ProxyCredentialsNeverReachTheMessage) {
  ExchangeSettings settings;
  settings.proxy = "http://user:s3cr3t pw@127.0.0.1:1";
  EXPECT_EQ(FailureBeforeSending(settings),
            "Get \"https://127.0.0.1:1/info\": invalid proxy URL (proxy "
            "127.0.0.1:1)");
}

}  // namespace
}  // namespace querycore
