#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>

#include "curl_handle.h"
#include "out_of_memory.h"

namespace querycore {
namespace {

// More than any allocation may be (glibc refuses a size over PTRDIFF_MAX),
// on 32-bit machines too: it fails at once.
constexpr std::size_t kTooMuch = static_cast<std::size_t>(PTRDIFF_MAX) + 1;

// A shortage inside OpenSSL never reaches OpenSSL's own recovery: the run
// ends there with the shortage line, as it would in the program's code.
TEST(TlsMemory, AShortageInsideOpenSslEndsTheRunWithTheShortageLine) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer aborts on an allocation this large "
                  "before the allocator can return null";
#else
  // What the programs do first: OpenSSL has not allocated yet.
  ASSERT_EQ(CurlGlobalInitProblem(), "");
  ReportShortageDuring("https://api.example.test/status");
  const char* const line =
      R"(^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} )"
      R"(Get "https://api\.example\.test/status": out of memory
$)";
  EXPECT_EXIT((void)OPENSSL_malloc(kTooMuch), testing::ExitedWithCode(1), line);
  EXPECT_EXIT((void)OPENSSL_zalloc(kTooMuch), testing::ExitedWithCode(1), line);
  void* block = OPENSSL_malloc(16);
  ASSERT_NE(block, nullptr);
  EXPECT_EXIT((void)OPENSSL_realloc(block, kTooMuch),
              testing::ExitedWithCode(1), line);
  ReportShortagePlainly();
  EXPECT_EXIT((void)OPENSSL_malloc(kTooMuch), testing::ExitedWithCode(1),
              R"(:[0-9]{2} out of memory
$)");

  // OpenSSL's contract for the rest stays: a grown block keeps its bytes,
  // a size of 0 frees, a null block is a fresh allocation.
  static_cast<char*>(block)[15] = 'x';
  block = OPENSSL_realloc(block, 4096);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(static_cast<char*>(block)[15], 'x');
  EXPECT_EQ(OPENSSL_realloc(block, 0), nullptr);
  void* fresh = OPENSSL_realloc(nullptr, 32);
  EXPECT_NE(fresh, nullptr);
  OPENSSL_free(fresh);
#endif
}

}  // namespace
}  // namespace querycore
