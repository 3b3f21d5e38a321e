// Data sets that another user of a shared directory tampers with: a directory swapped for a
// symbolic link out of the data set while the program writes, links at every part of a path,
// and FIFOs where files are expected.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "firma/host/real/demo_data_set.h"
#include "firma/tests/cli/cli_test_support.h"
#include "firma/tests/dbf/dbf_test_support.h"

namespace fl::cli::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Exchanges two names of one directory again and again (renameat2 with RENAME_EXCHANGE) until
// it is destroyed: a directory and a symbolic link to another trade places.
class Swapper {
 public:
  Swapper(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {
    thread_ = std::thread([this] {
      while (!stop_.load(std::memory_order_relaxed)) {
        if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) {
          swaps_.fetch_add(1, std::memory_order_relaxed);
        }
      }
    });
  }
  ~Swapper() {
    stop_ = true;
    thread_.join();
  }
  int64_t swaps() const { return swaps_.load(); }

 private:
  std::string a_;
  std::string b_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> swaps_{0};
  std::thread thread_;
};

// What a directory tree holds, file by file.
std::map<std::string, std::string> Contents(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    out[fs::relative(e.path(), root).string()] = e.is_symlink()        ? "link"
                                                 : e.is_regular_file() ? FileContents(e.path())
                                                                       : "dir";
  }
  return out;
}

// The names of the entries that differ between two states of a tree.
std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::vector<std::string> out;
  for (const auto& [name, contents] : after) {
    auto it = before.find(name);
    if (it == before.end()) {
      out.push_back(name + " (new)");
    } else if (it->second != contents) {
      out.push_back(name + " (written)");
    }
  }
  for (const auto& [name, contents] : before) {
    if (!after.contains(name)) out.push_back(name + " (removed)");
  }
  return out;
}

// A settings table of an older version: the structure update rewrites it, through a copy
// beside it renamed over it, at its next load.
std::string OldSettings() { return fl::testing::RawTable({{"TERMIN_PL", 'N', 3}}, {{"14"}}); }

constexpr int kRounds = 200;

// While a loop swaps the directory that holds the settings table (or the SQLite database) with
// a symbolic link to a copy outside the data set, `settings set` writes through the data set
// only: the copy outside is never written, and nothing is created beside it. Some runs fail,
// naming the link they met; none writes elsewhere.
TEST(HostilePaths, ADirectorySwappedForALinkOutOfTheDataSetIsNeverWrittenThrough) {
  struct Case {
    const char* name;
    bool sql;
  };
  for (const Case& c : {Case{"files", false}, Case{"sqlite", true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string root = dir / "data";
    host::WriteDemoDataSet(root, {.sql = c.sql});
    // The directory swapped, and what stands outside in its place.
    std::string swapped;
    const std::string outside = dir / "outside";
    if (c.sql) {
      fs::create_directories(root + "/baza");
      fs::rename(root + "/firma.db", root + "/baza/firma.db");
      fs::remove(root + "/firma.db-reclock");
      std::string conf = FileContents(root + "/dataset.conf");
      conf = std::regex_replace(conf, std::regex("sqlite firma.db"), "sqlite baza/firma.db");
      std::ofstream(root + "/dataset.conf", std::ios::trunc) << conf;
      swapped = root + "/baza";
    } else {
      swapped = root + "/2024/Tabele";
      fl::testing::WriteFile(swapped + "/Ustaw.dbf", OldSettings());
    }
    fs::copy(swapped, outside, fs::copy_options::recursive);
    const std::map<std::string, std::string> before = Contents(outside);
    const std::string link = swapped + ".swap";
    fs::create_directory_symlink(outside, link);
    // The directory itself, wherever its name is: each round starts from an old table again.
    const int real = ::open(swapped.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(real, 0);
    int done = 0;
    {
      Swapper swapper(swapped, link);
      for (int round = 0; round < kRounds; ++round) {
        if (!c.sql) {
          int fd = ::openat(real, "Ustaw.dbf", O_WRONLY | O_TRUNC | O_NOFOLLOW);
          ASSERT_GE(fd, 0);
          const std::string bytes = OldSettings();
          ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
          ::close(fd);
        }
        FirmaRun run =
            Firma({"settings", "set", "TERMIN_PL", "777", "--year", "2024", "--data", root});
        EXPECT_THAT(run.status, ::testing::AnyOf(0, 1, 2)) << run.err;
        if (run.status == 0) ++done;
      }
    }
    ::close(real);
    EXPECT_THAT(Changed(before, Contents(outside)), ::testing::IsEmpty());
    // Not a figure the test relies on; it shows that the race ran.
    std::cout << c.name << ": " << done << " of " << kRounds << " runs stored the setting\n";
  }
}

// A FIFO where a table, a .cpg file, the SQLite database, its journal or its record-lock file is
// expected ends the command at once with an error naming it; a dry run says what the real run
// says, and nothing is waited on.
TEST(HostilePaths, AFifoWhereAFileIsExpectedIsNamedAndNeverWaitedOn) {
  struct Case {
    const char* file;  // under the root
    bool sql;
    int status;
    std::string message;  // ROOT: the data set
  };
  const Case cases[] = {
      {"2024/FIRMA.dbf", false, 1, "OTWORZZBIOR FIRMA: ROOT/2024/FIRMA.dbf: not a table file"},
      {"2024/Tabele/Ustaw.dbf", false, 1,
       "OTWORZZBIOR USTAW: ROOT/2024/Tabele/Ustaw.dbf: not a table file"},
      // A side table: its phase reports it, and the selection goes on.
      {"2024/KONTAB.dbf", false, 0, "OTWORZZBIOR KONTAB: ROOT/2024/KONTAB.dbf: not a table file"},
      {"2024/FIRMA.cpg", false, 1, "FIELD FIRMA: ROOT/2024/FIRMA.cpg: not a code page file"},
      {"firma.db", true, 2, "open: database ROOT/firma.db is not a regular file"},
      {"firma.db-journal", true, 2,
       "open: database ROOT/firma.db cannot be used: ROOT/firma.db-journal is not a regular file"},
      {"firma.db-reclock", true, 1,
       "record-lock file ROOT/firma.db-reclock of database ROOT/firma.db cannot be used (it is "
       "not a regular file)"},
  };
  for (const Case& c : cases) {
    for (bool dry_run : {true, false}) {
      SCOPED_TRACE(std::string(c.file) + (dry_run ? ", dry run" : ""));
      TempDir dir;
      const std::string root = dir / "data";
      host::WriteDemoDataSet(root, {.sql = c.sql});
      const std::string fifo = root + "/" + c.file;
      fs::remove(fifo);
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
      std::vector<std::string> args = {"select", "--year", "2024", "--data", root};
      if (dry_run) args.push_back("--dry-run");
      FirmaRun run = FirmaProcess(args, {.timeout_seconds = 30});
      EXPECT_EQ(run.status, c.status) << run.err;
      EXPECT_THAT(run.out + run.err,
                  HasSubstr(std::regex_replace(c.message, std::regex("ROOT"), root)));
      EXPECT_TRUE(fs::is_fifo(fifo));
    }
  }
}

// Symbolic links in the configuration's place and in the SQLite database's path are followed
// only where they stay inside the data set; one out of it, or to nothing, is refused by name,
// and nothing outside is read or written.
TEST(HostilePaths, LinksToTheConfigurationAndTheDatabaseStayInside) {
  struct Case {
    const char* name;
    // Prepares the SQLite demo data set at ROOT, with OUT a directory outside it.
    std::function<void(const std::string& root, const std::string& out)> make;
    int status;
    std::string message;  // in the standard error; empty: none expected
  };
  auto conf_naming = [](const std::string& root, const std::string& database) {
    std::ofstream(root + "/dataset.conf", std::ios::trunc)
        << "# moved\nsql = sqlite " << database << "\nsql_tables = FIRMA USTAW MAGAZYN\n";
  };
  const Case cases[] = {
      {"the configuration, a link to a file inside",
       [](const std::string& root, const std::string&) {
         fs::create_directories(root + "/conf");
         fs::rename(root + "/dataset.conf", root + "/conf/dataset.conf");
         fs::create_symlink("conf/dataset.conf", root + "/dataset.conf");
       },
       0, ""},
      {"the configuration, a link out of the data set",
       [](const std::string& root, const std::string& out) {
         fs::rename(root + "/dataset.conf", out + "/dataset.conf");
         fs::create_symlink(out + "/dataset.conf", root + "/dataset.conf");
       },
       2, "firma: ROOT/dataset.conf: a symbolic link out of the data set, which is not followed"},
      {"the database's directory, a link inside",
       [&](const std::string& root, const std::string&) {
         fs::create_directories(root + "/dane");
         fs::rename(root + "/firma.db", root + "/dane/firma.db");
         fs::create_directory_symlink("dane", root + "/baza");
         conf_naming(root, "baza/firma.db");
       },
       0, ""},
      {"the database's directory, a link out of the data set",
       [&](const std::string& root, const std::string& out) {
         fs::rename(root + "/firma.db", out + "/firma.db");
         fs::create_directory_symlink(out, root + "/baza");
         conf_naming(root, "baza/firma.db");
       },
       2, "firma: ROOT/dataset.conf:2: the database baza/firma.db lies outside the data set"},
      {"the database, a link to nothing",
       [&](const std::string& root, const std::string&) {
         fs::rename(root + "/firma.db", root + "/stara.db");
         fs::create_symlink("brak.db", root + "/firma.db");
       },
       2,
       "firma: ROOT/dataset.conf:2: the database firma.db cannot be resolved: a symbolic link to "
       "nothing"},
      {"the database's journal, a link out of the data set",
       [&](const std::string& root, const std::string& out) {
         std::ofstream(out + "/dziennik") << "not a journal";
         fs::create_symlink(out + "/dziennik", root + "/firma.db-journal");
       },
       2,
       "open: database ROOT/firma.db cannot be used: ROOT/firma.db-journal is a symbolic link, "
       "which is not followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string root = dir / "data";
    const std::string out = dir / "out";
    host::WriteDemoDataSet(root, {.sql = true});
    fs::create_directories(out);
    c.make(root, out);
    const std::map<std::string, std::string> outside = Contents(out);
    FirmaRun run = Firma({"settings", "set", "TERMIN_PL", "30", "--year", "2024", "--data", root});
    EXPECT_EQ(run.status, c.status) << run.err;
    if (!c.message.empty()) {
      EXPECT_THAT(run.err, HasSubstr(std::regex_replace(c.message, std::regex("ROOT"), root)));
    }
    EXPECT_THAT(Changed(outside, Contents(out)), ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace fl::cli::testing
