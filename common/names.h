// Names matched without regard to letter case, as the host's language matches variable,
// attribute and method names. Keys are stored once; lookups hash and compare folded bytes in
// place, so a lookup never copies the name and never scans.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace fl {

// ASCII letters fold; every other byte (code page 852 letters included) compares as itself.
constexpr char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b);
std::string ToUpperAscii(std::string_view s);

struct CaseInsensitiveHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const;
};

struct CaseInsensitiveEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return EqualsIgnoreCase(a, b); }
};

template <typename T>
using NameMap = std::unordered_map<std::string, T, CaseInsensitiveHash, CaseInsensitiveEqual>;

// Name to position.
using NameIndex = NameMap<int>;

}  // namespace fl
