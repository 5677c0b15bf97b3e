// Trimming and whole-number parsing as the workers read device replies and step attributes.
#include <gtest/gtest.h>

#include "core/text_util.hpp"

namespace tavrin {
namespace {

// Strips space, tab, CR, LF, VT, FF and the separator controls 0x1C to 0x1F from both ends. Inner
// spaces stay, and an all-blank string gives an empty one.
TEST(TextUtil, TrimsWhiteSpaceAndSeparatorControls) {
  EXPECT_EQ(trim_whitespace(" \t\r\n@exec\r\n"), "@exec");
  EXPECT_EQ(trim_whitespace("\x1c\x1d value \x1e\x1f\v\f"), "value");
  EXPECT_EQ(trim_whitespace("a b"), "a b");
  EXPECT_EQ(trim_whitespace(" \t\n"), "");
  EXPECT_EQ(trim_whitespace(""), "");
}

// Surrounding white space and one leading sign are allowed. Anything else must be digits, and the
// value must fit in long long, or the result is nullopt.
TEST(TextUtil, WholeNumbers) {
  struct Case {
    std::string_view text;
    std::optional<long long> value;
  };
  const Case cases[] = {
      {"5", 5},
      {" 12 \n", 12},
      {"+3", 3},
      {"-4", -4},
      {"0", 0},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"+-1", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"12abc", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_whole_number(c.text), c.value) << c.text;
}

// Clamps to the range from -kMaxWaitSeconds to kMaxWaitSeconds; values inside it pass unchanged.
TEST(TextUtil, SecondsAreCapped) {
  EXPECT_EQ(cap_seconds(30), 30);
  EXPECT_EQ(cap_seconds(kMaxWaitSeconds + 1), kMaxWaitSeconds);
  EXPECT_EQ(cap_seconds(-kMaxWaitSeconds - 1), -kMaxWaitSeconds);
}

}  // namespace
}  // namespace tavrin
