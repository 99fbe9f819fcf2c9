#include <set>
#include <string>

#include <gtest/gtest.h>

#include "capture/status.h"

namespace capture {
namespace {

constexpr int kFirstStatus = static_cast<int>(Status::NoModeSelected);
constexpr int kLastStatus = static_cast<int>(Status::NotCapturing);

// Every status has words of its own, and a number outside the list is
// worded as unknown rather than read out of range.
TEST(StatusWords, EveryStatusIsWordedApart) {
  std::set<std::string> words;
  for (int value = kFirstStatus; value <= kLastStatus; ++value) {
    const std::string text = describeStatus(static_cast<Status>(value));
    EXPECT_NE(text, "unknown status") << value;
    EXPECT_TRUE(words.insert(text).second) << value << " shares the words \"" << text << "\"";
  }
  EXPECT_STREQ(describeStatus(static_cast<Status>(kFirstStatus - 1)), "unknown status");
  EXPECT_STREQ(describeStatus(static_cast<Status>(kLastStatus + 1)), "unknown status");
}

}  // namespace
}  // namespace capture
