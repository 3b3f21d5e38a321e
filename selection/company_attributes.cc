// The company record to attributes of the company object, in five phases. Six attributes are
// written in another letter case than declared (Nip, NipKod, Regon, FAKTURA_OO, Konto,
// KontoVAT); the object system matches names without regard to case.
#include "firma/common/expect.h"
#include "firma/selection/steps.h"

namespace fl::selection {

namespace {

// Where a converted value lands: an attribute of the company object, or a global variable of the
// host.
enum class Target { kAttribute, kGlobal };
// kCopy passes the column on without checking its kind. The other two raise an error when the kind
// does not fit: kNegation needs a logical value, kPlus a number.
enum class Conversion { kCopy, kNegation, kPlus };

// One assignment from a column to a target. The views do not own their text, so a row must be
// built from text that outlives the Assign call, as string literals and the shared column
// constants do.
struct Row {
  Target target;
  std::string_view name;
  std::string_view column;
  Conversion conversion = Conversion::kCopy;
  // Offset added to the stored number; it stays 0 and is not read for the other conversions.
  int64_t n = 0;  // for kPlus
};

constexpr Row Attr(std::string_view name, std::string_view column) {
  return {Target::kAttribute, name, column};
}
// For columns that store the opposite of the attribute: BRAK_3C_FA true gives
// trzeciCzlonNumeruFakturyDostepnyDlaFA false.
constexpr Row Negated(std::string_view name, std::string_view column) {
  return {Target::kAttribute, name, column, Conversion::kNegation};
}
// For columns that store a number below the one the attribute needs: EPP_IMPP 0 with n 4 gives
// eppIMPP 4.
constexpr Row Plus(std::string_view name, std::string_view column, int64_t n) {
  return {Target::kAttribute, name, column, Conversion::kPlus, n};
}
constexpr Row Global(std::string_view name, std::string_view column) {
  return {Target::kGlobal, name, column};
}

// Assigns the rows in order, each reading its column at that moment.
void Assign(Selection& s, std::initializer_list<Row> rows) {
  // Nothing is rolled back: when a row raises an error, the rows before it stay assigned and the
  // later targets keep their earlier values. The company table must be the selected one, because
  // Column reads the current record of whichever table is selected.
  for (const Row& row : rows) {
    Value v = s.Column(row.column);
    switch (row.conversion) {
      case Conversion::kCopy:
        break;
      case Conversion::kNegation:
        // The column name is passed, not the attribute name, so an error points at the stored
        // field that holds the wrong kind.
        v = Negation(v, row.column);
        break;
      case Conversion::kPlus:
        v = PlusN(v, row.n, row.column);
        break;
    }
    if (row.target == Target::kGlobal) {
      s.SetGlobal(row.name, std::move(v));
    } else {
      s.SetAttr(row.name, std::move(v));
    }
  }
}

}  // namespace

// The two negated rows stand last, so a value of the wrong kind in either leaves the copied rows
// above already assigned.
void InvoicingPrintingNumbering(Selection& s) {
  Assign(s, {
                Global(kLDrukarkaFiskalna, "DRUKARKA_F"),
                Attr("drukujRabat", "DRUKUJ_R"),
                Attr("automatycznyIndeks", "AUTO_INDEX"),
                Attr("innyCzlon", "INNY_3C"),
                Attr("domyslnieZaplataZero", "BRAK_ZAPLT"),
                Attr("miejsceProwadzeniaDzialalnosci", "MIEJSCE_DZ"),
                Attr("oddzialFirmy", "ODDZIAL"),
                Attr("drukujPocztaNaFakturze", "DR_POCZTA"),
                Attr("sposobNumeracjiKasy", "ROZL_NUMER"),
                Attr("sposobNumeracjiDowodowWewnetrznych", "DW_NUMER"),
                Attr("sposobNumeracjiNotKsiegowych", "NKS_NUMER"),
                Attr("nSposobKsiegowaniaFakturyZMagazynu", "MAG_KS_FA"),
                Negated("trzeciCzlonNumeruFakturyDostepnyDlaFA", "BRAK_3C_FA"),
                Negated("trzeciCzlonNumeruFakturyDostepnyDlaWZ", "BRAK_3C_WZ"),
            });
}

// CloseCompanyTablePartnersAndRates takes KPiRwedlugDatyDokumentu as the fallback for the previous
// year's flag, so this must run first or the fallback would use an older value.
void LedgerPostingContact(Selection& s) {
  Assign(s, {
                Attr("KPiRwedlugDatyDokumentu", kKpirWgdd),
                Attr("KPiRstaraWersjaNaRok2016", "KPIR_2016S"),
                Attr("KPiRsortowanieWCiaguDniaJakJest", "KPIR_D_JJ"),
                Attr("sposobKsiegowaniaWMagazynie", "MAG_KS"),
                Attr("sposobRozrachunkowWMagazynie", "MAG_ROZ"),
                Attr("rozrachunkiAutomatyczne", "MAG_ROZA"),
                Attr("ksiegowanieAutomatyczne", "MAG_KSA"),
                Attr("ksiegowanieWDacieWystawieniaFaktury", "MAG_KSDF"),
                Attr("email", "EMAIL"),
                Attr("emailUS", "EMAIL_US"),
                Attr("telefon", "TELEFON"),
            });
}

// Nip assigned here is what CloseCompanyTablePartnersAndRates compares with each partner's tax
// number to detect self-employment, so this must run before it. The kPlus rows need numbers:
// MOIUKUP 0 becomes 1.
void IdentificationCashMethodVat(Selection& s) {
  Assign(s, {
                Attr("Nip", "NIP"),
                Attr("NipKod", "NIP_KOD"),
                Attr("Regon", "REGON"),
                Attr("wystawiajFakturyBezPodpisu", "BEZPODPISU"),
                Attr("numerycznyNISt", "NUMER_NIST"),
                Plus("eppIMPP", "EPP_IMPP", 4),
                Attr("MetodaKasowa", kMKas),
                Attr("MetodaKasowaNaPodstawieRozrachunkow", kMKasr),
                Attr("MetodaKasowaTylkoDlaSprzedazy", "M_KASS"),
                Attr("NettoZwolnioneVAT", "R_VAT_ZW"),
                Attr("NettoProcentOdliczeniaVAT", "NPRODL_VAT"),
                Attr("FAKTURA_OO", "FAK_OO"),
                Attr("MagazynZezwolenie", "CZYZEZWOL"),
                Attr("MagazynRegon", "CZYREGON"),
                Attr("Zezwolenie", "ZEZWOLENIE"),
                Attr("CzyMiejsce", "CZYMIEJSCE"),
                Plus("MetodaObliczaniaIUjmowaniaKosztowUzyskaniaPrzychodow", "MOIUKUP", 1),
                Attr("SprzedazWedlugOstatniejCenyKontrahenta", "SWOCK"),
                Global("Ryczalt_SumyNieZaokraglaj", "RYCZ_SUMNZ"),
                Attr("domyslnaFormaPlatnosci", "ZAPLATA"),
                Attr("domyslnaFormaPlatnosciParagon", "PZAPLATA"),
                Attr("NettoNiePodlegaVAT", "R_VAT_NP"),
                Attr("BDO", "BDO"),
                Attr("KRS", "KRS"),
            });
}

// The pay day is tested on the attribute, so the check has to follow the rows: WYP_DZN_M 0 becomes
// 31, while 10 stays 10. The record itself keeps its 0.
void PrintingPostingReportingPayroll(Selection& s) {
  Assign(s, {
                Attr("drukujRabatNiezerowy", "DRUKUJ_RN0"),
                Attr("drukujBezKwotySlownieNaFakturze", "F_B_SLOWN"),
                Attr("KsiegujPrzyUzyciuSchematowKsiegowych", "SCHEMATKS"),
                Attr("RegulyKsiegowaniaWazniejszeOdUstawienKontrahenta", "MAG_KSAW"),
                Attr("PodstawaZwolnieniaZVAT", "PODZWO_F"),
                Attr("PodstawaZwolnieniaZVATTyp", "PODZWO_T"),
                Attr("VatJPK", "VAT_JPK"),
                Negated("VatJPK_0ZW", "NVAT_JPK0"),
                Negated("VatOdliczenie0UjmowanyWEwidencjiZakupow", "N_VAT_0_Z"),
                Attr("Kedu", "KEDU"),
                Attr("nPlacaRyczaltDomyslny", "PLAC_RCD"),
                Attr("lWyplataAutomatyczna", "WYP_AUTO"),
                Attr("nWyplataDzienMiesiaca", "WYP_DZN_M"),
                Attr("lWyplataWNastepnymMiesiacu", "WYP_NST_M"),
            });
  // No pay day stored means the last day of the month.
  if (Equal(s.Attr("nWyplataDzienMiesiaca"), Int(0))) s.SetAttr("nWyplataDzienMiesiaca", Int(31));
}

// The accounting year must already be a number; otherwise the check raises an error before any
// attribute here is assigned.
void DeductionSettlementAccounts(Selection& s) {
  // From 2018 the record keeps the flag in the negative sense, and the month is always 1.
  if (ExpectNumber(s.Global(kRokKsiegowy), {"", "", kRokKsiegowy}) <= 2017) {
    // Years up to 2017 copy both the flag and its month as stored. Only the chosen branch reads
    // its columns, so for 2018 neither BEZ_ODL nor BEZ_ODL_M is touched.
    Assign(s, {
                  Attr("BezOdliczenNajpierwVAT", "BEZ_ODL"),
                  Attr("BezOdliczenNajpierwVATMiesiac", "BEZ_ODL_M"),
              });
  } else {
    Assign(s, {Negated("BezOdliczenNajpierwVAT", "NBEZ_ODL")});
    // No column supplies the month in this branch; without this line the attribute could keep the
    // month of an earlier selection.
    s.SetAttr("BezOdliczenNajpierwVATMiesiac", Int(1));
  }
  // These rows do not depend on the year. N_KS_ROZR and RYCZ_ILNAJ are stored in the negative
  // sense, so false there switches the attribute on.
  Assign(s, {
                Negated("KsiegujRozrachunki", "N_KS_ROZR"),
                Attr("Konto", "KONTO"),
                Attr("vatPodlegaRozrachunkowi", "ROZR_OO"),
                Attr("vatPodlegaRozrachunkowiDoDnia", "ROZR_OODO"),
                Attr("dataSprzedazy", "DATA_SPRZ"),
                Attr("dataUzyskaniaPrzychodu", "DATA_PRZY"),
                Attr("KontoVAT", "KONTO_VAT"),
                Negated("ewidencjaPrzychoduKontrolujLimitNajmu", "RYCZ_ILNAJ"),
            });
}

}  // namespace fl::selection
