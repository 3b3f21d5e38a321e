// One `firma select` run as the program makes it, without the process: open the demo data set
// (its last year found as the program finds it), provide the globals, select, close. The data
// set is kept in files, with its company, settings and warehouse tables in SQLite, and on the
// PostgreSQL server; the in-memory selection is the baseline of the same run. The PostgreSQL
// figure carries the connections, round trips and statements each run cost (the connection
// counts as a round trip).
//
// The server comes from FIRMA_TEST_POSTGRES; without it the PostgreSQL run is skipped.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "firma/host/memory/demo_company.h"
#include "firma/host/real/data_set_host.h"
#include "firma/host/real/demo_data_set.h"
#include "firma/host/real/postgres_loader.h"
#include "firma/selection/application.h"
#include "firma/selection/wybierz_ta_firme.h"

namespace fl {
namespace {

namespace fs = std::filesystem;

std::string Server() {
  const char* s = std::getenv("FIRMA_TEST_POSTGRES");
  return s ? s : "";
}

void Exec(const std::string& sql) {
  PGconn* c = PQconnectdb(Server().c_str());
  PGresult* r = PQexec(c, sql.c_str());
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  std::string why = PQerrorMessage(c);
  PQclear(r);
  PQfinish(c);
  if (!ok) throw std::runtime_error(sql + ": " + why);
}

enum class Store { kFiles, kSqlite, kPostgres };

// A demo data set of the store, written once, and its schema on the server; removed at exit.
struct DemoDataSet {
  explicit DemoDataSet(Store store) {
    char pattern[] = "/tmp/firma-run-bench-XXXXXX";
    path = ::mkdtemp(pattern);
    fs::remove(path);
    host::DemoDataSetOptions options;
    options.sql = store == Store::kSqlite;
    if (store == Store::kPostgres) {
      schema = "run_bench_" + std::to_string(::getpid());
      Exec("CREATE SCHEMA " + schema);
      options.postgres = Server() + " options='-c search_path=" + schema + "'";
    }
    host::WriteDemoDataSet(path, options);
  }
  ~DemoDataSet() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
    if (!schema.empty()) Exec("DROP SCHEMA " + schema + " CASCADE");
  }
  std::string path;
  std::string schema;
};

void Run(const std::string& root) {
  auto h = host::DataSetHost::Open({.root = root});
  host::HostScope scope(*h);
  ProvideApplicationGlobals(*h, {.month = 6});
  benchmark::DoNotOptimize(WYBIERZTAFIRME());
}

void BM_Run(benchmark::State& state, Store store) {
  if (store == Store::kPostgres && Server().empty()) {
    state.SkipWithError("FIRMA_TEST_POSTGRES is not set");
    return;
  }
  DemoDataSet demo(store);
  // The first selection makes the demo's repairs; the measured ones find them made.
  Run(demo.path);
  const host::PostgresCounters before = host::PostgresProcessCounters();
  for (auto _ : state) Run(demo.path);
  const host::PostgresCounters after = host::PostgresProcessCounters();
  if (store == Store::kPostgres) {
    state.counters["connections"] = benchmark::Counter(
        double(after.connections - before.connections), benchmark::Counter::kAvgIterations);
    state.counters["round_trips"] = benchmark::Counter(
        double(after.round_trips - before.round_trips), benchmark::Counter::kAvgIterations);
    state.counters["statements"] = benchmark::Counter(double(after.statements - before.statements),
                                                      benchmark::Counter::kAvgIterations);
  }
}
BENCHMARK_CAPTURE(BM_Run, files, Store::kFiles)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Run, sqlite, Store::kSqlite)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Run, postgres, Store::kPostgres)->Unit(benchmark::kMicrosecond);

void BM_SelectInMemory(benchmark::State& state) {
  auto h = host::MemoryHost::New();
  host::HostScope scope(*h);
  host::AddDemoCompany(*h);
  ProvideApplicationGlobals(*h, {.month = 6});
  WYBIERZTAFIRME();
  for (auto _ : state) benchmark::DoNotOptimize(WYBIERZTAFIRME());
}
BENCHMARK(BM_SelectInMemory)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace fl

BENCHMARK_MAIN();
