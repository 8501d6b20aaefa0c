#include "exchange_limits.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace querycore {
namespace {

// The README's "Limits" section, its white space made single spaces so that
// where its lines wrap does not matter.
std::string ReadmeLimits() {
  std::ifstream file(VESSEL_README);
  std::stringstream text;
  text << file.rdbuf();
  const std::string readme = text.str();
  const std::size_t start = readme.find("\n## Limits\n");
  const std::size_t end = readme.find("\n## ", start + 1);
  if (start == std::string::npos) return "";
  std::string section;
  for (const char c : readme.substr(start, end - start)) {
    const bool space = c == ' ' || c == '\n';
    if (!space || (!section.empty() && section.back() != ' ')) {
      section += space ? ' ' : c;
    }
  }
  return section;
}

std::string Seconds(std::chrono::seconds limit) {
  return std::to_string(limit.count()) + " s";
}

TEST(Limits, AreTheReadmes) {
  const std::string limits = ReadmeLimits();
  ASSERT_FALSE(limits.empty()) << "no Limits section in " << VESSEL_README;
  static_assert(kMaxRequests == 10 && kMaxSends == 2,
                "the README words these: say the new figures there");
  for (const std::string& statement : {
           "connecting, name resolution included: " + Seconds(kConnectLimit),
           "each TLS handshake: " + Seconds(kHandshakeLimit),
           "the reply header: " + std::to_string(kMaxHeaderBytes >> 10) +
               " KiB",
           "trailers after a chunked body: " +
               std::to_string(kMaxTrailerBytes >> 10) + " KiB",
           "the body: " + std::to_string(kMaxBodyBytes >> 20) + " MiB",
           "a stall: " + Seconds(kStallLimit) + " without a body byte",
           std::string("requests: ten in all (the first and nine redirects), "
                       "each sent at most twice"),
       }) {
    EXPECT_NE(limits.find(statement), std::string::npos)
        << "the README's Limits do not say: " << statement;
  }
}

}  // namespace
}  // namespace querycore
