// The PostgreSQL store next to SQLite and the DBF files, in one run: a whole selection of the
// demo company, and the two-argument lookup ("FROM MAGAZYN WHERE MAGAZYN={1}") against a
// 100,000-row MAGAZYN (SQL through its index, the files by a scan). The baselines are the
// same selection on the in-memory host and the same lookup as one bare libpq statement.
// Each PostgreSQL figure carries the round trips it cost per call.
//
// The server comes from FIRMA_TEST_POSTGRES (scripts/postgres-test-cluster.sh starts one);
// without it the PostgreSQL benchmarks are skipped.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "firma/common/object.h"
#include "firma/company/firma.h"
#include "firma/host/dbf/dbf_backend.h"
#include "firma/host/definitions.h"
#include "firma/host/demo_content.h"
#include "firma/host/host_objects.h"
#include "firma/host/memory/demo_company.h"
#include "firma/host/memory/memory_host.h"
#include "firma/host/postgres/postgres_backend.h"
#include "firma/host/sqlite/sqlite_backend.h"
#include "firma/selection/wybierz_ta_firme.h"
#include "firma/settings/ustawienia_firmy.h"

namespace fl {
namespace {

namespace fs = std::filesystem;

// Names the data directory, dates the demo records and sets the stores' year, so the paths, the
// tables and the globals agree only while they share this constant.
constexpr int kYear = 2024;
constexpr int kWarehouses = 100000;

// An unset variable gives the same empty string as an empty one, which callers test for; a null
// pointer must not reach std::string.
std::string Server() {
  const char* s = std::getenv("FIRMA_TEST_POSTGRES");
  return s ? s : "";
}

// A scratch directory and a scratch schema for the run, removed at exit.
class Scratch {
 public:
  Scratch() {
    // A writable array, because mkdtemp replaces the X's in place; the result points into it and
    // is copied into dir_ before the array goes.
    char pattern[] = "/tmp/firma-pg-bench-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    // The process id keeps the schemas of two runs on one server apart.
    schema_ = "bench_" + std::to_string(::getpid());
    // Without a server only the directory is made, which is all that the SQLite and DBF benchmarks
    // use.
    if (!Server().empty()) Exec("CREATE SCHEMA " + schema_);
  }
  ~Scratch() {
    // CASCADE is needed because the schema still holds the tables the benchmarks wrote.
    if (!Server().empty()) Exec("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    // The error_code overload reports a failed removal instead of throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // The test server with the scratch schema as the search path.
  std::string Conninfo() const { return Server() + " options='-c search_path=" + schema_ + "'"; }

  // Runs the SQL on a connection of its own, opened and closed per call. PQexec takes several
  // statements separated by semicolons, which the filling of the warehouses relies on, and returns
  // the result of the last one run.
  static void Exec(const std::string& sql, const std::string& conninfo = Server()) {
    PGconn* c = PQconnectdb(conninfo.c_str());
    // libpq prints notices on standard error by default; the empty processor drops them, such as
    // those a DROP ... CASCADE sends.
    PQsetNoticeProcessor(
        c, [](void*, const char*) {}, nullptr);
    PGresult* r = PQexec(c, sql.c_str());
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    // Copied before PQfinish, which frees the connection and the message with it.
    std::string why = PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
    if (!ok) throw std::runtime_error(sql + ": " + why);
  }

 private:
  std::string dir_;
  std::string schema_;
};

// Made at the first call and destroyed at normal exit, so the stores of every benchmark find the
// same directory and schema.
Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

// True tells the caller to return at once: SkipWithError marks the run as skipped but does not
// leave the benchmark function.
bool SkipWithoutServer(benchmark::State& state) {
  if (!Server().empty()) return false;
  state.SkipWithError("FIRMA_TEST_POSTGRES is not set");
  return true;
}

// Each call makes a new backend on the same schema, so tables written through one are there for
// the next.
std::unique_ptr<host::PostgresBackend> PostgresStore() {
  return host::NewPostgresBackend({.conninfo = TheScratch().Conninfo(), .year = kYear});
}

std::unique_ptr<host::Backend> SqliteStore(const std::string& path, bool create = false) {
  return host::NewSqliteBackend({.database = path, .year = kYear, .create = create});
}

// Writes the demo company through a store whose tables it creates from the definitions.
void WriteDemo(host::Backend& store, const std::function<std::string(std::string_view)>& path) {
  // Every defined table is created first, also those for which there are no demo records. The path
  // function turns a table's name into what the store takes: a file path for DBF, the bare name
  // for SQL.
  for (const host::TableDef& def : host::Definitions()) store.UpdateStructure(path(def.name));
  for (const host::DemoTable& table : host::DemoTables(kYear)) {
    host::Opened opened = store.Open(table.name);
    std::unique_ptr<host::Cursor> c = std::move(opened.cursor);
    if (!c) throw std::runtime_error(opened.absent.Message());
    for (const host::DemoRecord& record : table.records) {
      c->Append();
      // Columns are found by name, so a demo record need not follow the column order of the table.
      for (const auto& [column, value] : record) c->Put(c->ColumnIndex(column), value);
      c->Unlock();
    }
  }
}

// ---- Whole selection ----

void ProvideGlobals(Globals& g) {
  // Callers enter a HostScope before this. The plain values are set first and the two library
  // objects are created last, when the globals above them are in place.
  g.Set("RokKsiegowy", Int(kYear));
  g.Set("MiesiacKsiegowy", Int(6));
  g.Set("KatalogKorzenia", Str("C:\\Firmy\\Demo"));
  g.Set("KatalogDanych", Str("C:\\Firmy\\Demo\\" + std::to_string(kYear)));
  g.Set("oApp", host::MakeApp(0));
  g.Set("GOkno", host::MakeHeadlessWindow(1, [](std::string) {}));
  g.Set("MagDrukUstawieniaGlowne", host::MakePrintSettings());
  for (const char* name : {"Vat_Kw", "Vat_UE_Kw", "Ryczalt_Kw"}) {
    g.Set(name, Value::NewArray({Value(), Value(), Value(), Value()}));
  }
  g.Set("cDomyslnyMagazyn", Str("HURT"));
  g.Set("oFirma", Send(FIRMA(), "new"));
  g.Set("oUstawieniaFirmy", Send(USTAWIENIAFIRMY(), "new"));
}

// Selects again and again on one host, as a workstation does; the first selection repairs,
// the steady state is measured.
void SelectRepeatedly(benchmark::State& state, host::MemoryHost& host,
                      const host::PostgresBackend* counted = nullptr) {
  host::HostScope scope(host);
  ProvideGlobals(host.globals());
  WYBIERZTAFIRME();
  // A selection that reported something is not the one to be timed, so its first report becomes
  // the reason for the skip.
  if (!host.reports().empty()) state.SkipWithError(host.reports().front().Message().c_str());
  // The store's count is a running total. Taking it after the first selection keeps connecting and
  // repairing out of the figure: with 40 before, 1040 after and 200 iterations, the counter shows
  // 5.
  const int64_t before = counted ? counted->round_trips() : 0;
  for (auto _ : state) benchmark::DoNotOptimize(WYBIERZTAFIRME());
  if (counted) {
    state.counters["round_trips"] = benchmark::Counter(double(counted->round_trips() - before),
                                                       benchmark::Counter::kAvgIterations);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Selection_Memory(benchmark::State& state) {
  auto host = host::MemoryHost::New();
  host::AddDemoTables(*host, kYear, /*sql=*/true);
  SelectRepeatedly(state, *host);
}

void BM_Selection_Dbf(benchmark::State& state) {
  // The library may call a benchmark function several times while it settles the iteration count;
  // the statics here keep the files from being written again.
  static const std::string root = [] {
    std::string r = TheScratch().Path("dbf");
    fs::create_directories(r + "/" + std::to_string(kYear) + "/Tabele");
    return r;
  }();
  host::dbf::DbfOptions options{.root = root, .data_dir = root + "/" + std::to_string(kYear)};
  static bool written = false;
  if (!written) {
    auto store = host::dbf::NewDbfBackend(options);
    WriteDemo(*store, [&](std::string_view name) {
      // USTAW goes to the Tabele subdirectory made above, the other tables straight into the
      // year's directory: KONTA, for one, becomes data_dir followed by \KONTA.
      return options.data_dir + (name == "USTAW" ? "\\Tabele\\Ustaw" : "\\" + std::string(name));
    });
    written = true;
  }
  // A second backend, opened after the writing one has been destroyed at the end of the block
  // above.
  auto store = host::dbf::NewDbfBackend(options);
  // The host gets a bare pointer to the store, so the store is declared first and is destroyed
  // after the host.
  auto host = host::MemoryHost::New(nullptr, store.get());
  SelectRepeatedly(state, *host);
}

void BM_Selection_Sqlite(benchmark::State& state) {
  static const std::string path = [] {
    std::string p = TheScratch().Path("demo.db");
    // The writing store is destroyed when the lambda returns, before the measured one opens the
    // same file.
    auto store = SqliteStore(p, true);
    WriteDemo(*store, [](std::string_view name) { return std::string(name); });
    return p;
  }();
  auto store = SqliteStore(path);
  auto host = host::MemoryHost::New(nullptr, store.get());
  SelectRepeatedly(state, *host);
}

// Writes the demo tables at the first call only. A failure throws, so the result is true whenever
// there is one; it exists to let the call stand in a condition.
bool DemoInPostgres() {
  static const bool written = [] {
    auto store = PostgresStore();
    WriteDemo(*store, [](std::string_view name) { return std::string(name); });
    return true;
  }();
  return written;
}

void BM_Selection_Postgres(benchmark::State& state) {
  // The order matters: the server test comes first, and the short circuit keeps DemoInPostgres
  // from connecting when there is none.
  if (SkipWithoutServer(state) || !DemoInPostgres()) return;
  auto store = PostgresStore();
  auto host = host::MemoryHost::New(nullptr, store.get());
  SelectRepeatedly(state, *host, store.get());
}

// A workstation's first selection: connect, read the catalogue, select.
void BM_Selection_PostgresConnecting(benchmark::State& state) {
  if (SkipWithoutServer(state) || !DemoInPostgres()) return;
  int64_t trips = 0;
  // Store, host and globals are built and destroyed inside the loop, so their cost is part of the
  // time.
  for (auto _ : state) {
    auto store = PostgresStore();
    auto host = host::MemoryHost::New(nullptr, store.get());
    host::HostScope scope(*host);
    ProvideGlobals(host->globals());
    benchmark::DoNotOptimize(WYBIERZTAFIRME());
    // Each iteration has a new store, so its whole count is added and no earlier total needs
    // subtracting.
    trips += store->round_trips();
  }
  state.counters["round_trips"] =
      benchmark::Counter(double(trips), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_Selection_Memory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Selection_Dbf)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Selection_Sqlite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Selection_Postgres)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Selection_PostgresConnecting)->Unit(benchmark::kMicrosecond);

// ---- The two-argument lookup against 100,000 warehouses ----

std::string Key(int64_t i) {
  std::string digits = std::to_string(i);
  // Pads to six digits: 42 gives M000042 and 100000 gives M100000. The size test keeps the
  // unsigned subtraction from wrapping for longer numbers.
  return "M" + std::string(digits.size() < 6 ? 6 - digits.size() : 0, '0') + digits;
}

// Keys spread over the table, the same in every benchmark.
std::vector<std::string> Keys() {
  std::vector<std::string> keys;
  // A fixed seed for a xorshift generator makes the sequence repeatable. It must not be zero,
  // since shifts and exclusive ors of zero stay zero.
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 1024; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The remainder runs from 0 to 99999, so adding 1 gives 1 to 100000, exactly the numbers
    // stored: a remainder of 41 asks for M000042.
    keys.push_back(Key(int64_t(x % kWarehouses) + 1));
  }
  return keys;
}

// Through the host, as the library makes it: XQL with the value, a column read, XQLCLOSE.
void Lookups(benchmark::State& state, host::Backend& store,
             const host::PostgresBackend* counted = nullptr) {
  const std::vector<std::string> keys = Keys();
  auto host = host::MemoryHost::New(nullptr, &store);
  // There is no warm-up lookup here, unlike in SelectRepeatedly, so what the first lookup costs
  // beyond the others is averaged in.
  const int64_t before = counted ? counted->round_trips() : 0;
  size_t i = 0;
  for (auto _ : state) {
    // The index wraps round after 1024 keys. Building the string value is inside the timed part.
    if (!host->XQL("FROM MAGAZYN WHERE MAGAZYN={1}", Str(keys[i++ % keys.size()]))) {
      state.SkipWithError("key not found");
      // Needed because SkipWithError does not end the loop body; without it the column would be
      // read with no record found.
      break;
    }
    benchmark::DoNotOptimize(host->ReadColumn("OPIS"));
    host->XQLCLOSE();
  }
  if (counted) {
    state.counters["round_trips"] = benchmark::Counter(double(counted->round_trips() - before),
                                                       benchmark::Counter::kAvgIterations);
  }
  state.SetItemsProcessed(state.iterations());
}

const std::string& PostgresWarehouses() {
  // A schema apart from the scratch one, where the demo company has its own MAGAZYN. Both
  // PostgreSQL lookups share it, and whichever runs first fills it.
  static const std::string conninfo = [] {
    std::string c =
        Server() + " options='-c search_path=" + "bench_wh_" + std::to_string(::getpid()) + "'";
    Scratch::Exec("CREATE SCHEMA bench_wh_" + std::to_string(::getpid()));
    // This backend only creates the table and is gone at the end of the statement, before the rows
    // are inserted over another connection.
    host::NewPostgresBackend({.conninfo = c})->UpdateStructure("MAGAZYN");
    // The server generates the rows, so none travel to it. lpad must agree with Key: row 42 is
    // M000042, 'Magazyn 42', type 0. ANALYZE gives the planner its statistics before the first
    // lookup.
    Scratch::Exec(
        "INSERT INTO \"MAGAZYN\" (\"MAGAZYN\", \"OPIS\", \"TYP\") SELECT 'M' || lpad(g::text, 6, "
        "'0'), 'Magazyn ' || g, g % 3 FROM generate_series(1, " +
            std::to_string(kWarehouses) + ") g; ANALYZE \"MAGAZYN\"",
        c);
    // atexit takes a plain function, so the lambda can capture nothing and builds the schema name
    // from the process id again.
    std::atexit([] {
      Scratch::Exec("DROP SCHEMA IF EXISTS bench_wh_" + std::to_string(::getpid()) + " CASCADE");
    });
    return c;
  }();
  return conninfo;
}

void BM_Lookup_Postgres(benchmark::State& state) {
  if (SkipWithoutServer(state)) return;
  auto store = host::NewPostgresBackend({.conninfo = PostgresWarehouses(), .year = kYear});
  Lookups(state, *store, store.get());
}

// Baseline: the same lookup as one bare libpq statement, bound, sent and read.
void BM_Lookup_PostgresRawStatement(benchmark::State& state) {
  if (SkipWithoutServer(state)) return;
  const std::vector<std::string> keys = Keys();
  // Filling the table and connecting both happen before the loop, so only the statement is timed.
  PGconn* c = PQconnectdb(PostgresWarehouses().c_str());
  size_t i = 0;
  for (auto _ : state) {
    const char* values[] = {keys[i++ % keys.size()].c_str()};
    // The statement is sent as text each time, not prepared beforehand. Without a type array the
    // cast gives the parameter its type; null lengths suit text parameters, and the final 0 asks
    // for text results.
    PGresult* r = PQexecParams(c,
                               "SELECT rowid, \"MAGAZYN\", \"OPIS\", \"TYP\" FROM \"MAGAZYN\" "
                               "WHERE \"MAGAZYN\" = $1::bpchar ORDER BY rowid LIMIT 128",
                               1, nullptr, values, nullptr, nullptr, 0);
    // A failed statement has no rows either, so it ends up here too.
    if (PQntuples(r) != 1) state.SkipWithError("key not found");
    benchmark::DoNotOptimize(PQgetvalue(r, 0, 2));
    PQclear(r);
  }
  PQfinish(c);
  state.SetItemsProcessed(state.iterations());
}

void BM_Lookup_Sqlite(benchmark::State& state) {
  static const std::string path = [] {
    std::string p = TheScratch().Path("magazyn.db");
    // The temporary store creates the table and is destroyed before the file is opened directly
    // below.
    SqliteStore(p, true)->UpdateStructure("MAGAZYN");
    sqlite3* db = nullptr;
    sqlite3_open(p.c_str(), &db);
    // One transaction for all the rows; otherwise SQLite would commit each insert on its own,
    // which is far slower.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO MAGAZYN (MAGAZYN, OPIS, TYP) VALUES (?1, ?2, ?3)", -1,
                       &insert, nullptr);
    for (int64_t i = 1; i <= kWarehouses; ++i) {
      std::string key = Key(i);
      std::string description = "Magazyn " + std::to_string(i);
      // SQLITE_TRANSIENT makes SQLite copy the text, as key and description last for one pass
      // only.
      sqlite3_bind_text(insert, 1, key.data(), int(key.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, description.data(), int(description.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 3, i % 3);
      sqlite3_step(insert);
      // A statement that has been stepped must be reset before new values can be bound to it.
      sqlite3_reset(insert);
    }
    // Finalized before closing, because sqlite3_close refuses while a statement is still open.
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT; ANALYZE;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return p;
  }();
  auto store = SqliteStore(path);
  Lookups(state, *store);
}

void BM_Lookup_DbfScan(benchmark::State& state) {
  static const std::string root = [] {
    std::string r = TheScratch().Path("dbf-wh");
    fs::create_directories(r + "/" + std::to_string(kYear));
    return r;
  }();
  host::dbf::DbfOptions options{.root = root, .data_dir = root + "/" + std::to_string(kYear)};
  static bool written = false;
  if (!written) {
    auto store = host::dbf::NewDbfBackend(options);
    store->UpdateStructure(options.data_dir + "\\MAGAZYN");
    auto c = store->Open("MAGAZYN").cursor;
    for (int64_t i = 1; i <= kWarehouses; ++i) {
      c->Append();
      // Columns are put by position: code, description and type must stay the first three in the
      // definition of MAGAZYN.
      c->Put(0, Str(Key(i)));
      c->Put(1, Str("Magazyn " + std::to_string(i)));
      c->Put(2, Int(i % 3));
      c->Unlock();
    }
    written = true;
  }
  auto store = host::dbf::NewDbfBackend(options);
  // No counter is passed, since there are no round trips to a server.
  Lookups(state, *store);
}

BENCHMARK(BM_Lookup_PostgresRawStatement)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lookup_Postgres)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lookup_Sqlite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lookup_DbfScan)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace fl

BENCHMARK_MAIN();
