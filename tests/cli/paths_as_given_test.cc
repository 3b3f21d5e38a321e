// Every message names the data set's paths from its root as the user gave it: relative,
// through a link, with a trailing slash, whichever store the path belongs to. The stores find
// and confine the paths by their canonical forms; only the naming follows the user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "firma/host/real/demo_data_set.h"
#include "firma/tests/cli/cli_test_support.h"

namespace fl::cli::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(PathsAsGiven, EveryStoreNamesItsPathsFromTheRootAsGiven) {
  struct Case {
    const char* name;
    std::function<void(const std::string& root)> make;
    std::vector<std::string> args;  // the root follows them
    int status;
    std::string named;  // after the root as given
  };
  const Case cases[] = {
      {"a damaged table",
       [](const std::string& root) {
         host::WriteDemoDataSet(root);
         std::ofstream(root + "/2024/Tabele/Ustaw.dbf", std::ios::trunc) << "not a table";
       },
       {"select", "--month", "6"},
       1,
       "/2024/Tabele/Ustaw.dbf: truncated: 11 bytes is no DBF header"},
      {"a .cpg beside the table",
       [](const std::string& root) {
         host::WriteDemoDataSet(root);
         std::ofstream(root + "/2024/FIRMA.cpg") << "1250";
       },
       {"select", "--json"},
       1,
       "/2024/FIRMA.cpg names 1250"},
      {"directories that differ in letter case",
       [](const std::string& root) {
         host::WriteDemoDataSet(root);
         fs::copy(root + "/2024/Tabele", root + "/2024/tabele", fs::copy_options::recursive);
       },
       {"settings", "get", "TERMIN_PL"},
       1,
       "/2024/Tabele and "},
      {"an SQLite database that is not there",
       [](const std::string& root) {
         host::WriteDemoDataSet(root);
         std::ofstream(root + "/dataset.conf") << "sql = sqlite firma.db\n";
       },
       {"select"},
       2,
       "/firma.db does not exist"},
      {"a damaged SQLite database",
       [](const std::string& root) {
         host::WriteDemoDataSet(root, {.sql = true});
         std::ofstream(root + "/firma.db", std::ios::trunc) << std::string(4096, 'x');
       },
       {"select"},
       1,
       "/firma.db is damaged"},
      {"the configuration",
       [](const std::string& root) {
         host::WriteDemoDataSet(root);
         std::ofstream(root + "/dataset.conf") << "sql_tabels = FIRMA\n";
       },
       {"settings", "list"},
       2,
       "/dataset.conf:1: unknown key sql_tabels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir / "data");
    fs::create_directory_symlink(dir / "data", dir / "link");
    fs::create_directories(dir / "work");
    struct Given {
      std::string root;
      std::string cwd;
      std::string shown;
    };
    const Given givens[] = {{"data", dir.path(), "data"},
                            {"./data/", dir.path(), "./data"},
                            {"../link", dir / "work", "../link"},
                            {dir / "link", "/", dir / "link"}};
    for (const Given& g : givens) {
      SCOPED_TRACE(g.root);
      std::vector<std::string> args = c.args;
      args.push_back(g.root);
      FirmaRun run = FirmaProcess(args, {.cwd = g.cwd});
      EXPECT_EQ(run.status, c.status) << run.err;
      EXPECT_THAT(run.err, HasSubstr(g.shown + c.named));
      // Nothing of the canonical path the system gives, where the user gave another.
      EXPECT_THAT(run.err, Not(HasSubstr(fs::canonical(dir / "data").string())));
    }
  }
}

// A character code page 852 lacks is counted within the root as the user gave it, and the
// root is named as given, not with a '?' in its place.
TEST(PathsAsGiven, ACharacterCodePage852LacksIsCountedInTheRootAsGiven) {
  TempDir dir;
  // The library cannot name such a directory, so the demo is written elsewhere and copied.
  host::WriteDemoDataSet(dir / "plain");
  fs::copy(dir / "plain", dir / "Biuro–2024", fs::copy_options::recursive);
  FirmaRun select = FirmaProcess({"select", "Biuro–2024"}, {.cwd = dir.path()});
  EXPECT_NE(select.status, 0);
  EXPECT_THAT(select.err, HasSubstr("Biuro–2024: U+2013 (byte 6) is not in code page 852"));
  // check's table names the root beside the reason.
  FirmaRun check = FirmaProcess({"check", "Biuro–2024", "--format", "tsv"}, {.cwd = dir.path()});
  EXPECT_NE(check.status, 0);
  EXPECT_THAT(check.out, HasSubstr("Biuro–2024: U+2013 (byte 6) is not in code page 852"));
  // Where the character is above the root given, the path that holds it is named and the
  // byte counted in it.
  fs::copy(dir / "plain", dir / "Biuro–2024/inner", fs::copy_options::recursive);
  FirmaRun run = FirmaProcess({"select", "inner"}, {.cwd = dir / "Biuro–2024"});
  EXPECT_EQ(run.status, 2);
  std::string canonical = fs::canonical(dir.path()).string();
  EXPECT_EQ(run.err, "firma: inner: its directory " + canonical +
                         "/Biuro?2024/inner: U+2013 (byte " + std::to_string(canonical.size() + 7) +
                         ") is not in code page 852\n");
}

}  // namespace
}  // namespace fl::cli::testing
