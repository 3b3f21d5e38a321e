#include "firma/common/names.h"

#include <gtest/gtest.h>

#include <string>

namespace fl {
namespace {

// The word compares read whole words at both ends; every length up to three words, with a
// difference at each position, must still be told apart.
TEST(SameBytes, TellsApartEveryLengthAndPosition) {
  for (size_t n = 0; n <= 24; ++n) {
    std::string a(n, 'x');
    for (size_t i = 0; i < n; ++i) a[i] = char('A' + i % 26);
    // Copies in buffers of their own, so that equal bytes at other addresses compare equal.
    std::string b = std::string(a.data(), a.size());
    EXPECT_TRUE(SameBytes(a, b)) << n;
    for (size_t i = 0; i < n; ++i) {
      std::string c = a;
      c[i] = char(c[i] ^ 0x20);  // the same letter in the other case is another byte
      EXPECT_FALSE(SameBytes(a, c)) << n << " at " << i;
    }
    EXPECT_FALSE(SameBytes(a, a + "x")) << n;
    EXPECT_FALSE(SameBytes(a + "x", a)) << n;
  }
  // A view into a longer text reads nothing past its end.
  std::string text = "REJESTRX";
  EXPECT_TRUE(SameBytes(std::string_view(text).substr(0, 7), "REJESTR"));
}

}  // namespace
}  // namespace fl
