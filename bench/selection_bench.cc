// A whole selection of the demo company on the in-memory host, and the name lookups it leans
// on. Attribute and global lookups hash their names: the first and the last declared attribute
// cost the same, and a table of many globals costs what a table of few does.
//
// The selection over a large year: OBROTYD and WPISY of a million records each, none with a
// warehouse symbol or an exempt register, so that the warehouse check and the exempt-sales
// scan read every record. Its baseline, in the same binary, is a plain loop over the same
// stored values making the same two tests; the ratio of the two is the cost of the host calls
// per record.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string_view>

#include "firma/common/globals.h"
#include "firma/common/object.h"
#include "firma/company/firma.h"
#include "firma/host/definitions.h"
#include "firma/host/host_objects.h"
#include "firma/host/memory/demo_company.h"
#include "firma/selection/application.h"
#include "firma/selection/wybierz_ta_firme.h"

namespace fl {
namespace {

void BM_WholeSelection(benchmark::State& state) {
  auto mem = host::MemoryHost::New();
  host::HostScope scope(*mem);
  host::AddDemoCompany(*mem);
  ProvideApplicationGlobals(*mem, {.month = 6,
                                   .default_warehouse = "HURT",
                                   .window = host::MakeHeadlessWindow(1, [](std::string) {})});
  WYBIERZTAFIRME();  // the first run repairs; measure the steady state
  for (auto _ : state) {
    benchmark::DoNotOptimize(WYBIERZTAFIRME());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WholeSelection);

void BM_AttributeLookup(benchmark::State& state, const char* name) {
  auto mem = host::MemoryHost::New();
  host::HostScope scope(*mem);
  Value firma = Send(FIRMA(), "new");
  Object& o = *firma.AsObject();
  for (auto _ : state) benchmark::DoNotOptimize(o.Get(name));
}
BENCHMARK_CAPTURE(BM_AttributeLookup, first_declared, "drukujRabat");
BENCHMARK_CAPTURE(BM_AttributeLookup, last_declared, "WSP_SPVATA");
BENCHMARK_CAPTURE(BM_AttributeLookup, other_case, "wsp_spvata");

void BM_GlobalLookup(benchmark::State& state) {
  Globals g;
  for (int64_t i = 0; i < state.range(0); ++i) g.Set("Zmienna" + std::to_string(i), Int(i));
  g.Set("RokKsiegowy", Int(2024));
  for (auto _ : state) benchmark::DoNotOptimize(g.Find("rokksiegowy"));
}
BENCHMARK(BM_GlobalLookup)->Arg(10)->Arg(1000)->Arg(100000);

// A demo year whose documents and register entries are many and decide nothing early.
struct LargeYear {
  explicit LargeYear(int64_t records) : host(host::MemoryHost::New()) {
    host::HostScope scope(*host);
    host::AddDemoCompany(*host);
    for (std::string_view name : {"KONTA", "WPISY", "DZIENNIK", "OBROTYD"}) {
      host->RemoveTable(name);
      host->AddTable(std::string(name), host::FindDefinition(name)->columns);
    }
    host::MemoryTable& documents = *host->FindTable("OBROTYD");
    host::MemoryTable& entries = *host->FindTable("WPISY");
    const char* symbols[] = {"FV ", "PAR", "KP ", "KW ", "FVK"};
    const int64_t registers[] = {1, 2, 5, 8, 11};
    for (int64_t i = 0; i < records; ++i) {
      documents.Append({{"SYMBOL", Str(symbols[i % 5])}});
      entries.Append({{"REJESTR", Int(registers[i % 5])}});
    }
    ProvideApplicationGlobals(*host, {.month = 6, .default_warehouse = "HURT"});
  }
  // Undecided again: the next selection checks the warehouse and scans the registers.
  void Undecide() {
    host::MemoryTable& firma = *host->FindTable("FIRMA");
    firma.Put(0, "SP_ZWOL", Str(" "));
    firma.Put(0, "GOSP_MAG", Int(0));
  }
  std::unique_ptr<host::MemoryHost> host;
};

// Built once per size and kept: a million records take a while to append.
LargeYear& YearOf(int64_t records) {
  static std::map<int64_t, std::unique_ptr<LargeYear>> years;
  std::unique_ptr<LargeYear>& year = years[records];
  if (!year) year = std::make_unique<LargeYear>(records);
  return *year;
}

void BM_SelectionLargeYear(benchmark::State& state, int64_t records) {
  LargeYear& year = YearOf(records);
  host::HostScope scope(*year.host);
  for (auto _ : state) {
    year.Undecide();
    benchmark::DoNotOptimize(WYBIERZTAFIRME());
    year.host->TakeTraces();
    year.host->TakeReports();
    year.host->TakeNotifications();
    year.host->TakeEvents();
  }
  if (year.host->warehouse_decisions().empty() || year.host->warehouse_decisions().back()) {
    state.SkipWithError("the warehouse check did not read every document");
  }
  if (!Equal(year.host->FindTable("FIRMA")->Get(0, "SP_ZWOL"), Str("N"))) {
    state.SkipWithError("the exempt-sales scan did not decide");
  }
  state.SetItemsProcessed(state.iterations() * 2 * int64_t(year.host->FindTable("WPISY")->size()));
}
BENCHMARK_CAPTURE(BM_SelectionLargeYear, 10k, 10'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SelectionLargeYear, 1M, 1'000'000)->Unit(benchmark::kMillisecond);

// The same two tests over the same stored values, without the host between.
void BM_SelectionLargeYearBaseline(benchmark::State& state, int64_t records) {
  LargeYear& year = YearOf(records);
  host::MemoryTable& documents = *year.host->FindTable("OBROTYD");
  host::MemoryTable& entries = *year.host->FindTable("WPISY");
  const int symbol = documents.ColumnIndex("SYMBOL");
  const int regis = entries.ColumnIndex("REJESTR");
  constexpr std::string_view kSymbols = "WZ |WZ+|KWZ|PZ |KPZ|BO |MM+|MM-|RR |KRR|RW |PW ";
  for (auto _ : state) {
    bool found = false;
    for (size_t i = 0; i < documents.size() && !found; ++i) {
      const std::string& s = documents.row(i)[symbol].AsString();
      found = !s.empty() && kSymbols.find(s) != std::string_view::npos;
    }
    bool exempt = false;
    for (size_t i = 0; i < entries.size() && !exempt; ++i) {
      const Value& v = entries.row(i)[regis];
      int64_t r = v.IsWhole() ? v.AsWhole() : int64_t(v.AsNumber());
      exempt = r == 3 || r == 4 || r == 6 || r == 7 || r == 9 || r == 10 || r == 12 || r == 13;
    }
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(exempt);
  }
  state.SetItemsProcessed(state.iterations() * 2 * int64_t(entries.size()));
}
BENCHMARK_CAPTURE(BM_SelectionLargeYearBaseline, 10k, 10'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SelectionLargeYearBaseline, 1M, 1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fl

BENCHMARK_MAIN();
