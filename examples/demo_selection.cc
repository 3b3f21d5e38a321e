// Selects the built-in demo company on the in-memory host and prints the trace, the global
// variables and the company object.
#include <cstdio>
#include <iostream>

#include "firma/common/cp852.h"
#include "firma/common/error.h"
#include "firma/common/object.h"
#include "firma/host/host_objects.h"
#include "firma/host/memory/demo_company.h"
#include "firma/selection/application.h"
#include "firma/selection/wybierz_ta_firme.h"

// Exit code 0 means that the selection ran to its end, 1 that it raised an ErrorException; in that
// case only the error message is printed.
int main() {
  using namespace fl;
  auto host = host::MemoryHost::New();
  // Needs a name: an unnamed temporary would be destroyed at the end of this statement instead of
  // at the end of main.
  host::HostScope scope(*host);
  host::AddDemoCompany(*host);
  // The month 13 shows the selection clamping it.
  ProvideApplicationGlobals(*host, {.month = 13,
                                    .default_warehouse = "HURT",
                                    .window = host::MakeHeadlessWindow(1, [](std::string) {})});
  Globals& g = host->globals();

  try {
    WYBIERZTAFIRME();
  } catch (const ErrorException& e) {
    // Strings inside the library are in code page 852, so text that may hold Polish letters is
    // converted before printing.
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
  // AsObject throws unless oFirma holds an object, so this must come after a successful selection.
  Object& firma = *g.Get("oFirma").AsObject();
  for (const AttributeDecl& a : firma.klass().attributes()) {
    std::cout << "  " << a.name << " = " << Cp852ToUtf8(Repr(firma.Get(a.name))) << "\n";
  }
  return 0;
}
