// What the firma program says when a command cannot run: the status by what went wrong (the
// data set's to mend, 2, or the system's and the server's, 1), the document a --json run still
// prints, and the demo on a place it may not write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "firma/host/real/demo_data_set.h"
#include "firma/tests/cli/cli_test_support.h"

namespace fl::cli::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Sets an environment variable for the scope's runs of the program.
class EnvironmentScope {
 public:
  EnvironmentScope(const char* name, const std::string& value) : name_(name) {
    if (!value.empty()) ::setenv(name, value.c_str(), 1);
    active_ = !value.empty();
  }
  ~EnvironmentScope() {
    if (active_) ::unsetenv(name_);
  }
  EnvironmentScope(const EnvironmentScope&) = delete;
  EnvironmentScope& operator=(const EnvironmentScope&) = delete;

 private:
  const char* name_;
  bool active_ = false;
};

// Each data set that cannot be opened, on select, select --dry-run and every settings command:
// the status, the one line, and with --json the document of a failed run whose error says
// the same.
TEST(UnopenedDataSet, StatusByWhatWentWrongAndADocumentWithJson) {
  TempDir dir;
  const std::string data = dir / "data";
  host::WriteDemoDataSet(data);
  const std::string down = dir / "down";
  host::WriteDemoDataSet(down);
  // A port nobody listens on.
  std::ofstream(down + "/dataset.conf")
      << "sql = postgres host=127.0.0.1 port=1 dbname=firma connect_timeout=2\n";
  const std::string bad_conf = dir / "bad-conf";
  host::WriteDemoDataSet(bad_conf);
  std::ofstream(bad_conf + "/dataset.conf") << "# moved\n\nsql_tabels = FIRMA\n";
  fs::create_directories(dir / "empty");

  struct Case {
    const char* name;
    std::string root;
    std::vector<std::string> options;
    int status;
    std::string kind;
    std::string line;          // standard error, after "firma: "; ending in "(": its start
    std::string module_dir{};  // FIRMA_MODULE_DIR of the run
  };
  const Case cases[] = {
      {"no such directory", dir / "none", {}, 2, "not_found", dir / "none" + ": no such directory"},
      {"no accounting year",
       dir / "empty",
       {},
       2,
       "not_found",
       dir / "empty" + ": no accounting year (years: none)"},
      {"no such year",
       data,
       {"--year", "2030"},
       2,
       "not_found",
       data + ": no accounting year 2030 (years: 2023, 2024)"},
      {"an invalid configuration",
       bad_conf,
       {},
       2,
       "argument",
       bad_conf + "/dataset.conf:3: unknown key sql_tabels (keys: sql, sql_tables, codepage)"},
      // libpq words its reason in its own way from version to version: the start is checked.
      {"a server that is down",
       down,
       {"--year", "2024"},
       1,
       "io",
       down + ": open: database 127.0.0.1:1/firma cannot be reached ("},
      {"a module that cannot be loaded",
       down,
       {"--year", "2024"},
       1,
       "io",
       down +
           ": open libfirma_postgres.so: the PostgreSQL store module libfirma_postgres.so "
           "cannot be loaded from " +
           dir / "no-modules" + " (no such file)",
       dir / "no-modules"},
  };
  const std::vector<std::vector<std::string>> commands = {{"select"},
                                                          {"select", "--dry-run"},
                                                          {"settings", "list"},
                                                          {"settings", "get", "TERMIN_PL"},
                                                          {"settings", "set", "TERMIN_PL", "30"}};
  for (const Case& c : cases) {
    for (const std::vector<std::string>& command : commands) {
      for (bool json : {false, true}) {
        std::string name = std::string(c.name) + ": " + command[0] + " " + command.back() +
                           (json ? " --json" : "");
        SCOPED_TRACE(name);
        EnvironmentScope modules("FIRMA_MODULE_DIR", c.module_dir);
        std::vector<std::string> args = command;
        args.insert(args.end(), {"--data", c.root});
        args.insert(args.end(), c.options.begin(), c.options.end());
        if (json) args.push_back("--json");
        FirmaRun run = FirmaProcess(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        ASSERT_EQ(run.ErrorLines().size(), 1u) << run.err;
        if (c.line.ends_with("(")) {
          EXPECT_THAT(run.err, ::testing::StartsWith("firma: " + c.line));
        } else {
          EXPECT_EQ(run.err, "firma: " + c.line + "\n");
        }
        if (!json) {
          EXPECT_EQ(run.out, "");
          continue;
        }
        Json doc = run.Document();
        std::vector<std::string> keys = {"format", "root", "completed", "error"};
        if (command[0] == "select") keys.insert(keys.begin() + 3, "dry_run");
        EXPECT_EQ(Keys(doc), keys);
        EXPECT_EQ(doc["format"], 2);
        EXPECT_EQ(doc["root"], c.root);
        EXPECT_EQ(doc["completed"], false);
        EXPECT_EQ(doc["error"]["kind"], c.kind);
        EXPECT_EQ("firma: " + doc["error"]["message"].get<std::string>() + "\n", run.err);
      }
    }
  }
}

// A --json run that fails after its data set is open still prints its document; one that the
// command line stops prints none.
TEST(FailedRun, DocumentOfASettingCommandThatFailedAndNoneForTheCommandLine) {
  TempDir dir;
  const std::string data = dir / "data";
  host::WriteDemoDataSet(data);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string kind;  // empty: no document
    std::string err;
  };
  const Case cases[] = {
      {"a setting that does not exist",
       {"settings", "get", "NIEMA", "--data", data, "--json"},
       2,
       "not_found",
       "firma: " + data + ": USTAW has no setting NIEMA\n"},
      {"a value that does not fit",
       {"settings", "set", "TERMIN_PL", "1000", "--data", data, "--json"},
       2,
       "argument",
       "firma: " + data + ": USTAW.TERMIN_PL: 1000 does not fit N(3)\n"},
      // The description keeps what code page 852 cannot write.
      {"a text code page 852 cannot write",
       {"settings", "set", "FORMA_PL", "karta €", "--data", data, "--json"},
       2,
       "argument",
       "firma: " + data + ": USTAW.FORMA_PL: \"€\" (U+20AC, byte 7) is not in code page 852\n"},
      {"an unknown option", {"select", "--data", data, "--json", "--fast"}, 2, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirmaRun run = Firma(c.args);
    EXPECT_EQ(run.status, c.status);
    if (c.kind.empty()) {
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.ErrorLines().size(), 1u) << run.err;
      continue;
    }
    EXPECT_EQ(run.err, c.err);
    Json doc = run.Document();
    EXPECT_EQ(Keys(doc), (std::vector<std::string>{"format", "root", "completed", "error"}));
    EXPECT_EQ(doc["root"], data);
    EXPECT_EQ(doc["completed"], false);
    EXPECT_EQ(doc["error"]["kind"], c.kind);
    EXPECT_EQ("firma: " + doc["error"]["message"].get<std::string>() + "\n", run.err);
    EXPECT_EQ("firma: " + data + ": " + doc["error"]["description"].get<std::string>() + "\n",
              run.err);
  }
}

// Every settings document begins as the selection's does.
TEST(Documents, SettingsDocumentsBeginWithFormatRootAndCompletion) {
  TempDir dir;
  const std::string data = dir / "data";
  host::WriteDemoDataSet(data);
  const std::vector<std::vector<std::string>> commands = {{"settings", "list"},
                                                          {"settings", "get", "TERMIN_PL"},
                                                          {"settings", "set", "TERMIN_PL", "30"}};
  for (std::vector<std::string> args : commands) {
    SCOPED_TRACE(args[1]);
    args.insert(args.end(), {"--data", data, "--json"});
    FirmaRun run = Firma(args);
    ASSERT_EQ(run.status, 0) << run.err;
    Json doc = run.Document();
    std::vector<std::string> keys = Keys(doc);
    ASSERT_GE(keys.size(), 4u);
    EXPECT_THAT(std::vector<std::string>(keys.begin(), keys.begin() + 4),
                ElementsAre("format", "root", "completed", "error"));
    EXPECT_EQ(doc["format"], 2);
    EXPECT_EQ(doc["root"], data);
    EXPECT_EQ(doc["completed"], true);
    EXPECT_TRUE(doc["error"].is_null());
  }
}

// The demo on a place it may not write: a plain error naming the place and the system's
// reason, status 1, and nothing left behind.
TEST(DemoCommand, UnwritablePlaceIsAnErrorNamingIt) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  fs::create_directories(dir / "read-only");
  fs::permissions(dir / "read-only", fs::perms(0555));
  fs::create_directories(dir / "closed/empty");
  fs::permissions(dir / "closed/empty", fs::perms(0333));  // may be entered, not listed
  fs::permissions(dir / "closed", fs::perms(0777));
  std::ofstream(dir / "a-file") << "not a directory\n";
  struct Case {
    const char* name;
    std::string target;
    std::string err;
  };
  const Case cases[] = {
      {"a read-only directory", dir / "read-only/demo",
       "firma: " + dir / "read-only/demo" + ": cannot create directory: Permission denied\n"},
      {"into a read-only directory", dir / "read-only",
       "firma: " + dir / "read-only/2023/Tabele" +
           ": cannot create directory: Permission denied\n"},
      {"a directory that cannot be listed", dir / "closed/empty",
       "firma: " + dir / "closed/empty" + ": cannot be read: Permission denied\n"},
      {"a path under a file", dir / "a-file/demo",
       "firma: " + dir / "a-file/demo" + ": cannot create directory: Not a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirmaRun run = FirmaProcess({"demo", c.target}, {.user = kNobody});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_TRUE(fs::is_empty(dir / "read-only"));
}

}  // namespace
}  // namespace fl::cli::testing
