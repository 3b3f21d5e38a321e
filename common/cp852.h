// Code page 852, the DOS code page for Central European languages, in which the library holds
// its texts. Conversion to and from UTF-8 happens only at the edges (terminal, JSON).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fl {

// Every byte has a character, so this never fails.
std::string Cp852ToUtf8(std::string_view cp852);
// Characters that code page 852 lacks become '?' and invalid UTF-8 sequences become '?';
// Utf8ToCp852Exact reports them instead.
std::string Utf8ToCp852(std::string_view utf8);
std::optional<std::string> Utf8ToCp852Exact(std::string_view utf8);

// Code page 852 text of UTF-8 text known to be representable (tests and tools).
std::string CP852(std::string_view utf8);

}  // namespace fl
