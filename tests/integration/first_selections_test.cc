// The first selections of a data set: which years count as years of the data set, and eight
// workstations selecting a company for the first time at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "firma/common/error.h"
#include "firma/common/names.h"
#include "firma/host/real/data_set_host.h"
#include "firma/selection/application.h"
#include "firma/selection/wybierz_ta_firme.h"
#include "firma/tests/integration/integration_support.h"
#include "firma/tests/postgres/pg_fixture.h"

namespace fl::testing {
namespace {

namespace fs = std::filesystem;

// A year counts only when it has a company table: a directory of the year without one, or a
// stale file where the company table lives in the database, is no year of the data set. It is
// a broken year, which a host asked for no year refuses rather than take the year before.
TEST(YearDiscovery, OnlyYearsWithACompanyTableCount) {
  struct Case {
    const char* name;
    Store store;
    std::function<void(const std::string& root)> prepare;
  };
  const Case cases[] = {
      {"a year directory without a company table", Store::kFiles,
       [](const std::string& root) {
         fs::create_directories(root + "/2025/Tabele");
         fs::copy(root + "/2024/KONTAB.dbf", root + "/2025/KONTAB.dbf");
       }},
      {"a directory named like the company table", Store::kFiles,
       [](const std::string& root) { fs::create_directories(root + "/2025/FIRMA.dbf"); }},
      {"a company file beside a company table in the database", Store::kSqlite,
       [](const std::string& root) {
         fs::copy(root + "/2024", root + "/2025", fs::copy_options::recursive);
         fs::copy(root + "/2024/KONTAB.dbf", root + "/2025/FIRMA.dbf");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataSet data(c.store);
    c.prepare(data.root());
    EXPECT_EQ(host::DataSetYears(data.root()), (std::vector<int64_t>{2023, 2024}));
    EXPECT_EQ(host::DataSetAccountingYears(data.root()).broken, (std::vector<int64_t>{2025}));
    Error refused = RaisedBy([&] { host::DataSetHost::Open({.root = data.root()}); });
    EXPECT_EQ(refused.kind, ErrorKind::kNotFound);
    EXPECT_THAT(refused.description, ::testing::StartsWith("the last accounting year, 2025, "));
    auto h = host::DataSetHost::Open({.root = data.root(), .year = 2024});
    EXPECT_EQ(h->Years(), (std::vector<int64_t>{2023, 2024}));
    EXPECT_EQ(h->year(), 2024);
  }
}

// The data set as no workstation has selected it yet: no special customers, no settings record.
void NothingSelectedYet(const DataSet& data) {
  fs::remove(data.root() + "/2024/KONTRSPEC.dbf");
  switch (data.store()) {
    case Store::kFiles: {
      fs::remove(data.root() + "/2024/Tabele/Ustaw.dbf");
      auto h = host::DataSetHost::Open({.root = data.root(), .year = 2024});
      h->XDLSTRUCTUREUPDATE(h->globals().Get("KatalogDanych").AsString() + "\\Tabele\\Ustaw");
      break;
    }
    case Store::kSqlite: {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open((data.root() + "/firma.db").c_str(), &db), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db, "DELETE FROM USTAW", nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
      break;
    }
    case Store::kPostgres:
      RawDb(data.conninfo()).Exec("DELETE FROM \"USTAW\"");
      break;
  }
}

// Runs a first selection in each of `count` processes, started at once; the exit statuses.
std::vector<int> SelectAtOnce(const std::string& root, int count) {
  int ready[2];
  if (pipe(ready) != 0) return {};
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      char go;
      close(ready[1]);
      if (read(ready[0], &go, 1) < 0) _exit(3);
      try {
        auto h = host::DataSetHost::Open({.root = root, .year = 2024});
        host::HostScope scope(*h);
        ProvideApplicationGlobals(*h, {.month = 6});
        WYBIERZTAFIRME();
        // The reason goes to standard error, so that a failed round says why.
        for (const Error& report : h->reports()) {
          std::fprintf(stderr, "process %d reported: %s\n", i, report.Message().c_str());
        }
        _exit(h->reports().empty() ? 0 : 2);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "process %d failed: %s\n", i, e.what());
        _exit(1);
      } catch (...) {
        _exit(1);
      }
    }
    children.push_back(pid);
  }
  close(ready[0]);
  close(ready[1]);  // every child starts at once
  std::vector<int> statuses;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status));
  }
  return statuses;
}

class FirstSelections : public ::testing::TestWithParam<Store> {};

// Each special customer is looked for and created as one step, and so is the settings record:
// eight first selections at once leave one of each, with distinct numbers.
TEST_P(FirstSelections, EightAtOnceLeaveOneOfEachSpecialCustomerAndOneSettingsRecord) {
  constexpr int kRounds = 10;
  constexpr int kProcesses = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    DataSet data(GetParam());
    if (data.skipped()) GTEST_SKIP() << "no PostgreSQL server (FIRMA_TEST_POSTGRES)";
    NothingSelectedYet(data);
    EXPECT_THAT(SelectAtOnce(data.root(), kProcesses),
                ::testing::Each(0));  // completed, and nothing reported

    auto h = host::DataSetHost::Open({.root = data.root(), .year = 2024});
    h->OTWORZZBIOR("KONTRSPEC");
    std::map<std::string, int> names;
    std::set<int64_t> ids;
    int records = 0;
    for (; !h->Eof(); h->DBSKIP()) {
      ++records;
      ++names[std::string(TrimBlanks(h->ReadColumn("NAZWA").AsString()))];
      ids.insert(int64_t(h->ReadColumn("ID").AsNumber()));
    }
    h->ZAMKNIJZBIOR();
    EXPECT_EQ(records, 3);
    EXPECT_EQ(names.size(), 3u);
    for (const auto& [name, n] : names) EXPECT_EQ(n, 1) << name;
    EXPECT_EQ(ids, (std::set<int64_t>{1, 2, 3}));
    EXPECT_EQ(CountRecords(data.root(), 2024, "USTAW"), 1);
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Storage, FirstSelections,
                         ::testing::Values(Store::kFiles, Store::kSqlite, Store::kPostgres),
                         [](const auto& info) { return StoreName(info.param); });

}  // namespace
}  // namespace fl::testing
