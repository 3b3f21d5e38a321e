// VAT apportionment coefficients, the previous year's ledger flag, VAT rates, partners and the
// default warehouse.
#include "firma/common/expect.h"
#include "firma/selection/steps.h"
#include "firma/selection/wybierz_ta_firme.h"

namespace fl::selection {

namespace {

// A coefficient rewrite takes the record lock once; when another user holds the record the
// rewrite waits for the next selection, whose conditions still hold.
void RewriteToHundred(Selection& s, std::string_view column) {
  if (s.host.RECLOCK()) {
    s.host.WriteColumn(column, Dec(100.0));
    s.host.RECUNLOCK();
  }
}

std::string RootPath(Selection& s) {
  return ExpectString(s.Global(kKatalogKorzenia), {"", "", kKatalogKorzenia});
}

int64_t Year(Selection& s) {
  const Value& year = s.Global(kRokKsiegowy);
  ExpectNumber(year, {"", "", kRokKsiegowy});
  return year.IsWhole() ? year.AsWhole() : int64_t(year.AsDecimal());
}

// Tax numbers are compared without hyphens and surrounding blanks.
std::string NormalisedTaxNumber(const Value& v, std::string_view where) {
  std::string out;
  for (char c : ExpectString(v, {"", "", where})) {
    if (c != '-') out += c;
  }
  return std::string(TrimBlanks(out));
}

void WarehouseFromCurrentRecord(Selection& s) {
  s.SetGlobal(kCDomyslnyMagazyn, s.Column(host::kMagazyn));
  // A wrong kind names the warehouse table, not the company table.
  std::string description = ExpectString(s.Column("OPIS"), {"", host::kMagazyn, "OPIS"});
  s.SetGlobal(kCDomyslnyMagazynNazwa, Str(std::string(TrimBlanks(description))));
  s.SetGlobal("nDomyslnyMagazynTyp", s.Column("TYP"));
}

}  // namespace

void SelectCompanyTableAgain(Selection& s) { s.host.DBSELECTAREA(s.remembered_area); }

void CoefficientMigration(Selection& s) {
  auto a = [&] { return Number(s.Column(kWspSpvata), kWspSpvata); };
  auto v = [&] { return Number(s.Column(kWspSpvat), kWspSpvat); };
  if (ExpectNumber(s.Global(kRokKsiegowy), {"", "", kRokKsiegowy}) < 2018) {
    if (a() < 100.0) RewriteToHundred(s, kWspSpvata);
    return;
  }
  if (a() == 100.0 && v() == 100.0) return;
  if (v() == 0.0 && a() == 0.0) {
    RewriteToHundred(s, kWspSpvata);
  } else if (a() == 0.0 && v() != 0.0 && v() != 100.0) {
    RewriteToHundred(s, kWspSpvata);
  } else if (a() != 0.0 && v() == 0.0 && a() != 100.0) {
    RewriteToHundred(s, kWspSpvat);
  }
}

void CoefficientsToCompany(Selection& s) {
  s.SetAttr(kWspSpvat, s.Column(kWspSpvat));
  s.SetAttr(kWspSpvata, s.Column(kWspSpvata));
}

void CloseCompanyTablePartnersAndRates(Selection& s) {
  s.host.ZAMKNIJZBIOR();

  // The previous year's ledger flag; the current year's flag stands in when that year has no
  // company file.
  s.SetAttr("KPiRwedlugDatyDokumentuWczesniej", s.Attr("KPiRwedlugDatyDokumentu"));
  std::string previous = RootPath(s) + "\\" + host::STRTRIM(Year(s) - 1) + "\\FIRMA";
  if (s.host.FEXISTS(previous + ".dbf")) {
    s.host.OTWORZZBIOR(previous);
    s.SetAttr("KPiRwedlugDatyDokumentuWczesniej", s.Column(kKpirWgdd));
    s.host.ZAMKNIJZBIOR();
  }

  Send(s.host.STAWKIVAT(), "Wczytaj");

  if (!s.host.FEXISTS(RootPath(s) + "\\" + host::STRTRIM(Year(s)) + "\\WSPOLNIK.dbf")) return;
  s.SetAttr("iloscWspolnikow", Int(0));
  s.SetAttr("PIT5", Bool(false));
  s.SetAttr("PIT5L", Bool(false));
  s.SetAttr("samozatrudnienie", Bool(false));
  s.SetAttr("aWspolnik", Value::NewArray());
  s.host.OTWORZZBIOR(host::kWspolnik);
  while (!s.host.Eof()) {
    Value partner = Send(s.host.WSPOLNIK(), "new");
    SetAttr(partner, "nazwisko", s.Column("NAZWISKO"));
    SetAttr(partner, "imie", s.Column("IMIE"));
    Value partners = s.Attr("aWspolnik");
    if (!partners.IsArray()) {
      RaiseRuntime("", "Firma", "aWspolnik",
                   "expected array, got " + std::string(KindName(partners.kind())));
    }
    partners.AsArray()->push_back(partner);
    s.SetAttr("iloscWspolnikow",
              PlusN(s.Attr("iloscWspolnikow"), 1, "iloscWspolnikow", kFirmaObject));
    if (NormalisedTaxNumber(s.Column("NIP"), "WSPOLNIK.NIP") ==
        NormalisedTaxNumber(s.Attr("Nip"), "Firma.nip")) {
      s.SetAttr("samozatrudnienie", Bool(true));
    }
    if (s.host.FIELDPOS("PIT5L") > 0) {
      // 0: both forms, 1: PIT5 only, 2: PIT5L only. One partner's flags are never cleared by
      // another's.
      if (Equal(s.Column("PIT5L"), Int(0))) {
        s.SetAttr("PIT5", Bool(true));
        s.SetAttr("PIT5L", Bool(true));
      } else if (Equal(s.Column("PIT5L"), Int(1))) {
        s.SetAttr("PIT5", Bool(true));
      } else if (Equal(s.Column("PIT5L"), Int(2))) {
        s.SetAttr("PIT5L", Bool(true));
      }
    }
    s.host.DBSKIP();
  }
  s.host.ZAMKNIJZBIOR();
  s.host.DBSELECTAREA(s.entry_area);
  // Self-employment means one partner who is the company itself.
  if (Number(s.Attr("iloscWspolnikow"), "iloscWspolnikow", kFirmaObject) > 1) {
    s.SetAttr("samozatrudnienie", Bool(false));
  }
}

void DefaultWarehouse(Selection& s) {
  if (s.host.XQL("FROM MAGAZYN WHERE MAGAZYN={1}", s.Global(kCDomyslnyMagazyn))) {
    WarehouseFromCurrentRecord(s);
    s.host.XQLCLOSE();
    return;
  }
  // The remembered warehouse is gone: the first warehouse becomes the default.
  s.host.OTWORZZBIOR(host::kMagazyn);
  WarehouseFromCurrentRecord(s);
  s.host.ZAMKNIJZBIOR();
}

}  // namespace fl::selection
