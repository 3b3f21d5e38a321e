// The names of the tables and columns that the host itself reads or writes, spelled once. The
// columns of every table are defined in host/definitions.h; what is named here is what host
// code addresses by name: every defined table, the company table's year, and the columns of the
// tables behind the host's services.
//
// Thread safety: names only, constants, safe from any thread.
#pragma once

#include <string_view>

namespace fl::host {

// The company table: one record per accounting year.
inline constexpr std::string_view kFirma = "FIRMA";
inline constexpr std::string_view kRok = "ROK";  // the year of a company record
// Whether the company keeps a warehouse: 0 undecided, 1 yes, 2 no.
inline constexpr std::string_view kGospMag = "GOSP_MAG";

// The settings table (one record), in the Tabele directory of a year, and the warehouse list.
inline constexpr std::string_view kUstaw = "USTAW";
inline constexpr std::string_view kTabele = "Tabele";
inline constexpr std::string_view kMagazyn = "MAGAZYN";

// The special counterparties (KONTRSPEC): a numbered name and its short form.
inline constexpr std::string_view kKontrspec = "KONTRSPEC";
inline constexpr std::string_view kId = "ID";
inline constexpr std::string_view kNazwa = "NAZWA";
inline constexpr std::string_view kSkrot = "SKROT";

// The VAT rates (STAWKI): a symbol and its rate.
inline constexpr std::string_view kStawki = "STAWKI";
inline constexpr std::string_view kSymbol = "SYMBOL";
inline constexpr std::string_view kStawka = "STAWKA";

// The side tables the selection reads and the documents the record enumerator walks.
inline constexpr std::string_view kFakturao = "FAKTURAO";  // invoice remarks
inline constexpr std::string_view kEwid = "EWID";          // registers
inline constexpr std::string_view kKontab = "KONTAB";      // the company's bank accounts
inline constexpr std::string_view kKonto = "KONTO";        // an account of KONTAB
inline constexpr std::string_view kKonta = "KONTA";
inline constexpr std::string_view kWpisy = "WPISY";
inline constexpr std::string_view kDziennik = "DZIENNIK";
inline constexpr std::string_view kWspolnik = "WSPOLNIK";  // partners
inline constexpr std::string_view kObrotyd = "OBROTYD";    // documents

// The label printers (ZPLDRUK): one is configured when it is active and has an address.
inline constexpr std::string_view kZpldruk = "ZPLDRUK";
inline constexpr std::string_view kAktywna = "AKTYWNA";
inline constexpr std::string_view kAdres = "ADRES";

}  // namespace fl::host
