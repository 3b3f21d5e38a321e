#include "host/memory/demo_company.h"

#include "host/definitions.h"

namespace fl::host {

namespace {

MemoryTable& Table(MemoryHost& host, std::string key, std::string_view definition) {
  return host.AddTable(std::move(key), FindDefinition(definition)->columns);
}

void CompanyRecord(MemoryTable& t, int year) {
  size_t r = t.Append({
      {"ROK", Int(year)},
      {"NAZWASKR", Str("Demo Handel")},
      {"NAZWAPELNA", Str("Demo Handel Sp. z o.o.")},
      {"WVAT", Bool(true)},
      {"WVAT12", Str("NNNTTTTTTTTT")},
      {"GOSP_MAG", Int(0)},
      {"RODZAJ_DZ", Int(1)},
      {"VAT_KW1", Bool(true)},
      {"VAT_KW3", Bool(true)},
      {"RYCZ_KW2", Bool(true)},
      {"CENA_IMPP", Int(0)},
      {"ILOSC_IMPP", Int(1)},
      {"ILOSC_IMPW", Int(2)},
      {"PROD_IMPP", Int(0)},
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
      {"MIEJSCE_DZ", Str("Krak\xA2w")},
      {"EMAIL", Str("biuro@demo.example")},
      {"TELEFON", Str("12 345 67 89")},
      {"NIP", Str("677-123-45-67")},
      {"REGON", Str("123456785")},
      {"EPP_IMPP", Int(2)},
      {"ZAPLATA", Str("przelew")},
      {"WYP_DZN_M", Int(0)},
      {"KONTO", Str("12 1020 2892 0000 5102 0123 4567")},
      {"ROZR_OODO", Value::OfDate(Date::FromYmd(year, 12, 31))},
      {"EWIDENCJE", Bool(true)},
      {"WSP_SPVAT", Dec(0.0)},
      {"WSP_SPVATA", Dec(35.0)},
      {"EDEKPODK", Str("PODPIS-KWALIFIKOWANY")},
  });
  (void)r;
}

}  // namespace

void AddDemoCompany(MemoryHost& host, const DemoCompany& demo) {
  std::string data = demo.root + "\\" + std::to_string(demo.year);
  std::string previous = demo.root + "\\" + std::to_string(demo.year - 1);
  Globals& g = host.globals();
  g.Set("KatalogKorzenia", Str(demo.root));
  g.Set("KatalogDanych", Str(data));
  g.Set("RokKsiegowy", Int(demo.year));

  CompanyRecord(Table(host, "FIRMA", "FIRMA"), demo.year);
  MemoryTable& last_year = Table(host, previous + "\\FIRMA", "FIRMA");
  CompanyRecord(last_year, demo.year - 1);
  last_year.Put(0, "KPIR_WGDD", Bool(true));

  Table(host, "USTAW", "USTAW");

  MemoryTable& remarks = Table(host, "FAKTURAO", "FAKTURAO");
  remarks.Append({{"OPIS", Str("Dzi\xA9kujemy za zakupy")}});
  remarks.Append({{"DOMYSLNY", Bool(true)},
                  {"OPIS", Str("  Towar pozostaje w\x88"
                               "asno\x98"
                               "ci\xA5 sprzedawcy  ")}});

  MemoryTable& registers = Table(host, "EWID", "EWID");
  registers.Append({{"NR_EWID", Int(1)}, {"OPIS", Str("Sprzeda\xBE krajowa")}});
  registers.Append({{"NR_EWID", Int(2)}, {"OPIS", Str("Zakupy")}, {"DOMYSLNA", Bool(true)}});

  Table(host, "KONTAB", "KONTAB");
  MemoryTable& accounts = Table(host, "KONTA", "KONTA");
  accounts.Append({{"KONTO", Str("700")}, {"REJESTR", Int(1)}});
  MemoryTable& entries = Table(host, "WPISY", "WPISY");
  entries.Append({{"NUMER", Str("FV/1/2024")}, {"REJESTR", Int(2)}});
  entries.Append({{"NUMER", Str("FV/2/2024")}, {"REJESTR", Int(13)}});
  Table(host, "DZIENNIK", "DZIENNIK");

  MemoryTable& partners = Table(host, "WSPOLNIK", "WSPOLNIK");
  partners.Append({{"NAZWISKO", Str("Kowalski")},
                   {"IMIE", Str("Jan")},
                   {"NIP", Str(" 6771234567 ")},
                   {"PIT5L", Int(1)}});
  host.AddFile(data + "\\WSPOLNIK.dbf");

  MemoryTable& warehouses = Table(host, "MAGAZYN", "MAGAZYN");
  warehouses.Append(
      {{"MAGAZYN", Str("GL")}, {"OPIS", Str(" Magazyn g\x88\xA2wny ")}, {"TYP", Int(1)}});
  warehouses.Append({{"MAGAZYN", Str("HURT")}, {"OPIS", Str("Hurtownia")}, {"TYP", Int(2)}});

  MemoryTable& documents = Table(host, "OBROTYD", "OBROTYD");
  documents.Append({{"SYMBOL", Str("FV ")}, {"NUMER", Str("FV/1/2024")}});
  documents.Append({{"SYMBOL", Str("WZ ")}, {"NUMER", Str("WZ/1/2024")}});
}

}  // namespace fl::host
