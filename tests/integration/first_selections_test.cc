// The first selections of a data set: which years count as years of the data set, and sixteen
// workstations selecting a company for the first time at once, on every store. Each look for
// a record followed by its append (the company row of a new year, the company's account, the
// settings record, the special customers) must leave one record however the selections meet.
//
// The races run a bounded number of rounds in the test command; FIRMA_RACE_ROUNDS=N runs N
// rounds of each instead, for a long run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "firma/common/error.h"
#include "firma/common/names.h"
#include "firma/host/host_wrapper.h"
#include "firma/host/postgres/postgres_backend.h"
#include "firma/host/real/data_set_host.h"
#include "firma/host/sqlite/sqlite_backend.h"
#include "firma/selection/application.h"
#include "firma/selection/wybierz_ta_firme.h"
#include "firma/tests/integration/integration_support.h"
#include "firma/tests/postgres/pg_fixture.h"

namespace fl::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kProcesses = 16;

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

// The rounds of each race: `bounded` in the test command, FIRMA_RACE_ROUNDS when set.
int Rounds(int bounded) {
  const char* asked = std::getenv("FIRMA_RACE_ROUNDS");
  if (asked == nullptr || *asked == '\0') return bounded;
  return std::max(1, std::atoi(asked));
}

// The records of a table of the year, each as its columns' values.
using Records = std::vector<std::map<std::string, Value>>;

Records ReadRecords(const std::string& root, std::string_view table) {
  auto h = host::DataSetHost::Open({.root = root, .year = 2024});
  h->OTWORZZBIOR(table);
  Records records;
  Value columns = h->DBSTRUCT();
  for (; !h->Eof(); h->DBSKIP()) {
    std::map<std::string, Value> record;
    for (const Value& entry : *columns.AsArray()) {
      const std::string& name = entry.AsArray()->at(0).AsString();
      record[name] = h->ReadColumn(name);
    }
    records.push_back(std::move(record));
  }
  h->ZAMKNIJZBIOR();
  return records;
}

// Moves the year's table into the data set's database, with its records: the database then
// keeps it for every year, and the configuration says so.
void KeepInDatabase(const DataSet& data, std::string_view table) {
  const std::string name(table);
  Records records;
  if (fs::exists(data.root() + "/2024/" + name + ".dbf")) records = ReadRecords(data.root(), name);
  std::unique_ptr<host::Backend> db;
  if (data.store() == Store::kSqlite) {
    db = host::NewSqliteBackend({.database = data.root() + "/firma.db", .year = 2024});
  } else {
    db = host::NewPostgresBackend({.conninfo = data.conninfo(), .year = 2024});
  }
  ASSERT_TRUE(db->UpdateStructure(name).created) << name;
  db.reset();
  const std::string conf_path = data.root() + "/dataset.conf";
  std::ifstream in(conf_path);
  std::stringstream conf;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("sql_tables", 0) == 0) line += " " + name;
    conf << line << "\n";
  }
  in.close();
  std::ofstream(conf_path) << conf.str();
  for (const char* year : {"2023", "2024"})
    fs::remove(data.root() + "/" + year + "/" + name + ".dbf");
  auto h = host::DataSetHost::Open({.root = data.root(), .year = 2024});
  h->OpenToFill(name);
  for (const auto& record : records) {
    h->RECAPPEND(Bool(true));
    for (const auto& [column, value] : record) h->WriteColumn(column, value);
    h->RECUNLOCK();
  }
  h->ZAMKNIJZBIOR();
}

// The demo data set as no workstation has selected it yet: the company's account not yet
// listed (as the demo has it), no special customers, no settings record. On an SQL store the
// account and special-customer tables live in the database too, so that every look and
// append runs on the store under test.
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
      KeepInDatabase(data, "KONTAB");
      KeepInDatabase(data, "KONTRSPEC");
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open((data.root() + "/firma.db").c_str(), &db), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db, "DELETE FROM USTAW", nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
      break;
    }
    case Store::kPostgres:
      KeepInDatabase(data, "KONTAB");
      KeepInDatabase(data, "KONTRSPEC");
      RawDb(data.conninfo()).Exec("DELETE FROM \"USTAW\"");
      break;
  }
}

// Where the processes of a round meet: each waits at its nth meeting until every other process
// has arrived at its nth too or has ended, so that all of them make the look that follows at
// once. Every process has a pipe of its own each way; a process that ends closes its end, and
// counts as arrived at every meeting from then on.
class Meetings {
 public:
  explicit Meetings(int processes) : arrive_(size_t(processes)), go_(size_t(processes)) {
    for (size_t i = 0; i < arrive_.size(); ++i) {
      if (pipe(arrive_[i].data()) != 0 || pipe(go_[i].data()) != 0) ADD_FAILURE() << "no pipe";
    }
  }
  Meetings(const Meetings&) = delete;
  Meetings& operator=(const Meetings&) = delete;
  ~Meetings() {
    for (auto* ends : {&arrive_, &go_}) {
      for (auto& pair : *ends) {
        for (int fd : pair) {
          if (fd >= 0) close(fd);
        }
      }
    }
  }

  // In process `i`, once forked: keeps its own ends only.
  void Join(int i) {
    for (size_t j = 0; j < arrive_.size(); ++j) {
      CloseEnd(arrive_[j][0]);
      CloseEnd(go_[j][1]);
      if (int(j) != i) {
        CloseEnd(arrive_[j][1]);
        CloseEnd(go_[j][0]);
      }
    }
    self_ = i;
  }
  // In process `self_`: waits until every other process has come as far.
  void Meet() {
    char byte = 1;
    if (write(arrive_[size_t(self_)][1], &byte, 1) != 1 ||
        read(go_[size_t(self_)][0], &byte, 1) != 1) {
      _exit(3);  // the test is gone
    }
  }
  // In the test's process, once every process is forked: lets them go at each meeting, until
  // every one has ended. However it returns, a process still waiting is let go with an end
  // of file, and leaves, so that a failed round never hangs.
  void Lead() {
    const size_t n = arrive_.size();
    for (size_t i = 0; i < n; ++i) {
      CloseEnd(arrive_[i][1]);
      CloseEnd(go_[i][0]);
    }
    // A process that died between its arrival and its going is no reason to end the test.
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    struct Restore {
      Meetings& m;
      struct sigaction& before;
      ~Restore() {
        for (auto& ends : m.go_) CloseEnd(ends[1]);
        sigaction(SIGPIPE, &before, nullptr);
      }
    } restore{*this, before};
    std::vector<int> arrived(n, 0);
    std::vector<bool> ended(n, false);
    for (int meeting = 1;; ++meeting) {
      // Waits for each process that is still running to arrive at this meeting or end.
      for (;;) {
        std::vector<pollfd> fds;
        std::vector<size_t> whose;
        for (size_t i = 0; i < n; ++i) {
          if (!ended[i] && arrived[i] < meeting) {
            fds.push_back({arrive_[i][0], POLLIN, 0});
            whose.push_back(i);
          }
        }
        if (fds.empty()) break;
        if (poll(fds.data(), fds.size(), -1) < 0) {
          if (errno == EINTR) continue;
          ADD_FAILURE() << "poll: " << std::strerror(errno);
          return;
        }
        for (size_t k = 0; k < fds.size(); ++k) {
          if (fds[k].revents == 0) continue;
          char byte;
          if (read(fds[k].fd, &byte, 1) == 1) {
            ++arrived[whose[k]];
          } else {
            ended[whose[k]] = true;
          }
        }
      }
      if (std::all_of(ended.begin(), ended.end(), [](bool e) { return e; })) return;
      for (size_t i = 0; i < n; ++i) {
        char byte = 1;
        if (!ended[i] && write(go_[i][1], &byte, 1) != 1) ended[i] = true;
      }
    }
  }

 private:
  static void CloseEnd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }

  std::vector<std::array<int, 2>> arrive_;
  std::vector<std::array<int, 2>> go_;
  int self_ = -1;
};

// The selection's host, meeting the other processes just before each look for a record that
// it appends when there is none: the company row of the year, the company's account, the
// special customers and the settings record. Each call begins the look, or the steps that end
// in it.
class MeetingHost : public host::HostWrapper {
 public:
  MeetingHost(host::Host& target, Meetings* meetings)
      : HostWrapper(target, nullptr), meetings_(meetings) {}

  bool XDLISSQLTABLE(std::string_view table) override {
    if (EqualsIgnoreCase(table, "FIRMA") || EqualsIgnoreCase(table, "USTAW")) Meet();
    return HostWrapper::XDLISSQLTABLE(table);
  }
  int OTWORZZBIOR(std::string_view table, const Value& second, const Value& third) override {
    if (EqualsIgnoreCase(table, "KONTAB")) Meet();
    return HostWrapper::OTWORZZBIOR(table, second, third);
  }
  using HostWrapper::OTWORZZBIOR;
  Value Evaluate(std::string_view expression) override {
    if (EqualsIgnoreCase(expression, "PlanKlientowSpecjalnych()")) Meet();
    return HostWrapper::Evaluate(expression);
  }

 private:
  void Meet() {
    if (meetings_ != nullptr) meetings_->Meet();
  }
  Meetings* meetings_;
};

// Runs a first selection in each of `count` processes, each on a host of its own opened
// beforehand, all let go at once and, when `meet`, made to meet before each look that may
// append. The exit statuses: 0 completed without a report, 2 completed with reports, 1 failed;
// plus kListedAppend when the process's change journal lists a record appended to `watched`.
constexpr int kListedAppend = 4;

std::vector<int> SelectAtOnce(const std::string& root, int count, bool meet,
                              std::string_view watched) {
  Meetings meetings(count);
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      meetings.Join(i);
      try {
        auto h = host::DataSetHost::Open({.root = root, .year = 2024});
        MeetingHost meeting(*h, meet ? &meetings : nullptr);
        host::HostScope scope(meeting);
        ProvideApplicationGlobals(meeting, {.month = 6});
        meetings.Meet();  // every process starts at once
        WYBIERZTAFIRME();
        // The reason goes to standard error, so that a failed round says why.
        for (const Error& report : h->reports()) {
          std::fprintf(stderr, "process %d reported: %s\n", i, report.Message().c_str());
        }
        bool listed = false;
        for (const host::Change& change : h->changes()) {
          listed = listed || (change.appended && EqualsIgnoreCase(change.table, watched));
        }
        _exit((h->reports().empty() ? 0 : 2) + (listed ? kListedAppend : 0));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "process %d failed: %s\n", i, e.what());
        _exit(1);
      } catch (...) {
        _exit(1);
      }
    }
    children.push_back(pid);
  }
  meetings.Lead();
  std::vector<int> statuses;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status));
  }
  return statuses;
}

// Runs `round` `rounds` times, each on a data set of its own: the even rounds with the
// processes meeting before each look, the odd ones free, meeting wherever they happen to. Every
// round says what it found wrong, or nothing. All rounds run, so that a long run gives the rate
// of faulty rounds of each kind.
void RunRounds(Store store, int rounds,
               const std::function<std::string(const DataSet&, bool meet)>& round) {
  int faulty[2] = {0, 0};
  int run[2] = {0, 0};
  std::string first;
  for (int i = 0; i < rounds; ++i) {
    DataSet data(store);
    if (data.skipped()) GTEST_SKIP() << "no PostgreSQL server (FIRMA_TEST_POSTGRES)";
    const bool meet = i % 2 == 0;
    std::string fault = round(data, meet);
    if (::testing::Test::HasFatalFailure()) return;
    ++run[meet];
    if (fault.empty()) continue;
    if (faulty[0] + faulty[1] == 0) first = "round " + std::to_string(i) + ":" + fault;
    ++faulty[meet];
  }
  EXPECT_EQ(faulty[0] + faulty[1], 0)
      << "rounds gone wrong: " << faulty[1] << " of " << run[1] << " meeting before each look, "
      << faulty[0] << " of " << run[0] << " free; the first, " << first;
}

// How many processes' journals list the watched append; leaves their statuses without it.
int ListingProcesses(std::vector<int>* statuses) {
  int listing = 0;
  for (int& s : *statuses) {
    if (s >= 0 && (s & kListedAppend) != 0) {
      ++listing;
      s &= ~kListedAppend;
    }
  }
  return listing;
}

std::string Statuses(const std::vector<int>& statuses) {
  std::string out;
  for (int s : statuses) out += (out.empty() ? "" : " ") + std::to_string(s);
  return out;
}

class FirstSelections : public ::testing::TestWithParam<Store> {};

// The company's account is looked for and listed as one step, each special customer is looked
// for and created as one step, and so is the settings record: sixteen first selections at
// once leave the account listed once, one of each special customer with distinct numbers, and
// one settings record.
TEST_P(FirstSelections, SixteenAtOnceLeaveTheAccountListedOnceAndOneOfEachRecord) {
  RunRounds(GetParam(), Rounds(6), [](const DataSet& data, bool meet) -> std::string {
    NothingSelectedYet(data);
    const std::string account(TrimBlanks(CompanyColumn(data.root(), 2024, "KONTO").AsString()));
    std::vector<int> statuses = SelectAtOnce(data.root(), kProcesses, meet, "KONTAB");
    std::string fault;
    // Completed, and nothing reported; the one process that listed the account says so.
    const int listing = ListingProcesses(&statuses);
    if (listing != 1) {
      fault += " " + std::to_string(listing) + " processes list the account's record appended";
    }
    if (statuses != std::vector<int>(kProcesses, 0)) {
      fault += " exit statuses " + Statuses(statuses);
    }

    std::map<std::string, int> accounts;
    for (const auto& record : ReadRecords(data.root(), "KONTAB")) {
      ++accounts[std::string(TrimBlanks(record.at("KONTO").AsString()))];
    }
    // The demo's other account, and the company's once.
    if (accounts.size() != 2 || accounts[account] != 1) {
      fault += " KONTAB lists the company's account " + std::to_string(accounts[account]) +
               " times among " + std::to_string(accounts.size()) + " accounts";
    }

    std::map<std::string, int> names;
    std::set<int64_t> ids;
    Records customers = ReadRecords(data.root(), "KONTRSPEC");
    for (const auto& record : customers) {
      ++names[std::string(TrimBlanks(record.at("NAZWA").AsString()))];
      ids.insert(int64_t(record.at("ID").AsNumber()));
    }
    if (customers.size() != 3 || names.size() != 3 || ids != std::set<int64_t>{1, 2, 3}) {
      fault += " KONTRSPEC holds " + std::to_string(customers.size()) + " records of " +
               std::to_string(names.size()) + " names and " + std::to_string(ids.size()) +
               " numbers";
    }
    const int settings = CountRecords(data.root(), 2024, "USTAW");
    if (settings != 1) fault += " USTAW holds " + std::to_string(settings) + " records";
    return fault;
  });
}

INSTANTIATE_TEST_SUITE_P(Storage, FirstSelections,
                         ::testing::Values(Store::kFiles, Store::kSqlite, Store::kPostgres),
                         [](const auto& info) { return StoreName(info.param); });

// The company rows of the years in the database, by year.
std::map<int64_t, int> CompanyRowsByYear(const DataSet& data) {
  std::map<int64_t, int> years;
  std::unique_ptr<host::Backend> db;
  if (data.store() == Store::kSqlite) {
    db = host::NewSqliteBackend({.database = data.root() + "/firma.db", .year = 2024});
  } else {
    db = host::NewPostgresBackend({.conninfo = data.conninfo(), .year = 2024});
  }
  std::unique_ptr<host::Cursor> rows = db->Query("#SELECT * FROM FIRMA");
  const int rok = rows->ColumnIndex("ROK");
  for (; !rows->Eof(); rows->Skip()) ++years[int64_t(rows->Get(rok).AsNumber())];
  return years;
}

class FirstSelectionsOfAYear : public ::testing::TestWithParam<Store> {};

// The company row of a year that the database lacks is looked for and appended as one step:
// sixteen first selections of the year at once append one row.
TEST_P(FirstSelectionsOfAYear, SixteenAtOnceAppendOneCompanyRow) {
  RunRounds(GetParam(), Rounds(4), [](const DataSet& data, bool meet) -> std::string {
    if (data.store() == Store::kSqlite) {
      sqlite3* db = nullptr;
      EXPECT_EQ(sqlite3_open((data.root() + "/firma.db").c_str(), &db), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db, "DELETE FROM FIRMA WHERE ROK = 2024", nullptr, nullptr, nullptr),
                SQLITE_OK);
      sqlite3_close(db);
    } else {
      RawDb(data.conninfo()).Exec("DELETE FROM \"FIRMA\" WHERE \"ROK\" = 2024");
    }
    EXPECT_EQ(CompanyRowsByYear(data), (std::map<int64_t, int>{{2023, 1}}));
    std::vector<int> statuses = SelectAtOnce(data.root(), kProcesses, meet, "FIRMA");
    std::string fault;
    // The one process that appended the row says so.
    const int listing = ListingProcesses(&statuses);
    if (listing != 1) fault += " " + std::to_string(listing) + " processes list the row appended";
    // The new row is blank; whatever the selection reports of it, every one completes.
    for (int s : statuses) {
      if (s != 0 && s != 2) fault += " exit statuses " + Statuses(statuses);
    }
    std::map<int64_t, int> years = CompanyRowsByYear(data);
    if (years != std::map<int64_t, int>{{2023, 1}, {2024, 1}}) {
      fault += " FIRMA holds " + std::to_string(years[2024]) + " rows of 2024";
    }
    return fault;
  });
}

INSTANTIATE_TEST_SUITE_P(Storage, FirstSelectionsOfAYear,
                         ::testing::Values(Store::kSqlite, Store::kPostgres),
                         [](const auto& info) { return StoreName(info.param); });

}  // namespace
}  // namespace fl::testing
