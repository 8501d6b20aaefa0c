#include "out_of_memory.h"

#include <gtest/gtest.h>

namespace querycore {
namespace {

TEST(ShortageMessage, PlainBeforeAndAfterTheRequestTheURLWhileItRuns) {
  ReportShortagePlainly();
  EXPECT_EQ(ShortageMessage(), "out of memory");
  ReportShortageDuring("https://api.morvane.com/info");
  EXPECT_EQ(ShortageMessage(),
            "Get \"https://api.morvane.com/info\": out of memory");
  // A redirect's URL is named as every exchange failure names it: its
  // password masked, quoted.
  ReportShortageDuring("https://u:secret@elsewhere.test/a\"b");
  EXPECT_EQ(ShortageMessage(),
            "Get \"https://u:***@elsewhere.test/a\\\"b\": out of memory");
  ReportShortagePlainly();
  EXPECT_EQ(ShortageMessage(), "out of memory");
}

}  // namespace
}  // namespace querycore
