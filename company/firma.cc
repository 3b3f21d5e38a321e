/*
 * Builds the class object Firma once and supplies its methods. One table of attribute names and
 * default makers drives both the declaration of the attributes in FIRMA and their filling in Init,
 * matched by position. The VAT methods keep no state in an instance: UaktualnijWVAT reads the
 * current record and writes the global aWVAT, which CzyWVAT and CzyWVATWogole then only read, so
 * it has to run after a record is selected and before they are asked. PobierzRodzajPKPiR combines
 * the accounting year from the same globals with one attribute of the instance.
 */
#include "firma/company/firma.h"

#include <cctype>
#include <cmath>

#include "firma/common/error.h"
#include "firma/common/object.h"
#include "firma/host/host.h"
#include "firma/host/table_names.h"

namespace fl {

namespace {

// Defaults are functions, not ready values, so that each init calls them anew: NewEmptyArray gives
// every object its own array, and Today takes the host's date at init, not at the time the table
// was built.
Value False() { return Bool(false); }
Value True() { return Bool(true); }
Value Zero() { return Int(0); }
Value One() { return Int(1); }
Value Four() { return Int(4); }
Value EmptyString() { return Str(""); }
Value TwelveN() { return Str("NNNNNNNNNNNN"); }
Value NewEmptyArray() { return Value::NewArray(); }
Value Hundred() { return Dec(100.0); }
Value NilValue() { return Value(); }
Value Today() { return Value::OfDate(host::Current().Today()); }

}  // namespace

const std::vector<FirmaAttribute>& FirmaAttributes() {
  // An entry's position is also its slot number in Init, and FIRMA declares the attributes by
  // walking the same table, so adding or moving an entry shifts both together.
  static const std::vector<FirmaAttribute> attributes = {
      {"drukujRabat", False},
      {"drukujRabatNiezerowy", False},
      {"drukujBezKwotySlownieNaFakturze", False},
      {"automatycznyIndeks", False},
      {"innyCzlon", False},
      {"domyslnieZaplataZero", False},
      {"miejsceProwadzeniaDzialalnosci", EmptyString},
      {"oddzialFirmy", EmptyString},
      {"drukujPocztaNaFakturze", False},
      {"sposobNumeracjiKasy", Zero},
      {"sposobNumeracjiDowodowWewnetrznych", Zero},
      {"sposobNumeracjiNotKsiegowych", Zero},
      {"KPiRwedlugDatyDokumentu", False},
      {"KPiRwedlugDatyDokumentuWczesniej", nullptr},
      {"KPiRstaraWersjaNaRok2016", False},
      {"KPiRsortowanieWCiaguDniaJakJest", False},
      {"sposobKsiegowaniaWMagazynie", Zero},
      {"sposobRozrachunkowWMagazynie", One},
      {"rozrachunkiAutomatyczne", False},
      {"ksiegowanieAutomatyczne", False},
      {"ksiegowanieWDacieWystawieniaFaktury", False},
      {"email", EmptyString},
      {"emailUS", EmptyString},
      {"telefon", EmptyString},
      {"nazwaSkrocona", EmptyString},
      {"nazwaPelna", EmptyString},
      {"nip", EmptyString},
      {"nipKod", EmptyString},
      {"regon", EmptyString},
      {"konto", EmptyString},
      {"kontoVAT", EmptyString},
      {"wystawiajFakturyBezPodpisu", False},
      {"numerycznyNISt", False},
      {"eppIMPP", Four},
      {"MagazynZezwolenie", False},
      {"MagazynRegon", False},
      {"SposobRozliczaniaPodatkuDochodowego", Zero},
      {"NettoZwolnioneVAT", False},
      {"NettoNiePodlegaVAT", True},
      {"NettoProcentOdliczeniaVAT", True},
      {"Faktura_OO", False},
      {"Zezwolenie", EmptyString},
      {"KRS", EmptyString},
      {"BDO", EmptyString},
      {"CzyMiejsce", False},
      {"SprzedazWedlugOstatniejCenyKontrahenta", False},
      {"MetodaObliczaniaIUjmowaniaKosztowUzyskaniaPrzychodow", One},
      {"KsiegujRozrachunki", True},
      {"MetodaKasowa", TwelveN},
      {"MetodaKasowaNaPodstawieRozrachunkow", TwelveN},
      {"MetodaKasowaTylkoDlaSprzedazy", False},
      {"IloscWspolnikow", One},
      {"PIT5", True},
      {"PIT5L", True},
      {"aWspolnik", NewEmptyArray},
      {"KsiegujPrzyUzyciuSchematowKsiegowych", False},
      {"RegulyKsiegowaniaWazniejszeOdUstawienKontrahenta", False},
      {"PodstawaZwolnieniaZVAT", EmptyString},
      {"PodstawaZwolnieniaZVATTyp", Zero},
      {"VatJPK", False},
      {"VatJPK_0ZW", True},
      {"VatOdliczenie0UjmowanyWEwidencjiZakupow", True},
      {"Kedu", EmptyString},
      {"nPlacaRyczaltDomyslny", Zero},
      {"lWyplataAutomatyczna", False},
      {"nWyplataDzienMiesiaca", Zero},
      {"lWyplataWNastepnymMiesiacu", False},
      {"nSposobKsiegowaniaFakturyZMagazynu", Zero},
      {"BezOdliczenNajpierwVAT", False},
      {"BezOdliczenNajpierwVATMiesiac", One},
      {"vatPodlegaRozrachunkowi", False},
      {"vatPodlegaRozrachunkowiDoDnia", Today},
      {"dataSprzedazy", Zero},
      {"dataUzyskaniaPrzychodu", Zero},
      {"gospodarkaMagazynowa", NilValue},
      {"domyslnaFormaPlatnosci", EmptyString},
      {"domyslnaFormaPlatnosciParagon", EmptyString},
      {"trzeciCzlonNumeruFakturyDostepnyDlaFA", True},
      {"trzeciCzlonNumeruFakturyDostepnyDlaWZ", True},
      {"ewidencjaPrzychoduKontrolujLimitNajmu", True},
      {"sprzedazZwolniona", True},
      {"uwagiDoFaktur", EmptyString},
      {"samozatrudnienie", True},
      {"WSP_SPVAT", Hundred},
      {"WSP_SPVATA", Hundred},
  };
  return attributes;
}

namespace {

Value Init(Object& self, Args) {
  const auto& attributes = FirmaAttributes();
  for (size_t i = 0; i < attributes.size(); ++i) {
    // A null maker leaves the slot untouched, whereas NilValue writes nil: if init is sent again
    // to an object in use, gospodarkaMagazynowa is cleared but KPiRwedlugDatyDokumentuWczesniej
    // keeps its value.
    if (attributes[i].make_default != nullptr) self.Slot(i) = attributes[i].make_default();
  }
  return Value();
}

// UaktualnijWVAT: rebuilds aWVAT from WVAT12 (one character per month) and WVAT (the year's
// status) of the current record of the selected table.
Value UaktualnijWVAT(Object&, Args) {
  host::Host& host = host::Current();
  Value calendar = Value::NewArray();
  // The new array replaces the old calendar before any column is read, and is filled in place
  // below. If a read of WVAT raises midway, the months not reached are missing and CzyWVAT answers
  // false for them.
  host.globals().Set(kAWVAT, calendar);
  std::string months(12, ' ');
  // Older company tables have no WVAT12; the year's status then decides every month, so the
  // failure is expected and not worth a report.
  RunSilently([&] {
    Value stored = host.ReadColumn("WVAT12");
    if (!stored.IsString()) {
      // Raising leaves the lambda before the assignment, so months keeps its twelve blanks and
      // each month falls through to WVAT, as when the column is absent.
      RaiseRuntime("FIELD", std::string(host::kFirma), "WVAT12",
                   "expected string, got " + std::string(KindName(stored.kind())));
    }
    months = stored.AsString();
  });
  for (size_t month = 0; month < 12; ++month) {
    // Months beyond the end of a short text take the year's status: "TTN" makes January and
    // February true, March false, and April to December whatever WVAT holds.
    char c = month < months.size() ? FoldCase(months[month]) : '\0';
    if (c == 'n') {
      calendar.AsArray()->push_back(Bool(false));
    } else if (c == 't') {
      calendar.AsArray()->push_back(Bool(true));
    } else {
      // Read outside RunSilently, so a failure here is not silenced. The value is stored
      // unconverted, which is why CzyWVATWogole checks the kind of each entry.
      calendar.AsArray()->push_back(host.ReadColumn("WVAT"));
    }
  }
  return Value();
}

// The month of the argument as CzyWVAT takes it: nil and anything but a number or a date
// stand for the accounting month; a date outside the accounting year stands for its first or
// last month.
Value MonthOf(const Value& arg, const Globals& globals) {
  Value month = arg;
  if (month.IsNil()) month = globals.Get(kMiesiacKsiegowy);
  if (month.IsDate()) {
    Date d = month.AsDate();
    const Value& year = globals.Get(kRokKsiegowy);
    // Nil here leads to the last step, which takes the accounting month. With the year 2024,
    // 2023-11-05 gives 1, 2024-05-20 gives 5 and 2025-02-01 gives 12.
    if (d.empty() || !year.IsNumber()) {
      month = Value();
    } else if (d.year() < year.AsNumber()) {
      month = Int(1);
    } else if (d.year() > year.AsNumber()) {
      month = Int(12);
    } else {
      month = Int(d.month());
    }
  }
  if (!month.IsNumber()) month = globals.Get(kMiesiacKsiegowy);
  return month;
}

Value CzyWVAT(Object&, Args args) {
  const Globals& globals = host::Current().globals();
  Value month = MonthOf(args.empty() ? Value() : args[0], globals);
  const Value* calendar = globals.Find(kAWVAT);
  // Before the first selection there is no calendar: no month is a VAT month.
  if (!month.IsNumber() || calendar == nullptr || !calendar->IsArray()) return Bool(false);
  double m = month.AsNumber();
  const Array& entries = *calendar->AsArray();
  // Negated so that NaN is turned away too, before the conversion to an index. With twelve entries
  // 12.5 gives false, while 3.7 reads index 2.
  if (!(m >= 1) || m > double(entries.size())) return Bool(false);
  // A month with a fraction selects the entry of its whole part, as array indexing does.
  return entries[size_t(std::floor(m)) - 1];
}

Value CzyWVATWogole(Object&, Args) {
  const Value* calendar = host::Current().globals().Find(kAWVAT);
  if (calendar == nullptr || !calendar->IsArray()) return Bool(false);
  const Array& entries = *calendar->AsArray();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].IsLogical() && entries[i].AsLogical()) return Bool(true);
  }
  return Bool(false);
}

Value PobierzRodzajPKPiR(Object& self, Args args) {
  Value month = args.empty() ? Value() : args[0];
  // A month that is neither nil nor a number, a date included, settles the answer before the year
  // is looked at, so a missing year raises nothing then.
  if (!month.IsNil() && !month.IsNumber()) return Int(3);
  const Value& year_value = host::Current().globals().Get(kRokKsiegowy);
  if (!year_value.IsNumber()) {
    RaiseRuntime("PobierzRodzajPKPiR", "", std::string(kRokKsiegowy),
                 "expected number, got " + std::string(KindName(year_value.kind())));
  }
  double year = year_value.AsNumber();
  if (year < 2008) return Int(1);
  if (year <= 2015) return Int(2);
  // Only 2016 depends on the month and the attribute: March gives 2 either way, April gives 3, or
  // 2 when KPiRstaraWersjaNaRok2016 is true. No month, or 0, counts as December.
  if (year < 2017) {
    double m = month.IsNil() ? 0 : month.AsNumber();
    if (m == 0) m = 12;
    Value old_layout = self.Get("KPiRstaraWersjaNaRok2016");
    if (m < 4 || (old_layout.IsLogical() && old_layout.AsLogical())) return Int(2);
    return Int(3);
  }
  return Int(3);
}

}  // namespace

Value FIRMA() {
  // Taken before the cache is tested, so that two threads making the first call cannot both build
  // the class.
  std::lock_guard lock(ClassRegistrationLock());
  static ClassPtr cache;
  if (cache) return Value::OfObject(cache);
  ClassBuilder b("Firma");
  for (const FirmaAttribute& a : FirmaAttributes()) b.Attribute(std::string(a.name));
  b.Method("init", MethodLevel::kInstance, Init)
      .Method("PobierzRodzajPKPiR", MethodLevel::kInstance, PobierzRodzajPKPiR)
      .Method("CzyWVAT", MethodLevel::kClass, CzyWVAT)
      .Method("CzyWVATWogole", MethodLevel::kClass, CzyWVATWogole)
      .Method("UaktualnijWVAT", MethodLevel::kClass, UaktualnijWVAT)
      .Method("INITCLASS", MethodLevel::kClass,
              [](Object& cls, Args) { return Value::OfObject(cls.shared_from_this()); });
  // Assigned only after Build returns: if it throws, the cache stays empty and the next call
  // builds again.
  cache = b.Build();
  cache->Send("INITCLASS");
  return Value::OfObject(cache);
}

}  // namespace fl
