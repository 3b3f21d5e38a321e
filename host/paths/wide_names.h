// Code page 852 names as the wide calls of Windows take and give them: UTF-16. The library
// holds its paths in code page 852; the system's narrow calls would read those bytes in the
// process's own code page and garble every accented letter, so a name crosses to the system
// as UTF-16 and comes back from it (a directory's listing) the same way.
//
// Thread safety: pure functions over constant tables.
#pragma once

#include <cwchar>
#include <optional>
#include <string>
#include <string_view>

namespace fl::host::paths {

// Every byte of code page 852 has its character, each one UTF-16 unit: never fails.
std::u16string Cp852ToUtf16(std::string_view cp852);

// The code page 852 name of a UTF-16 one; nothing when it holds a character code page 852
// lacks, or a surrogate without its pair: such a name is none the library could ask for, and
// none is made up for it.
std::optional<std::string> Utf16ToCp852(std::u16string_view utf16);

// The same over the system's wide strings where they are UTF-16 (Windows: wchar_t of 16 bits).
#if WCHAR_MAX <= 0xFFFF
std::wstring Cp852ToWide(std::string_view cp852);
std::optional<std::string> WideToCp852(std::wstring_view wide);
#endif

}  // namespace fl::host::paths
