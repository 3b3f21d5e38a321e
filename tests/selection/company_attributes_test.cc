// The company record spread over the attributes of the company object, with the negated
// columns, the sums, the default pay day and the rule that depends on the accounting year.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "firma/common/error.h"
#include "firma/tests/support/selection_fixture.h"

namespace fl::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Says where a column's value ends up: as an attribute of the company object held in the global
// oFirma, or as a global variable of its own. Shown and Preset branch on it.
enum class Target { kAttribute, kGlobal };

// One column and the target it must reach. Both names are views into string literals, so a row
// stays valid after it is moved out of the vector that built it.
struct Row {
  std::string_view column;
  // If it equaled the clean value, a selection that read some other unchanged column could still
  // pass.
  Value value;  // differs from the value the clean record holds
  std::string_view name;
  // Equals value for a plain copy. It differs for a negated column (BRAK_3C_FA true gives false)
  // and for a sum (EPP_IMPP 3 gives 7).
  Value expected;
  Target target = Target::kAttribute;
};

// Attributes are given by their declared names; the selection writes some of them in
// another letter case.
std::vector<Row> InvoicingRows() {
  // Letters outside ASCII are written as hex escapes. Such an escape runs on through every
  // following hex digit, so a letter from a to f straight after one would need the literal split
  // in two. Trailing blanks are expected to arrive untrimmed.
  return {
      {"DRUKARKA_F", Bool(true), "lDrukarkaFiskalna", Bool(true), Target::kGlobal},
      {"DRUKUJ_R", Bool(true), "drukujRabat", Bool(true)},
      {"AUTO_INDEX", Bool(true), "automatycznyIndeks", Bool(true)},
      {"INNY_3C", Bool(true), "innyCzlon", Bool(true)},
      {"BRAK_ZAPLT", Bool(true), "domyslnieZaplataZero", Bool(true)},
      {"MIEJSCE_DZ", Str("Krak\xA2w  "), "miejsceProwadzeniaDzialalnosci", Str("Krak\xA2w  ")},
      {"ODDZIAL", Str("Oddzia\x88 2  "), "oddzialFirmy", Str("Oddzia\x88 2  ")},
      {"DR_POCZTA", Bool(true), "drukujPocztaNaFakturze", Bool(true)},
      {"ROZL_NUMER", Int(2), "sposobNumeracjiKasy", Int(2)},
      {"DW_NUMER", Int(3), "sposobNumeracjiDowodowWewnetrznych", Int(3)},
      {"NKS_NUMER", Int(4), "sposobNumeracjiNotKsiegowych", Int(4)},
      {"MAG_KS_FA", Int(5), "nSposobKsiegowaniaFakturyZMagazynu", Int(5)},
      {"BRAK_3C_FA", Bool(true), "trzeciCzlonNumeruFakturyDostepnyDlaFA", Bool(false)},
      {"BRAK_3C_WZ", Bool(true), "trzeciCzlonNumeruFakturyDostepnyDlaWZ", Bool(false)},
  };
}

std::vector<Row> LedgerRows() {
  // Every column in this table is a plain copy, trailing blanks included.
  return {
      {"KPIR_WGDD", Bool(true), "KPiRwedlugDatyDokumentu", Bool(true)},
      {"KPIR_2016S", Bool(true), "KPiRstaraWersjaNaRok2016", Bool(true)},
      {"KPIR_D_JJ", Bool(true), "KPiRsortowanieWCiaguDniaJakJest", Bool(true)},
      {"MAG_KS", Int(2), "sposobKsiegowaniaWMagazynie", Int(2)},
      {"MAG_ROZ", Int(3), "sposobRozrachunkowWMagazynie", Int(3)},
      {"MAG_ROZA", Bool(true), "rozrachunkiAutomatyczne", Bool(true)},
      {"MAG_KSA", Bool(true), "ksiegowanieAutomatyczne", Bool(true)},
      {"MAG_KSDF", Bool(true), "ksiegowanieWDacieWystawieniaFaktury", Bool(true)},
      {"EMAIL", Str("biuro@example.pl  "), "email", Str("biuro@example.pl  ")},
      {"EMAIL_US", Str("us@example.pl  "), "emailUS", Str("us@example.pl  ")},
      {"TELEFON", Str("12 345 67 89  "), "telefon", Str("12 345 67 89  ")},
  };
}

// The order of these rows matters: the test with the dropped NUMER_NIST column walks them in
// sequence and expects the rows before it to be assigned and the rest untouched. A new row has to
// go on the side where the selection assigns it.
std::vector<Row> IdentificationRows() {
  // Two rows are sums: EPP_IMPP 3 + 4 = 7 and MOIUKUP 2 + 1 = 3.
  return {
      {"NIP", Str("123-456-78-90"), "nip", Str("123-456-78-90")},
      {"NIP_KOD", Str("PL"), "nipKod", Str("PL")},
      {"REGON", Str("123456789     "), "regon", Str("123456789     ")},
      {"BEZPODPISU", Bool(true), "wystawiajFakturyBezPodpisu", Bool(true)},
      {"NUMER_NIST", Bool(true), "numerycznyNISt", Bool(true)},
      {"EPP_IMPP", Int(3), "eppIMPP", Int(7)},
      {"M_KAS", Str("TTTNNNNNNNNN"), "MetodaKasowa", Str("TTTNNNNNNNNN")},
      {"M_KASR", Str("NNNTTTNNNNNN"), "MetodaKasowaNaPodstawieRozrachunkow", Str("NNNTTTNNNNNN")},
      {"M_KASS", Bool(true), "MetodaKasowaTylkoDlaSprzedazy", Bool(true)},
      {"R_VAT_ZW", Bool(true), "NettoZwolnioneVAT", Bool(true)},
      {"NPRODL_VAT", Bool(true), "NettoProcentOdliczeniaVAT", Bool(true)},
      {"FAK_OO", Bool(true), "Faktura_OO", Bool(true)},
      {"CZYZEZWOL", Bool(true), "MagazynZezwolenie", Bool(true)},
      {"CZYREGON", Bool(true), "MagazynRegon", Bool(true)},
      {"ZEZWOLENIE", Str("Zezw. 12/2024  "), "Zezwolenie", Str("Zezw. 12/2024  ")},
      {"CZYMIEJSCE", Bool(true), "CzyMiejsce", Bool(true)},
      {"MOIUKUP", Int(2), "MetodaObliczaniaIUjmowaniaKosztowUzyskaniaPrzychodow", Int(3)},
      {"SWOCK", Bool(true), "SprzedazWedlugOstatniejCenyKontrahenta", Bool(true)},
      {"RYCZ_SUMNZ", Bool(true), "Ryczalt_SumyNieZaokraglaj", Bool(true), Target::kGlobal},
      {"ZAPLATA", Str("got\xA2wka  "), "domyslnaFormaPlatnosci", Str("got\xA2wka  ")},
      {"PZAPLATA", Str("karta  "), "domyslnaFormaPlatnosciParagon", Str("karta  ")},
      {"R_VAT_NP", Bool(true), "NettoNiePodlegaVAT", Bool(true)},
      {"BDO", Str("000012345   "), "BDO", Str("000012345   ")},
      {"KRS", Str("0000123456"), "KRS", Str("0000123456")},
  };
}

std::vector<Row> PayrollRows() {
  // NVAT_JPK0 and N_VAT_0_Z are negated, so true gives false. WYP_DZN_M has to be nonzero here,
  // because 0 is replaced by the default day 31 instead of being copied.
  return {
      {"DRUKUJ_RN0", Bool(true), "drukujRabatNiezerowy", Bool(true)},
      {"F_B_SLOWN", Bool(true), "drukujBezKwotySlownieNaFakturze", Bool(true)},
      {"SCHEMATKS", Bool(true), "KsiegujPrzyUzyciuSchematowKsiegowych", Bool(true)},
      {"MAG_KSAW", Bool(true), "RegulyKsiegowaniaWazniejszeOdUstawienKontrahenta", Bool(true)},
      {"PODZWO_F", Str("art. 113 ust. 1  "), "PodstawaZwolnieniaZVAT", Str("art. 113 ust. 1  ")},
      {"PODZWO_T", Int(2), "PodstawaZwolnieniaZVATTyp", Int(2)},
      {"VAT_JPK", Bool(true), "VatJPK", Bool(true)},
      {"NVAT_JPK0", Bool(true), "VatJPK_0ZW", Bool(false)},
      {"N_VAT_0_Z", Bool(true), "VatOdliczenie0UjmowanyWEwidencjiZakupow", Bool(false)},
      {"KEDU", Str("1234  "), "Kedu", Str("1234  ")},
      {"PLAC_RCD", Int(12), "nPlacaRyczaltDomyslny", Int(12)},
      {"WYP_AUTO", Bool(true), "lWyplataAutomatyczna", Bool(true)},
      {"WYP_DZN_M", Int(15), "nWyplataDzienMiesiaca", Int(15)},
      {"WYP_NST_M", Bool(true), "lWyplataWNastepnymMiesiacu", Bool(true)},
  };
}

// For an accounting year from 2018 on.
std::vector<Row> DeductionRows() {
  // NBEZ_ODL, N_KS_ROZR and RYCZ_ILNAJ are negated. The year matters for NBEZ_ODL alone: before
  // 2018 its attribute comes from BEZ_ODL, and this row would not hold.
  return {
      {"NBEZ_ODL", Bool(true), "BezOdliczenNajpierwVAT", Bool(false)},
      {"N_KS_ROZR", Bool(true), "KsiegujRozrachunki", Bool(false)},
      {"KONTO", Str("12 3456 7890  "), "konto", Str("12 3456 7890  ")},
      {"ROZR_OO", Bool(true), "vatPodlegaRozrachunkowi", Bool(true)},
      {"ROZR_OODO", Value::OfDate(Date::FromYmd(2024, 3, 31)), "vatPodlegaRozrachunkowiDoDnia",
       Value::OfDate(Date::FromYmd(2024, 3, 31))},
      {"DATA_SPRZ", Int(2), "dataSprzedazy", Int(2)},
      {"DATA_PRZY", Int(3), "dataUzyskaniaPrzychodu", Int(3)},
      {"KONTO_VAT", Str("98 7654  "), "kontoVAT", Str("98 7654  ")},
      {"RYCZ_ILNAJ", Bool(true), "ewidencjaPrzychoduKontrolujLimitNajmu", Bool(false)},
  };
}

// No row expects this text, so finding it after a selection proves that the target was not
// assigned.
const Value kSentinel = Str("sentinel");

class CompanyAttributesTest : public SelectionTest {
 protected:
  // The target's value as Repr shows it, the kind included.
  std::string Shown(Target target, std::string_view name) {
    // Comparing the shown text also catches a value of the wrong kind: a number appears as 4, a
    // logical as .T. and a string inside quotes.
    return Repr(target == Target::kGlobal ? Global(name) : Attr(name));
  }
  std::string Shown(const Row& row) { return Shown(row.target, row.name); }

  void Preset(Target target, std::string_view name, Value v) {
    if (target == Target::kGlobal) {
      SetGlobal(name, std::move(v));
    } else {
      // The attribute is set on the object that oFirma holds before the selection runs, so that
      // object must already exist.
      SetAttr(Global("oFirma"), name, std::move(v));
    }
  }
  void Preset(std::string_view name, Value v) { Preset(Target::kAttribute, name, std::move(v)); }

  // Reads row 0, the record the tests change. The caller uses it to put a column back after a
  // change.
  Value Stored(std::string_view column) { return company().Get(0, column); }

  // Runs a selection that must complete; returns the reports it made, each as its kind and
  // message.
  std::vector<std::string> SelectReporting() {
    // The host keeps the reports of earlier runs, and several tests select repeatedly in a loop.
    // Remembering the count limits the result to the reports of this run.
    size_t before = mem->reports().size();
    // A fatal ASSERT would not compile here, since it returns without a value and this method
    // returns a vector.
    EXPECT_EQ(Select(), std::nullopt);
    std::vector<std::string> out;
    for (size_t i = before; i < mem->reports().size(); ++i) {
      const Error& e = mem->reports()[i];
      // Gives, for example, "runtime: FIRMA.EPP_IMPP: expected number, got string", the form the
      // expectations spell out.
      out.push_back(std::string(ErrorKindName(e.kind)) + ": " + e.Message());
    }
    return out;
  }
};

TEST_F(CompanyAttributesTest, EveryColumnReachesItsAttribute) {
  std::vector<Row> rows;
  // The braced list holds pointers to the table functions, so each table is built when the loop
  // calls it, and its rows can be moved out because the temporary vector lives until the inner
  // loop ends.
  for (auto table : {InvoicingRows, LedgerRows, IdentificationRows, PayrollRows, DeductionRows}) {
    for (Row& row : table()) rows.push_back(std::move(row));
  }
  // One column changed at a time: a target that reads another column, or none, keeps the
  // sentinel or gets the clean record's value.
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.column) + " -> " + std::string(row.name));
    // Saved before the change so that the end of the loop body can restore it. Otherwise the
    // changed columns would pile up and a target reading the wrong column might go unnoticed.
    Value before = Stored(row.column);
    Preset(row.target, row.name, kSentinel);
    SetColumn(row.column, row.value);
    // A failing phase is reported and does not end the selection, so a completed run alone would
    // not show that every phase succeeded.
    EXPECT_THAT(SelectReporting(), IsEmpty());
    EXPECT_EQ(Shown(row), Repr(row.expected));
    // The checks above are non-fatal, so this line is reached even when one of them fails and the
    // next row still starts from the clean record.
    SetColumn(row.column, before);
  }
}

TEST_F(CompanyAttributesTest, SumsAndDefaultPayDay) {
  // The sums add 4 to EPP_IMPP and 1 to MOIUKUP, so a stored 0 gives 4 and 1. For the pay day only
  // 0 is replaced, by 31; other values pass unchanged, even 45, which shows that there is no upper
  // limit.
  const struct {
    std::string_view column;
    Value stored;
    std::string_view attribute;
    const char* expected;
  } cases[] = {
      {"EPP_IMPP", Int(0), "eppIMPP", "4"},
      {"EPP_IMPP", Int(2), "eppIMPP", "6"},
      {"MOIUKUP", Int(0), "MetodaObliczaniaIUjmowaniaKosztowUzyskaniaPrzychodow", "1"},
      {"MOIUKUP", Int(1), "MetodaObliczaniaIUjmowaniaKosztowUzyskaniaPrzychodow", "2"},
      {"WYP_DZN_M", Int(0), "nWyplataDzienMiesiaca", "31"},
      {"WYP_DZN_M", Int(15), "nWyplataDzienMiesiaca", "15"},
      {"WYP_DZN_M", Int(31), "nWyplataDzienMiesiaca", "31"},
      {"WYP_DZN_M", Int(45), "nWyplataDzienMiesiaca", "45"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + Repr(c.stored));
    Preset(c.attribute, kSentinel);
    // The column is not restored afterwards: each case writes its own column again, and no
    // expected value here depends on another case's column.
    SetColumn(c.column, c.stored);
    EXPECT_THAT(SelectReporting(), IsEmpty());
    EXPECT_EQ(Repr(Attr(c.attribute)), c.expected);
  }
}

TEST_F(CompanyAttributesTest, NegatedColumnsOfAnAllFalseRecordGiveTrue) {
  // The clean record holds false in every logical column.
  const struct {
    // With both columns false the two rules give opposite results: up to 2017 BEZ_ODL is copied,
    // giving .F., and from 2018 NBEZ_ODL is negated, giving .T.
    int64_t year;
    const char* first_vat;  // BezOdliczenNajpierwVAT
  } cases[] = {{2017, ".F."}, {2018, ".T."}, {2024, ".T."}};
  const char* negated[] = {"trzeciCzlonNumeruFakturyDostepnyDlaFA",
                           "trzeciCzlonNumeruFakturyDostepnyDlaWZ",
                           "VatJPK_0ZW",
                           "VatOdliczenie0UjmowanyWEwidencjiZakupow",
                           "KsiegujRozrachunki",
                           "ewidencjaPrzychoduKontrolujLimitNajmu"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.year);
    SetGlobal("RokKsiegowy", Int(c.year));
    SetColumn("ROK", Int(c.year));  // the company record of that year
    // Starts from the opposite of the expected .T., so an attribute that is never assigned fails
    // the check.
    for (const char* name : negated) Preset(name, Bool(false));
    // Its expected value changes with the year, so no single logical could serve as the opposite;
    // the sentinel differs from both.
    Preset("BezOdliczenNajpierwVAT", kSentinel);
    EXPECT_THAT(SelectReporting(), IsEmpty());
    for (const char* name : negated) EXPECT_EQ(Repr(Attr(name)), ".T.") << name;
    EXPECT_EQ(Repr(Attr("BezOdliczenNajpierwVAT")), c.first_vat);
  }
}

TEST_F(CompanyAttributesTest, DeductionFlagDependsOnTheAccountingYear) {
  // The columns each rule may read, in order. The log must show one rule's reads and none of the
  // other's.
  const std::vector<std::string> earlier_rule = {"FIELD(\"BEZ_ODL\")", "FIELD(\"BEZ_ODL_M\")"};
  const std::vector<std::string> later_rule = {"FIELD(\"NBEZ_ODL\")"};
  // The values separate the two rules. In 2017 the copied BEZ_ODL gives .T., while the negated
  // NBEZ_ODL would give .F. In 2016 and 2024 both would give the same flag, so the month decides:
  // the earlier rule copies BEZ_ODL_M (7 in 2016), the later one sets 1.
  const struct {
    int64_t year;
    bool bez_odl;
    int64_t bez_odl_m;
    bool nbez_odl;
    const char* first_vat;
    const char* month;
    std::vector<std::string> reads;
  } cases[] = {
      {2016, false, 7, true, ".F.", "7", earlier_rule},
      {2017, true, 5, true, ".T.", "5", earlier_rule},
      {2018, false, 5, false, ".T.", "1", later_rule},
      {2018, true, 5, true, ".F.", "1", later_rule},
      {2024, true, 9, false, ".T.", "1", later_rule},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.year);
    SetGlobal("RokKsiegowy", Int(c.year));
    SetColumn("ROK", Int(c.year));  // the company record of that year
    SetColumn("BEZ_ODL", Bool(c.bez_odl));
    SetColumn("BEZ_ODL_M", Int(c.bez_odl_m));
    SetColumn("NBEZ_ODL", Bool(c.nbez_odl));
    Preset("BezOdliczenNajpierwVAT", kSentinel);
    Preset("BezOdliczenNajpierwVATMiesiac", kSentinel);
    // Drops the reads logged by earlier cases, which would otherwise be counted in this one.
    log.Clear();
    EXPECT_THAT(SelectReporting(), IsEmpty());
    EXPECT_EQ(Repr(Attr("BezOdliczenNajpierwVAT")), c.first_vat);
    EXPECT_EQ(Repr(Attr("BezOdliczenNajpierwVATMiesiac")), c.month);
    // The patterns are left open at the end so that BEZ_ODL also matches BEZ_ODL_M. NBEZ_ODL needs
    // a pattern of its own because the quote comes directly before the name.
    EXPECT_EQ(Calls({"FIELD(\"BEZ_ODL", "FIELD(\"NBEZ_ODL"}), c.reads);
  }
}

TEST_F(CompanyAttributesTest, MissingNumericTaxNumberColumnStopsItsPhaseThere) {
  const std::vector<Row> rows = IdentificationRows();
  for (const Row& row : rows) {
    SetColumn(row.column, row.value);
    Preset(row.target, row.name, kSentinel);
  }
  // This attribute and kontoVAT are assigned by two later phases. They show that the failure ends
  // one phase and not the whole selection.
  Preset("drukujRabatNiezerowy", kSentinel);
  SetColumn("DRUKUJ_RN0", Bool(true));
  Preset("kontoVAT", kSentinel);
  SetColumn("KONTO_VAT", Str("98 7654  "));
  // Dropped only after the loop above, which still writes NUMER_NIST as one of the rows.
  DropCompanyColumns({"NUMER_NIST"});

  EXPECT_THAT(SelectReporting(),
              ElementsAre("not found: FIELD FIRMA.NUMER_NIST: table FIRMA has no column "
                          "NUMER_NIST"));

  // Assigned up to the missing column; from it on every target keeps its value.
  bool reached = false;
  // Once set, the flag stays set, so the row of the missing column and all rows after it must show
  // the sentinel. NIP, NIP_KOD, REGON and BEZPODPISU come before it and must hold their new
  // values.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reached = reached || row.column == "NUMER_NIST";
    EXPECT_EQ(Shown(row), reached ? Repr(kSentinel) : Repr(row.expected));
  }
  // The following phases run normally.
  EXPECT_EQ(Repr(Attr("drukujRabatNiezerowy")), ".T.");
  EXPECT_EQ(Repr(Attr("kontoVAT")), "\"98 7654  \"");
}

TEST_F(CompanyAttributesTest, ColumnOfTheWrongKindFailsOnlyItsPhase) {
  using Expected = std::vector<std::pair<std::string_view, Value>>;
  // A case lists targets on both sides of the bad column. For EPP_IMPP, numerycznyNISt is assigned
  // earlier, MetodaKasowa and KRS come later and stay untouched, and drukujRabatNiezerowy shows
  // that the next phase still runs.
  const struct {
    std::string_view column;
    Value bad;
    const char* report;
    // Needed so that an assigned target shows a value that the test chose.
    std::vector<std::pair<std::string_view, Value>> columns;  // set besides the bad one
    Expected expected;  // attributes afterwards; the sentinel where not assigned
  } cases[] = {
      {"EPP_IMPP",
       Str("2"),
       "runtime: FIRMA.EPP_IMPP: expected number, got string",
       {{"NUMER_NIST", Bool(true)}, {"M_KAS", Str("TTTNNNNNNNNN")}, {"DRUKUJ_RN0", Bool(true)}},
       {{"numerycznyNISt", Bool(true)},
        {"eppIMPP", kSentinel},
        {"MetodaKasowa", kSentinel},
        {"KRS", kSentinel},
        {"drukujRabatNiezerowy", Bool(true)}}},
      {"MOIUKUP",
       Str("1"),
       "runtime: FIRMA.MOIUKUP: expected number, got string",
       {{"CZYMIEJSCE", Bool(true)}, {"SWOCK", Bool(true)}},
       {{"CzyMiejsce", Bool(true)},
        {"MetodaObliczaniaIUjmowaniaKosztowUzyskaniaPrzychodow", kSentinel},
        {"SprzedazWedlugOstatniejCenyKontrahenta", kSentinel}}},
      {"BRAK_3C_FA",
       Int(1),
       "runtime: FIRMA.BRAK_3C_FA: expected logical, got number",
       {{"MAG_KS_FA", Int(5)}, {"KPIR_WGDD", Bool(true)}},
       {{"nSposobKsiegowaniaFakturyZMagazynu", Int(5)},
        {"trzeciCzlonNumeruFakturyDostepnyDlaFA", kSentinel},
        {"trzeciCzlonNumeruFakturyDostepnyDlaWZ", kSentinel},
        {"KPiRwedlugDatyDokumentu", Bool(true)}}},
      // The default pay day belongs to the phase: it is not made either.
      {"NVAT_JPK0",
       Int(0),
       "runtime: FIRMA.NVAT_JPK0: expected logical, got number",
       {{"VAT_JPK", Bool(true)}, {"WYP_DZN_M", Int(0)}, {"KONTO_VAT", Str("98")}},
       {{"VatJPK", Bool(true)},
        {"VatJPK_0ZW", kSentinel},
        {"nWyplataDzienMiesiaca", kSentinel},
        {"kontoVAT", Str("98")}}},
      // A failure in the year rule leaves every target of the phase unassigned.
      {"NBEZ_ODL",
       Int(1),
       "runtime: FIRMA.NBEZ_ODL: expected logical, got number",
       {{"WYP_NST_M", Bool(true)}, {"KONTO_VAT", Str("98")}},
       {{"lWyplataWNastepnymMiesiacu", Bool(true)},
        {"BezOdliczenNajpierwVAT", kSentinel},
        {"BezOdliczenNajpierwVATMiesiac", kSentinel},
        {"KsiegujRozrachunki", kSentinel},
        {"kontoVAT", kSentinel}}},
      {"RYCZ_ILNAJ",
       Str("N"),
       "runtime: FIRMA.RYCZ_ILNAJ: expected logical, got string",
       {{"KONTO_VAT", Str("98")}},
       {{"kontoVAT", Str("98")}, {"ewidencjaPrzychoduKontrolujLimitNajmu", kSentinel}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    // A fresh record for each case.
    std::vector<Value> clean = company().row(0);
    // Every listed target gets the sentinel, including those that must be assigned, so nothing
    // left by the previous case can satisfy a check.
    for (const auto& [name, value] : c.expected) Preset(name, kSentinel);
    for (const auto& [column, value] : c.columns) SetColumn(column, value);
    SetColumn(c.column, c.bad);

    // Exactly one report is allowed: the phase stops at its first failure and no other phase may
    // fail because of it.
    EXPECT_THAT(SelectReporting(), ElementsAre(c.report));
    for (const auto& [name, value] : c.expected) {
      EXPECT_EQ(Repr(Attr(name)), Repr(value)) << name;
    }
    // Puts back all columns at once, the bad one included, which would otherwise fail its phase
    // again in the next case.
    company().row(0) = clean;
  }
}

}  // namespace
}  // namespace fl::testing
