// The rules of both systems' paths, each style tested on every build: where a path starts,
// what it is taken from, whether it lies in a data set's root, how the paths named in messages
// are joined, and how names compare. Windows texts are code page 852 bytes, as the library
// holds them.
#include "firma/host/paths/path_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firma/common/cp852.h"

namespace fl::host::paths {
namespace {

using ::testing::ElementsAreArray;
using Names = std::vector<std::string>;
using Start = ParsedPath::Start;
constexpr PathStyle kPosix = PathStyle::kPosix;
constexpr PathStyle kWindows = PathStyle::kWindows;

// Ends in a blank because the callers put the path straight after it in the trace of a failing
// row.
std::string StyleName(PathStyle style) { return style == kPosix ? "POSIX " : "Windows "; }

TEST(PathRules, PathsStartWhereTheirSystemSays) {
  // The anchor is the drive, share or device a path hangs on, and stays empty for a plain root or
  // a relative path. It keeps the letter case it was given, but a share written with slashes comes
  // out with backslashes: "//server/share/2024" gives "\\server\share" and the name "2024".
  struct Case {
    PathStyle style;
    std::string path;
    Start start;
    std::string anchor;
    Names names;
  };
  // Empty names and "." vanish, and ".." takes away the name before it. When nothing is left to
  // take, the start decides: "/srv/../../etc" loses "srv", then ignores the second ".." at the
  // root and gives "etc", while "a/../../b" keeps it and gives "..", "b". A drive or share stops
  // ".." as a root does, but "C:..\x" keeps it, since that path starts at the drive's current
  // directory. The prefixes "\\?\" and "\\.\" disappear before a drive letter, and "\\?\UNC\"
  // becomes an ordinary share; before a volume name the prefix stays in the anchor.
  const Case cases[] = {
      {kPosix, "/srv/firma/2024", Start::kRoot, "", {"srv", "firma", "2024"}},
      {kPosix, "srv/./firma//2024/", Start::kRelative, "", {"srv", "firma", "2024"}},
      {kPosix, "/srv/../../etc", Start::kRoot, "", {"etc"}},
      {kPosix, "../2023/FIRMA.dbf", Start::kRelative, "", {"..", "2023", "FIRMA.dbf"}},
      {kPosix, "a/../../b", Start::kRelative, "", {"..", "b"}},
      // A system path of POSIX may hold "\" in a name, and a colon.
      {kPosix, "C:\\Firmy\\2024", Start::kRelative, "", {"C:\\Firmy\\2024"}},
      {kPosix, "//server/share", Start::kRoot, "", {"server", "share"}},
      {kPosix, "", Start::kRelative, "", {}},
      {kWindows, "C:\\Firmy\\2024\\FIRMA", Start::kDriveRoot, "C:", {"Firmy", "2024", "FIRMA"}},
      {kWindows, "c:/firmy", Start::kDriveRoot, "c:", {"firmy"}},
      {kWindows, "C:\\Firmy/2024\\", Start::kDriveRoot, "C:", {"Firmy", "2024"}},
      {kWindows, "C:\\..\\Firmy", Start::kDriveRoot, "C:", {"Firmy"}},
      {kWindows, "C:Firmy", Start::kDrive, "C:", {"Firmy"}},
      {kWindows, "C:..\\x", Start::kDrive, "C:", {"..", "x"}},
      {kWindows, "\\\\server\\share\\2024", Start::kShare, "\\\\server\\share", {"2024"}},
      {kWindows, "//server/share/2024", Start::kShare, "\\\\server\\share", {"2024"}},
      {kWindows, "\\\\server\\share\\..\\..\\x", Start::kShare, "\\\\server\\share", {"x"}},
      {kWindows, "\\\\server\\", Start::kShare, "\\\\server", {}},
      {kWindows, "\\\\?\\C:\\Firmy", Start::kDriveRoot, "C:", {"Firmy"}},
      {kWindows, "\\\\.\\d:\\Firmy", Start::kDriveRoot, "d:", {"Firmy"}},
      {kWindows, "\\\\?\\UNC\\server\\share\\x", Start::kShare, "\\\\server\\share", {"x"}},
      {kWindows, "\\\\?\\Volume{1b3c}\\Firmy", Start::kDevice, "\\\\?\\Volume{1b3c}", {"Firmy"}},
      {kWindows, "\\Firmy\\2024", Start::kRoot, "", {"Firmy", "2024"}},
      {kWindows, "/srv/firma", Start::kRoot, "", {"srv", "firma"}},
      {kWindows, "2024\\Tabele\\..\\FIRMA", Start::kRelative, "", {"2024", "FIRMA"}},
      {kWindows, "..\\2023", Start::kRelative, "", {"..", "2023"}},
      // A colon after more than one letter starts no drive.
      {kWindows, "CC:\\x", Start::kRelative, "", {"CC:", "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(StyleName(c.style) + c.path);
    ParsedPath p = Parse(c.style, c.path);
    EXPECT_EQ(p.start, c.start);
    EXPECT_EQ(p.anchor, c.anchor);
    EXPECT_THAT(p.names, ElementsAreArray(c.names));
  }
}

TEST(PathRules, AbsolutePathsNameOnePlaceWhateverTheCurrentDirectory) {
  struct Case {
    PathStyle style;
    std::string path;
    bool absolute;
  };
  // On Windows a leading separator is not enough. "\Firmy" still depends on the current drive and
  // "C:Firmy" on that drive's current directory, so both are refused; a path needs a drive
  // followed by a separator, or a share. On POSIX only a leading "/" counts, and "C:/Firmy" is
  // relative.
  const Case cases[] = {
      {kPosix, "/srv/firma", true},
      {kPosix, "srv/firma", false},
      {kPosix, "C:\\Firmy", false},
      {kPosix, "C:/Firmy", false},
      {kPosix, "", false},
      {kWindows, "C:\\Firmy\\2024\\FIRMA", true},
      {kWindows, "c:/firmy", true},
      {kWindows, "\\\\server\\share\\Firmy", true},
      {kWindows, "\\\\?\\C:\\Firmy", true},
      {kWindows, "\\\\?\\UNC\\server\\share", true},
      {kWindows, "C:Firmy", false},
      {kWindows, "C:", false},
      {kWindows, "\\Firmy", false},
      {kWindows, "/srv/firma", false},
      {kWindows, "Firmy", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(StyleName(c.style) + c.path);
    EXPECT_EQ(IsAbsolute(c.style, c.path), c.absolute);
  }
}

TEST(PathRules, ThePathsOfTheLibrarySeparateWithBackslashesOnEitherSystem) {
  // For POSIX every "\" of a library path turns into "/", wherever it stands. For Windows the text
  // passes through untouched, mixed separators included, because both kinds separate there;
  // "c:/firmy\2024" stays as it is.
  struct Case {
    PathStyle style;
    std::string library;
    std::string system;
  };
  const Case cases[] = {
      {kPosix, "/srv/firma\\2024\\Tabele\\Ustaw", "/srv/firma/2024/Tabele/Ustaw"},
      {kPosix, "\\\\server\\share", "//server/share"},
      {kWindows, "C:\\Firmy\\2024\\FIRMA", "C:\\Firmy\\2024\\FIRMA"},
      {kWindows, "\\\\server\\share\\2024", "\\\\server\\share\\2024"},
      {kWindows, "c:/firmy\\2024", "c:/firmy\\2024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(StyleName(c.style) + c.library);
    EXPECT_EQ(SystemPath(c.style, c.library), c.system);
  }
}

// A path is taken from the directory it is resolved in as the system takes it from its current
// directory.
TEST(PathRules, APathIsTakenFromItsBaseAsTheSystemTakesIt) {
  struct Case {
    PathStyle style;
    std::string base;
    std::string path;
    // Not absolute in every row: a path on another drive without a separator, "D:Tabele", comes
    // back still tied to that drive's current directory, so a caller can't take the result to be
    // absolute.
    std::string absolute;
  };
  // From "/srv/firma/2024" the path "../2023/FIRMA.dbf" drops "2024" and adds its own names,
  // giving "/srv/firma/2023/FIRMA.dbf"; too many ".." stop at the root, or at the share on
  // Windows. An absolute path replaces the base but is still tidied: "c:/firmy/2023/" becomes
  // "c:\firmy\2023", with its small letters kept. For "c:Tabele\Ustaw.dbf" the drive is matched
  // without regard to case, and the result takes the base's spelling "C:".
  const Case cases[] = {
      {kPosix, "/srv/firma/2024", "FIRMA.dbf", "/srv/firma/2024/FIRMA.dbf"},
      {kPosix, "/srv/firma/2024", "../2023/FIRMA.dbf", "/srv/firma/2023/FIRMA.dbf"},
      {kPosix, "/srv/firma/2024", "/etc/passwd", "/etc/passwd"},
      {kPosix, "/srv/firma/2024", "", "/srv/firma/2024"},
      {kPosix, "/srv/firma/2024", "../../../../x", "/x"},
      {kPosix, "/", "2024", "/2024"},
      {kWindows, "C:\\Firmy\\2024", "FIRMA.dbf", "C:\\Firmy\\2024\\FIRMA.dbf"},
      {kWindows, "C:\\Firmy\\2024", "..\\2023\\FIRMA.dbf", "C:\\Firmy\\2023\\FIRMA.dbf"},
      {kWindows, "C:\\Firmy\\2024", "Tabele/Ustaw.dbf", "C:\\Firmy\\2024\\Tabele\\Ustaw.dbf"},
      {kWindows, "C:\\Firmy\\2024", "c:/firmy/2023/", "c:\\firmy\\2023"},
      {kWindows, "C:\\Firmy\\2024", "D:\\Firmy", "D:\\Firmy"},
      // The root of the base's drive.
      {kWindows, "C:\\Firmy\\2024", "\\Firmy\\2023", "C:\\Firmy\\2023"},
      // The current directory of the base's drive is the base.
      {kWindows, "C:\\Firmy\\2024", "c:Tabele\\Ustaw.dbf", "C:\\Firmy\\2024\\Tabele\\Ustaw.dbf"},
      // Another drive's current directory is not known here.
      {kWindows, "C:\\Firmy\\2024", "D:Tabele", "D:Tabele"},
      {kWindows, "\\\\server\\firmy\\2024", "\\2023", "\\\\server\\firmy\\2023"},
      {kWindows, "\\\\server\\firmy\\2024", "..\\..\\..\\x", "\\\\server\\firmy\\x"},
      {kWindows, "C:\\", "2024", "C:\\2024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(StyleName(c.style) + c.base + " + " + c.path);
    EXPECT_EQ(Absolute(c.style, c.base, c.path), c.absolute);
  }
}

// Whether a path lies in a data set's root, and its names there. The root's names compare as
// the system compares them; the names below the root are found in their directories later.
TEST(PathRules, APathLiesInTheRootOnlyWhereTheSystemSaysSo) {
  struct Case {
    PathStyle style;
    Names roots;
    std::string path;
    // Two results look alike and must be kept apart: no value means the path lies outside every
    // root, while an empty list means it is a root itself.
    std::optional<Names> below;
  };
  // Whole names are compared, not leading text, so "/srv/firmab/x" is not in "/srv/firma". Each
  // ".." is resolved first: "/srv/firma/../inne/x" is read as srv, inne, x and falls outside. One
  // fitting root of several is enough. The start and anchor must agree as well, after "\\?\" is
  // taken off, so "C:Firmy\2024" is not in "C:\Firmy" although the names read the same. The names
  // returned keep the spelling of the path, not of the root.
  const Case cases[] = {
      {kPosix, {"/srv/firma"}, "/srv/firma/2024/FIRMA.dbf", Names{"2024", "FIRMA.dbf"}},
      {kPosix, {"/srv/firma"}, "/srv/firma", Names{}},
      {kPosix, {"/srv/firma"}, "/srv/firma/", Names{}},
      {kPosix, {"/srv/firma"}, "/srv/firmab/x", std::nullopt},
      {kPosix, {"/srv/firma"}, "/srv/Firma/2024", std::nullopt},
      {kPosix, {"/srv/firma"}, "/srv/firma/../inne/x", std::nullopt},
      {kPosix, {"/srv/firma"}, "/srv", std::nullopt},
      // A relative root names no absolute path, however its names read.
      {kPosix, {"srv/firma"}, "/srv/firma/2024", std::nullopt},
      {kPosix, {"srv/firma"}, "srv/firma/2024/x.dbt", Names{"2024", "x.dbt"}},
      {kPosix, {"../firma"}, "../firma/2024", Names{"2024"}},
      {kPosix, {"/"}, "/2024/FIRMA.dbf", Names{"2024", "FIRMA.dbf"}},
      {kPosix, {"/d/firma", "/srv/firma"}, "/srv/firma/2024", Names{"2024"}},
      {kWindows, {"C:\\Firmy"}, "c:\\firmy\\2024\\FIRMA", Names{"2024", "FIRMA"}},
      {kWindows, {"C:\\Firmy"}, "C:/FIRMY/2024", Names{"2024"}},
      {kWindows, {"c:/firmy/"}, "C:\\Firmy\\2024", Names{"2024"}},
      {kWindows, {"C:\\Firmy"}, "C:\\Firmy", Names{}},
      {kWindows, {"C:\\Firmy"}, "D:\\Firmy\\2024", std::nullopt},
      {kWindows, {"C:\\Firmy"}, "C:\\Firmy2\\x", std::nullopt},
      {kWindows, {"C:\\Firmy"}, "C:\\Firmy\\..\\Inne", std::nullopt},
      {kWindows, {"C:\\Firmy"}, "\\\\?\\C:\\Firmy\\2024", Names{"2024"}},
      {kWindows, {"\\\\?\\C:\\Firmy"}, "c:\\firmy\\2024", Names{"2024"}},
      // Not the drive's root, but its current directory.
      {kWindows, {"C:\\Firmy"}, "C:Firmy\\2024", std::nullopt},
      {kWindows, {"C:\\Firmy"}, "\\Firmy\\2024", std::nullopt},
      {kWindows,
       {CP852("C:\\Biuro\\Zażółć gęślą jaźń")},
       CP852("c:\\BIURO\\ZAŻÓŁĆ GĘŚLĄ JAŹŃ\\2024"),
       Names{"2024"}},
      {kWindows, {CP852("C:\\Łódź")}, CP852("C:\\Lodz\\2024"), std::nullopt},
      {kWindows, {CP852("C:\\Straße")}, "C:\\STRASSE", std::nullopt},
      {kWindows, {"\\\\server\\share\\Firmy"}, "\\\\SERVER\\Share\\firmy\\2024", Names{"2024"}},
      {kWindows, {"\\\\server\\share\\Firmy"}, "//server/share/Firmy/x", Names{"x"}},
      {kWindows,
       {"\\\\server\\share\\Firmy"},
       "\\\\?\\UNC\\server\\share\\Firmy\\2024",
       Names{"2024"}},
      {kWindows, {"\\\\server\\share\\Firmy"}, "\\\\server\\other\\Firmy", std::nullopt},
      {kWindows, {"\\\\server\\share\\Firmy"}, "\\\\server\\share", std::nullopt},
      {kWindows, {"\\\\server\\share"}, "C:\\share\\x", std::nullopt},
  };
  for (const Case& c : cases) {
    // Shows just the last root, so a row needs at least one.
    SCOPED_TRACE(StyleName(c.style) + c.roots.back() + " holding " + c.path);
    std::optional<Names> below = Below(c.style, c.roots, c.path);
    // Has to be an ASSERT: it leaves the test when one side has a value and the other has none, so
    // the expected list below is never read while empty. The rows after a failing one are then not
    // run.
    ASSERT_EQ(below.has_value(), c.below.has_value());
    if (below) {
      EXPECT_THAT(*below, ElementsAreArray(*c.below));
    }
    // Within takes a single root, so rows with several are left out. It must answer yes exactly
    // where Below gives a value, the root itself included.
    if (c.roots.size() == 1) {
      EXPECT_EQ(Within(c.style, c.roots[0], c.path), c.below.has_value());
    }
  }
}

// The paths the library composes from KatalogKorzenia and KatalogDanych with "\\", and those
// it is given, as each system finds them beneath a data set's root.
TEST(PathRules, TheLibrarysPathsLieBeneathTheRootAsTheSystemFindsThem) {
  struct Case {
    PathStyle style;
    Names roots;
    // The directory of the open year, from which relative paths are taken; it may differ from the
    // roots, which are where the search for the names begins.
    std::string data_dir;
    std::string path;
    std::optional<Names> below;
  };
  const Names posix = {"/srv/firma"};
  const Names drive = {"C:\\Firmy"};
  // Two spellings of one root, as a data set may list several. A path that fits both still gives
  // its names once.
  const Names share = {"\\\\server\\firmy\\Biuro", "\\\\SERVER\\FIRMY\\BIURO"};
  const Names polish = {CP852("C:\\Księgowość\\Źródło")};
  // Rows come out as if SystemPath, Absolute and Below had run in turn. For POSIX "..\2023\FIRMA"
  // becomes "../2023/FIRMA", then "/srv/firma/2023/FIRMA" from the year's directory, and leaves
  // "2023", "FIRMA" below the root. Changing the separators has to come first: otherwise
  // "..\..\etc\passwd" would be one odd file name inside the year's directory instead of a path
  // that leaves the root.
  const Case cases[] = {
      {kPosix, posix, "/srv/firma/2024", "/srv/firma/2024\\FIRMA", Names{"2024", "FIRMA"}},
      {kPosix, posix, "/srv/firma/2024", "/srv/firma\\2023\\FIRMA.dbf", Names{"2023", "FIRMA.dbf"}},
      {kPosix, posix, "/srv/firma/2024", "FIRMA.dbf", Names{"2024", "FIRMA.dbf"}},
      {kPosix, posix, "/srv/firma/2024", "Tabele\\Ustaw.dbf", Names{"2024", "Tabele", "Ustaw.dbf"}},
      {kPosix, posix, "/srv/firma/2024", "..\\2023\\FIRMA", Names{"2023", "FIRMA"}},
      {kPosix, posix, "/srv/firma/2024", "..\\..\\etc\\passwd", std::nullopt},
      {kPosix, posix, "/srv/firma/2024", "/etc/passwd", std::nullopt},
      {kPosix, posix, "/srv/firma/2024", "/srv/Firma/2024/FIRMA", std::nullopt},
      // No drive on POSIX: "C:" is a name in the year's directory.
      {kPosix, posix, "/srv/firma/2024", "C:\\Firmy\\FIRMA", Names{"2024", "C:", "Firmy", "FIRMA"}},
      {kWindows, drive, "C:\\Firmy\\2024", "C:\\Firmy\\2024\\FIRMA", Names{"2024", "FIRMA"}},
      {kWindows, drive, "C:\\Firmy\\2024", "c:\\firmy\\2024\\Tabele\\Ustaw",
       Names{"2024", "Tabele", "Ustaw"}},
      {kWindows, drive, "C:\\Firmy\\2024", "C:/Firmy/2023/FIRMA.dbf", Names{"2023", "FIRMA.dbf"}},
      {kWindows, drive, "C:\\Firmy\\2024", "FIRMA", Names{"2024", "FIRMA"}},
      {kWindows, drive, "C:\\Firmy\\2024", "..\\2023\\FIRMA", Names{"2023", "FIRMA"}},
      {kWindows, drive, "C:\\Firmy\\2024", "\\Firmy\\2023\\FIRMA", Names{"2023", "FIRMA"}},
      {kWindows, drive, "C:\\Firmy\\2024", "D:\\Firmy\\2024\\FIRMA", std::nullopt},
      {kWindows, drive, "C:\\Firmy\\2024", "C:\\Firmy2\\2024\\FIRMA", std::nullopt},
      {kWindows, drive, "C:\\Firmy\\2024", "..\\..\\Windows\\win.ini", std::nullopt},
      {kWindows, share, "\\\\server\\firmy\\Biuro\\2024", "\\\\server\\firmy\\Biuro\\2024\\FIRMA",
       Names{"2024", "FIRMA"}},
      {kWindows, share, "\\\\server\\firmy\\Biuro\\2024",
       "\\\\Server\\Firmy\\biuro\\2023\\FIRMA.dbf", Names{"2023", "FIRMA.dbf"}},
      {kWindows, share, "\\\\server\\firmy\\Biuro\\2024", "\\\\server\\inne\\Biuro\\2024\\FIRMA",
       std::nullopt},
      // The share's root, above the data set.
      {kWindows, share, "\\\\server\\firmy\\Biuro\\2024", "\\2024\\FIRMA", std::nullopt},
      {kWindows, polish, CP852("C:\\Księgowość\\Źródło\\2024"),
       CP852("c:\\KSIĘGOWOŚĆ\\ŹRÓDŁO\\2023\\FIRMA"), Names{"2023", "FIRMA"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(StyleName(c.style) + c.data_dir + " + " + c.path);
    std::optional<Names> below = LibraryPathBelow(c.style, c.roots, c.data_dir, c.path);
    ASSERT_EQ(below.has_value(), c.below.has_value());
    if (below) {
      EXPECT_THAT(*below, ElementsAreArray(*c.below));
    }
  }
}

// The system's own paths in UTF-8 (a data set's configuration names its database so): on
// Windows a name folds where code page 852 holds its letters, and any other compares as it is.
TEST(PathRules, NamesInUtf8FoldWhereCodePage852HoldsThem) {
  struct Case {
    PathStyle style;
    std::string root;
    std::string path;
    std::optional<Names> below;
  };
  // Here "Zażółć" matches "ZAŻÓŁĆ", but "Фирма" does not match "фирма": the drive letter folds in
  // that row and the Cyrillic name doesn't, as the code page lacks its letters. Folding never
  // drops an accent, so "Zazolc" is another name. POSIX compares the root exactly in both
  // encodings.
  const Case cases[] = {
      {kWindows, "C:\\Biuro\\Zażółć", "c:\\BIURO\\ZAŻÓŁĆ\\firma.db", Names{"firma.db"}},
      {kWindows, "C:\\Biuro\\Zażółć", "C:\\Biuro\\Zazolc\\firma.db", std::nullopt},
      {kWindows, "C:\\Фирма", "C:\\Фирма\\firma.db", Names{"firma.db"}},
      {kWindows, "C:\\Фирма", "c:\\фирма\\firma.db", std::nullopt},
      {kPosix, "/srv/Zażółć", "/srv/Zażółć/firma.db", Names{"firma.db"}},
      {kPosix, "/srv/Zażółć", "/srv/ZAŻÓŁĆ/firma.db", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(StyleName(c.style) + c.root + " holding " + c.path);
    // The encoding must be named here: the calls of Below that leave it out pass code page 852
    // bytes, in which the bytes of a UTF-8 letter would be read as other characters.
    std::optional<Names> below = Below(c.style, {c.root}, c.path, Text::kUtf8);
    ASSERT_EQ(below.has_value(), c.below.has_value());
    if (below) {
      EXPECT_THAT(*below, ElementsAreArray(*c.below));
    }
  }
}

TEST(PathRules, RelativeNamesStayBeneathWhereTheyStart) {
  struct Case {
    PathStyle style;
    Names from;
    std::string relative;
    std::optional<Names> names;
  };
  // Unlike Parse at a root, climbing too far is an error and not ignored. From "2024" the path
  // "../../x" first empties the list, then finds nothing to remove and gives no value; from an
  // empty list a single ".." fails at once. POSIX takes "..\2023" for one name, so nothing is
  // climbed there.
  const Case cases[] = {
      {kPosix, {"2024"}, "../2023/FIRMA.dbf", Names{"2023", "FIRMA.dbf"}},
      {kPosix, {"2024"}, "./Tabele//Ustaw.dbf", Names{"2024", "Tabele", "Ustaw.dbf"}},
      {kPosix, {"2024"}, "../../x", std::nullopt},
      {kPosix, {}, "..", std::nullopt},
      {kPosix, {"2024"}, "..\\2023", Names{"2024", "..\\2023"}},
      {kWindows, {"2024"}, "..\\2023\\FIRMA.dbf", Names{"2023", "FIRMA.dbf"}},
      {kWindows, {"2024"}, "..\\..\\x", std::nullopt},
      {kWindows, {}, "firma.db", Names{"firma.db"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(StyleName(c.style) + c.relative);
    std::optional<Names> names = Descend(c.style, c.from, c.relative);
    ASSERT_EQ(names.has_value(), c.names.has_value());
    if (names) {
      EXPECT_THAT(*names, ElementsAreArray(*c.names));
    }
  }
}

// The paths named in messages begin with the root as it was given, and go on in the system's
// own separator.
TEST(PathRules, NamedPathsKeepTheRootAsGiven) {
  struct Case {
    PathStyle style;
    std::string dir;
    std::string relative;
    std::string joined;
  };
  // The relative part is written with "/" and changes to the system's separator; the directory is
  // copied as given, so "c:/firmy" keeps its slash beside the new backslashes. A separator is
  // added only if the directory doesn't end in one, and none after a bare "C:": "C:\2024" would be
  // a different place from "C:2024". An empty side gives the other alone.
  const Case joins[] = {
      {kPosix, "/srv/firma", "2024/FIRMA.dbf", "/srv/firma/2024/FIRMA.dbf"},
      {kPosix, "/", "2024/FIRMA.dbf", "/2024/FIRMA.dbf"},
      {kPosix, "/srv/firma", "", "/srv/firma"},
      {kPosix, "firma", "2024", "firma/2024"},
      {kPosix, "", "2024", "2024"},
      {kWindows, "C:\\Firmy", "2024/FIRMA.dbf", "C:\\Firmy\\2024\\FIRMA.dbf"},
      {kWindows, "c:/firmy", "2024/FIRMA.dbf", "c:/firmy\\2024\\FIRMA.dbf"},
      {kWindows, "C:\\", "2024", "C:\\2024"},
      {kWindows, "C:", "2024", "C:2024"},
      {kWindows, "\\\\server\\share", "2024", "\\\\server\\share\\2024"},
      {kWindows, "\\\\server\\share", "", "\\\\server\\share"},
  };
  for (const Case& c : joins) {
    SCOPED_TRACE(StyleName(c.style) + c.dir + " + " + c.relative);
    EXPECT_EQ(Join(c.style, c.dir, c.relative), c.joined);
  }
  struct Trim {
    PathStyle style;
    std::string path;
    std::string trimmed;
  };
  // Trailing separators go, except one that makes the path a root. "C:\" must keep it, since "C:"
  // means the drive's current directory, and "///" shrinks to "/". A share is complete without it,
  // so "\\server\share\" loses its last one. On POSIX "\" is part of a name and stays.
  const Trim trims[] = {
      {kPosix, "/srv/firma//", "/srv/firma"},
      {kPosix, "/", "/"},
      {kPosix, "///", "/"},
      {kPosix, "firma/", "firma"},
      {kPosix, "firma\\", "firma\\"},
      {kPosix, "", ""},
      {kWindows, "C:\\Firmy\\", "C:\\Firmy"},
      {kWindows, "c:/firmy/", "c:/firmy"},
      {kWindows, "C:\\", "C:\\"},
      {kWindows, "C:/", "C:/"},
      {kWindows, "C:", "C:"},
      {kWindows, "\\", "\\"},
      {kWindows, "\\\\server\\share\\", "\\\\server\\share"},
      {kWindows, "\\\\server\\", "\\\\server"},
      {kWindows, "\\\\?\\C:\\", "\\\\?\\C:\\"},
      {kWindows, "Firmy\\/", "Firmy"},
  };
  for (const Trim& c : trims) {
    SCOPED_TRACE(StyleName(c.style) + c.path);
    EXPECT_EQ(TrimSeparators(c.style, c.path), c.trimmed);
  }
}

// Code page 852's letters and their other case; on Windows every one of them folds.
TEST(PathRules, NamesCompareAsTheSystemComparesThem) {
  // The literals are UTF-8, while each letter is one byte in code page 852; that is why the first
  // byte of the converted text stands for the whole letter in the folding checks.
  const char* const letters[][2] = {
      {"Ą", "ą"}, {"Ć", "ć"}, {"Ę", "ę"}, {"Ł", "ł"}, {"Ń", "ń"}, {"Ó", "ó"}, {"Ś", "ś"},
      {"Ź", "ź"}, {"Ż", "ż"}, {"Ä", "ä"}, {"Č", "č"}, {"Ü", "ü"}, {"Ř", "ř"}, {"Ő", "ő"},
  };
  for (const auto& pair : letters) {
    SCOPED_TRACE(std::string(pair[0]) + pair[1]);
    const std::string upper = CP852(pair[0]);
    const std::string lower = CP852(pair[1]);
    EXPECT_TRUE(RootNameEquals(kWindows, upper, lower));
    EXPECT_TRUE(EntryNameEquals(kWindows, upper, lower));
    // On POSIX these letters don't fold even for directory entries, which fold only a to z there.
    EXPECT_FALSE(RootNameEquals(kPosix, upper, lower));
    EXPECT_FALSE(EntryNameEquals(kPosix, upper, lower));
    // Folding goes to the small letter and leaves a small letter alone, so folding a name twice
    // changes nothing.
    EXPECT_EQ(FoldEntryByte(kWindows, upper[0]), lower[0]);
    EXPECT_EQ(FoldEntryByte(kWindows, lower[0]), lower[0]);
    EXPECT_TRUE(HasLetterCase(kWindows, upper));
    EXPECT_TRUE(HasLetterCase(kWindows, lower));
    EXPECT_FALSE(HasLetterCase(kPosix, lower));
  }
  // POSIX needs two expectations because its rules differ: a root's name must match exactly, while
  // an entry's name may differ in the case of plain letters. Windows needs one, as both
  // comparisons fold alike: "Firmy" against "FIRMY" gives false, true, true.
  struct Case {
    std::string a;
    std::string b;
    bool root_posix;
    bool entry_posix;
    bool windows;
  };
  // Comparison goes byte by byte, so "ß" equals itself but never "SS", and a shorter name such as
  // "Firm" doesn't match a longer one that begins with it.
  const Case cases[] = {
      {"Firmy", "Firmy", true, true, true},
      {"Firmy", "FIRMY", false, true, true},
      {CP852("Zażółć"), CP852("ZAŻÓŁĆ"), false, false, true},
      {CP852("Zażółć"), CP852("ZAZOLC"), false, false, false},
      {CP852("Straße"), "STRASSE", false, false, false},
      {CP852("ß"), CP852("ß"), true, true, true},
      // Signs and box-drawing bytes have no case.
      {CP852("╔═╗"), CP852("╚═╝"), false, false, false},
      {"2024", "2024", true, true, true},
      {"Firma", "Firmy", false, false, false},
      {"Firm", "Firmy", false, false, false},
  };
  for (const Case& c : cases) {
    // Converted back to UTF-8 so that the names can be read in a failure message.
    SCOPED_TRACE(Cp852ToUtf8(c.a) + " and " + Cp852ToUtf8(c.b));
    EXPECT_EQ(RootNameEquals(kPosix, c.a, c.b), c.root_posix);
    EXPECT_EQ(EntryNameEquals(kPosix, c.a, c.b), c.entry_posix);
    EXPECT_EQ(RootNameEquals(kWindows, c.a, c.b), c.windows);
    EXPECT_EQ(EntryNameEquals(kWindows, c.a, c.b), c.windows);
  }
  // Digits, signs and letters without another case give no other spelling.
  for (PathStyle style : {kPosix, kWindows}) {
    SCOPED_TRACE(StyleName(style));
    EXPECT_FALSE(HasLetterCase(style, "2024"));
    EXPECT_FALSE(HasLetterCase(style, CP852("2024-ß_╬")));
    // A single letter with another case is enough, wherever it stands in the name.
    EXPECT_TRUE(HasLetterCase(style, "2024a"));
  }
}

}  // namespace
}  // namespace fl::host::paths
