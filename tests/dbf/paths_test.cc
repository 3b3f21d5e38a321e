// Where tables lie: bare names, "\" paths, letter case, the settings table in Tabele, and
// paths that leave the data set.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "firma/tests/dbf/dbf_test_support.h"

namespace fl::testing {
namespace {

std::string Mark(const std::string& code) { return RawTable({{"KOD", 'C', 8}}, {{code}}); }

std::string CodeOf(host::Backend& b, std::string_view name) {
  host::Opened opened = b.Open(name);
  auto c = std::move(opened.cursor);
  if (!c) return "(" + opened.absent.Message() + ")";
  return std::string(TrimTrailingBlanks(c->Get(0).AsString()));
}

TEST(DbfPaths, NamesAndPathsReachTheirFiles) {
  DataSetDir dir;
  dir.Put("2024/FIRMA.DBF", Mark("FIRMA24"));
  dir.Put("2023/firma.dbf", Mark("FIRMA23"));
  dir.Put("2024/Tabele/Ustaw.dbf", Mark("USTAW"));
  dir.Put("2024/wspolnik.Dbf", Mark("WSP"));
  auto b = host::dbf::NewDbfBackend(dir.Options());
  struct Case {
    std::string name;
    std::string code;
  };
  const Case cases[] = {
      {"FIRMA", "FIRMA24"},
      {"firma", "FIRMA24"},
      {"USTAW", "USTAW"},
      {"Ustaw", "USTAW"},
      {dir.year() + "\\Tabele\\Ustaw", "USTAW"},
      {dir.year() + "\\TABELE\\USTAW", "USTAW"},
      {dir.root() + "\\2023\\FIRMA", "FIRMA23"},
      {dir.root() + "/2023/Firma", "FIRMA23"},
      {dir.year() + "\\..\\2023\\FIRMA", "FIRMA23"},
      {"WSPOLNIK", "WSP"},
      {"..\\2023\\FIRMA", "FIRMA23"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodeOf(*b, c.name), c.code);
  }
  EXPECT_TRUE(b->FileExists(dir.root() + "\\2023\\FIRMA.dbf"));
  EXPECT_TRUE(b->FileExists(dir.year() + "\\WSPOLNIK.dbf"));
  EXPECT_FALSE(b->FileExists(dir.root() + "\\2022\\FIRMA.dbf"));
  EXPECT_FALSE(b->FileExists(dir.year() + "\\Tabele"));  // a directory is no file
  EXPECT_FALSE(b->IsSqlTable("FIRMA"));
}

// Entries of one directory whose names differ only in letter case, at any part of a path or
// beside a table, are different files, and either could be the one meant: the table is
// refused, naming each of them, and none is ever taken.
TEST(DbfPaths, NamesThatDifferOnlyInLetterCaseAreAmbiguous) {
  struct Case {
    std::string name;
    std::vector<std::string> files;  // under the year's directory, each a table of its own
    std::function<void(host::Backend&, const DataSetDir&)> act;
    std::string message;  // %Y% stands for the year's directory
  };
  auto open = [](std::string table) {
    return [table](host::Backend& b, const DataSetDir&) { (void)b.Open(table); };
  };
  const std::string company =
      "FIRMA.dbf is ambiguous: %Y%/FIRMA.dbf and %Y%/firma.dbf differ "
      "only in letter case";
  const Case cases[] = {
      {"company table", {"FIRMA.dbf", "firma.dbf"}, open("FIRMA"), "OTWORZZBIOR FIRMA: " + company},
      {"asked in neither spelling",
       {"FIRMA.DBF", "firma.dbf"},
       open("Firma"),
       "OTWORZZBIOR FIRMA: Firma.dbf is ambiguous: %Y%/FIRMA.DBF and %Y%/firma.dbf differ only in "
       "letter case"},
      {"three spellings",
       {"FIRMA.dbf", "Firma.dbf", "firma.dbf"},
       open("FIRMA"),
       "OTWORZZBIOR FIRMA: FIRMA.dbf is ambiguous: %Y%/FIRMA.dbf, %Y%/Firma.dbf and "
       "%Y%/firma.dbf differ only in letter case"},
      {"by its path",
       {"FIRMA.dbf", "firma.dbf"},
       [](host::Backend& b, const DataSetDir& d) { (void)b.Open(d.year() + "\\FIRMA"); },
       "OTWORZZBIOR FIRMA: " + company},
      {"company row of a year",
       {"FIRMA.dbf", "firma.dbf"},
       [](host::Backend& b, const DataSetDir&) { b.Query("FROM FIRMA WHERE ROK={1}", Int(2024)); },
       "XQL FIRMA: " + company},
      {"file test",
       {"FIRMA.dbf", "firma.dbf"},
       [](host::Backend& b, const DataSetDir& d) { b.FileExists(d.year() + "\\FIRMA.dbf"); },
       "FEXISTS FIRMA: " + company},
      {"structure update",
       {"FIRMA.dbf", "firma.dbf"},
       [](host::Backend& b, const DataSetDir& d) { b.UpdateStructure(d.year() + "\\FIRMA"); },
       "XDLSTRUCTUREUPDATE FIRMA: " + company},
      {"settings directory",
       {"Tabele/USTAW.dbf", "tabele/USTAW.dbf"},
       open("USTAW"),
       "OTWORZZBIOR USTAW: Tabele is ambiguous: %Y%/Tabele and %Y%/tabele differ only in letter "
       "case"},
      {"settings table",
       {"Tabele/Ustaw.dbf", "Tabele/USTAW.DBF"},
       open("USTAW"),
       "OTWORZZBIOR USTAW: USTAW.dbf is ambiguous: %Y%/Tabele/USTAW.DBF and %Y%/Tabele/Ustaw.dbf "
       "differ only in letter case"},
      {"index files beside a table",
       {"magazyn.dbf", "magazyn.ntx", "MAGAZYN.NTX"},
       [](host::Backend& b, const DataSetDir&) {
         host::Opened opened = b.Open("MAGAZYN");
         auto c = std::move(opened.cursor);
         ASSERT_NE(c, nullptr) << opened.absent.Message();
         ASSERT_TRUE(c->Lock());
         c->Put(0, Str("NOWY"));
       },
       "REPLACE MAGAZYN: magazyn.ntx is ambiguous: %Y%/MAGAZYN.NTX and %Y%/magazyn.ntx differ "
       "only in letter case"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataSetDir dir;
    for (const std::string& file : c.files) dir.Put("2024/" + file, Mark(file.substr(0, 8)));
    std::string message = c.message;
    for (size_t at; (at = message.find("%Y%")) != std::string::npos;) {
      message.replace(at, 3, dir.year());
    }
    std::map<std::string, std::string> before;
    for (const std::string& file : c.files) before[file] = FileContents(dir.year() + "/" + file);
    auto b = host::dbf::NewDbfBackend(dir.Options());
    ExpectRaises(ErrorKind::kArgument, message, [&] { c.act(*b, dir); });
    for (const std::string& file : c.files) {
      EXPECT_EQ(FileContents(dir.year() + "/" + file), before[file]) << file;
    }
  }
}

// A directory is listed again once it changed: a name in another letter case that appears
// after a table was opened makes the table ambiguous at its next open.
TEST(DbfPaths, ANameThatAppearsLaterIsSeen) {
  DataSetDir dir;
  dir.Put("2024/FIRMA.dbf", Mark("FIRMA24"));
  // The directory's time set in the past: the change below moves it, however soon it comes.
  const struct timespec past[2] = {{946684800, 0}, {946684800, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.year().c_str(), past, 0), 0);
  auto b = host::dbf::NewDbfBackend(dir.Options());
  EXPECT_EQ(CodeOf(*b, "FIRMA"), "FIRMA24");
  EXPECT_EQ(CodeOf(*b, "FIRMA"), "FIRMA24");
  dir.Put("2024/firma.dbf", Mark("INNA"));
  ExpectRaises(ErrorKind::kArgument,
               "OTWORZZBIOR FIRMA: FIRMA.dbf is ambiguous: " + dir.year() + "/FIRMA.dbf and " +
                   dir.year() + "/firma.dbf differ only in letter case",
               [&] { CodeOf(*b, "FIRMA"); });
}

// One file under two names (a link beside it, as made for a program that asks in the other
// letter case) is one table.
TEST(DbfPaths, OneFileUnderTwoNamesIsOneTable) {
  for (bool symbolic : {true, false}) {
    SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
    DataSetDir dir;
    dir.Put("2024/FIRMA.dbf", Mark("FIRMA24"));
    const std::string target = dir.year() + "/FIRMA.dbf";
    const std::string link = dir.year() + "/firma.dbf";
    ASSERT_EQ(
        symbolic ? ::symlink(target.c_str(), link.c_str()) : ::link(target.c_str(), link.c_str()),
        0);
    auto b = host::dbf::NewDbfBackend(dir.Options());
    EXPECT_EQ(CodeOf(*b, "FIRMA"), "FIRMA24");
    EXPECT_EQ(CodeOf(*b, "Firma"), "FIRMA24");
    EXPECT_TRUE(b->FileExists(dir.year() + "\\FIRMA.dbf"));
  }
}

TEST(DbfPaths, PathsLeavingTheDataSetAreRefused) {
  DataSetDir dir;
  DataSetDir outside;
  outside.Put("2024/obcy.dbf", Mark("OBCY"));
  ASSERT_EQ(::symlink((outside.root() + "/2024").c_str(), (dir.root() + "/2022").c_str()), 0);
  ASSERT_EQ(
      ::symlink((outside.root() + "/2024/obcy.dbf").c_str(), (dir.year() + "/obcy.dbf").c_str()),
      0);
  // A link that stays inside the data set is followed.
  dir.Put("2023/firma.dbf", Mark("FIRMA23"));
  ASSERT_EQ(
      ::symlink((dir.root() + "/2023/firma.dbf").c_str(), (dir.year() + "/stary.dbf").c_str()), 0);
  auto b = host::dbf::NewDbfBackend(dir.Options());
  EXPECT_EQ(CodeOf(*b, "STARY"), "FIRMA23");

  const std::string escapes[] = {
      dir.year() + "\\..\\..\\" + std::filesystem::path(outside.root()).filename().string() +
          "\\2024\\OBCY",
      outside.root() + "\\2024\\OBCY",
      "..\\..\\..\\etc\\passwd",
      dir.root() + "\\2022\\OBCY",
      "OBCY",
  };
  for (const std::string& path : escapes) {
    SCOPED_TRACE(path);
    // Raised, not answered as a missing table.
    ExpectRaises(ErrorKind::kArgument,
                 "OTWORZZBIOR " + path + ": path leaves the data set " + dir.root(),
                 [&] { (void)b->Open(path); });
    ExpectRaises(ErrorKind::kArgument,
                 "XDLSTRUCTUREUPDATE " + path + ": path leaves the data set " + dir.root(),
                 [&] { b->UpdateStructure(path); });
    ExpectRaises(ErrorKind::kArgument,
                 "FEXISTS " + path + ".dbf: path leaves the data set " + dir.root(),
                 [&] { b->FileExists(path + ".dbf"); });
  }
  EXPECT_EQ(FileContents(outside.root() + "/2024/obcy.dbf"), Mark("OBCY"));
}

TEST(DbfPaths, BackendNeedsItsDirectories) {
  DataSetDir dir;
  DataSetDir other;
  host::dbf::DbfOptions o = dir.Options();
  o.data_dir = other.year();
  ExpectRaises(ErrorKind::kArgument,
               "DBF " + other.year() + ": path leaves the data set " + dir.root(),
               [&] { host::dbf::NewDbfBackend(o); });
  o.data_dir = dir.root() + "/2030";
  ExpectRaises(ErrorKind::kNotFound,
               "DBF: " + dir.root() +
                   "/2030: the accounting year's directory is not there (No such file or "
                   "directory)",
               [&] { host::dbf::NewDbfBackend(o); });
}

}  // namespace
}  // namespace fl::testing
