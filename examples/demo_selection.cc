// Selects the built-in demo company on the in-memory host and prints the trace, the global
// variables and the company object.
#include <cstdio>
#include <iostream>

#include "common/cp852.h"
#include "common/error.h"
#include "common/object.h"
#include "company/firma.h"
#include "host/host_objects.h"
#include "host/memory/demo_company.h"
#include "selection/wybierz_ta_firme.h"
#include "settings/ustawienia_firmy.h"

int main() {
  using namespace fl;
  auto host = host::MemoryHost::New();
  host::HostScope scope(*host);
  host::AddDemoCompany(*host);
  Globals& g = host->globals();
  g.Set("MiesiacKsiegowy", Int(13));
  g.Set("oApp", host::MakeApp(0));
  g.Set("GOkno", host::MakeHeadlessWindow(1, [](std::string) {}));
  g.Set("MagDrukUstawieniaGlowne", host::MakePrintSettings());
  for (const char* name : {"Vat_Kw", "Vat_UE_Kw", "Ryczalt_Kw"}) {
    g.Set(name, Value::NewArray({Value(), Value(), Value(), Value()}));
  }
  g.Set("cDomyslnyMagazyn", Str("HURT"));
  g.Set("oFirma", Send(FIRMA(), "new"));
  g.Set("oUstawieniaFirmy", Send(USTAWIENIAFIRMY(), "new"));

  try {
    WYBIERZTAFIRME();
  } catch (const ErrorException& e) {
    std::cerr << "selection failed: " << Cp852ToUtf8(e.error().Message()) << "\n";
    return 1;
  }

  std::cout << "Trace:\n";
  for (const std::string& line : host->traces()) std::cout << "  " << Cp852ToUtf8(line) << "\n";
  std::cout << "Reports:\n";
  for (const Error& e : host->reports()) std::cout << "  " << Cp852ToUtf8(e.Message()) << "\n";
  std::cout << "Global variables:\n";
  for (const Globals::Entry& e : g.entries()) {
    std::cout << "  " << e.name << " = " << Cp852ToUtf8(Repr(e.value)) << "\n";
  }
  std::cout << "Company object:\n";
  Object& firma = *g.Get("oFirma").AsObject();
  for (const AttributeDecl& a : firma.klass().attributes()) {
    std::cout << "  " << a.name << " = " << Cp852ToUtf8(Repr(firma.Get(a.name))) << "\n";
  }
  return 0;
}
