// The SQLite store: the two-argument lookup against an indexed MAGAZYN, next to the same
// lookup as a bare prepared statement (the baseline), and a whole selection on an SQLite data
// set next to the same selection on the in-memory host.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "firma/common/object.h"
#include "firma/host/definitions.h"
#include "firma/host/demo_content.h"
#include "firma/host/host_objects.h"
#include "firma/host/memory/demo_company.h"
#include "firma/host/memory/memory_host.h"
#include "firma/host/sqlite/sqlite_backend.h"
#include "firma/selection/application.h"
#include "firma/selection/wybierz_ta_firme.h"

namespace fl {
namespace {

constexpr int kYear = 2024;

// A scratch directory for the run's databases, removed at exit.
class Scratch {
 public:
  Scratch() {
    std::string base = (std::filesystem::temp_directory_path() / "sqlite-bench-XXXXXX").string();
    if (mkdtemp(base.data()) != nullptr) dir_ = base;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

void Exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "?";
    sqlite3_free(message);
    throw std::runtime_error(sql + ": " + text);
  }
}

std::unique_ptr<host::Backend> OpenStore(const std::string& path, bool create = false) {
  host::SqliteOptions options;
  options.database = path;
  options.year = kYear;
  options.create = create;
  return host::NewSqliteBackend(options);
}

std::string Key(int64_t i) {
  std::string digits = std::to_string(i);
  return "M" + std::string(digits.size() < 6 ? 6 - digits.size() : 0, '0') + digits;
}

// A database whose MAGAZYN holds `rows` warehouses with an index on their code; made once per
// size.
const std::string& WarehouseDatabase(int64_t rows) {
  static std::map<int64_t, std::string> made;
  auto it = made.find(rows);
  if (it != made.end()) return it->second;
  std::string path = TheScratch().Path("magazyn-" + std::to_string(rows) + ".db");
  OpenStore(path, true)->UpdateStructure("MAGAZYN");
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO MAGAZYN (MAGAZYN, OPIS, TYP) VALUES (?1, ?2, 1)", -1, &insert,
                     nullptr);
  for (int64_t i = 1; i <= rows; ++i) {
    std::string key = Key(i);
    std::string description = "Magazyn " + key;
    sqlite3_bind_text(insert, 1, key.data(), int(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, description.data(), int(description.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT; CREATE INDEX MAGAZYN_KOD ON MAGAZYN (MAGAZYN); ANALYZE;");
  sqlite3_close(db);
  return made.emplace(rows, path).first->second;
}

// Keys spread over the table, the same in every benchmark.
std::vector<std::string> Keys(int64_t rows) {
  std::vector<std::string> keys;
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 4096; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    keys.push_back(Key(int64_t(x % uint64_t(rows)) + 1));
  }
  return keys;
}

// Baseline: the same lookup as one prepared statement, bound, stepped and read.
void BM_RawIndexedLookup(benchmark::State& state, int64_t rows) {
  const std::vector<std::string> keys = Keys(rows);
  sqlite3* db = nullptr;
  sqlite3_open(WarehouseDatabase(rows).c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT rowid, MAGAZYN, OPIS, TYP FROM MAGAZYN WHERE MAGAZYN = ?1", -1,
                     &stmt, nullptr);
  size_t i = 0;
  for (auto _ : state) {
    const std::string& key = keys[i++ % keys.size()];
    sqlite3_bind_text(stmt, 1, key.data(), int(key.size()), SQLITE_STATIC);
    if (sqlite3_step(stmt) != SQLITE_ROW) state.SkipWithError("key not found");
    benchmark::DoNotOptimize(sqlite3_column_text(stmt, 2));
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}

// The store's two-argument lookup: a cursor on the first match, its description read.
void BM_StoreLookup(benchmark::State& state, int64_t rows) {
  const std::vector<std::string> keys = Keys(rows);
  auto store = OpenStore(WarehouseDatabase(rows));
  size_t i = 0;
  for (auto _ : state) {
    std::unique_ptr<host::Cursor> c =
        store->Query("FROM MAGAZYN WHERE MAGAZYN={1}", Str(keys[i++ % keys.size()]));
    if (!c) state.SkipWithError("key not found");
    benchmark::DoNotOptimize(c->Get(1));
  }
  state.SetItemsProcessed(state.iterations());
}

// The same lookup as the library makes it: XQL with the value, a column read, XQLCLOSE.
void BM_HostLookup(benchmark::State& state, int64_t rows) {
  const std::vector<std::string> keys = Keys(rows);
  auto store = OpenStore(WarehouseDatabase(rows));
  auto host = host::MemoryHost::New(nullptr, store.get());
  size_t i = 0;
  for (auto _ : state) {
    if (!host->XQL("FROM MAGAZYN WHERE MAGAZYN={1}", Str(keys[i++ % keys.size()]))) {
      state.SkipWithError("key not found");
    }
    benchmark::DoNotOptimize(host->ReadColumn("OPIS"));
    host->XQLCLOSE();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_RawIndexedLookup, rows_1000, 1000);
BENCHMARK_CAPTURE(BM_StoreLookup, rows_1000, 1000);
BENCHMARK_CAPTURE(BM_HostLookup, rows_1000, 1000);
BENCHMARK_CAPTURE(BM_RawIndexedLookup, rows_100000, 100000);
BENCHMARK_CAPTURE(BM_StoreLookup, rows_100000, 100000);
BENCHMARK_CAPTURE(BM_HostLookup, rows_100000, 100000);

// ---- Whole selection ----

void ProvideGlobals(host::Host& host) {
  Globals& g = host.globals();
  g.Set("RokKsiegowy", Int(kYear));
  g.Set("KatalogKorzenia", Str("C:\\Firmy\\Demo"));
  g.Set("KatalogDanych", Str("C:\\Firmy\\Demo\\" + std::to_string(kYear)));
  ProvideApplicationGlobals(host, {.month = 6,
                                   .default_warehouse = "HURT",
                                   .window = host::MakeHeadlessWindow(1, [](std::string) {})});
}

// The demo company's tables, every one of them in the database.
std::string DemoDatabase() {
  std::string path = TheScratch().Path("demo.db");
  auto store = OpenStore(path, true);
  for (const host::TableDef& def : host::Definitions()) store->UpdateStructure(def.name);
  for (const host::DemoTable& table : host::DemoTables(kYear)) {
    std::unique_ptr<host::Cursor> c = store->Open(table.name).cursor;
    for (const host::DemoRecord& record : table.records) {
      c->Append();
      for (const auto& [column, value] : record) c->Put(c->ColumnIndex(column), value);
      c->Unlock();
    }
  }
  return path;
}

void SelectRepeatedly(benchmark::State& state, host::MemoryHost& host) {
  host::HostScope scope(host);
  ProvideGlobals(host);
  WYBIERZTAFIRME();  // the first run repairs; measure the steady state
  if (!host.reports().empty()) state.SkipWithError(host.reports().front().Message().c_str());
  for (auto _ : state) benchmark::DoNotOptimize(WYBIERZTAFIRME());
  state.SetItemsProcessed(state.iterations());
}

// Baseline: the same tables in memory, the company and settings tables marked as SQL ones so
// that the selection takes the same road.
void BM_WholeSelection_Memory(benchmark::State& state) {
  auto host = host::MemoryHost::New();
  host::AddDemoTables(*host, kYear, /*sql=*/true);
  SelectRepeatedly(state, *host);
}

void BM_WholeSelection_Sqlite(benchmark::State& state) {
  static const std::string path = DemoDatabase();
  auto store = OpenStore(path);
  auto host = host::MemoryHost::New(nullptr, store.get());
  SelectRepeatedly(state, *host);
}

BENCHMARK(BM_WholeSelection_Memory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeSelection_Sqlite)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace fl

BENCHMARK_MAIN();
