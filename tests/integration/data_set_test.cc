// Selections of data sets on disk through the real host: files only, and files with the
// company, settings and warehouse tables in SQLite.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "firma/common/cp852.h"
#include "firma/common/error.h"
#include "firma/common/object.h"
#include "firma/host/call_log.h"
#include "firma/host/host_wrapper.h"
#include "firma/host/real/data_set_host.h"
#include "firma/host/real/demo_data_set.h"
#include "firma/selection/application.h"
#include "firma/selection/wybierz_ta_firme.h"
#include "firma/tests/integration/integration_support.h"

namespace fl::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;

// One selection as the application runs it, on a host of its own.
struct Run {
  std::unique_ptr<host::DataSetHost> host;
  host::CallLog log;
  std::optional<Error> error;

  std::vector<std::string> Calls(std::initializer_list<std::string_view> p) const {
    return log.Filter(p);
  }
  const Value& Global(std::string_view name) { return host->globals().Get(name); }
};

std::unique_ptr<Run> Select(const std::string& root, std::optional<int64_t> year = {},
                            std::string warehouse = "") {
  auto run = std::make_unique<Run>();
  run->host =
      host::DataSetHost::Open({.root = root, .year = year, .today = Date::FromYmd(2024, 6, 14)});
  host::HostWrapper logged(*run->host, &run->log);
  host::HostScope scope(logged);
  ProvideApplicationGlobals(*run->host, {.month = 6, .default_warehouse = warehouse});
  try {
    WYBIERZTAFIRME();
  } catch (const ErrorException& e) {
    run->error = e.error();
  }
  return run;
}

std::vector<std::string> Written(const host::DataSetHost& h) {
  std::vector<std::string> out;
  for (const host::Change& c : h.changes()) {
    if (!c.structure.empty()) {
      out.push_back(c.table + " " + c.structure + (c.column.empty() ? "" : " " + c.column));
    } else {
      out.push_back(c.table + (c.appended ? " +" : "." + c.column));
    }
  }
  return out;
}

class DemoDataSet : public ::testing::TestWithParam<Store> {
 protected:
  void SetUp() override {
    host::WriteDemoDataSet(dir.path(), {.sql = GetParam() == Store::kSqlite});
  }
  TempDir dir;
};

TEST_P(DemoDataSet, FirstSelectionRepairsAndTheSecondWritesNothing) {
  auto first = Select(dir.path());
  ASSERT_FALSE(first->error) << first->error->Message();
  EXPECT_THAT(first->host->reports(), IsEmpty());
  EXPECT_EQ(first->host->year(), 2024);
  EXPECT_THAT(Written(*first->host),
              ::testing::IsSupersetOf({"FIRMA.FORMAT_FSZ", "FIRMA.PODPIS_F", "FIRMA.M_KAS",
                                       "FIRMA.SP_ZWOL", "FIRMA.WSP_SPVAT", "FIRMA.GOSP_MAG",
                                       "KONTAB +", "KONTRSPEC +", "USTAW.EDEKPODR"}));
  // The warehouse decision was made by a scan of the documents and stored.
  EXPECT_EQ(first->Calls({"ENUMERATORREKORDOW"}).size(), 1u);
  EXPECT_TRUE(Equal(CompanyColumn(dir.path(), 2024, "GOSP_MAG"), Int(1)));
  first.reset();

  auto second = Select(dir.path());
  ASSERT_FALSE(second->error);
  EXPECT_THAT(second->host->reports(), IsEmpty());
  EXPECT_THAT(second->host->changes(), IsEmpty());
  EXPECT_THAT(second->Calls({"ENUMERATORREKORDOW"}), IsEmpty());
  EXPECT_EQ(CountRecords(dir.path(), 2024, "KONTRSPEC"), 3);
  EXPECT_TRUE(Equal(GetAttr(second->Global("oFirma"), "gospodarkaMagazynowa"), Bool(true)));
  EXPECT_TRUE(Equal(second->Global("cKontrahentBrak"), Int(3)));
}

TEST_P(DemoDataSet, SelectionFillsGlobalsAndTheCompanyObject) {
  auto run = Select(dir.path(), 2024, "HURT");
  ASSERT_FALSE(run->error);
  EXPECT_EQ(TrimTrailingBlanks(run->Global("Firma").AsString()), "Demo Handel");
  EXPECT_TRUE(Equal(run->Global("MagazynIMPP"), Int(2)));
  EXPECT_EQ(TrimTrailingBlanks(run->Global("cDomyslnyMagazyn").AsString()), "HURT");
  EXPECT_EQ(run->Global("cDomyslnyMagazynNazwa").AsString(), "Hurtownia");
  Value firma = run->Global("oFirma");
  EXPECT_TRUE(Equal(GetAttr(firma, "eppIMPP"), Int(6)));
  EXPECT_TRUE(Equal(GetAttr(firma, "nWyplataDzienMiesiaca"), Int(31)));
  EXPECT_TRUE(Equal(GetAttr(firma, "WSP_SPVAT"), Dec(100.0)));
  EXPECT_TRUE(Equal(GetAttr(firma, "samozatrudnienie"), Bool(true)));
  EXPECT_TRUE(Equal(GetAttr(firma, "PIT5"), Bool(true)));
  EXPECT_EQ(GetAttr(firma, "aWspolnik").AsArray()->size(), 1u);
  EXPECT_EQ(TrimBlanks(GetAttr(firma, "uwagiDoFaktur").AsString()),
            CP852("Towar pozostaje własnością sprzedawcy"));
  // The previous year's ledger flag comes from its company table where it is a file.
  Value earlier = GetAttr(firma, "KPiRwedlugDatyDokumentuWczesniej");
  EXPECT_TRUE(Equal(earlier, Bool(GetParam() != Store::kSqlite)));
  // The settings were loaded.
  Value settings = run->Global("oUstawieniaFirmy");
  EXPECT_TRUE(Equal(GetAttr(settings, "JPK_WERSJA"), Int(3)));
  EXPECT_TRUE(Equal(GetAttr(settings, "EDEKPODR"), Int(2022)));
}

TEST_P(DemoDataSet, SavedSettingIsLoadedByTheNextSelection) {
  {
    auto run = Select(dir.path());
    host::HostScope scope(*run->host);
    Send(run->Global("oUstawieniaFirmy"), "zapisz", {Str("FORMA_PL"), Str(CP852("gotówka"))});
  }
  auto next = Select(dir.path());
  EXPECT_EQ(TrimTrailingBlanks(GetAttr(next->Global("oUstawieniaFirmy"), "FORMA_PL").AsString()),
            CP852("gotówka"));
}

TEST_P(DemoDataSet, HostileWarehouseCodeFindsNothingAndChangesNothing) {
  auto run = Select(dir.path(), 2024, "x' OR '1'='1");
  ASSERT_FALSE(run->error);
  // Not found: the first warehouse becomes the default.
  EXPECT_EQ(TrimTrailingBlanks(run->Global("cDomyslnyMagazyn").AsString()), "GL");
  EXPECT_EQ(CountRecords(dir.path(), 2024, "MAGAZYN"), 2);
}

INSTANTIATE_TEST_SUITE_P(Storage, DemoDataSet, ::testing::Values(Store::kFiles, Store::kSqlite),
                         [](const auto& info) { return StoreName(info.param); });

// A new year's directory with the file tables of the last year, as the application opens it.
void OpenNewYear(const std::string& root, int64_t year) {
  fs::copy(fs::path(root) / "2024", fs::path(root) / std::to_string(year),
           fs::copy_options::recursive);
}

// A new accounting year in the SQL database gets its company row once.
TEST(SqlDataSet, NewYearGetsOneRow) {
  TempDir dir;
  host::WriteDemoDataSet(dir.path(), {.sql = true});
  OpenNewYear(dir.path(), 2025);
  auto run = Select(dir.path(), 2025);
  ASSERT_FALSE(run->error) << run->error->Message();
  EXPECT_EQ(run->Calls({"RECAPPEND"}).front(), "RECAPPEND(.T.)");
  EXPECT_TRUE(Equal(CompanyColumn(dir.path(), 2025, "ROK"), Int(2025)));
  run.reset();
  auto again = Select(dir.path(), 2025);
  EXPECT_THAT(again->Calls({"XQL(\"#SELECT * FROM FIRMA\")"}), IsEmpty());
  EXPECT_THAT(host::DataSetYears(dir.path()), ::testing::ElementsAre(2023, 2024, 2025));
}

TEST(SqlDataSet, TwoProcessesSelectingANewYearLeaveOneRow) {
  TempDir dir;
  host::WriteDemoDataSet(dir.path(), {.sql = true});
  OpenNewYear(dir.path(), 2026);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < 4; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      char go;
      close(ready[1]);
      if (read(ready[0], &go, 1) < 0) _exit(3);
      auto run = Select(dir.path(), 2026);
      _exit(run->error ? 1 : 0);
    }
    children.push_back(pid);
  }
  close(ready[0]);
  close(ready[1]);  // every child starts at once
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto h = host::DataSetHost::Open({.root = dir.path(), .year = 2026});
  h->XQL("#SELECT * FROM FIRMA WHERE ROK=2026");
  int rows = 0;
  for (; !h->Eof(); h->DBSKIP()) ++rows;
  EXPECT_EQ(rows, 1);
}

// A company copied by hand with only the tables the selection reads.
TEST(FilesDataSet, OnlyTheSelectionsTablesStillSelectWithoutReports) {
  TempDir dir;
  host::WriteDemoDataSet(dir.path());
  for (const char* table : {"STAWKI.dbf", "KONTRSPEC.dbf", "ZPLDRUK.dbf"}) {
    fs::remove(fs::path(dir.path()) / "2024" / table);
  }
  auto run = Select(dir.path());
  ASSERT_FALSE(run->error);
  EXPECT_THAT(run->host->reports(), IsEmpty());
  // The table made for the partners is a change to the data set, listed as such; the tables
  // only read are not made.
  EXPECT_THAT(Written(*run->host), ::testing::Contains("KONTRSPEC created"));
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "2024" / "STAWKI.dbf"));
  EXPECT_EQ(CountRecords(dir.path(), 2024, "KONTRSPEC"), 3);
  Value rates = GetAttr(run->host->STAWKIVAT(), "aStawki");
  ASSERT_TRUE(rates.IsArray());
  EXPECT_EQ(rates.AsArray()->size(), 5u);  // the rates in force
}

TEST(FilesDataSet, LabelPrinterComesFromItsConfigurationTable) {
  TempDir dir;
  host::WriteDemoDataSet(dir.path());
  struct Case {
    const char* what;
    std::vector<std::pair<Value, Value>> printers;  // active, address
    bool configured;
  };
  const Case cases[] = {
      {"no printer table", {}, false},
      {"an inactive printer", {{Bool(false), Str("10.0.0.5")}}, false},
      {"an active printer without an address", {{Bool(true), Str("")}}, false},
      {"an active printer", {{Bool(false), Str("x")}, {Bool(true), Str("10.0.0.5")}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(fs::path(dir.path()) / "2024" / "ZPLDRUK.dbf");
    if (!c.printers.empty()) {
      auto h = host::DataSetHost::Open({.root = dir.path()});
      h->XDLSTRUCTUREUPDATE(h->data_dir() + "\\ZPLDRUK");
      h->OTWORZZBIOR("ZPLDRUK");
      for (const auto& [active, address] : c.printers) {
        h->RECAPPEND(Bool(true));
        h->WriteColumn("AKTYWNA", active);
        h->WriteColumn("ADRES", address);
        h->RECUNLOCK();
      }
      h->ZAMKNIJZBIOR();
    }
    auto run = Select(dir.path());
    ASSERT_FALSE(run->error);
    EXPECT_TRUE(Equal(GetAttr(run->host->ZPLPRINTER(), "skonfigurowana"), Bool(c.configured)));
  }
}

TEST(FilesDataSet, TraceAndReportsGoToTheLogWhenAsked) {
  TempDir dir;
  host::WriteDemoDataSet(dir.path());
  fs::remove(fs::path(dir.path()) / "2024" / "FAKTURAO.dbf");  // one phase fails
  std::string log = dir.path() + "/firma.log";
  {
    auto h = host::DataSetHost::Open({.root = dir.path(), .log_file = log});
    host::HostScope scope(*h);
    ProvideApplicationGlobals(*h, {});
    WYBIERZTAFIRME();
    ASSERT_EQ(h->reports().size(), 1u);
  }
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "trace +WybierzTaFirme()");
  EXPECT_NE(lines[2].find("report OTWORZZBIOR FAKTURAO"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3], "trace -WybierzTaFirme()");
}

// The library's texts are code page 852, its paths too: a data set under a directory with
// Polish letters selects, and messages name its files so that they read right at the edge.
TEST(FilesDataSet, PathsWithPolishLettersReachTheLibraryInItsCodePage) {
  TempDir dir;
  std::string root = dir.path() + "/Księgowość";  // UTF-8, as the system names it
  host::WriteDemoDataSet(root);
  std::ofstream(fs::path(root) / "2024" / "FAKTURAO.dbf") << "not a table";
  auto run = Select(root);
  ASSERT_FALSE(run->error) << run->error->Message();
  EXPECT_EQ(run->Global("KatalogKorzenia").AsString(), CP852(root));
  EXPECT_EQ(run->Global("KatalogDanych").AsString(), CP852(root + "/2024"));
  EXPECT_EQ(run->host->data_dir(), root + "/2024");
  ASSERT_EQ(run->host->reports().size(), 1u);  // the damaged remarks table
  std::string shown = Cp852ToUtf8(run->host->reports()[0].Message());
  EXPECT_NE(shown.find("Księgowość/2024/FAKTURAO.dbf"), std::string::npos) << shown;

  TempDir other;
  std::string euro = other.path() + "/Koszty€";
  fs::create_directories(fs::path(euro) / "2024");
  // The message is in code page 852, which has no euro sign.
  std::string euro_shown = other.path() + "/Koszty?";
  ExpectRaises(ErrorKind::kArgument,
               "data set " + euro_shown + ": U+20AC (byte " + std::to_string(euro.size() - 2) +
                   ") is not in code page 852",
               [&] { host::DataSetHost::Open({.root = euro, .year = 2024}); });
}

// A link whose text has Polish letters is read in the library's code page and walked beneath
// the root: the settings directory of the year shared with a directory of the data set.
TEST(FilesDataSet, ALinkWithPolishLettersInsideTheDataSetIsFollowed) {
  TempDir dir;
  std::string root = dir.path() + "/Księgowość";
  host::WriteDemoDataSet(root);
  fs::rename(fs::path(root) / "2024" / "Tabele", fs::path(root) / "Wspólne");
  fs::create_directory_symlink("../Wspólne", fs::path(root) / "2024" / "Tabele");
  {
    auto run = Select(root, 2024);
    ASSERT_FALSE(run->error) << run->error->Message();
    host::HostScope scope(*run->host);
    Send(run->Global("oUstawieniaFirmy"), "zapisz", {Str("FORMA_PL"), Str(CP852("przelew"))});
  }
  auto next = Select(root, 2024);
  ASSERT_FALSE(next->error) << next->error->Message();
  EXPECT_EQ(TrimTrailingBlanks(GetAttr(next->Global("oUstawieniaFirmy"), "FORMA_PL").AsString()),
            CP852("przelew"));
  EXPECT_TRUE(fs::is_symlink(fs::path(root) / "2024" / "Tabele"));
  EXPECT_NE(FileContents(root + "/Wspólne/Ustaw.dbf").find("przelew"), std::string::npos);
}

TEST(DataSetErrors, UnusableDataSetsAreRefusedNamingWhatIsWrong) {
  TempDir dir;
  host::WriteDemoDataSet(dir.path(), {.sql = true});
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(fs::path(dir.path()) / name) << text;
  };
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::vector<std::string> named;
  };
  const Case cases[] = {
      {"a table the database lacks",
       [&] { write("dataset.conf", "sql = sqlite firma.db\nsql_tables = FIRMA KONTAB\n"); },
       {"KONTAB", "firma.db"}},
      {"a database outside the data set",
       [&] { write("dataset.conf", "sql = sqlite ../elsewhere.db\n"); },
       {"dataset.conf", "outside"}},
      {"an unreadable line",
       [&] { write("dataset.conf", "sql sqlite\n"); },
       {dir.path() + "/dataset.conf:1: expected key = value"}},
      // A comment may be in another encoding; the value read may not.
      {"a line that is not UTF-8",
       [&] { write("dataset.conf", "# Ksi\xEAgowo\xB6\xE6\nsql = sqlite firma\xFF.db\n"); },
       {dir.path() + "/dataset.conf:2: not valid UTF-8 (byte 19 is 0xFF)"}},
      {"a damaged database",
       [&] {
         write("dataset.conf", "sql = sqlite firma.db\n");
         write("firma.db", std::string(4096, 'x'));
       },
       {"firma.db"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    Error e = RaisedBy([&] { host::DataSetHost::Open({.root = dir.path(), .year = 2024}); });
    for (const std::string& n : c.named) {
      EXPECT_NE(e.Message().find(n), std::string::npos) << e.Message();
    }
  }
  TempDir empty;
  // The data set is named once, by the error's table.
  ExpectRaises(ErrorKind::kNotFound,
               "data set " + empty.path() + ": no accounting year (years: none)",
               [&] { host::DataSetHost::Open({.root = empty.path()}); });
  ExpectRaises(ErrorKind::kNotFound,
               "data set " + empty.path() + ": no accounting year 2019 (years: none)",
               [&] { host::DataSetHost::Open({.root = empty.path(), .year = 2019}); });
  ExpectRaises(ErrorKind::kNotFound, "data set " + empty.path() + "/brak: no such directory",
               [&] { host::DataSetHost::Open({.root = empty.path() + "/brak"}); });
  // Named with the bytes that are not UTF-8 as '?', though the directory exists.
  fs::create_directories(empty.path() + "/Ksi\xEAgi/2024");
  ExpectRaises(ErrorKind::kArgument,
               "data set " + empty.path() + "/Ksi?gi: not valid UTF-8 (byte " +
                   std::to_string(empty.path().size() + 5) + " is 0xEA)",
               [&] { host::DataSetHost::Open({.root = empty.path() + "/Ksi\xEAgi"}); });
}

// Counterparty records of the special names without an ID, as another program leaves them,
// come first in the table: the selection creates each counterparty once and then finds it.
TEST_P(DemoDataSet, SpecialCounterpartyRecordsWithoutAnIdAreSkipped) {
  const std::pair<const char*, std::optional<Value>> cases[] = {
      {"ID never written", std::nullopt},
      {"ID zero", Int(0)},
      {"ID written empty", Value()},
  };
  for (const auto& [what, id] : cases) {
    SCOPED_TRACE(what);
    TempDir data;
    host::WriteDemoDataSet(data.path(), {.sql = GetParam() == Store::kSqlite});
    {
      auto h = host::DataSetHost::Open({.root = data.path(), .year = 2024});
      h->XDLSTRUCTUREUPDATE(h->data_dir() + "\\KONTRSPEC");
      h->OTWORZZBIOR("KONTRSPEC");
      for (const char* name :
           {"Kontrahent incydentalny", "Kontrahent anonimowy", "Brak kontrahenta"}) {
        h->RECAPPEND(Bool(true));
        h->WriteColumn("NAZWA", Str(name));
        if (id) h->WriteColumn("ID", *id);
        h->RECUNLOCK();
      }
      h->ZAMKNIJZBIOR();
    }
    auto first = Select(data.path());
    ASSERT_FALSE(first->error) << first->error->Message();
    EXPECT_EQ(CountRecords(data.path(), 2024, "KONTRSPEC"), 6);
    for (const char* global :
         {"cKontrahentIncydentalny", "cKontrahentAnonimowy", "cKontrahentBrak"}) {
      EXPECT_FALSE(fl::IsEmpty(first->Global(global))) << global;
    }
    Value brak = first->Global("cKontrahentBrak");
    first.reset();

    auto second = Select(data.path());
    ASSERT_FALSE(second->error) << second->error->Message();
    EXPECT_THAT(second->Calls({"PlanKlientowSpecjalnych:Stworz"}), IsEmpty());
    EXPECT_EQ(CountRecords(data.path(), 2024, "KONTRSPEC"), 6);
    EXPECT_TRUE(Equal(second->Global("cKontrahentBrak"), brak));
  }
}

// Another user holds the company record while an undecided company is selected: the decision
// is not stored, without a wait or a message, the selection completes, and the next selection
// decides again and stores it.
TEST_P(DemoDataSet, WarehouseDecisionIsSkippedWhileAnotherUserHoldsTheCompanyRecord) {
  auto first = Select(dir.path());
  ASSERT_FALSE(first->error) << first->error->Message();
  first.reset();
  auto undecide = [&] {
    auto h = host::DataSetHost::Open({.root = dir.path(), .year = 2024});
    h->OTWORZZBIOR("FIRMA");
    ASSERT_TRUE(h->RECLOCK());
    h->WriteColumn("GOSP_MAG", Int(0));
    h->RECUNLOCK();
    h->ZAMKNIJZBIOR();
  };
  undecide();

  {
    auto other = host::DataSetHost::Open({.root = dir.path(), .year = 2024});
    other->OTWORZZBIOR("FIRMA");
    ASSERT_TRUE(other->RECLOCK());

    auto h = host::DataSetHost::Open({.root = dir.path(),
                                      .year = 2024,
                                      .lock_wait = std::chrono::milliseconds(200),
                                      .today = Date::FromYmd(2024, 6, 14)});
    host::CallLog log;
    host::HostWrapper logged(*h, &log);
    host::HostScope scope(logged);
    ProvideApplicationGlobals(*h, {.month = 6});
    EXPECT_NO_THROW(WYBIERZTAFIRME());
    EXPECT_THAT(h->reports(), IsEmpty());
    // The documents were scanned and the decision given to the host, which could not store it.
    EXPECT_THAT(log.Filter({"ClassByName"}),
                ::testing::ElementsAre("ClassByName(\"OpcjeGospodarkiMagazynowej\")"));
    EXPECT_TRUE(Equal(GetAttr(h->globals().Get("oFirma"), "gospodarkaMagazynowa"), Bool(true)));
    ASSERT_FALSE(h->traces().empty());
    EXPECT_EQ(h->traces().back(), "-WybierzTaFirme()");
    EXPECT_THAT(Written(*h), IsEmpty());
    other->RECUNLOCK();
  }
  EXPECT_TRUE(Equal(CompanyColumn(dir.path(), 2024, "GOSP_MAG"), Int(0)));

  auto next = Select(dir.path());
  ASSERT_FALSE(next->error) << next->error->Message();
  EXPECT_EQ(next->Calls({"ENUMERATORREKORDOW"}).size(), 1u);
  EXPECT_TRUE(Equal(CompanyColumn(dir.path(), 2024, "GOSP_MAG"), Int(1)));
}

// Another user holds the company record and the settings record during the first real
// selection: the forced repairs of the company record wait and fail, the warehouse decision and the
// settings repair are skipped, and the host lists each record held with what happened to it.
TEST_P(DemoDataSet, RecordsAnotherUserHeldAreListedAfterARealRun) {
  // The demo as written: its repairs are still to be made.
  auto other = host::DataSetHost::Open({.root = dir.path(), .year = 2024});
  for (const char* table : {"FIRMA", "USTAW"}) {
    other->OTWORZZBIOR(table);
    ASSERT_TRUE(other->RECLOCK()) << table;
  }
  auto h = host::DataSetHost::Open({.root = dir.path(),
                                    .year = 2024,
                                    .lock_wait = std::chrono::milliseconds(100),
                                    .today = Date::FromYmd(2024, 6, 14)});
  host::HostScope scope(*h);
  ProvideApplicationGlobals(*h, {.month = 6});
  EXPECT_NO_THROW(WYBIERZTAFIRME());
  // The company record of 2024 is the second row of an SQL FIRMA, which holds every year.
  const int64_t firma = GetParam() == Store::kSqlite ? 2 : 1;
  EXPECT_EQ(h->held(), (std::vector<host::HeldRecord>{{"FIRMA", firma, "FORCERECLOCK"},
                                                      {"FIRMA", firma, "RECLOCK"},
                                                      {"USTAW", 1, "RECLOCK"}}));
  EXPECT_EQ(h->TakeHeld().size(), 3u);
  EXPECT_THAT(h->held(), IsEmpty());
}

}  // namespace
}  // namespace fl::testing
