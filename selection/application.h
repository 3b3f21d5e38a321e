// What a host application provides before the first selection: the company and settings
// objects, the application object, the main window, the print settings, the quarterly arrays
// and the remembered warehouse. A program that runs selections calls this once.
//
// Thread safety: runs on the calling thread, on the host given, which that thread then uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "firma/common/value.h"
#include "firma/host/host.h"

namespace fl {

struct ApplicationSetup {
  // MiesiacKsiegowy, passed as it is (the selection clamps it); the month of the host's
  // today when not given.
  std::optional<int64_t> month{};
  int64_t firma_id = 0;             // oApp:firma_id
  std::string default_warehouse{};  // cDomyslnyMagazyn, code page 852
  bool print_settings = true;       // MagDrukUstawieniaGlowne: a print-settings object, or nil
  Value window{};                   // GOkno: nil, or the host's main window
};

// Sets the global variables; oFirma and oUstawieniaFirmy get new instances of Firma and
// UstawieniaFirmy. KatalogKorzenia, KatalogDanych and RokKsiegowy are the host's own.
void ProvideApplicationGlobals(host::Host& host, const ApplicationSetup& setup);

}  // namespace fl
