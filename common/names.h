// Names matched without regard to letter case, as the host's language matches variable,
// attribute and method names. Keys are stored once; lookups hash and compare folded bytes in
// place, so a lookup never copies the name and never scans.
//
// Thread safety: the functions keep nothing and run on any thread; a NameIndex is a container:
// many threads may look names up in it at once while none changes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Exact byte equality, for the caches that answer the name asked last: a scan asks the same
// short name once per record, and word compares beat a byte loop or a call to memcmp there.
inline bool SameBytes(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  auto word = [](const char* at, auto bytes) {
    decltype(bytes) w;
    std::memcpy(&w, at, sizeof w);
    return w;
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) {
      if (word(p + i, uint64_t{}) != word(q + i, uint64_t{})) return false;
    }
    return word(p + n - 8, uint64_t{}) == word(q + n - 8, uint64_t{});
  }
  if (n >= 4) {
    return word(p, uint32_t{}) == word(q, uint32_t{}) &&
           word(p + n - 4, uint32_t{}) == word(q + n - 4, uint32_t{});
  }
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

}  // namespace fl
