#include "firma/selection/application.h"

#include "firma/company/firma.h"
#include "firma/host/host_objects.h"
#include "firma/settings/ustawienia_firmy.h"

namespace fl {

void ProvideApplicationGlobals(host::Host& host, const ApplicationSetup& setup) {
  Globals& g = host.globals();
  g.Set(kMiesiacKsiegowy, Int(setup.month ? *setup.month : host.Today().month()));
  g.Set(kOApp, host::MakeApp(setup.firma_id));
  g.Set(kGOkno, setup.window);
  g.Set(kMagDrukUstawieniaGlowne, setup.print_settings ? host::MakePrintSettings() : Value());
  // The host creates the quarterly arrays; the selection only assigns their elements.
  for (std::string_view name : {kVatKw, kVatUeKw, kRyczaltKw}) {
    g.Set(name, Value::NewArray({Value(), Value(), Value(), Value()}));
  }
  g.Set(kCDomyslnyMagazyn, Str(setup.default_warehouse));
  host::HostScope scope(host);  // the objects' init reads the host's clock
  g.Set(kOFirma, Send(FIRMA(), "new"));
  g.Set(kOUstawieniaFirmy, Send(USTAWIENIAFIRMY(), "new"));
}

}  // namespace fl
