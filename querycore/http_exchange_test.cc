#include "http_exchange.h"

#include <gtest/gtest.h>

namespace querycore {
namespace {

TEST(QuoteForMessage, EscapesQuotesBackslashesAndUnprintableBytes) {
  EXPECT_EQ(QuoteForMessage("https://api.morvane.com/info"),
            "\"https://api.morvane.com/info\"");
  EXPECT_EQ(QuoteForMessage("a\"b\\c\nd\te\x01\x7F\xC3\xA9"),
            "\"a\\\"b\\\\c\\nd\\te\\x01\\x7f\\xc3\\xa9\"");
}

TEST(PerformGet, RefusesControlCharactersInTheTokenBeforeSending) {
  for (const std::string& token :
       {std::string("abc\ndef"), std::string("abc\r"), std::string("a\0b", 3),
        std::string("a\x7F")}) {
    ExchangeSettings settings;
    settings.token = token;
    // The origin cannot be reached: a refusal must come before any attempt.
    const ExchangeResult result =
        PerformGet("https://127.0.0.1:1", "/info", settings,
                   [](long) { ADD_FAILURE() << "no reply expected"; });
    EXPECT_EQ(result.outcome, ExchangeResult::Outcome::kExchangeError);
    EXPECT_EQ(result.error,
              "Get \"https://127.0.0.1:1/info\": invalid header field value "
              "for \"X-Morvane-Auth\"");
  }
}

}  // namespace
}  // namespace querycore
