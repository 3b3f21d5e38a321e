/*
 * Builds, as plain in-memory data, the rows of a demo data set for one accounting year. DemoTables
 * pairs each table name with its records and takes the company's record from Company; both make
 * their dates through D. No state is kept between calls: the year decides the dates, the document
 * numbers, the company's year and one of its flags, while amounts, accounts and other texts stay
 * the same. Letters outside ASCII are written as code page 852 bytes, so a literal must not be
 * given UTF-8 text.
 */
#include "firma/host/demo_content.h"

#include "firma/host/table_names.h"

namespace fl::host {

namespace {

// Narrows the 64-bit year, which must therefore fit an int. The month and day pairs used below
// exist in every year, leap or not.
Value D(int64_t y, int m, int d) { return Value::OfDate(Date::FromYmd(int(y), m, d)); }

// Three values follow the year: kRok, ROZR_OODO (its 31 December) and KPIR_WGDD, true for odd
// years: 2023 % 2 == 1 gives true, 2024 gives false. The blanks around CENA_SP1 belong to the demo
// data, so trimming them here would change it.
DemoRecord Company(int64_t year) {
  return {
      {std::string(kRok), Int(year)},
      {"NAZWASKR", Str("Demo Handel")},
      {"NAZWAPELNA", Str("Demo Handel Sp. z o.o.")},
      {"WVAT", Bool(true)},
      {"WVAT12", Str("NNNTTTTTTTTT")},
      {std::string(kGospMag), Int(0)},
      {"RODZAJ_DZ", Int(1)},
      {"VAT_KW1", Bool(true)},
      {"VAT_KW3", Bool(true)},
      {"RYCZ_KW2", Bool(true)},
      {"CENA_IMPP", Int(0)},
      {"ILOSC_IMPP", Int(1)},
      {"ILOSC_IMPW", Int(2)},
      {"TYP_NUMER", Int(1)},
      {"WIELKOSC_C", Int(10)},
      {"WIELKOSC_U", Int(8)},
      {"ILDRUKFAKT", Int(0)},
      {"ILDRUKWZ", Int(1)},
      {"FORMAT_F", Int(1)},
      {"FORMAT_FX", Int(10)},
      {"FORMAT_FY", Int(20)},
      {"FORMAT_FSZ", Int(250)},
      {"FORMAT_FWY", Int(40)},
      {"PODPIS_F", Int(0)},
      {"CENA_SP1", Str("  Detaliczna  ")},
      {"CENA_SP3", Str("Hurtowa")},
      {"M_KAS_II", Bool(true)},
      {"M_KAS_IV", Bool(true)},
      {"DRUKARKA_F", Bool(true)},
      {"MIEJSCE_DZ", Str("Krak\xA2w")},  // Kraków
      {"EMAIL", Str("biuro@demo.example")},
      {"TELEFON", Str("12 345 67 89")},
      {"NIP", Str("677-123-45-67")},
      {"REGON", Str("123456785")},
      {"EPP_IMPP", Int(2)},
      {"ZAPLATA", Str("przelew")},
      {"WYP_DZN_M", Int(0)},
      {"KPIR_WGDD", Bool(year % 2 == 1)},
      {std::string(kKonto), Str("12 1020 2892 0000 5102 0123 4567")},
      {"ROZR_OODO", D(year, 12, 31)},
      {"EWIDENCJE", Bool(true)},
      {"WSP_SPVAT", Dec(0.0)},
      {"WSP_SPVATA", Dec(35.0)},
      {"EDEKPODK", Str("PODPIS-KWALIFIKOWANY")},
  };
}

}  // namespace

// A record lists only the columns it sets, so records of one table may differ: the first kFakturao
// record has no DOMYSLNY, the second has. Documents agree across tables: for 2024, FV/1/2024
// stands in kWpisy and kObrotyd with 15 January and 1230.0, so change these together.
std::vector<DemoTable> DemoTables(int64_t year) {
  std::string y = std::to_string(year);
  // After a table's name, three opening braces start the record list, a record and its first
  // column. A literal must be split after a hex escape when the next letter is a hex digit, as
  // between \x88 and asno: joined, the a would be read as part of the escape.
  return {
      {std::string(kFirma), {Company(year)}},
      {std::string(kUstaw),
       {{{"JPK_WERSJA", Int(3)}, {"KOPIE_FV", Int(2)}, {"FORMA_PL", Str("przelew")}}}},
      {std::string(kFakturao),
       {{{"OPIS", Str("Dzi\xA9kujemy za zakupy")}},  // Dziękujemy
        {{"DOMYSLNY", Bool(true)},
         {"OPIS", Str("  Towar pozostaje w\x88"  // własnością
                      "asno\x98"
                      "ci\xA5 sprzedawcy  ")}}}},
      {std::string(kEwid),
       {{{"NR_EWID", Int(1)}, {"OPIS", Str("Sprzeda\xBE krajowa")}},  // Sprzedaż
        {{"NR_EWID", Int(2)}, {"OPIS", Str("Zakupy")}, {"DOMYSLNA", Bool(true)}}}},
      {std::string(kKontab),
       {{{std::string(kKonto), Str("98 1140 2004 0000 3102 7654 3210")}, {"BANK", Str("Bank")}}}},
      {std::string(kKonta),
       {{{std::string(kKonto), Str("700")},
         {std::string(kNazwa), Str("Przychody")},
         {"REJESTR", Int(1)}}}},
      {std::string(kWpisy),
       {{{"DATA", D(year, 1, 15)},
         {"NUMER", Str("FV/1/" + y)},
         {"KWOTA", Dec(1230.0)},
         {"REJESTR", Int(2)}},
        {{"DATA", D(year, 2, 3)},
         {"NUMER", Str("FV/2/" + y)},
         {"KWOTA", Dec(480.5)},
         {"REJESTR", Int(13)}}}},
      {std::string(kDziennik),
       {{{"DATA", D(year, 1, 31)},
         {"NUMER", Str("PK/1/" + y)},
         {"KONTO_WN", Str("201")},
         {"KONTO_MA", Str("700")},
         {"KWOTA", Dec(1230.0)},
         {"REJESTR", Int(1)}}}},
      {std::string(kWspolnik),
       {{{"NAZWISKO", Str("Kowalski")},
         {"IMIE", Str("Jan")},
         {"NIP", Str(" 6771234567 ")},
         {"UDZIAL", Dec(100.0)},
         {"PIT5L", Int(1)}}}},
      {std::string(kMagazyn),
       {{{std::string(kMagazyn), Str("GL")},
         {"OPIS", Str(" Magazyn g\x88\xA2wny ")},
         {"TYP", Int(1)}},  // główny
        {{std::string(kMagazyn), Str("HURT")}, {"OPIS", Str("Hurtownia")}, {"TYP", Int(2)}}}},
      {std::string(kObrotyd),
       {{{std::string(kSymbol), Str("FV ")},
         {"NUMER", Str("FV/1/" + y)},
         {"DATA", D(year, 1, 15)},
         {"KWOTA", Dec(1230.0)}},
        {{std::string(kSymbol), Str("WZ ")},
         {"NUMER", Str("WZ/1/" + y)},
         {"DATA", D(year, 1, 15)},
         {"KWOTA", Dec(1230.0)}}}},
      {std::string(kStawki),
       {{{std::string(kSymbol), Str("23")},
         {std::string(kStawka), Dec(23.0)},
         {"OPIS", Str("podstawowa")}},
        {{std::string(kSymbol), Str("8")},
         {std::string(kStawka), Dec(8.0)},
         {"OPIS", Str("obni\xBE"
                      "ona")}},  // obniżona
        {{std::string(kSymbol), Str("5")},
         {std::string(kStawka), Dec(5.0)},
         {"OPIS", Str("obni\xBE"
                      "ona")}},
        {{std::string(kSymbol), Str("0")},
         {std::string(kStawka), Dec(0.0)},
         {"OPIS", Str("zerowa")}}}},
  };
}

}  // namespace fl::host
