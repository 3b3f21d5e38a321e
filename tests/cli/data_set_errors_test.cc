// The firma program on data sets in trouble: a company table without the year's record, year
// directories and configurations that cannot be read, links that lead nowhere, dry runs that
// must name the data set and not its copy, and output that cannot be written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "firma/host/real/demo_data_set.h"
#include "firma/tests/cli/cli_test_support.h"

namespace fl::cli::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Lets another user in: every directory listable, every file writable.
void OpenToEveryone(const std::string& root) {
  fs::permissions(root, fs::perms::all);
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    if (e.is_symlink()) continue;
    fs::permissions(e.path(), e.is_directory() ? fs::perms::all : fs::perms(0666));
  }
}

// A year whose company table has no record of the year is no company: the selection fails
// and says so, and leaves no new year behind.
TEST(CompanyOfTheYear, SelectionWithoutTheYearsRecordFailsAndLeavesNoYear) {
  struct Case {
    const char* name;
    bool sql;
    std::function<void(const std::string& root)> prepare;
    std::vector<std::string> args;
    std::string year;
    std::vector<int64_t> years_after;  // empty: not checked
  };
  const Case cases[] = {
      {"an empty company table",
       false,
       [](const std::string& root) { EmptyDbf(root + "/2024/FIRMA.dbf"); },
       {"--year", "2024"},
       "2024",
       {}},
      {"no company table",
       false,
       [](const std::string& root) { fs::remove(root + "/2024/FIRMA.dbf"); },
       {"--year", "2024"},
       "2024",
       {2023}},
      {"no company row of the year, for a company number",
       true,
       [](const std::string& root) {
         fs::copy(root + "/2024", root + "/2025", fs::copy_options::recursive);
       },
       {"--year", "2025", "--firma-id", "5"},
       "2025",
       {2023, 2024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string root = dir / "data";
    host::WriteDemoDataSet(root, {.sql = c.sql});
    c.prepare(root);
    std::vector<std::string> args = {"select", "--data", root, "--month", "6"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    FirmaRun run = Firma(args);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr("firma: " + root + ": the selection did not complete: "));
    EXPECT_THAT(run.err, HasSubstr("FIRMA"));
    EXPECT_THAT(run.err, HasSubstr(c.year));
    if (!c.years_after.empty()) {
      EXPECT_EQ(host::DataSetYears(root), c.years_after);
      EXPECT_FALSE(fs::exists(root + "/" + c.year + "/FIRMA.dbf"));
    }
  }
}

// The newest year's directory cannot be listed: taking the year before for the last one would
// write into the wrong year.
TEST(YearDiscovery, UnreadableYearDirectoryIsAnErrorNamingIt) {
  const std::vector<std::vector<std::string>> commands = {{"select", "--month", "6"},
                                                          {"settings", "set", "TERMIN_PL", "30"}};
  for (std::vector<std::string> args : commands) {
    SCOPED_TRACE(args[0]);
    TempDir dir;
    std::string root = dir / "data";
    host::WriteDemoDataSet(root);
    OpenToEveryone(dir.path());
    fs::permissions(root + "/2024", fs::perms::none);
    Snapshot before = TakeSnapshot(root + "/2023");
    args.insert(args.end(), {"--data", root});
    FirmaRun run = FirmaProcess(args, {.user = kNobody});
    fs::permissions(root + "/2024", fs::perms::all);
    // The system refuses, the data set is not wrong: a run that did not complete.
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "firma: " + root +
                           "/2024: the directory cannot be read, so the data set's accounting "
                           "years are not known: Permission denied\n");
    EXPECT_TRUE(TakeSnapshot(root + "/2023") == before) << "the year before was written";
  }
}

// A copy of the year's company table holding another company, whose name differs from it only
// in letter case.
void SecondCompanyTable(const std::string& root, const std::string& name) {
  std::string bytes = FileContents(root + "/2024/FIRMA.dbf");
  size_t at = bytes.find("Demo Handel");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 11, "Inna Firma ");
  std::ofstream(root + "/2024/" + name, std::ios::binary) << bytes;
}

// Two company tables of one year whose names differ only in letter case may hold two
// companies: the year is refused, naming both, and another year is never taken instead. The
// year is still one of the data set's: the year before, whose settings are filled from the
// last year's company row, fails where it reads that row.
TEST(YearDiscovery, CompanyTablesThatDifferOnlyInLetterCaseAreRefused) {
  TempDir dir;
  const std::string root = dir / "data";
  host::WriteDemoDataSet(root);
  SecondCompanyTable(root, "firma.dbf");
  const std::string message = "firma: " + root +
                              ": FIRMA.dbf is ambiguous: 2024/FIRMA.dbf and 2024/firma.dbf "
                              "differ only in letter case\n";
  Snapshot before = TakeSnapshot(root);
  const std::vector<std::vector<std::string>> commands = {
      {"select", "--month", "6"},
      {"select", "--year", "2024"},
      {"select", "--dry-run"},
      {"settings", "get", "TERMIN_PL"},
      {"settings", "set", "TERMIN_PL", "30", "--year", "2024"},
  };
  for (std::vector<std::string> args : commands) {
    SCOPED_TRACE(args[0] + " " + args.back());
    args.insert(args.end(), {"--data", root});
    FirmaRun run = Firma(args);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, message);
    EXPECT_TRUE(TakeSnapshot(root) == before) << "the data set changed";
  }
  EXPECT_EQ(host::DataSetYears(root), (std::vector<int64_t>{2023, 2024}));
  FirmaRun check = Firma({"check", "--all-years", "--format", "jsonl", root});
  EXPECT_EQ(check.status, 1) << check.err;
  std::istringstream lines(check.out);
  std::map<int64_t, Json> rows;
  for (std::string line; std::getline(lines, line);) {
    Json row = Json::parse(line);
    rows[row["year"].get<int64_t>()] = row;
  }
  ASSERT_EQ(rows.size(), 2u) << check.out;
  EXPECT_EQ(rows[2024]["status"], "failed");
  EXPECT_EQ(rows[2024]["failure"],
            root +
                ": FIRMA.dbf is ambiguous: 2024/FIRMA.dbf and 2024/firma.dbf differ only in "
                "letter case");
  EXPECT_EQ(rows[2023]["status"], "failed");
  EXPECT_EQ(rows[2023]["failure"], "XQL FIRMA: FIRMA.dbf is ambiguous: " + root +
                                       "/2024/FIRMA.dbf and " + root +
                                       "/2024/firma.dbf differ only in letter case");
  EXPECT_TRUE(TakeSnapshot(root) == before) << "the data set changed";
}

// A year directory without its company table is a broken year: a command that asks for no
// year refuses it, naming it, rather than take the year before, which a real run would write;
// a year asked for still runs; `check` gives the broken year a failed row of its own.
TEST(YearDiscovery, ABrokenLastYearIsNamedAndNeverPassedOver) {
  struct Case {
    const char* name;
    bool sql;
    std::function<void(const std::string& root)> damage;
    int64_t broken;
    std::string years;  // as the messages list them
  };
  const Case cases[] = {
      {"the last year's company table deleted", false,
       [](const std::string& root) { fs::remove(root + "/2024/FIRMA.dbf"); }, 2024,
       "2023; 2024 has no company table"},
      {"a new year's directory without its row in the database", true,
       [](const std::string& root) {
         fs::copy(root + "/2024", root + "/2025", fs::copy_options::recursive);
       },
       2025, "2023, 2024; 2025 has no company row"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string root = dir / "data";
    host::WriteDemoDataSet(root, {.sql = c.sql});
    c.damage(root);
    const std::string year = std::to_string(c.broken);
    Snapshot before = TakeSnapshot(root);
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"select", "--month", "6"}, {"select", "--dry-run"}, {"settings", "list"}}) {
      SCOPED_TRACE(args[0] + " " + args.back());
      args.insert(args.end(), {"--data", root});
      FirmaRun run = Firma(args);
      EXPECT_EQ(run.status, 2) << run.out << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "firma: " + root + ": the last accounting year, " + year + ", " +
                             (c.sql ? "has no company row" : "has no company table") +
                             "; no earlier year is taken in its place (years: " + c.years + ")\n");
    }
    EXPECT_TRUE(TakeSnapshot(root) == before) << "the data set changed";
    FirmaRun other = Firma({"select", "--data", root, "--year", "2023", "--dry-run"});
    EXPECT_EQ(other.status, 0) << other.err;

    const std::string failure = root + ": the accounting year " + year + " " +
                                (c.sql ? "has no company row" : "has no company table") +
                                " (years: " + c.years + ")";
    FirmaRun last = Firma({"check", "--format", "jsonl", root});
    EXPECT_EQ(last.status, 1);
    Json row = Json::parse(last.out);
    EXPECT_EQ(row["year"], c.broken);
    EXPECT_EQ(row["status"], "failed");
    EXPECT_EQ(row["failure"], failure);
    FirmaRun all = Firma({"check", "--all-years", "--format", "jsonl", root});
    EXPECT_EQ(all.status, 1);
    std::istringstream lines(all.out);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) {
      Json r = Json::parse(line);
      rows.push_back(std::to_string(r["year"].get<int64_t>()) + " " +
                     r["status"].get<std::string>() +
                     (r["failure"].is_null() ? "" : " " + r["failure"].get<std::string>()));
    }
    std::vector<std::string> expected = {"2023 ok"};
    if (c.sql) expected.push_back("2024 ok");
    expected.push_back(year + " failed " + failure);
    EXPECT_EQ(rows, expected);
  }
}

// The settings table's directory under two names that differ only in letter case: the
// settings cannot be read, and the error names both, for the settings commands and for the
// selection, which loads them as it ends.
TEST(TablePaths, SettingsDirectoryUnderTwoNamesIsRefused) {
  TempDir dir;
  const std::string root = dir / "data";
  host::WriteDemoDataSet(root);
  fs::copy(root + "/2024/Tabele", root + "/2024/tabele", fs::copy_options::recursive);
  const std::string canonical = fs::canonical(root).string();
  const std::string ambiguous = "Tabele is ambiguous: " + canonical + "/2024/Tabele and " +
                                canonical + "/2024/tabele differ only in letter case";
  FirmaRun get = Firma({"settings", "get", "TERMIN_PL", "--data", root});
  EXPECT_EQ(get.status, 1) << get.out << get.err;
  EXPECT_EQ(get.out, "");
  EXPECT_THAT(get.err, HasSubstr("USTAW: " + ambiguous));
  FirmaRun select = Firma({"select", "--data", root, "--month", "6"});
  EXPECT_EQ(select.status, 1) << select.err;
  EXPECT_THAT(select.err,
              HasSubstr("the selection did not complete: OTWORZZBIOR USTAW: " + ambiguous));
}

// Only a configuration that does not exist means "all tables are files"; one that exists and
// cannot be read stops every command before anything is written.
TEST(Configuration, UnreadableConfigurationIsAnErrorAndChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(const std::string& conf)> prepare;
    std::string message;  // after "ROOT/dataset.conf"
    int status = 2;       // 1 where the system refuses, not the configuration
    bool as_nobody = false;
    bool may_hang = false;  // opening it could wait for ever: a process of its own, killed then
  };
  const Case cases[] = {
      {"a directory", [](const std::string& conf) { fs::create_directory(conf); },
       ": not a regular file"},
      {"a link to nothing",
       [](const std::string& conf) { fs::create_symlink("nowhere.conf", conf); },
       ": a link to nothing"},
      {"a FIFO", [](const std::string& conf) { ASSERT_EQ(mkfifo(conf.c_str(), 0666), 0); },
       ": not a regular file", 2, false, true},
      {"no permission",
       [](const std::string& conf) {
         std::ofstream(conf) << "sql = sqlite firma.db\n";
         fs::permissions(conf, fs::perms::none);
       },
       ": cannot be opened: Permission denied", 1, true},
      {"a second database",
       [](const std::string& conf) {
         std::ofstream(conf) << "sql = sqlite firma.db\n# moved\nsql = sqlite other.db\n";
       },
       ":3: a second sql line; line 1 already names the database"},
      {"a code page it does not know",
       [](const std::string& conf) { std::ofstream(conf) << "# files of DOS\ncodepage = 1251\n"; },
       ":2: unknown code page 1251 (code pages: 852, 1250, mazovia)"},
      {"no code page", [](const std::string& conf) { std::ofstream(conf) << "codepage =\n"; },
       ":1: unknown code page \"\" (code pages: 852, 1250, mazovia)"},
      {"a second code page",
       [](const std::string& conf) {
         std::ofstream(conf) << "codepage = mazovia\nsql = sqlite firma.db\ncodepage = 852\n";
       },
       ":3: a second codepage line; line 1 already names the code page"},
      {"a link loop in the database's path",
       [](const std::string& conf) {
         fs::path dir = fs::path(conf).parent_path();
         fs::create_symlink("loop", dir / "loop");
         std::ofstream(conf) << "sql = sqlite loop/firma.db\n";
       },
       ":1: the database loop/firma.db cannot be resolved: Too many levels of symbolic links"},
      {"a name too long for the system",
       [](const std::string& conf) {
         std::ofstream(conf) << "sql = sqlite " << std::string(300, 'a') << "/firma.db\n";
       },
       ":1: the database " + std::string(300, 'a') +
           "/firma.db cannot be resolved: File name too long"},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"settings", "set", "TERMIN_PL", "30", "--year", "2024"},
          std::vector<std::string>{"select", "--year", "2024"},
          std::vector<std::string>{"select", "--year", "2024", "--dry-run"}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + command[0] + " " + command.back());
      TempDir dir;
      std::string root = dir / "data";
      host::WriteDemoDataSet(root);
      if (c.as_nobody) OpenToEveryone(dir.path());
      c.prepare(root + "/dataset.conf");
      Snapshot before = TakeSnapshot(root);
      std::vector<std::string> args = command;
      args.insert(args.end(), {"--data", root});
      RunOptions options{.timeout_seconds = 30};
      if (c.as_nobody) options.user = kNobody;
      FirmaRun run = c.as_nobody || c.may_hang ? FirmaProcess(args, options) : Firma(args);
      EXPECT_EQ(run.status, c.status) << run.out << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "firma: " + root + "/dataset.conf" + c.message + "\n");
      EXPECT_TRUE(TakeSnapshot(root) == before) << "the data set changed";
    }
  }
}

TEST(DemoCommand, LinkToNothingIsRefusedAndNothingIsMade) {
  TempDir dir;
  fs::create_symlink(dir / "missing", dir / "link");
  FirmaRun run = Firma({"demo", dir / "link"});
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.err, "firma: " + dir / "link" +
                         ": not an empty directory; the demo data set is written only into an "
                         "empty or new one\n");
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// Everything a dry run prints names the data set the user gave, never the private copy.
TEST(DryRun, MessagesNameTheDataSetNotTheCopy) {
  for (bool json : {true, false}) {
    SCOPED_TRACE(json ? "json" : "summary");
    TempDir dir;
    fs::create_directories(dir / "tmp");
    std::string root = fs::weakly_canonical(dir / "data").string();
    host::WriteDemoDataSet(root);
    std::ofstream(root + "/2024/FAKTURAO.dbf", std::ios::trunc) << "not a table";
    std::vector<std::string> args = {"select", "--data", root, "--month", "6", "--dry-run"};
    if (json) args.push_back("--json");
    FirmaRun run = Firma(args, {.tmpdir = dir / "tmp"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, Not(HasSubstr(dir / "tmp")));
    EXPECT_THAT(run.out, HasSubstr(root + "/2024/FAKTURAO.dbf"));
    if (json) {
      Json doc = run.Document();
      EXPECT_EQ(doc["globals"]["KatalogKorzenia"], root);
      EXPECT_EQ(doc["globals"]["KatalogDanych"], root + "/2024");
      ASSERT_EQ(doc["reports"].size(), 1u);
      EXPECT_THAT(doc["reports"][0]["message"].get<std::string>(),
                  HasSubstr(root + "/2024/FAKTURAO.dbf"));
    }
  }
}

TEST(Output, HelpAndVersionThatCannotBeWrittenAreNotSuccess) {
  const std::vector<std::vector<std::string>> commands = {
      {"--version"}, {"--help"}, {"select", "--help"}, {"settings", "set", "--help"}};
  for (const std::vector<std::string>& args : commands) {
    for (bool closed : {false, true}) {
      SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : "") +
                   (closed ? ", closed" : ", /dev/full"));
      RunOptions options;
      if (closed) {
        options.close_stdout = true;
      } else {
        options.stdout_path = "/dev/full";
      }
      FirmaRun run = closed ? FirmaProcess(args, options) : Firma(args, options);
      EXPECT_EQ(run.status, 1);
      EXPECT_THAT(run.ErrorLines(), ElementsAre("firma: standard output: cannot be written"));
    }
  }
}

}  // namespace
}  // namespace fl::cli::testing
