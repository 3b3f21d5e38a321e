// The company record to general settings: names, accounting month, VAT flag and calendar,
// quarterly arrays, warehouse precisions, print settings, sales-price names and the
// cash-method month strings, with the four repairs written back to the record.
#include <array>

#include "firma/common/expect.h"
#include "firma/selection/steps.h"

namespace fl::selection {

namespace {

using host::kGospMag;
constexpr std::string_view kFormatFsz = "FORMAT_FSZ";
constexpr std::string_view kPodpisF = "PODPIS_F";

// Code page 852: "Cena sprzedaży " (0xBE is the letter ż).
constexpr std::string_view kCenaSprzedazy = "Cena sprzeda\xBEy ";

struct Copy {
  std::string_view global;
  std::string_view column;
};

void CopyToGlobals(Selection& s, std::initializer_list<Copy> rows) {
  for (const Copy& row : rows) s.SetGlobal(row.global, s.Column(row.column));
}

// Element i (from 1) of a global array that the host created; the procedure never creates or
// resizes these arrays.
void SetElement(Selection& s, std::string_view global, size_t i, Value v) {
  const Value& array = s.Global(global);
  if (!array.IsArray() || array.AsArray()->size() < i) {
    RaiseRuntime("", "", std::string(global),
                 std::string(global) + ": expected an array of at least " + std::to_string(i) +
                     " elements, got " + Repr(array));
  }
  (*array.AsArray())[i - 1] = std::move(v);
}

void QuarterColumnsToArray(Selection& s, std::string_view global, std::string_view prefix) {
  for (int64_t i = 1; i <= 4; ++i) {
    std::string column = std::string(prefix) + host::STRTRIM(i);
    SetElement(s, global, size_t(i), s.Column(column));
  }
}

// Writes one repaired column under the record lock and releases it at once.
void RepairColumn(Selection& s, std::string_view column, Value v) {
  s.host.FORCERECLOCK();
  s.host.WriteColumn(column, v);
  s.host.RECUNLOCK();
}

}  // namespace

void NamesMonthAndVat(Selection& s) {
  s.SetGlobal("Firma", s.Column("NAZWASKR"));
  s.SetGlobal("FirmaPelna", s.Column("NAZWAPELNA"));
  s.SetAttr("nazwaSkrocona", s.Column("NAZWASKR"));
  s.SetAttr("nazwaPelna", s.Column("NAZWAPELNA"));
  const Value& month = s.Global(kMiesiacKsiegowy);
  double m = ExpectNumber(month, {"", "", kMiesiacKsiegowy});
  if (m > 12) {
    s.SetGlobal(kMiesiacKsiegowy, Int(12));
  } else if (m < 1) {
    s.SetGlobal(kMiesiacKsiegowy, Int(1));
  }
  s.SetGlobal("CzyOdliczacKwoteWolna", Bool(true));
  s.SetGlobal("WVat", s.Column("WVAT"));
  Send(s.oFirma(), "UaktualnijWVAT");
  s.SetGlobal("RejestryNVat", s.Column("REJ_NVAT"));
  s.SetGlobal("Ryczalt", s.Column("RYCZALT"));
}

void WarehouseManagementFlag(Selection& s) {
  // The column is read anew for every comparison; any other value leaves the attribute alone.
  if (Equal(s.Column(kGospMag), Int(0))) {
    s.SetAttr("gospodarkaMagazynowa", Value());
  } else if (Equal(s.Column(kGospMag), Int(1))) {
    s.SetAttr("gospodarkaMagazynowa", Bool(true));
  } else if (Equal(s.Column(kGospMag), Int(2))) {
    s.SetAttr("gospodarkaMagazynowa", Bool(false));
  }
}

void GeneralSettings(Selection& s) {
  CopyToGlobals(s, {
                       {"RodzajDzialalnosci", "RODZAJ_DZ"},
                       {"CenyBrutto", "SP_BRUTTO"},
                       {"WspolnaNumeracjaWZ", "WSP_WZ"},
                       {"WydrukInfoWZ", "DRUK_WZ"},
                       {"FakturaRozszerzenie", "FAKT_ROZ"},
                       {"SystemMarz", "MARZA"},
                       {"FakturaRozszerzenieKorekta", "FAKT_KOR"},
                       {"FakturaRozszerzenieZaliczka", "FAKT_ZAL"},
                       {"ParagonRozszerzenie", "PAR_ROZ"},
                   });
}

void QuarterlyVatArrays(Selection& s) {
  QuarterColumnsToArray(s, kVatKw, "VAT_KW");
  QuarterColumnsToArray(s, kVatUeKw, "VAT_UE_KW");
}

void QuarterlyLumpSumArray(Selection& s) { QuarterColumnsToArray(s, kRyczaltKw, "RYCZ_KW"); }

void PrecisionNumberingAndPrint(Selection& s) {
  // The record keeps only the places beyond the minimum precision.
  s.SetGlobal("MagazynIMPP", PlusN(s.Column("CENA_IMPP"), 2, "CENA_IMPP"));
  s.SetGlobal("IloscIMPP", PlusN(s.Column("ILOSC_IMPP"), 3, "ILOSC_IMPP"));
  s.SetGlobal("ProdukcjaIMPP", PlusN(s.Column("PROD_IMPP"), 3, "PROD_IMPP"));
  CopyToGlobals(s, {
                       {"MagazynIndex", "INDEX"},
                       {"MagazynINDEXWOsobnejKolumnie", "INDEXOK"},
                       {"PreferowanaNumeracja", "TYP_NUMER"},
                       {"NaWZDrukujCeny", "D_WZCENA"},
                       {"NaFADrukujCeny", "D_FACENA"},
                       {"NaFAWartosciObokSiebie", "D_FAWOBOK"},
                   });

  const Value& print = s.Global(kMagDrukUstawieniaGlowne);
  if (!IsEmpty(print)) {
    auto copy = [&](std::string_view attribute, std::string_view column) {
      SetAttr(print, attribute, s.Column(column));
    };
    // The checks read the attribute back: the object may adjust what it is given.
    auto number = [&](std::string_view attribute) {
      return ExpectNumber(GetAttr(print, attribute), {"", kMagDrukUstawieniaGlowne, attribute});
    };
    auto is_zero = [&](std::string_view attribute) {
      return Equal(GetAttr(print, attribute), Int(0));
    };
    copy("FakturaProformaZVAT", "FP13ZVAT");
    copy("WielkoscCzcionkiFaktury", "WIELKOSC_C");
    copy("WielkoscCzcionkiFakturyUwagi", "WIELKOSC_U");
    copy("IloscDrukowanychFaktur", "ILDRUKFAKT");
    if (number("IloscDrukowanychFaktur") < 1) SetAttr(print, "IloscDrukowanychFaktur", Int(2));
    copy("IloscDrukowanychWZ", "ILDRUKWZ");
    if (number("IloscDrukowanychWZ") < 1) SetAttr(print, "IloscDrukowanychWZ", Int(1));
    copy("FormatFaktury", "FORMAT_F");
    copy("FormatFakturyNabywcaX", "FORMAT_FX");
    copy("FormatFakturyNabywcaY", "FORMAT_FY");
    copy("FormatFakturyNabywcaSz", kFormatFsz);
    copy("FormatFakturyNabywcaWY", "FORMAT_FWY");
    copy("FormatFakturyFormyPodNabywca", "FORMAT_PN");
    if (number("FormatFakturyNabywcaSz") > 200) {
      RepairColumn(s, kFormatFsz, Int(200));
      SetAttr(print, "FormatFakturyNabywcaSZ", Int(200));
    }
    // A buyer field without any size would print nothing: give it the standard width.
    if (is_zero("FormatFakturyNabywcaX") && is_zero("FormatFakturyNabywcaY") &&
        is_zero("FormatFakturyNabywcaSz") && is_zero("FormatFakturyNabywcaWy")) {
      RepairColumn(s, kFormatFsz, Int(200));
      SetAttr(print, "FormatFakturyNabywcaSZ", Int(200));
    }
    copy("MiejsceNaPodpisyNaFakturze", kPodpisF);
    if (number("MiejsceNaPodpisyNaFakturze") <= 0) {
      RepairColumn(s, kPodpisF, Int(15));
      SetAttr(print, "MiejsceNaPodpisyNaFakturze", Int(15));
    }
    copy("RedukcjaProcentowaOdstepow", "REDODST_F");
    copy("lDodatkowyOdstepPoRazem", "DO_F_RAZ");
    copy("lDodatkowyOdstepPoSlownie", "DO_F_SLO");
    copy("lDrukujStopkeFakturyNaDole", "FASTPKDOL");
    copy("lDrukujStopkeWZNaDole", "WZSTPKDOL");
  }

  s.SetGlobal("WWalucieBezPLN", s.Column("WALBEZPLN"));
  // Each sum reads its first column first: the order of a call's arguments is the compiler's.
  const auto print_precision = [&s](std::string_view first, std::string_view second) {
    Value first_value = s.Column(first);
    Value second_value = s.Column(second);
    return Sum(first_value, 3, second_value, first, second);
  };
  s.SetGlobal("IloscIMPP_Wydruk", print_precision("ILOSC_IMPP", "ILOSC_IMPW"));
  s.SetGlobal("ProdukcjaIMPP_Wydruk", print_precision("PROD_IMPP", "PROD_IMPW"));
}

void SalesPriceNames(Selection& s) {
  Array defaults;
  for (char digit = '1'; digit <= '4'; ++digit) {
    defaults.push_back(Str(std::string(kCenaSprzedazy) + digit));
  }
  s.SetGlobal("aCenySprzedazy", Value::NewArray(std::move(defaults)));

  // All four columns are read before the array is replaced, so a missing column leaves the
  // default names.
  Array names;
  for (std::string_view column : {"CENA_SP1", "CENA_SP2", "CENA_SP3", "CENA_SP4"}) {
    names.push_back(Trimmed(s.Column(column), column));
  }
  Value array = Value::NewArray(std::move(names));
  s.SetGlobal("aCenySprzedazy", array);
  for (size_t i = 0; i < 4; ++i) {
    Value& name = (*array.AsArray())[i];
    if (TrimBlanks(name.AsString()).empty()) {
      name = Str(std::string(kCenaSprzedazy) + host::STRTRIM(int64_t(i + 1)));
    }
  }
}

void CashMethodMonths(Selection& s) {
  auto migrate = [&](std::string_view target, std::string_view prefix) {
    if (!IsEmpty(s.Column(target))) return;
    std::array<std::string, 4> quarters;
    for (size_t q = 0; q < 4; ++q) {
      static constexpr std::string_view kRoman[] = {"_I", "_II", "_III", "_IV"};
      quarters[q] = std::string(prefix) + std::string(kRoman[q]);
    }
    bool any = false;
    for (const std::string& column : quarters) {
      if (ExpectLogical(s.Column(column), {"", kFirma, column})) {
        any = true;
        break;
      }
    }
    if (!any) return;
    s.host.FORCERECLOCK();
    std::string months;
    for (const std::string& column : quarters) {
      // A quarter out of the cash method gets blanks, not the letters N.
      months += ExpectLogical(s.Column(column), {"", kFirma, column}) ? "TTT" : "   ";
    }
    s.host.WriteColumn(target, Str(std::move(months)));
    s.host.RECUNLOCK();
  };
  migrate(kMKas, kMKas);
  migrate(kMKasr, kMKasr);
}

}  // namespace fl::selection
