#include "selection/application.h"

#include "company/firma.h"
#include "host/host_objects.h"
#include "settings/ustawienia_firmy.h"

namespace fl {

void ProvideApplicationGlobals(host::Host& host, const ApplicationSetup& setup) {
  Globals& g = host.globals();
  g.Set("MiesiacKsiegowy", Int(setup.month ? *setup.month : host.Today().month()));
  g.Set("oApp", host::MakeApp(setup.firma_id));
  g.Set("GOkno", setup.window);
  g.Set("MagDrukUstawieniaGlowne", setup.print_settings ? host::MakePrintSettings() : Value());
  // The host creates the quarterly arrays; the selection only assigns their elements.
  for (const char* name : {"Vat_Kw", "Vat_UE_Kw", "Ryczalt_Kw"}) {
    g.Set(name, Value::NewArray({Value(), Value(), Value(), Value()}));
  }
  g.Set("cDomyslnyMagazyn", Str(setup.default_warehouse));
  host::HostScope scope(host);  // the objects' init reads the host's clock
  g.Set("oFirma", Send(FIRMA(), "new"));
  g.Set("oUstawieniaFirmy", Send(USTAWIENIAFIRMY(), "new"));
}

}  // namespace fl
