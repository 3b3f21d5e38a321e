// How the paths of a data set are read, joined and compared on each system. The library
// composes its paths with "\" (KatalogKorzenia + "\" + year + "\FIRMA.dbf"); an office gives
// its data set's root as its system writes it: "/srv/firma", `C:\Firmy\2024`, a share
// `\\server\firmy`. The rules of both systems are written here as pure functions of a style,
// so that each is tested on any build; the stores use the build's own (kNativePathStyle).
//
// Texts are code page 852 bytes, as the library holds them. A UTF-8 text (the system's paths
// on POSIX) splits and joins the same way; where names are compared, say which it is (Text).
// Nothing here looks at a file: lexical rules only.
//
// Thread safety: pure functions; nothing is kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fl::host::paths {

enum class PathStyle {
  // "/" separates; "\" too in a path of the library (SystemPath). One root, "/". The names
  // above a data set compare byte for byte; the entries in it, the library's names, without
  // regard to the case of ASCII letters, on a file system that tells cases apart.
  kPosix,
  // "\" and "/" separate. A path starts at a drive (`C:\`, or `C:` for the current directory of
  // drive C), a share (`\\server\share`, kept with its double backslash), the current drive's
  // root (`\`), or the current directory; `\\?\` and `\\.\` before a drive or `UNC\` name the
  // same drive or share. Every name compares as the system compares it: without regard to
  // letter case, code page 852's letters (ą and Ą, ż and Ż) included.
  kWindows,
};

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::kWindows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::kPosix;
#endif

// What the bytes of names that are compared stand for.
enum class Text {
  kCp852,
  // A name whose characters code page 852 holds compares as that name does; any other name
  // compares byte for byte.
  kUtf8,
};

bool IsSeparator(PathStyle style, char c);

// A path of the library as the system takes it: on POSIX every "\" becomes "/"; Windows takes
// it as it is.
std::string SystemPath(PathStyle style, std::string_view library_path);

// Where a path starts, and the names after that.
struct ParsedPath {
  enum class Start {
    kRelative,   // "2024\FIRMA": from the current directory
    kRoot,       // POSIX "/x"; Windows "\x", the root of the current drive
    kDrive,      // Windows "C:x": from the current directory of drive C
    kDriveRoot,  // Windows "C:\x"
    kShare,      // Windows "\\server\share\x"
    kDevice,     // Windows "\\?\Volume{...}\x": a device named by the system
  };
  Start start = Start::kRelative;
  // The drive ("C:", its letter as given), the share ("\\server\share", with "\"), the device
  // ("\\?\Volume{...}"); "" for the other starts.
  std::string anchor;
  // Lexical: "." and empty names vanish, ".." takes the name before it. Above a root (or a
  // drive's root, a share) it goes nowhere; a relative path keeps those that climb above where
  // it starts ("..\2023").
  std::vector<std::string> names;
};

ParsedPath Parse(PathStyle style, std::string_view path);

// Whether the path names one place whatever the current directory: POSIX "/x"; Windows a
// drive's root, a share or a device.
bool IsAbsolute(PathStyle style, std::string_view path);

// The path in its lexical form: its start, then its names joined by the style's separator ("/",
// "\"). A relative path without names is ".".
std::string Normal(PathStyle style, std::string_view path);

// `path` taken from `base`, an absolute path, as the system would take it with `base` the
// current directory: relative, from `base`; Windows `\x` on the drive or share of `base`, and
// `C:x` from `base` when `base` is on drive C. Lexical form (Normal). A `C:x` of another drive
// than the base's has no place known here and stays as it is, not absolute.
std::string Absolute(PathStyle style, std::string_view base, std::string_view path);

// The names of `path` after those of the first of `roots` it lies in; nothing when it lies in
// none. Both are taken lexically (Parse); they must start alike (a drive matches the same drive
// whatever its case, a share the same share), and the root's names compare as RootNameEquals.
// A path equal to a root gives no names.
std::optional<std::vector<std::string>> Below(PathStyle style,
                                              const std::vector<std::string>& roots,
                                              std::string_view path, Text text = Text::kCp852);
// The names beneath one of `roots` (a data set's root as given and canonical) of a path the
// library composed (SystemPath), taken from the year's directory `data_dir` (Absolute):
// KatalogDanych + "\FIRMA", KatalogKorzenia + "\2023\FIRMA.dbf", "..\2023\FIRMA". Nothing
// when it leaves them.
std::optional<std::vector<std::string>> LibraryPathBelow(PathStyle style,
                                                         const std::vector<std::string>& roots,
                                                         std::string_view data_dir,
                                                         std::string_view library_path);
// Whether `path` is `root` or lies in it (Below).
bool Within(PathStyle style, std::string_view root, std::string_view path,
            Text text = Text::kCp852);

// The names of `relative` taken from `from` (names beneath a directory): "." and empty names
// vanish, ".." takes the name before it. Nothing when ".." would leave `from`'s directory.
std::optional<std::vector<std::string>> Descend(PathStyle style, std::vector<std::string> from,
                                                std::string_view relative);

// `relative` ("/"-separated names beneath `dir`, "" for `dir` itself) appended to `dir` with the
// style's separator, none doubled: for the paths named in messages, which begin with `dir` as it
// was given.
std::string Join(PathStyle style, std::string_view dir, std::string_view relative);

// Without separators at its end, except the one of its start ("/", `C:\`, `\`).
std::string TrimSeparators(PathStyle style, std::string_view path);

// Whether two names of the directories above a data set are the same to the system: POSIX byte
// for byte; Windows without regard to letter case.
bool RootNameEquals(PathStyle style, std::string_view a, std::string_view b,
                    Text text = Text::kCp852);
// Whether an entry of a directory bears the name the library asks for: without regard to the
// case of ASCII letters on POSIX (where two such entries may both exist), of every letter on
// Windows.
bool EntryNameEquals(PathStyle style, std::string_view a, std::string_view b);
// The byte as EntryNameEquals compares it: its lower-case letter where it is a letter.
char FoldEntryByte(PathStyle style, char c);
// Whether the name holds a letter, so that another entry may differ from it in case alone.
bool HasLetterCase(PathStyle style, std::string_view name);

}  // namespace fl::host::paths
