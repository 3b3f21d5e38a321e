#include "firma/common/cp852.h"

#include <gtest/gtest.h>

namespace fl {
namespace {

TEST(Cp852, EveryUpperByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string utf8 = Cp852ToUtf8(all);
  auto back = Utf8ToCp852Exact(utf8);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, all);
}

TEST(Cp852, PolishLetters) {
  struct Case {
    const char* utf8;
    const char* cp852;
  };
  const Case cases[] = {
      {"ą", "\xA5"}, {"ć", "\x86"}, {"ę", "\xA9"}, {"ł", "\x88"}, {"ń", "\xE4"}, {"ó", "\xA2"},
      {"ś", "\x98"}, {"ź", "\xAB"}, {"ż", "\xBE"}, {"Ą", "\xA4"}, {"Ć", "\x8F"}, {"Ę", "\xA8"},
      {"Ł", "\x9D"}, {"Ń", "\xE3"}, {"Ó", "\xE0"}, {"Ś", "\x97"}, {"Ź", "\x8D"}, {"Ż", "\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(CP852(c.utf8), c.cp852);
    EXPECT_EQ(Cp852ToUtf8(c.cp852), c.utf8);
  }
}

TEST(Cp852, UnrepresentableText) {
  EXPECT_FALSE(Utf8ToCp852Exact("€").has_value());
  EXPECT_EQ(Utf8ToCp852("a€b"), "a?b");
  EXPECT_FALSE(Utf8ToCp852Exact("\xC3").has_value());  // truncated sequence
  EXPECT_EQ(Utf8ToCp852("\xFF"), "?");
}

}  // namespace
}  // namespace fl
