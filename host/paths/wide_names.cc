#include "firma/host/paths/wide_names.h"

#include "firma/common/cp852.h"

namespace fl::host::paths {

std::u16string Cp852ToUtf16(std::string_view cp852) {
  std::u16string out;
  out.reserve(cp852.size());
  // Code page 852 lies wholly in the basic multilingual plane: one unit per byte.
  for (char c : cp852) out.push_back(char16_t(Cp852Character(static_cast<unsigned char>(c))));
  return out;
}

std::optional<std::string> Utf16ToCp852(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (char16_t unit : utf16) {
    // A surrogate is half of a character beyond the plane code page 852 lies in, or of none.
    if (unit >= 0xD800 && unit <= 0xDFFF) return std::nullopt;
    std::optional<unsigned char> byte = Cp852Byte(char32_t(unit));
    if (!byte) return std::nullopt;
    out.push_back(static_cast<char>(*byte));
  }
  return out;
}

#if WCHAR_MAX <= 0xFFFF
std::wstring Cp852ToWide(std::string_view cp852) {
  std::u16string utf16 = Cp852ToUtf16(cp852);
  return std::wstring(utf16.begin(), utf16.end());
}

std::optional<std::string> WideToCp852(std::wstring_view wide) {
  return Utf16ToCp852(std::u16string(wide.begin(), wide.end()));
}
#endif

}  // namespace fl::host::paths
