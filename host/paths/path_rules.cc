// The rules of paths, by style.
//
//   kCp852Case               code page 852's letters and their other case, as Windows folds
//   WindowsStart             a drive, a share, the system's namespaces (\\?\, \\.\), the root
//   Parse, Normal            a path's start and names, lexically, and its form again
//   Absolute, Below          a path taken from a base, and its names beneath a root
//   Join, TrimSeparators     the paths named in messages
//   RootNameEquals, ...      names compared as each system compares them
#include "firma/host/paths/path_rules.h"

#include <array>
#include <cstddef>

#include "firma/common/cp852.h"
#include "firma/common/names.h"

namespace fl::host::paths {

namespace {

using Start = ParsedPath::Start;

// The letters of code page 852 that have the other case in it, upper then lower. Windows folds
// names by the characters' simple case mapping; each of these is one such pair.
struct CasePair {
  unsigned char upper;
  unsigned char lower;
};
constexpr CasePair kCp852CasePairs[] = {
    {0x80, 0x87},  // Ç ç
    {0x8A, 0x8B},  // Ő ő
    {0x8D, 0xAB},  // Ź ź
    {0x8E, 0x84},  // Ä ä
    {0x8F, 0x86},  // Ć ć
    {0x90, 0x82},  // É é
    {0x91, 0x92},  // Ĺ ĺ
    {0x95, 0x96},  // Ľ ľ
    {0x97, 0x98},  // Ś ś
    {0x99, 0x94},  // Ö ö
    {0x9A, 0x81},  // Ü ü
    {0x9B, 0x9C},  // Ť ť
    {0x9D, 0x88},  // Ł ł
    {0xA4, 0xA5},  // Ą ą
    {0xA6, 0xA7},  // Ž ž
    {0xA8, 0xA9},  // Ę ę
    {0xAC, 0x9F},  // Č č
    {0xB5, 0xA0},  // Á á
    {0xB6, 0x83},  // Â â
    {0xB7, 0xD8},  // Ě ě
    {0xB8, 0xAD},  // Ş ş
    {0xBD, 0xBE},  // Ż ż
    {0xC6, 0xC7},  // Ă ă
    {0xD1, 0xD0},  // Đ đ
    {0xD2, 0xD4},  // Ď ď
    {0xD3, 0x89},  // Ë ë
    {0xD5, 0xE5},  // Ň ň
    {0xD6, 0xA1},  // Í í
    {0xD7, 0x8C},  // Î î
    {0xDD, 0xEE},  // Ţ ţ
    {0xDE, 0x85},  // Ů ů
    {0xE0, 0xA2},  // Ó ó
    {0xE2, 0x93},  // Ô ô
    {0xE3, 0xE4},  // Ń ń
    {0xE6, 0xE7},  // Š š
    {0xE8, 0xEA},  // Ŕ ŕ
    {0xE9, 0xA3},  // Ú ú
    {0xEB, 0xFB},  // Ű ű
    {0xED, 0xEC},  // Ý ý
    {0xFC, 0xFD},  // Ř ř
};

struct Cp852Case {
  std::array<unsigned char, 256> lower{};
  std::array<bool, 256> cased{};
};

constexpr Cp852Case kCp852Case = [] {
  Cp852Case table;
  for (int b = 0; b < 256; ++b) table.lower[size_t(b)] = static_cast<unsigned char>(b);
  for (int b = 'A'; b <= 'Z'; ++b) {
    table.lower[size_t(b)] = static_cast<unsigned char>(b + 32);
    table.cased[size_t(b)] = table.cased[size_t(b + 32)] = true;
  }
  for (const CasePair& pair : kCp852CasePairs) {
    table.lower[pair.upper] = pair.lower;
    table.cased[pair.upper] = table.cased[pair.lower] = true;
  }
  return table;
}();

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A path's start, and how many of its bytes it takes: the root's separator included ("/",
// `C:\`, `\`), a share's following separator not.
struct StartOf {
  Start start = Start::kRelative;
  std::string anchor;
  size_t length = 0;
};

// The length of the name at `from` (up to a separator or the end).
size_t NameLength(PathStyle style, std::string_view path, size_t from) {
  size_t end = from;
  while (end < path.size() && !IsSeparator(style, path[end])) ++end;
  return end - from;
}

// "\\server\share" (or without its share), from the server's first byte at `from`.
StartOf ShareAt(PathStyle style, std::string_view path, size_t from) {
  StartOf out{.start = Start::kShare, .anchor = "", .length = 0};
  const size_t server = NameLength(style, path, from);
  out.anchor = "\\\\" + std::string(path.substr(from, server));
  size_t at = from + server;
  const size_t share = at < path.size() ? NameLength(style, path, at + 1) : 0;
  if (share > 0) {
    out.anchor += "\\" + std::string(path.substr(at + 1, share));
    at += 1 + share;
  }
  out.length = at;
  return out;
}

StartOf WindowsStart(std::string_view path) {
  constexpr PathStyle kStyle = PathStyle::kWindows;
  auto sep = [&](size_t i) { return i < path.size() && IsSeparator(kStyle, path[i]); };
  auto drive = [&](size_t i) {
    return i + 1 < path.size() && IsLetter(path[i]) && path[i + 1] == ':';
  };
  if (sep(0) && sep(1)) {
    // The system's own namespaces: "\\?\C:\x" is the drive's "C:\x", "\\?\UNC\server\share"
    // the share; any other name there is a device of its own.
    if (path.size() > 2 && (path[2] == '?' || path[2] == '.') && sep(3)) {
      if (drive(4)) {
        return {.start = sep(6) ? Start::kDriveRoot : Start::kDrive,
                .anchor = std::string(path.substr(4, 2)),
                .length = sep(6) ? size_t{7} : size_t{6}};
      }
      if (NameLength(kStyle, path, 4) == 3 && EqualsIgnoreCase(path.substr(4, 3), "UNC") &&
          sep(7)) {
        return ShareAt(kStyle, path, 8);
      }
      const size_t device = NameLength(kStyle, path, 4);
      return {
          .start = Start::kDevice,
          .anchor = "\\\\" + std::string(1, path[2]) + "\\" + std::string(path.substr(4, device)),
          .length = 4 + device};
    }
    return ShareAt(kStyle, path, 2);
  }
  if (drive(0)) {
    return {.start = sep(2) ? Start::kDriveRoot : Start::kDrive,
            .anchor = std::string(path.substr(0, 2)),
            .length = sep(2) ? size_t{3} : size_t{2}};
  }
  if (sep(0)) return {.start = Start::kRoot, .anchor = "", .length = 1};
  return {};
}

StartOf StartOfPath(PathStyle style, std::string_view path) {
  if (style == PathStyle::kWindows) return WindowsStart(path);
  if (!path.empty() && path[0] == '/') return {.start = Start::kRoot, .anchor = "", .length = 1};
  return {};
}

// Whether ".." at the start goes nowhere: above a root there is nothing, while a relative path
// (or a drive's current directory) may climb above where it starts.
bool Rooted(Start start) { return start != Start::kRelative && start != Start::kDrive; }

void AddName(std::vector<std::string>& names, std::string_view name, bool rooted) {
  if (name.empty() || name == ".") return;
  if (name != "..") {
    names.emplace_back(name);
  } else if (!names.empty() && names.back() != "..") {
    names.pop_back();
  } else if (!rooted) {
    names.emplace_back(name);
  }
}

char Separator(PathStyle style) { return style == PathStyle::kWindows ? '\\' : '/'; }

std::string JoinNames(PathStyle style, const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += Separator(style);
    out += name;
  }
  return out;
}

std::string Normal(PathStyle style, const ParsedPath& p) {
  const std::string names = JoinNames(style, p.names);
  switch (p.start) {
    case Start::kRelative:
      return names.empty() ? "." : names;
    case Start::kRoot:
      return std::string(1, Separator(style)) + names;
    case Start::kDrive:
      return p.anchor + names;
    case Start::kDriveRoot:
      return p.anchor + "\\" + names;
    case Start::kShare:
    case Start::kDevice:
      return names.empty() ? p.anchor : p.anchor + "\\" + names;
  }
  return names;
}

bool Absolute(PathStyle style, Start start) {
  if (style == PathStyle::kPosix) return start == Start::kRoot;
  return start == Start::kDriveRoot || start == Start::kShare || start == Start::kDevice;
}

bool SameStart(PathStyle style, const ParsedPath& a, const ParsedPath& b, Text text) {
  return a.start == b.start && RootNameEquals(style, a.anchor, b.anchor, text);
}

bool FoldedEqual(PathStyle style, std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldEntryByte(style, a[i]) != FoldEntryByte(style, b[i])) return false;
  }
  return true;
}

}  // namespace

bool IsSeparator(PathStyle style, char c) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

std::string SystemPath(PathStyle style, std::string_view library_path) {
  std::string out(library_path);
  if (style == PathStyle::kPosix) {
    for (char& c : out) c = c == '\\' ? '/' : c;
  }
  return out;
}

ParsedPath Parse(PathStyle style, std::string_view path) {
  StartOf start = StartOfPath(style, path);
  ParsedPath out{.start = start.start, .anchor = std::move(start.anchor), .names = {}};
  const bool rooted = Rooted(out.start);
  for (size_t at = start.length; at <= path.size();) {
    const size_t length = NameLength(style, path, at);
    AddName(out.names, path.substr(at, length), rooted);
    at += length + 1;
  }
  return out;
}

bool IsAbsolute(PathStyle style, std::string_view path) {
  return Absolute(style, StartOfPath(style, path).start);
}

std::string Normal(PathStyle style, std::string_view path) {
  return Normal(style, Parse(style, path));
}

std::string Absolute(PathStyle style, std::string_view base, std::string_view path) {
  const std::string separator(1, Separator(style));
  StartOf start = StartOfPath(style, path);
  switch (start.start) {
    case Start::kRelative:
      return Normal(style, std::string(base) + separator + std::string(path));
    case Start::kRoot:
    case Start::kDrive: {
      if (Absolute(style, start.start)) break;
      const ParsedPath b = Parse(style, base);
      if (start.start == Start::kRoot && b.start != Start::kRoot) {
        return Normal(style, b.anchor + std::string(path));
      }
      if (start.start == Start::kDrive && b.start == Start::kDriveRoot &&
          RootNameEquals(style, b.anchor, start.anchor)) {
        return Normal(style, std::string(base) + separator + std::string(path.substr(2)));
      }
      break;
    }
    case Start::kDriveRoot:
    case Start::kShare:
    case Start::kDevice:
      break;
  }
  return Normal(style, path);
}

std::optional<std::vector<std::string>> Below(PathStyle style,
                                              const std::vector<std::string>& roots,
                                              std::string_view path, Text text) {
  const ParsedPath p = Parse(style, path);
  for (const std::string& root : roots) {
    const ParsedPath r = Parse(style, root);
    if (!SameStart(style, r, p, text) || r.names.size() > p.names.size()) continue;
    bool inside = true;
    for (size_t i = 0; inside && i < r.names.size(); ++i) {
      inside = RootNameEquals(style, r.names[i], p.names[i], text);
    }
    if (inside) {
      return std::vector<std::string>(p.names.begin() + std::ptrdiff_t(r.names.size()),
                                      p.names.end());
    }
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> LibraryPathBelow(PathStyle style,
                                                         const std::vector<std::string>& roots,
                                                         std::string_view data_dir,
                                                         std::string_view library_path) {
  return Below(style, roots, Absolute(style, data_dir, SystemPath(style, library_path)));
}

bool Within(PathStyle style, std::string_view root, std::string_view path, Text text) {
  return Below(style, {std::string(root)}, path, text).has_value();
}

std::optional<std::vector<std::string>> Descend(PathStyle style, std::vector<std::string> from,
                                                std::string_view relative) {
  for (size_t at = 0; at <= relative.size();) {
    const size_t length = NameLength(style, relative, at);
    const std::string_view name = relative.substr(at, length);
    at += length + 1;
    if (name.empty() || name == ".") continue;
    if (name != "..") {
      from.emplace_back(name);
    } else if (from.empty()) {
      return std::nullopt;
    } else {
      from.pop_back();
    }
  }
  return from;
}

std::string Join(PathStyle style, std::string_view dir, std::string_view relative) {
  std::string rest(relative);
  if (style == PathStyle::kWindows) {
    for (char& c : rest) c = c == '/' ? '\\' : c;
  }
  if (rest.empty()) return std::string(dir);
  if (dir.empty() || IsSeparator(style, dir.back())) return std::string(dir) + rest;
  // "C:" and a name is the name in drive C's current directory, as "C:" alone was.
  const StartOf start = StartOfPath(style, dir);
  if (start.start == Start::kDrive && start.length == dir.size()) return std::string(dir) + rest;
  return std::string(dir) + Separator(style) + rest;
}

std::string TrimSeparators(PathStyle style, std::string_view path) {
  const size_t keep = StartOfPath(style, path).length;
  while (path.size() > keep && IsSeparator(style, path.back())) path.remove_suffix(1);
  return std::string(path);
}

bool RootNameEquals(PathStyle style, std::string_view a, std::string_view b, Text text) {
  if (style == PathStyle::kPosix || a == b) return a == b;
  if (text == Text::kCp852) return FoldedEqual(style, a, b);
  std::optional<std::string> a852 = Utf8ToCp852Exact(a);
  std::optional<std::string> b852 = Utf8ToCp852Exact(b);
  return a852 && b852 && FoldedEqual(style, *a852, *b852);
}

bool EntryNameEquals(PathStyle style, std::string_view a, std::string_view b) {
  return FoldedEqual(style, a, b);
}

char FoldEntryByte(PathStyle style, char c) {
  if (style == PathStyle::kPosix) return FoldCase(c);
  return static_cast<char>(kCp852Case.lower[static_cast<unsigned char>(c)]);
}

bool HasLetterCase(PathStyle style, std::string_view name) {
  for (char c : name) {
    if (style == PathStyle::kPosix ? IsLetter(c)
                                   : kCp852Case.cased[static_cast<unsigned char>(c)]) {
      return true;
    }
  }
  return false;
}

}  // namespace fl::host::paths
