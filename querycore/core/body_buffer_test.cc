#include "body_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace querycore {
namespace {

TEST(BodyBuffer, GrowsKeepsBytesAndMoves) {
  BodyBuffer buffer;
  EXPECT_EQ(buffer.view(), "");
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    const std::string piece = std::to_string(i) + ",";
    ASSERT_TRUE(buffer.Append(piece.data(), piece.size()));
    expected += piece;
  }
  ASSERT_TRUE(buffer.Reserve(1));  // never shrinks
  EXPECT_EQ(buffer.view(), expected);
  BodyBuffer moved = std::move(buffer);
  EXPECT_EQ(moved.view(), expected);
  EXPECT_EQ(buffer.size(), 0U);  // NOLINT(bugprone-use-after-move)
  moved.Clear();
  EXPECT_EQ(moved.view(), "");
}

}  // namespace
}  // namespace querycore
