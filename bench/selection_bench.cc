// A whole selection of the demo company on the in-memory host, and the name lookups it leans
// on. Attribute and global lookups hash their names: the first and the last declared attribute
// cost the same, and a table of many globals costs what a table of few does.
#include <benchmark/benchmark.h>

#include "common/globals.h"
#include "common/object.h"
#include "company/firma.h"
#include "host/host_objects.h"
#include "host/memory/demo_company.h"
#include "selection/wybierz_ta_firme.h"
#include "settings/ustawienia_firmy.h"

namespace fl {
namespace {

void ProvideGlobals(Globals& g) {
  g.Set("MiesiacKsiegowy", Int(6));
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

void BM_WholeSelection(benchmark::State& state) {
  auto mem = host::MemoryHost::New();
  host::HostScope scope(*mem);
  host::AddDemoCompany(*mem);
  ProvideGlobals(mem->globals());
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
