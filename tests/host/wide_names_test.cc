// Code page 852 names crossing to Windows' wide calls as UTF-16, and back from its listings.
#include "firma/host/paths/wide_names.h"

#include <gtest/gtest.h>

#include "firma/common/cp852.h"

namespace fl::host::paths {
namespace {

// Holds code page 852 names and UTF-16 to a lossless round trip: each nonzero byte, whole paths
// with Polish letters and the empty name come back unchanged. The way from UTF-16 can fail, and a
// name with anything the code page lacks must then give no name at all. Where wchar_t is 16 bits
// wide, the wide-string forms are held to the same results.
TEST(WideNames, EveryCodePageByteCrossesAsItsCharacterAndBack) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::u16string wide = Cp852ToUtf16(all);
  // Fatal on a mismatch, because the loop below indexes both strings by the same position.
  ASSERT_EQ(wide.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    // Position 0 holds byte 1, so i + 1 is the byte value a failure names.
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(char32_t(wide[i]), Cp852Character(static_cast<unsigned char>(all[i])));
  }
  EXPECT_EQ(Utf16ToCp852(wide), all);
  EXPECT_EQ(Cp852ToUtf16(CP852("C:\\Biuro\\Zażółć gęślą jaźń\\2024\\FIRMA.dbf")),
            u"C:\\Biuro\\Zażółć gęślą jaźń\\2024\\FIRMA.dbf");
  EXPECT_EQ(Utf16ToCp852(u"\\\\serwer\\Księgowość\\ŁÓDŹ"), CP852("\\\\serwer\\Księgowość\\ŁÓDŹ"));
  EXPECT_EQ(Utf16ToCp852(u""), "");
}

// A name the library could not ask for is none: nothing is made up in its place.
TEST(WideNames, ANameCodePage852LacksHasNoCodePageName) {
  struct Case {
    const char* why;
    std::u16string name;
  };
  // U+1F600 is the pair D83D DE00; the last two cases each hold one half of it.
  const Case cases[] = {
      {"a character code page 852 lacks", u"Faktura €.dbf"},
      {"a letter of another alphabet", u"Фирма.dbf"},
      {"a character beyond the basic plane", u"FIRMA\U0001F600.dbf"},
      {"a high surrogate alone", std::u16string(u"FIRMA") + char16_t(0xD83D) + u".dbf"},
      {"a low surrogate alone", std::u16string(u"FIRMA") + char16_t(0xDE00)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Utf16ToCp852(c.name), std::nullopt);
  }
}

#if WCHAR_MAX <= 0xFFFF
TEST(WideNames, TheSystemsWideStringsAreTheSameUnits) {
  const std::string name = CP852("C:\\Firmy\\Źródło\\2024");
  EXPECT_EQ(Cp852ToWide(name), L"C:\\Firmy\\Źródło\\2024");
  EXPECT_EQ(WideToCp852(Cp852ToWide(name)), name);
  EXPECT_EQ(WideToCp852(L"Faktura €"), std::nullopt);
}
#endif

}  // namespace
}  // namespace fl::host::paths
