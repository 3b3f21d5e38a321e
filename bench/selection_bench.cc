// A whole selection of the demo company on the in-memory host, and the name lookups it leans
// on. Attribute and global lookups hash their names: the first and the last declared attribute
// cost the same, and a table of many globals costs what a table of few does.
#include <benchmark/benchmark.h>

#include "common/globals.h"
#include "common/object.h"
#include "company/firma.h"
#include "host/host_objects.h"
#include "host/memory/demo_company.h"
#include "selection/application.h"
#include "selection/wybierz_ta_firme.h"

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

}  // namespace
}  // namespace fl

BENCHMARK_MAIN();
