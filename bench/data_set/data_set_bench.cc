// Whole selections of the demo data set on disk through the real host, kept in files and with
// its company, settings and warehouse tables in SQLite; and the warehouse lookup by code
// against a 100,000-record MAGAZYN in both stores (SQL through its index, the files by a
// scan). The in-memory selection is the baseline measured in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "host/memory/demo_company.h"
#include "host/real/data_set_host.h"
#include "host/real/demo_data_set.h"
#include "selection/application.h"
#include "selection/wybierz_ta_firme.h"

namespace fl {
namespace {

namespace fs = std::filesystem;

struct DemoDir {
  explicit DemoDir(bool sql) {
    char pattern[] = "/tmp/firma-bench-XXXXXX";
    path = mkdtemp(pattern);
    fs::remove(path);
    host::WriteDemoDataSet(path, {.sql = sql});
  }
  ~DemoDir() { fs::remove_all(path); }
  std::string path;
};

DemoDir& Demo(bool sql) {
  static DemoDir files(false);
  static DemoDir database(true);
  return sql ? database : files;
}

// One selection as a program runs it: open the data set, provide the globals, select.
void BM_SelectDataSet(benchmark::State& state, bool sql) {
  const std::string& root = Demo(sql).path;
  for (auto _ : state) {
    auto h = host::DataSetHost::Open({.root = root});
    host::HostScope scope(*h);
    ProvideApplicationGlobals(*h, {.month = 6, .default_warehouse = "HURT"});
    benchmark::DoNotOptimize(WYBIERZTAFIRME());
  }
}
BENCHMARK_CAPTURE(BM_SelectDataSet, files, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SelectDataSet, sqlite, true)->Unit(benchmark::kMicrosecond);

void BM_SelectInMemory(benchmark::State& state) {
  auto h = host::MemoryHost::New();
  host::HostScope scope(*h);
  host::AddDemoCompany(*h);
  ProvideApplicationGlobals(*h, {.month = 6, .default_warehouse = "HURT"});
  WYBIERZTAFIRME();
  for (auto _ : state) benchmark::DoNotOptimize(WYBIERZTAFIRME());
}
BENCHMARK(BM_SelectInMemory)->Unit(benchmark::kMicrosecond);

constexpr int kWarehouses = 100000;

// A data set whose MAGAZYN holds 100,000 warehouses.
struct BigWarehouse {
  explicit BigWarehouse(bool sql) : dir(sql) {
    h = host::DataSetHost::Open({.root = dir.path, .year = 2024});
    h->OTWORZZBIOR("MAGAZYN");
    for (int i = 0; i < kWarehouses; ++i) {
      h->RECAPPEND(Bool(true));
      h->WriteColumn("MAGAZYN", Str("M" + std::to_string(i)));
      h->WriteColumn("OPIS", Str("Magazyn " + std::to_string(i)));
      h->WriteColumn("TYP", Int(i % 3));
      h->RECUNLOCK();
    }
    h->ZAMKNIJZBIOR();
  }
  DemoDir dir;
  std::unique_ptr<host::DataSetHost> h;
};

void BM_WarehouseLookup(benchmark::State& state, bool sql) {
  static BigWarehouse files(false);
  static BigWarehouse database(true);
  host::DataSetHost& h = *(sql ? database : files).h;
  // A code near the end: the file filter scans almost the whole table.
  Value code = Str("M" + std::to_string(kWarehouses - 7));
  for (auto _ : state) {
    if (!h.XQL("FROM MAGAZYN WHERE MAGAZYN={1}", code)) state.SkipWithError("not found");
    benchmark::DoNotOptimize(h.ReadColumn("OPIS"));
    h.XQLCLOSE();
  }
}
BENCHMARK_CAPTURE(BM_WarehouseLookup, files_scan, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WarehouseLookup, sqlite_index, true)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace fl

BENCHMARK_MAIN();
