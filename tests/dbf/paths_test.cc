// Where tables lie: bare names, "\" paths, letter case, the settings table in Tabele, paths
// that leave the data set, symbolic links and FIFOs where tables are, and directories swapped
// for links while the store works.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "firma/common/scope_exit.h"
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

// A root given relative to the current directory is the directory it names there. An absolute
// path, or a link's text, that spells the same names from "/" is another directory: it leaves
// the data set, and the data set's own table is never taken for it.
TEST(DbfPaths, ARootGivenRelativeIsNotTheAbsolutePathOfItsNames) {
  DataSetDir dir;
  dir.Put("2024/FIRMA.dbf", Mark("FIRMA24"));
  const std::filesystem::path root(dir.root());
  const std::string name = root.filename().string();
  ASSERT_FALSE(std::filesystem::exists("/" + name));
  ASSERT_EQ(
      ::symlink(("/" + name + "/2024/FIRMA.dbf").c_str(), (dir.year() + "/stary.dbf").c_str()), 0);
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(root.parent_path());
  ScopeExit back([&] { std::filesystem::current_path(cwd); });
  host::dbf::DbfOptions o = dir.Options();
  o.root = name;
  o.data_dir = name + "/2024";
  auto b = host::dbf::NewDbfBackend(o);
  EXPECT_EQ(CodeOf(*b, "FIRMA"), "FIRMA24");
  for (const std::string& path : {"/" + name + "\\2024\\FIRMA", std::string("STARY")}) {
    SCOPED_TRACE(path);
    ExpectRaises(ErrorKind::kArgument,
                 "OTWORZZBIOR " + path + ": path leaves the data set " + dir.root(),
                 [&] { (void)b->Open(path); });
  }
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

std::string Settings(const std::string& code) {
  return RawTable({{"KOD", 'C', 8}, {"TERMIN_PL", 'N', 3}}, {{code, "14"}});
}

// While another thread swaps the settings directory with a symbolic link to a copy outside the
// data set, the store's opens, writes and structure updates (a copy beside the table, renamed
// over it) never reach the copy: with openat2, and with the parts opened one by one.
TEST(DbfPaths, ADirectorySwappedForALinkNeverLeadsOut) {
  struct Case {
    const char* name;
    host::Env* os;
  };
  // The system's Env, and the same with openat2 answering as an old kernel does, or as a filter
  // that forbids it: the parts of a path are then opened one by one.
  const Case cases[] = {
      {"openat2", &host::Env::Default()},
      {"a kernel without openat2", &host::PosixEnvWithoutOpenat2(ENOSYS)},
      {"openat2 forbidden", &host::PosixEnvWithoutOpenat2(EPERM)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataSetDir dir;
    DataSetDir outside;
    const std::string tabele = dir.year() + "/Tabele";
    dir.Put("2024/Tabele/Ustaw.dbf", Settings("INSIDE"));
    outside.Put("Tabele/Ustaw.dbf", Settings("OUTSIDE"));
    const std::string link = tabele + ".swap";
    ASSERT_EQ(::symlink((outside.root() + "/Tabele").c_str(), link.c_str()), 0);
    const int real = ::open(tabele.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(real, 0);
    auto b = host::dbf::NewDbfBackend(dir.Options(c.os));
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop) ::renameat2(AT_FDCWD, tabele.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    });
    int written = 0;
    for (int round = 0; round < 200; ++round) {
      // An old table again, wherever the directory's name is now: the update rewrites it.
      int fd = ::openat(real, "Ustaw.dbf", O_WRONLY | O_TRUNC | O_NOFOLLOW);
      ASSERT_GE(fd, 0);
      const std::string bytes = Settings("INSIDE");
      ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
      ::close(fd);
      std::optional<Error> failed = RaisedIfAny([&] {
        b->UpdateStructure(dir.year() + "\\Tabele\\Ustaw");
        host::Opened opened = b->Open("USTAW");
        if (!opened.cursor) Raise(opened.absent);
        auto t = std::move(opened.cursor);
        if (!t->Lock()) return;
        t->Put(t->ColumnIndex("TERMIN_PL"), Int(round));
        t->Unlock();
        ++written;
      });
      if (failed) {
        // Refused, naming what was met: a link out, or one that appeared meanwhile.
        EXPECT_THAT(failed->kind, ::testing::AnyOf(ErrorKind::kArgument, ErrorKind::kNotFound,
                                                   ErrorKind::kLocked))
            << failed->Message();
      }
    }
    stop = true;
    swapper.join();
    ::close(real);
    EXPECT_EQ(ListDirectory(outside.root() + "/Tabele"), std::vector<std::string>{"Ustaw.dbf"});
    EXPECT_EQ(FileContents(outside.root() + "/Tabele/Ustaw.dbf"), Settings("OUTSIDE"));
    std::cout << c.name << ": " << written << " of 200 rounds wrote\n";
  }
}

// A symbolic link below the root stands for its target where the target lies inside the data
// set; one that leads out of it, to nothing or round in a loop is refused, naming it, and
// nothing is read, written or created through it. Links are read by the store, never followed
// by the system.
TEST(DbfPaths, LinksAreFollowedOnlyWhereTheyStayInside) {
  struct Case {
    const char* name;
    // Makes the links: (data set, a data set outside).
    std::function<void(const DataSetDir&, const DataSetDir&)> make;
    // What is done, and what it gives: a text read, or an error's message (ROOT, OUT).
    std::function<std::string(host::Backend&, const DataSetDir&)> act;
    std::string result;
    ErrorKind kind = ErrorKind::kArgument;
  };
  auto link = [](const std::string& target, const std::string& at) {
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
  };
  auto code_of = [](std::string table) {
    return [table](host::Backend& b, const DataSetDir&) { return CodeOf(b, table); };
  };
  auto update = [](std::string table) {
    return [table](host::Backend& b, const DataSetDir& d) {
      b.UpdateStructure(d.year() + "\\" + table);
      return std::string("updated");
    };
  };
  auto memo = [](host::Backend& b, const DataSetDir&) {
    host::Opened opened = b.Open("NOTATKI");
    if (!opened.cursor) return "(" + opened.absent.Message() + ")";
    auto c = std::move(opened.cursor);
    return std::string(TrimTrailingBlanks(c->Get(0).AsString()));
  };
  const RawMemo memos = RawMemoFile(RawMemoLayout::kDbase3, {"notatka"});
  const std::string notes = RawTable({{"TEKST", 'M', 10}}, {{MemoPointer(memos.blocks[0])}}, 0x83);
  const Case cases[] = {
      {"a settings directory that leads out",
       [&](const DataSetDir& d, const DataSetDir& o) {
         link(o.root() + "/Tabele", d.year() + "/Tabele");
       },
       code_of("USTAW"), "OTWORZZBIOR USTAW: path leaves the data set ROOT"},
      {"a settings directory that leads out by a relative path",
       [&](const DataSetDir& d, const DataSetDir& o) {
         link("../../" + std::filesystem::path(o.root()).filename().string() + "/Tabele",
              d.year() + "/Tabele");
       },
       update("Tabele\\Ustaw"),
       "XDLSTRUCTUREUPDATE ROOT/2024\\Tabele\\Ustaw: path leaves the data set ROOT"},
      {"a table that leads out",
       [&](const DataSetDir& d, const DataSetDir& o) {
         link(o.root() + "/Tabele/Ustaw.dbf", d.year() + "/obcy.dbf");
       },
       code_of("OBCY"), "OTWORZZBIOR OBCY: path leaves the data set ROOT"},
      {"a memo file that leads out",
       [&](const DataSetDir& d, const DataSetDir& o) {
         o.Put("notatki.dbt", memos.bytes);
         d.Put("2024/notatki.dbf", notes);
         link(o.root() + "/notatki.dbt", d.year() + "/notatki.dbt");
       },
       memo, "FIELD ROOT/2024/notatki.dbt: path leaves the data set ROOT"},
      {"a table that leads to nothing",
       [&](const DataSetDir& d, const DataSetDir&) { link("brak.dbf", d.year() + "/t.dbf"); },
       code_of("T"),
       "OTWORZZBIOR T: ROOT/2024/t.dbf: a symbolic link to nothing, which is not followed"},
      {"a settings directory that leads to nothing, where the update would create the table",
       [&](const DataSetDir& d, const DataSetDir&) { link("brak", d.year() + "/Tabele"); },
       update("Tabele\\Ustaw"),
       "XDLSTRUCTUREUPDATE ROOT/2024\\Tabele\\Ustaw: ROOT/2024/Tabele: a symbolic link to nothing, "
       "which is not followed"},
      {"links in a loop",
       [&](const DataSetDir& d, const DataSetDir&) {
         link("b.dbf", d.year() + "/a.dbf");
         link("a.dbf", d.year() + "/b.dbf");
       },
       code_of("A"),
       "OTWORZZBIOR A: ROOT/2024/a.dbf: cannot resolve the link (Too many levels of symbolic "
       "links)",
       ErrorKind::kIo},
      {"a settings directory inside, by a relative path",
       [&](const DataSetDir& d, const DataSetDir&) {
         d.Put("2023/Tabele/Ustaw.dbf", Mark("USTAW23"));
         link("../2023/Tabele", d.year() + "/Tabele");
       },
       code_of("USTAW"), "USTAW23"},
      {"a table inside, by its full path",
       [&](const DataSetDir& d, const DataSetDir&) {
         d.Put("2023/firma.dbf", Mark("FIRMA23"));
         link(d.root() + "/2023/firma.dbf", d.year() + "/stary.dbf");
       },
       code_of("STARY"), "FIRMA23"},
      {"a memo file inside",
       [&](const DataSetDir& d, const DataSetDir&) {
         d.Put("2023/notatki.dbt", memos.bytes);
         d.Put("2024/notatki.dbf", notes);
         link("../2023/notatki.dbt", d.year() + "/notatki.dbt");
       },
       memo, "notatka"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataSetDir dir;
    DataSetDir outside;
    outside.Put("Tabele/Ustaw.dbf", Mark("OUTSIDE"));
    c.make(dir, outside);
    const std::string before = FileContents(outside.root() + "/Tabele/Ustaw.dbf");
    auto b = host::dbf::NewDbfBackend(dir.Options());
    std::string expected = std::regex_replace(c.result, std::regex("ROOT"), dir.root());
    std::optional<Error> failed;
    std::string got;
    failed = RaisedIfAny([&] { got = c.act(*b, dir); });
    if (failed) {
      EXPECT_EQ(failed->kind, c.kind);
      got = failed->Message();
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(FileContents(outside.root() + "/Tabele/Ustaw.dbf"), before);
    EXPECT_THAT(ListDirectory(outside.root() + "/Tabele"), ::testing::ElementsAre("Ustaw.dbf"));
  }
}

// A structure update through a link inside the data set rewrites the link's target and leaves
// the link a link.
TEST(DbfPaths, AnUpdateThroughALinkInsideRewritesItsTarget) {
  DataSetDir dir;
  dir.Put("2023/Tabele/Ustaw.dbf", RawTable({{"TERMIN_PL", 'N', 3}}, {{"21"}}));
  ASSERT_EQ(::symlink("../2023/Tabele", (dir.year() + "/Tabele").c_str()), 0);
  auto b = host::dbf::NewDbfBackend(dir.Options());
  host::StructureChange change = b->UpdateStructure(dir.year() + "\\Tabele\\Ustaw");
  EXPECT_FALSE(change.added.empty());
  struct stat st {};
  ASSERT_EQ(::lstat((dir.year() + "/Tabele").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  host::Opened opened = b->Open(dir.root() + "\\2023\\Tabele\\Ustaw");
  auto c = std::move(opened.cursor);
  ASSERT_NE(c, nullptr) << opened.absent.Message();
  EXPECT_EQ(c->columns().size(), 1 + change.added.size());
  EXPECT_TRUE(Equal(c->Get(c->ColumnIndex("TERMIN_PL")), Int(21)));
}

// A FIFO, where a table, a memo file or a .cpg file is expected, is refused by name at once,
// in a store that writes and in one that only reads, and is never waited on.
TEST(DbfPaths, FifosWhereFilesAreExpectedAreRefusedWithoutWaiting) {
  struct Case {
    const char* name;
    std::function<void(const DataSetDir&)> make;
    std::string table;
    std::function<void(host::Cursor&)> read;  // after the open
    std::string message;                      // ROOT: the data set
  };
  const RawMemo memos = RawMemoFile(RawMemoLayout::kDbase3, {"notatka"});
  auto fifo = [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0) << path; };
  const Case cases[] = {
      {"a table", [&](const DataSetDir& d) { fifo(d.year() + "/FIRMA.dbf"); }, "FIRMA", nullptr,
       "OTWORZZBIOR FIRMA: ROOT/2024/FIRMA.dbf: not a table file"},
      {"the settings table",
       [&](const DataSetDir& d) {
         std::filesystem::create_directories(d.year() + "/Tabele");
         fifo(d.year() + "/Tabele/Ustaw.dbf");
       },
       "USTAW", nullptr, "OTWORZZBIOR USTAW: ROOT/2024/Tabele/Ustaw.dbf: not a table file"},
      {"a memo file",
       [&](const DataSetDir& d) {
         d.Put("2024/notatki.dbf",
               RawTable({{"TEKST", 'M', 10}}, {{MemoPointer(memos.blocks[0])}}, 0x83));
         fifo(d.year() + "/notatki.dbt");
       },
       "NOTATKI", [](host::Cursor& c) { c.Get(0); },
       "FIELD NOTATKI.TEKST: ROOT/2024/notatki.dbt: not a memo file"},
      {"a .cpg file",
       [&](const DataSetDir& d) {
         d.Put("2024/t.dbf", RawTable({{"NAZWA", 'C', 4}}, {{"x"}}));
         fifo(d.year() + "/t.cpg");
       },
       "T", [](host::Cursor& c) { c.Get(0); }, "FIELD T: ROOT/2024/t.cpg: not a code page file"},
  };
  for (const Case& c : cases) {
    for (bool read_only : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (read_only ? ", read only" : ""));
      DataSetDir dir;
      c.make(dir);
      std::string got = WithinSeconds(20, [&] {
        host::dbf::DbfOptions options = dir.Options();
        options.read_only = read_only;
        auto b = host::dbf::NewDbfBackend(options);
        std::optional<Error> failed = RaisedIfAny([&] {
          auto t = b->Open(c.table).cursor;
          if (t && c.read) c.read(*t);
        });
        return failed ? failed->Message() : std::string("(no error)");
      });
      EXPECT_EQ(got, std::regex_replace(c.message, std::regex("ROOT"), dir.root()));
    }
  }
}

}  // namespace
}  // namespace fl::testing
