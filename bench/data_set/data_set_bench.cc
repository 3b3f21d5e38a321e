// Whole selections of the demo data set on disk through the real host, kept in files and with
// its company, settings and warehouse tables in SQLite; and the warehouse lookup by code
// against a 100,000-record MAGAZYN in both stores (SQL through its index, the files by a
// scan). The in-memory selection is the baseline measured in the same run.
//
// The selection of a large year: OBROTYD and WPISY of the year hold a million records each,
// none with a warehouse symbol or an exempt-sales register, so that the warehouse check and
// the exempt-sales scan read every record of both files. Its baseline, in the same binary, is
// the hand-written fixed-offset scan of both files in raw_scan.h, making the same two tests.
// Every allocation is counted, to show the allocations per record.
//
// `data_set_bench --write_large_year=DIR` only writes that data set into DIR and keeps it,
// for the whole-process comparison (select_large_year.sh).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "firma/bench/data_set/counting_new.h"
#include "firma/bench/data_set/raw_scan.h"
#include "firma/host/memory/demo_company.h"
#include "firma/host/real/data_set_host.h"
#include "firma/host/real/demo_data_set.h"
#include "firma/selection/application.h"
#include "firma/selection/wybierz_ta_firme.h"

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

// A table file of the year rewritten with `records` records: the demo's header, with the
// count set, then the records, written front to back in 64 KB blocks through one descriptor,
// as the baseline reads it. `fill(i, record)` sets the columns of record i.
template <typename Fill>
void RewriteTable(const std::string& path, int64_t records, Fill fill) {
  RawTable t;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error(path + " cannot be opened");
  char head[32];
  if (pread(fd, head, 32, 0) != 32) throw std::runtime_error(path + ": short header");
  t.header_length = uint8_t(head[8]) | uint32_t(uint8_t(head[9])) << 8;
  t.record_length = uint8_t(head[10]) | uint32_t(uint8_t(head[11])) << 8;
  std::vector<char> header(t.header_length);
  if (pread(fd, header.data(), header.size(), 0) != ssize_t(header.size())) {
    throw std::runtime_error(path + ": short header");
  }
  close(fd);
  const auto count = uint32_t(records);
  for (int i = 0; i < 4; ++i) header[4 + i] = char((count >> (8 * i)) & 0xFF);
  std::string tmp = path + ".new";
  fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error(tmp + " cannot be made");
  std::vector<char> block;
  auto flush = [&] {
    if (write(fd, block.data(), block.size()) != ssize_t(block.size())) {
      throw std::runtime_error(tmp + ": short write");
    }
    block.clear();
  };
  block.insert(block.end(), header.begin(), header.end());
  std::string record(t.record_length, ' ');
  for (int64_t i = 0; i < records; ++i) {
    std::fill(record.begin(), record.end(), ' ');
    fill(i, record.data());
    block.insert(block.end(), record.begin(), record.end());
    if (block.size() >= kRawBlockBytes) flush();
  }
  block.push_back(0x1A);
  flush();
  close(fd);
  std::filesystem::rename(tmp, path);
}

// Offset and width of a column, from the file's header.
RawTable ColumnOf(const std::string& path, const char* column) {
  RawTable t;
  if (RawOpen(path.c_str(), column, &t) != 0) throw std::runtime_error(path + ": no " + column);
  close(t.fd);
  return t;
}

constexpr int64_t kLargeYear = 2024;

// The demo of one year, its OBROTYD and WPISY rewritten with `records` records each that
// decide nothing early: symbols outside the warehouse text, registers outside the exempt ones.
void WriteLargeYear(const std::string& root, int64_t records) {
  host::WriteDemoDataSet(root, {.years = {kLargeYear}});
  const std::string dir = root + "/" + std::to_string(kLargeYear);
  const std::string documents = dir + "/OBROTYD.dbf";
  const std::string entries = dir + "/WPISY.dbf";
  RawTable symbol = ColumnOf(documents, "SYMBOL");
  RawTable numer = ColumnOf(documents, "NUMER");
  const char* symbols[] = {"FV ", "PAR", "KP ", "KW ", "FVK"};
  RewriteTable(documents, records, [&](int64_t i, char* r) {
    std::memcpy(r + symbol.offset, symbols[i % 5], std::min<uint32_t>(3, symbol.width));
    std::string n = "FV/" + std::to_string(i + 1);
    std::memcpy(r + numer.offset, n.data(), std::min<size_t>(n.size(), numer.width));
  });
  RawTable regis = ColumnOf(entries, "REJESTR");
  const char registers[] = {'1', '2', '5', '8', '1'};
  RewriteTable(entries, records, [&](int64_t i, char* r) {
    // 1, 2, 5, 8 and 11, right-aligned.
    r[regis.offset + regis.width - 1] = registers[i % 5];
    if (i % 5 == 4) r[regis.offset + regis.width - 2] = '1';
  });
}

struct LargeYearDir {
  explicit LargeYearDir(int64_t records) {
    char pattern[] = "/tmp/firma-bench-XXXXXX";
    root = mkdtemp(pattern);
    fs::remove(root);
    WriteLargeYear(root, records);
    dir = root + "/" + std::to_string(kLargeYear);
  }
  ~LargeYearDir() { fs::remove_all(root); }
  std::string root;
  std::string dir;
};

LargeYearDir& LargeYearOf(int64_t records) {
  static std::map<int64_t, std::unique_ptr<LargeYearDir>> years;
  std::unique_ptr<LargeYearDir>& year = years[records];
  if (!year) year = std::make_unique<LargeYearDir>(records);
  return *year;
}

// The company undecided again, as the demo stores it: the next selection checks the
// warehouse documents and scans the registers.
void Undecide(const std::string& root) {
  auto h = host::DataSetHost::Open({.root = root});
  host::HostScope scope(*h);
  h->OTWORZZBIOR("FIRMA");
  if (!h->RECLOCK()) throw std::runtime_error("the company record is locked");
  h->WriteColumn("GOSP_MAG", Int(0));
  h->WriteColumn("SP_ZWOL", Str(" "));
  h->RECUNLOCK();
  h->ZAMKNIJZBIOR();
}

// What the last selection stored: the warehouse decision and the exempt-sales decision.
std::pair<Value, Value> Decisions(const std::string& root) {
  auto h = host::DataSetHost::Open({.root = root});
  host::HostScope scope(*h);
  h->OTWORZZBIOR("FIRMA");
  std::pair<Value, Value> out{h->ReadColumn("GOSP_MAG"), h->ReadColumn("SP_ZWOL")};
  h->ZAMKNIJZBIOR();
  return out;
}

void BM_SelectLargeYear(benchmark::State& state, int64_t records) {
  LargeYearDir& year = LargeYearOf(records);
  int64_t allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Undecide(year.root);
    state.ResumeTiming();
    int64_t before = AllocationCount();
    {
      auto h = host::DataSetHost::Open({.root = year.root});
      host::HostScope scope(*h);
      ProvideApplicationGlobals(*h, {.month = 6, .default_warehouse = "HURT"});
      benchmark::DoNotOptimize(WYBIERZTAFIRME());
    }
    allocations += AllocationCount() - before;
  }
  auto [warehouse, exempt] = Decisions(year.root);
  if (!Equal(warehouse, Int(2)))
    state.SkipWithError("the warehouse check did not read every document");
  if (!Equal(exempt, Str("N"))) state.SkipWithError("the exempt-sales scan did not decide");
  state.counters["allocs_per_record"] =
      double(allocations) / double(state.iterations()) / double(2 * records);
  state.SetItemsProcessed(state.iterations() * 2 * records);
  state.SetBytesProcessed(state.iterations() * int64_t(fs::file_size(year.dir + "/OBROTYD.dbf") +
                                                       fs::file_size(year.dir + "/WPISY.dbf")));
}
BENCHMARK_CAPTURE(BM_SelectLargeYear, 10k, 10'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SelectLargeYear, 1M, 1'000'000)->Unit(benchmark::kMillisecond);

// Both scans by hand over the same files.
void BM_SelectLargeYearRawScan(benchmark::State& state, int64_t records) {
  LargeYearDir& year = LargeYearOf(records);
  std::vector<char> block(kRawBlockBytes);
  for (auto _ : state) {
    int warehouse = 0;
    int exempt = 0;
    if (RawScanYear(year.dir.c_str(), block.data(), &warehouse, &exempt) != 0 || warehouse ||
        exempt) {
      state.SkipWithError("the raw scan did not read every record");
    }
    benchmark::DoNotOptimize(warehouse);
    benchmark::DoNotOptimize(exempt);
  }
  state.SetItemsProcessed(state.iterations() * 2 * records);
  state.SetBytesProcessed(state.iterations() * int64_t(fs::file_size(year.dir + "/OBROTYD.dbf") +
                                                       fs::file_size(year.dir + "/WPISY.dbf")));
}
BENCHMARK_CAPTURE(BM_SelectLargeYearRawScan, 10k, 10'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SelectLargeYearRawScan, 1M, 1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fl

int main(int argc, char** argv) {
  constexpr std::string_view kWrite = "--write_large_year=";
  if (argc == 2 && std::string_view(argv[1]).substr(0, kWrite.size()) == kWrite) {
    fl::WriteLargeYear(std::string(argv[1] + kWrite.size()), 1'000'000);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
