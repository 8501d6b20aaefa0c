#include "transfer_options.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>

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

struct HandleCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Handle = std::unique_ptr<CURL, HandleCleanup>;

// No HTTP version has this number, so every libcurl release refuses it.
constexpr long kNoHttpVersion = 999;

TEST(OptionSetter, SaysNothingWhileLibcurlTakesEveryOption) {
  const Handle handle(curl_easy_init());
  ASSERT_TRUE(handle);
  OptionSetter set(handle.get());
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_USERAGENT, "vessel-test");
  EXPECT_EQ(set.result(), CURLE_OK);
  EXPECT_EQ(set.RefusalCause(), "");
}

TEST(OptionSetter, NamesTheFirstRefusedOptionAndLibcurlsReason) {
  const Handle handle(curl_easy_init());
  ASSERT_TRUE(handle);
  OptionSetter set(handle.get());
  set(CURLOPT_NOPROXY, "");
  set(CURLOPT_HTTP_VERSION, kNoHttpVersion);
  const CURLcode refusal = set.result();
  ASSERT_NE(refusal, CURLE_OK);
  // Later options, refused or not, are not set and change nothing.
  set(CURLOPT_PROXYUSERPWD, "user:s3cr3t");
  set(CURLOPT_HTTP_VERSION, -1L);
  EXPECT_EQ(set.result(), refusal);
  const std::string cause = set.RefusalCause();
  EXPECT_EQ(cause, std::string("libcurl refused CURLOPT_HTTP_VERSION: ") +
                       curl_easy_strerror(refusal));
  EXPECT_EQ(cause.find("s3cr3t"), std::string::npos);
}

TEST(OptionSetter, NamesAnOptionLibcurlDoesNotKnowByNumber) {
  const Handle handle(curl_easy_init());
  ASSERT_TRUE(handle);
  // No release has an option of this number (CURLOPTTYPE_LONG plus 9000).
  // NOLINTNEXTLINE(clang-analyzer-optin.core.EnumCastOutOfRange): on purpose
  const auto unknown = static_cast<CURLoption>(CURLOPTTYPE_LONG + 9000);
  ASSERT_EQ(curl_easy_option_by_id(unknown), nullptr);
  OptionSetter set(handle.get());
  set(unknown, 1L);
  ASSERT_NE(set.result(), CURLE_OK);
  EXPECT_EQ(set.RefusalCause(),
            "libcurl refused option 9000: " +
                std::string(curl_easy_strerror(set.result())));
}

}  // namespace
}  // namespace querycore
