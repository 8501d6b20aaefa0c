#include "http_exchange.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#include "test_util.h"
#include "transfer_options.h"

namespace querycore {
namespace {

// libcurl reads an option's value through varargs as a long, a curl_off_t
// or a pointer: an int, a bool or an enum passed as it is must not compile.
// The refused types are the test's own, so that the rule holds whatever
// types a libcurl release gives its constants.
enum PlainEnum { kPlainValue = 1 };
enum class ScopedEnum : long { kValue = 1 };
static_assert(std::is_invocable_v<OptionSetter&, CURLoption, long>);
static_assert(std::is_invocable_v<OptionSetter&, CURLoption, curl_off_t>);
static_assert(std::is_invocable_v<OptionSetter&, CURLoption, const char*>);
static_assert(std::is_invocable_v<OptionSetter&, CURLoption, std::nullptr_t>);
using HeaderCallback = std::size_t (*)(char*, std::size_t, std::size_t, void*);
static_assert(std::is_invocable_v<OptionSetter&, CURLoption, HeaderCallback>);
static_assert(!std::is_invocable_v<OptionSetter&, CURLoption, int>);
static_assert(!std::is_invocable_v<OptionSetter&, CURLoption, unsigned long>);
static_assert(!std::is_invocable_v<OptionSetter&, CURLoption, bool>);
static_assert(!std::is_invocable_v<OptionSetter&, CURLoption, PlainEnum>);
static_assert(!std::is_invocable_v<OptionSetter&, CURLoption, ScopedEnum>);

// The failure of an exchange with an origin that cannot be reached: any
// refusal must come before an attempt to connect.
std::string FailureBeforeSending(const ExchangeSettings& settings) {
  Reply reply;
  return ErrorOf([&](std::string* err) {
    return PerformGet(
        "https://127.0.0.1:1", "/info", settings,
        [](long) {
          ADD_FAILURE() << "no reply expected";
          return true;
        },
        &reply, err);
  });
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
