// Where tables lie: bare names, "\" paths, letter case, the settings table in Tabele, and
// paths that leave the data set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "firma/tests/dbf/dbf_test_support.h"

namespace fl::testing {
namespace {

std::string Mark(const std::string& code) { return RawTable({{"KOD", 'C', 8}}, {{code}}); }

std::string CodeOf(host::Backend& b, std::string_view name) {
  Error why;
  auto c = b.Open(name, &why);
  if (!c) return "(" + why.Message() + ")";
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
                 "OTWORZZBIOR " + path + ": path leaves the data set " + dir.root(), [&] {
                   Error why;
                   b->Open(path, &why);
                 });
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
