// The names of the global variables that the host application provides before the first
// selection, spelled once. The library reads them and never creates them; values that the
// selection itself writes are named by the module that writes them.
//
// Thread safety: names only, constants, safe from any thread.
#pragma once

#include <string_view>

namespace fl {

inline constexpr std::string_view kRokKsiegowy = "RokKsiegowy";          // the accounting year
inline constexpr std::string_view kMiesiacKsiegowy = "MiesiacKsiegowy";  // its month
// The data set's directory, and the accounting year's directory in it.
inline constexpr std::string_view kKatalogKorzenia = "KatalogKorzenia";
inline constexpr std::string_view kKatalogDanych = "KatalogDanych";
inline constexpr std::string_view kOApp = "oApp";    // the application object (firma_id)
inline constexpr std::string_view kGOkno = "GOkno";  // the main window, or nil
inline constexpr std::string_view kMagDrukUstawieniaGlowne = "MagDrukUstawieniaGlowne";
// The remembered warehouse; the selection writes the one it finds.
inline constexpr std::string_view kCDomyslnyMagazyn = "cDomyslnyMagazyn";
// The company object and the settings object, instances the host created.
inline constexpr std::string_view kOFirma = "oFirma";
inline constexpr std::string_view kOUstawieniaFirmy = "oUstawieniaFirmy";
// The quarterly arrays.
inline constexpr std::string_view kVatKw = "Vat_Kw";
inline constexpr std::string_view kVatUeKw = "Vat_UE_Kw";
inline constexpr std::string_view kRyczaltKw = "Ryczalt_Kw";

}  // namespace fl
