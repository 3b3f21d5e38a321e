// The company record spread into global variables, the company object's names and the
// print-settings object, with the repairs written back to the record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "firma/common/error.h"
#include "firma/host/host_objects.h"
#include "firma/tests/support/selection_fixture.h"

namespace fl::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Code page 852: ż is the byte 0xBE.
const std::string kDefaultPrice1 = "Cena sprzeda\xBEy 1";
// The hex escape ends at the y, which is not a hex digit, so \xBE stays a single byte and the
// literal needs no splitting.
const std::string kDefaultPrice2 = "Cena sprzeda\xBEy 2";
const std::string kDefaultPrice3 = "Cena sprzeda\xBEy 3";
const std::string kDefaultPrice4 = "Cena sprzeda\xBEy 4";

// Builds a new array at each call, so tests compare it with the global by Repr, which looks at the
// elements, and not by array identity.
Value DefaultPriceNames() {
  return Value::NewArray(
      {Str(kDefaultPrice1), Str(kDefaultPrice2), Str(kDefaultPrice3), Str(kDefaultPrice4)});
}

// Where a copied value lands: a global variable, an attribute of the object in the global oFirma,
// or an attribute of the object in the global MagDrukUstawieniaGlowne.
enum class Target { kGlobal, kCompany, kPrint };

using Columns = std::vector<std::pair<std::string_view, Value>>;

// One copied column and the place it must reach. Value and expected differ where the selection
// adds to the column: CENA_IMPP stored as 1 must arrive as 3.
struct Row {
  std::string_view column;
  Value value;
  Target target;
  std::string_view name;
  Value expected;
};

// Helpers for one cycle: put values into the record and sentinels into the targets, run the
// selection, then read back the targets, the stored columns, the reports and the logged calls. The
// data is shared by all selections of a test, so loops must restore what they change.
class GeneralSettingsTest : public SelectionTest {
 protected:
  // The target's value as Repr shows it (the kind included); "<absent>" for a global that
  // does not exist.
  std::string Shown(Target target, std::string_view name) {
    // The switch has no default, so a compiler can warn when a new Target is not handled here.
    switch (target) {
      case Target::kGlobal: {
        // The lookup goes straight to the table of globals, where a missing name gives a null
        // pointer. That keeps a global that does not exist apart from one that holds NIL.
        const Value* v = mem->globals().Find(name);
        return v == nullptr ? "<absent>" : Repr(*v);
      }
      case Target::kCompany:
        return Repr(Attr(name));
      case Target::kPrint:
        return Repr(PrintSetting(name));
    }
    // Reached only with a value outside the enumerators; a function that returns a string must
    // still return something there.
    return "";
  }

  // The writing counterpart of Shown. The two objects are looked up through their globals at each
  // call, so after a test replaces the print-settings object, the value goes to the new one.
  // Replace the object first and preset afterwards.
  void Preset(Target target, std::string_view name, Value v) {
    switch (target) {
      case Target::kGlobal:
        SetGlobal(name, std::move(v));
        break;
      case Target::kCompany:
        SetAttr(Global("oFirma"), name, std::move(v));
        break;
      case Target::kPrint:
        SetAttr(Global("MagDrukUstawieniaGlowne"), name, std::move(v));
        break;
    }
  }

  // Writes in the order given, so a later value for the same column wins. Tests use this to lay a
  // case's columns over a common baseline.
  void SetColumns(const Columns& columns) {
    for (const auto& [column, value] : columns) SetColumn(column, value);
  }

  // Row 0 is the first record, the one the error messages call record 1.
  Value Stored(std::string_view column) { return company().Get(0, column); }

  // Gives one row's column its value, the rest of the record unchanged, selects, and checks
  // that the row's target, which held a sentinel, received the expected value.
  void ExpectEachRowReachesItsTarget(const std::vector<Row>& rows) {
    // Rows are independent: each starts from the original record and runs its own selection.
    // Without the restoring step at the end, ILOSC_IMPP left at 2 would turn the later ILOSC_IMPW
    // row's 3 + 0 + 2 = 5 into 7.
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.column) + " -> " + std::string(row.name));
      Value before = Stored(row.column);
      // The sentinel proves that this selection assigned the target. Without it, a value left
      // there by an earlier row's selection could pass for the expected one.
      Preset(row.target, row.name, Str("sentinel"));
      SetColumn(row.column, row.value);
      ASSERT_EQ(Select(), std::nullopt);
      EXPECT_EQ(Shown(row.target, row.name), Repr(row.expected));
      SetColumn(row.column, before);
    }
    // Reports pile up over the selections of a test, so one check after the loop covers all rows.
    EXPECT_THAT(mem->reports(), IsEmpty());
  }

  // Runs a selection that must complete; returns the reports it made, each as its kind and
  // message.
  std::vector<std::string> SelectReporting() {
    // The reports list keeps those of earlier selections; the ones from this index on belong to
    // the selection run here.
    size_t before = mem->reports().size();
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns a vector.
    EXPECT_EQ(Select(), std::nullopt);
    std::vector<std::string> out;
    for (size_t i = before; i < mem->reports().size(); ++i) {
      const Error& e = mem->reports()[i];
      out.push_back(std::string(ErrorKindName(e.kind)) + ": " + e.Message());
    }
    return out;
  }

  // The locking and writing calls in the order they were logged. The log also holds earlier
  // selections, so a test that runs several must clear it before the one it wants to check.
  std::vector<std::string> Writes() { return Calls({"FORCERECLOCK", "REPLACE", "RECUNLOCK"}); }
};

TEST_F(GeneralSettingsTest, EveryCopiedColumnReachesItsTarget) {
  // A column with two targets has two rows, as NAZWASKR does. The trailing blanks of both names
  // must survive the copy. Values for print settings stay inside the accepted ranges (a FORMAT_FSZ
  // of 130 is under 200), so no repair changes them. The printed precisions add a second column
  // that is 0 in the record: PROD_IMPW 1 gives 3 + 0 + 1 = 4.
  ExpectEachRowReachesItsTarget({
      {"NAZWASKR", Str("Kowalski  "), Target::kGlobal, "Firma", Str("Kowalski  ")},
      {"NAZWASKR", Str("Kowalski  "), Target::kCompany, "nazwaSkrocona", Str("Kowalski  ")},
      {"NAZWAPELNA", Str("Jan Kowalski  "), Target::kGlobal, "FirmaPelna", Str("Jan Kowalski  ")},
      {"NAZWAPELNA", Str("Jan Kowalski  "), Target::kCompany, "nazwaPelna", Str("Jan Kowalski  ")},
      {"WVAT", Bool(true), Target::kGlobal, "WVat", Bool(true)},
      {"REJ_NVAT", Bool(true), Target::kGlobal, "RejestryNVat", Bool(true)},
      {"RYCZALT", Bool(true), Target::kGlobal, "Ryczalt", Bool(true)},
      // General settings.
      {"RODZAJ_DZ", Int(2), Target::kGlobal, "RodzajDzialalnosci", Int(2)},
      {"SP_BRUTTO", Bool(true), Target::kGlobal, "CenyBrutto", Bool(true)},
      {"WSP_WZ", Bool(true), Target::kGlobal, "WspolnaNumeracjaWZ", Bool(true)},
      {"DRUK_WZ", Bool(true), Target::kGlobal, "WydrukInfoWZ", Bool(true)},
      {"FAKT_ROZ", Bool(true), Target::kGlobal, "FakturaRozszerzenie", Bool(true)},
      {"MARZA", Bool(true), Target::kGlobal, "SystemMarz", Bool(true)},
      {"FAKT_KOR", Bool(true), Target::kGlobal, "FakturaRozszerzenieKorekta", Bool(true)},
      {"FAKT_ZAL", Bool(true), Target::kGlobal, "FakturaRozszerzenieZaliczka", Bool(true)},
      {"PAR_ROZ", Bool(true), Target::kGlobal, "ParagonRozszerzenie", Bool(true)},
      // Warehouse precision and numbering.
      {"CENA_IMPP", Int(1), Target::kGlobal, "MagazynIMPP", Int(3)},
      {"ILOSC_IMPP", Int(2), Target::kGlobal, "IloscIMPP", Int(5)},
      {"PROD_IMPP", Int(1), Target::kGlobal, "ProdukcjaIMPP", Int(4)},
      {"INDEX", Bool(true), Target::kGlobal, "MagazynIndex", Bool(true)},
      {"INDEXOK", Bool(true), Target::kGlobal, "MagazynINDEXWOsobnejKolumnie", Bool(true)},
      {"TYP_NUMER", Int(2), Target::kGlobal, "PreferowanaNumeracja", Int(2)},
      {"D_WZCENA", Bool(true), Target::kGlobal, "NaWZDrukujCeny", Bool(true)},
      {"D_FACENA", Bool(true), Target::kGlobal, "NaFADrukujCeny", Bool(true)},
      {"D_FAWOBOK", Bool(true), Target::kGlobal, "NaFAWartosciObokSiebie", Bool(true)},
      {"WALBEZPLN", Bool(true), Target::kGlobal, "WWalucieBezPLN", Bool(true)},
      {"ILOSC_IMPW", Int(2), Target::kGlobal, "IloscIMPP_Wydruk", Int(5)},
      {"PROD_IMPW", Int(1), Target::kGlobal, "ProdukcjaIMPP_Wydruk", Int(4)},
      // Print settings.
      {"FP13ZVAT", Bool(true), Target::kPrint, "FakturaProformaZVAT", Bool(true)},
      {"WIELKOSC_C", Int(9), Target::kPrint, "WielkoscCzcionkiFaktury", Int(9)},
      {"WIELKOSC_U", Int(7), Target::kPrint, "WielkoscCzcionkiFakturyUwagi", Int(7)},
      {"ILDRUKFAKT", Int(4), Target::kPrint, "IloscDrukowanychFaktur", Int(4)},
      {"ILDRUKWZ", Int(5), Target::kPrint, "IloscDrukowanychWZ", Int(5)},
      {"FORMAT_F", Int(2), Target::kPrint, "FormatFaktury", Int(2)},
      {"FORMAT_FX", Int(11), Target::kPrint, "FormatFakturyNabywcaX", Int(11)},
      {"FORMAT_FY", Int(12), Target::kPrint, "FormatFakturyNabywcaY", Int(12)},
      {"FORMAT_FSZ", Int(130), Target::kPrint, "FormatFakturyNabywcaSz", Int(130)},
      {"FORMAT_FWY", Int(14), Target::kPrint, "FormatFakturyNabywcaWY", Int(14)},
      {"FORMAT_PN", Int(3), Target::kPrint, "FormatFakturyFormyPodNabywca", Int(3)},
      {"PODPIS_F", Int(16), Target::kPrint, "MiejsceNaPodpisyNaFakturze", Int(16)},
      {"REDODST_F", Int(20), Target::kPrint, "RedukcjaProcentowaOdstepow", Int(20)},
      {"DO_F_RAZ", Bool(true), Target::kPrint, "lDodatkowyOdstepPoRazem", Bool(true)},
      {"DO_F_SLO", Bool(true), Target::kPrint, "lDodatkowyOdstepPoSlownie", Bool(true)},
      {"FASTPKDOL", Bool(true), Target::kPrint, "lDrukujStopkeFakturyNaDole", Bool(true)},
      {"WZSTPKDOL", Bool(true), Target::kPrint, "lDrukujStopkeWZNaDole", Bool(true)},
  });
}

TEST_F(GeneralSettingsTest, UnprotectedGroupReadsInOrderAndRebuildsVatCalendar) {
  // Kept in a local so that the array in the global after the selection can be compared by
  // identity with the one before it.
  Value old_calendar = Value::NewArray({Bool(true)});
  SetGlobal("aWVAT", old_calendar);
  SetGlobal("CzyOdliczacKwoteWolna", Bool(false));
  SetColumn("WVAT", Bool(true));
  // One letter for each month, T for true and N for false; the twelve letters become the twelve
  // logical values checked below.
  SetColumn("WVAT12", Str("TTTNNNTTTNNN"));

  ASSERT_EQ(Select(), std::nullopt);

  // The flag was preset to false, so true here must come from the selection.
  EXPECT_EQ(Repr(Global("CzyOdliczacKwoteWolna")), ".T.");
  // The calendar is a new array, not the old one refilled, unlike the quarter arrays, which the
  // selection keeps.
  EXPECT_NE(Global("aWVAT").AsArray(), old_calendar.AsArray());
  EXPECT_EQ(Repr(Global("aWVAT")), "{.T., .T., .T., .F., .F., .F., .T., .T., .T., .F., .F., .F.}");
  // The two name columns are read in two passes, then the VAT flag before its calendar. GOSP_MAG
  // comes last, after the whole group; its two reads are the comparisons with 0 and with 1, the
  // second of which matches.
  EXPECT_THAT(Calls({"FIELD(\"NAZWA", "FIELD(\"WVAT", "FIELD(\"REJ_NVAT\")", "FIELD(\"RYCZALT\")",
                     "FIELD(\"GOSP_MAG\")"}),
              ElementsAre("FIELD(\"NAZWASKR\")", "FIELD(\"NAZWAPELNA\")", "FIELD(\"NAZWASKR\")",
                          "FIELD(\"NAZWAPELNA\")", "FIELD(\"WVAT\")", "FIELD(\"WVAT12\")",
                          "FIELD(\"REJ_NVAT\")", "FIELD(\"RYCZALT\")", "FIELD(\"GOSP_MAG\")",
                          "FIELD(\"GOSP_MAG\")"));
}

// Values below 1 become 1 and values above 12 become 12. Anything between passes unchanged,
// fractions included: 6.5 stays 6.5, while 0.5 is raised to 1 and 12.5 lowered to 12.
TEST_F(GeneralSettingsTest, AccountingMonthIsClampedToTheYear) {
  const struct {
    Value month;
    const char* expected;
  } cases[] = {
      {Int(0), "1"},   {Int(-4), "1"},    {Int(13), "12"}, {Int(7), "7"},     {Int(1), "1"},
      {Int(12), "12"}, {Dec(6.5), "6.5"}, {Dec(0.5), "1"}, {Dec(12.5), "12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Repr(c.month));
    // The same global is both input and output: the selection corrects it in place, so it has to
    // be set anew for each case.
    SetGlobal("MiesiacKsiegowy", c.month);
    ASSERT_EQ(Select(), std::nullopt);
    EXPECT_EQ(Repr(Global("MiesiacKsiegowy")), c.expected);
  }
}

TEST_F(GeneralSettingsTest, WarehouseManagementFlag) {
  // The stored value is compared with 0, 1 and 2 in turn until one matches, which gives NIL, true
  // or false. The number of reads therefore shows where the chain stopped: 1 matches at the second
  // read, 2 at the third. A decimal 1.0 equals 1. A string or a logical value matches nothing,
  // causes no error and leaves the attribute alone.
  const struct {
    Value stored;
    const char* expected;  // Repr of gospodarkaMagazynowa; "7" is the value it had
    size_t reads;          // the column is read anew for every comparison
  } cases[] = {
      {Int(0), "NIL", 1}, {Int(1), ".T.", 2}, {Int(2), ".F.", 3}, {Dec(1.0), ".T.", 2},
      {Int(3), "7", 3},   {Int(-1), "7", 3},  {Str("1"), "7", 3}, {Bool(true), "7", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Repr(c.stored));
    // Set again for each case, because a value that matches nothing leaves the attribute as it
    // was, and the result of the previous case would otherwise show.
    SetAttr(Global("oFirma"), "gospodarkaMagazynowa", Int(7));
    SetColumn("GOSP_MAG", c.stored);
    // Cleared after the setup, so that the count of reads covers one selection.
    log.Clear();
    ASSERT_EQ(Select(), std::nullopt);
    EXPECT_EQ(Repr(Attr("gospodarkaMagazynowa")), c.expected);
    EXPECT_EQ(Calls({"FIELD(\"GOSP_MAG\")"}).size(), c.reads);
  }
  EXPECT_THAT(mem->reports(), IsEmpty());
}

TEST_F(GeneralSettingsTest, QuarterColumnsFillTheHostsOwnArrays) {
  const struct {
    std::string_view column;
    std::string_view array;
    size_t element;  // from 0
  } rows[] = {
      {"VAT_KW1", "Vat_Kw", 0},       {"VAT_KW2", "Vat_Kw", 1},
      {"VAT_KW3", "Vat_Kw", 2},       {"VAT_KW4", "Vat_Kw", 3},
      {"VAT_UE_KW1", "Vat_UE_Kw", 0}, {"VAT_UE_KW2", "Vat_UE_Kw", 1},
      {"VAT_UE_KW3", "Vat_UE_Kw", 2}, {"VAT_UE_KW4", "Vat_UE_Kw", 3},
      {"RYCZ_KW1", "Ryczalt_Kw", 0},  {"RYCZ_KW2", "Ryczalt_Kw", 1},
      {"RYCZ_KW3", "Ryczalt_Kw", 2},  {"RYCZ_KW4", "Ryczalt_Kw", 3},
  };
  // The host created these arrays; the selection assigns their elements and keeps them.
  const std::vector<std::pair<std::string_view, Value>> arrays = {
      {"Vat_Kw", Global("Vat_Kw")},
      {"Vat_UE_Kw", Global("Vat_UE_Kw")},
      {"Ryczalt_Kw", Global("Ryczalt_Kw")},
  };
  // One column is true at a time, and all three arrays are checked after each selection. A value
  // sent to the wrong element or the wrong array therefore shows. For VAT_UE_KW3, Vat_UE_Kw must
  // be false, false, true, false and the other two all false.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.column);
    SetColumn(row.column, Bool(true));
    ASSERT_EQ(Select(), std::nullopt);
    for (const auto& [name, held] : arrays) {
      SCOPED_TRACE(name);
      // Compares identity, not contents: code that still holds the host's array must see the new
      // values in it.
      EXPECT_EQ(Global(name).AsArray(), held.AsArray());
      Array expected(4, Bool(false));
      if (name == row.array) expected[row.element] = Bool(true);
      EXPECT_EQ(Repr(held), Repr(Value::NewArray(expected)));
    }
    // Puts the column back, so the next row again starts with all twelve quarters false.
    SetColumn(row.column, Bool(false));
  }
  EXPECT_THAT(mem->reports(), IsEmpty());
}

TEST_F(GeneralSettingsTest, MissingQuarterColumnStopsOnlyItsPhase) {
  for (const char* name : {"Vat_Kw", "Vat_UE_Kw", "Ryczalt_Kw"}) {
    // The old texts make an element that was not assigned visible, which false would not do.
    SetGlobal(name, Value::NewArray({Str("old"), Str("old"), Str("old"), Str("old")}));
  }
  // All quarter columns but VAT_KW3, which is dropped below. With every value true, any element
  // that was assigned reads as true.
  for (const char* column :
       {"VAT_KW1", "VAT_KW2", "VAT_KW4", "VAT_UE_KW1", "VAT_UE_KW2", "VAT_UE_KW3", "VAT_UE_KW4",
        "RYCZ_KW1", "RYCZ_KW2", "RYCZ_KW3", "RYCZ_KW4"}) {
    SetColumn(column, Bool(true));
  }
  DropCompanyColumns({"VAT_KW3"});

  EXPECT_THAT(SelectReporting(),
              ElementsAre("not found: FIELD FIRMA.VAT_KW3: table FIRMA has no column VAT_KW3"));

  // Elements are assigned one by one as their columns are read. The first two stay assigned after
  // the failure, and the third and fourth keep their old text.
  EXPECT_EQ(Repr(Global("Vat_Kw")), "{.T., .T., \"old\", \"old\"}");
  // Vat_UE_Kw belongs to the same phase and comes after Vat_Kw, so it is not reached. Ryczalt_Kw
  // is filled by another phase, which still runs.
  EXPECT_EQ(Repr(Global("Vat_UE_Kw")), "{\"old\", \"old\", \"old\", \"old\"}");
  EXPECT_EQ(Repr(Global("Ryczalt_Kw")), "{.T., .T., .T., .T.}");
}

TEST_F(GeneralSettingsTest, WarehousePrecisionsAndPrintSums) {
  // The screen precisions add a constant to their column: 0 + 2 = 2, 1 + 3 = 4 and 2 + 3 = 5. The
  // printed ones add both columns to 3: 3 + 1 + 2 = 6 for quantities and 3 + 2 + 1 = 6 for
  // production.
  SetColumns({{"CENA_IMPP", Int(0)},
              {"ILOSC_IMPP", Int(1)},
              {"ILOSC_IMPW", Int(2)},
              {"PROD_IMPP", Int(2)},
              {"PROD_IMPW", Int(1)}});

  ASSERT_EQ(Select(), std::nullopt);

  EXPECT_EQ(Repr(Global("MagazynIMPP")), "2");
  EXPECT_EQ(Repr(Global("IloscIMPP")), "4");
  EXPECT_EQ(Repr(Global("IloscIMPP_Wydruk")), "6");
  EXPECT_EQ(Repr(Global("ProdukcjaIMPP")), "5");
  EXPECT_EQ(Repr(Global("ProdukcjaIMPP_Wydruk")), "6");
}

TEST_F(GeneralSettingsTest, NonNumericPrecisionFailsItsPhase) {
  const struct {
    std::string_view column;
    const char* message;
    // Together with first_unset this pins the point of failure: the assignment just before it
    // happened, the failing one did not. It is empty for CENA_IMPP, where no earlier global is
    // checked.
    std::string_view last_set;  // the global assigned last before the failure
    std::string_view first_unset;
  } cases[] = {
      {"CENA_IMPP", "FIRMA.CENA_IMPP: expected number, got string", "", "MagazynIMPP"},
      {"ILOSC_IMPW", "FIRMA.ILOSC_IMPW: expected number, got string", "WWalucieBezPLN",
       "IloscIMPP_Wydruk"},
      {"PROD_IMPW", "FIRMA.PROD_IMPW: expected number, got string", "IloscIMPP_Wydruk",
       "ProdukcjaIMPP_Wydruk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    // The sentinels are renewed for each case, since the previous selection may have replaced
    // them.
    for (const char* name :
         {"MagazynIMPP", "WWalucieBezPLN", "IloscIMPP_Wydruk", "ProdukcjaIMPP_Wydruk"}) {
      SetGlobal(name, Str("sentinel"));
    }
    // Emptied so that the price names checked at the end must come from this selection, which
    // shows that the phase after the failed one ran.
    SetGlobal("aCenySprzedazy", Value());
    SetColumn("WALBEZPLN", Bool(true));
    Value before = Stored(c.column);
    // A string of digits is not converted to a number; it fails like any other text.
    SetColumn(c.column, Str("2"));
    EXPECT_THAT(SelectReporting(), ElementsAre(std::string("runtime: ") + c.message));
    // Restored before the next case, which needs this column to be valid so that the phase gets as
    // far as its own bad column.
    SetColumn(c.column, before);
    if (!c.last_set.empty()) {
      EXPECT_NE(Repr(Global(c.last_set)), "\"sentinel\"");
    }
    EXPECT_EQ(Repr(Global(c.first_unset)), "\"sentinel\"");
    // The next phase runs.
    EXPECT_EQ(Repr(Global("aCenySprzedazy")), Repr(DefaultPriceNames()));
  }
}

TEST_F(GeneralSettingsTest, PrintSettingsChecksAndRepairs) {
  // A repair takes the record lock, writes one column and releases the lock.
  const std::vector<std::string> fsz_repair = {"FORCERECLOCK()", "REPLACE(\"FORMAT_FSZ\", 200)",
                                               "RECUNLOCK()"};
  const std::vector<std::string> podpis_repair = {"FORCERECLOCK()", "REPLACE(\"PODPIS_F\", 15)",
                                                  "RECUNLOCK()"};
  std::vector<std::string> both = fsz_repair;
  // Two repairs in one selection are two complete lock cycles, the field width first and the
  // signature room second; they do not share a lock.
  both.insert(both.end(), podpis_repair.begin(), podpis_repair.end());
  // Copy counts below 1 are corrected in the print settings alone, to 2 for invoices and 1 for
  // delivery notes, and the record keeps its value. FORMAT_FSZ is also repaired in the record:
  // above 200 it becomes 200, and so does 0 when the other three buyer-field columns are 0 too.
  // One nonzero value among those three is enough to leave the 0 alone. PODPIS_F below 1 becomes
  // 15 in both places, while 1 is accepted.
  const struct {
    const char* name;
    Columns columns;
    Columns attributes;  // expected values of print settings
    Columns record;      // expected stored values
    std::vector<std::string> writes;
  } cases[] = {
      {"copies in range",
       {{"ILDRUKFAKT", Int(3)}, {"ILDRUKWZ", Int(3)}},
       {{"IloscDrukowanychFaktur", Int(3)}, {"IloscDrukowanychWZ", Int(3)}},
       {{"ILDRUKFAKT", Int(3)}, {"ILDRUKWZ", Int(3)}},
       {}},
      {"no invoice copies means two",
       {{"ILDRUKFAKT", Int(0)}},
       {{"IloscDrukowanychFaktur", Int(2)}, {"IloscDrukowanychWZ", Int(1)}},
       {{"ILDRUKFAKT", Int(0)}},
       {}},
      {"no delivery-note copies means one",
       {{"ILDRUKFAKT", Int(1)}, {"ILDRUKWZ", Int(0)}},
       {{"IloscDrukowanychFaktur", Int(1)}, {"IloscDrukowanychWZ", Int(1)}},
       {{"ILDRUKWZ", Int(0)}},
       {}},
      {"negative copies",
       {{"ILDRUKFAKT", Int(-1)}, {"ILDRUKWZ", Int(-1)}},
       {{"IloscDrukowanychFaktur", Int(2)}, {"IloscDrukowanychWZ", Int(1)}},
       {{"ILDRUKFAKT", Int(-1)}, {"ILDRUKWZ", Int(-1)}},
       {}},
      {"buyer field too wide",
       {{"FORMAT_FSZ", Int(250)}},
       {{"FormatFakturyNabywcaSz", Int(200)}},
       {{"FORMAT_FSZ", Int(200)}},
       fsz_repair},
      {"buyer field just too wide",
       {{"FORMAT_FSZ", Int(201)}},
       {{"FormatFakturyNabywcaSz", Int(200)}},
       {{"FORMAT_FSZ", Int(200)}},
       fsz_repair},
      {"buyer field at the limit",
       {{"FORMAT_FSZ", Int(200)}},
       {{"FormatFakturyNabywcaSz", Int(200)}},
       {{"FORMAT_FSZ", Int(200)}},
       {}},
      {"buyer field without any size",
       {{"FORMAT_FX", Int(0)},
        {"FORMAT_FY", Int(0)},
        {"FORMAT_FSZ", Int(0)},
        {"FORMAT_FWY", Int(0)}},
       {{"FormatFakturyNabywcaX", Int(0)},
        {"FormatFakturyNabywcaY", Int(0)},
        {"FormatFakturyNabywcaSz", Int(200)},
        {"FormatFakturyNabywcaWY", Int(0)}},
       {{"FORMAT_FX", Int(0)},
        {"FORMAT_FY", Int(0)},
        {"FORMAT_FSZ", Int(200)},
        {"FORMAT_FWY", Int(0)}},
       fsz_repair},
      {"buyer field with a height only",
       {{"FORMAT_FX", Int(0)},
        {"FORMAT_FY", Int(0)},
        {"FORMAT_FSZ", Int(0)},
        {"FORMAT_FWY", Int(10)}},
       {{"FormatFakturyNabywcaSz", Int(0)}, {"FormatFakturyNabywcaWY", Int(10)}},
       {{"FORMAT_FSZ", Int(0)}},
       {}},
      {"buyer field with a position only",
       {{"FORMAT_FX", Int(10)},
        {"FORMAT_FY", Int(0)},
        {"FORMAT_FSZ", Int(0)},
        {"FORMAT_FWY", Int(0)}},
       {{"FormatFakturyNabywcaX", Int(10)}, {"FormatFakturyNabywcaSz", Int(0)}},
       {{"FORMAT_FSZ", Int(0)}},
       {}},
      {"no room for signatures",
       {{"PODPIS_F", Int(0)}},
       {{"MiejsceNaPodpisyNaFakturze", Int(15)}},
       {{"PODPIS_F", Int(15)}},
       podpis_repair},
      {"negative room for signatures",
       {{"PODPIS_F", Int(-3)}},
       {{"MiejsceNaPodpisyNaFakturze", Int(15)}},
       {{"PODPIS_F", Int(15)}},
       podpis_repair},
      {"smallest room for signatures",
       {{"PODPIS_F", Int(1)}},
       {{"MiejsceNaPodpisyNaFakturze", Int(1)}},
       {{"PODPIS_F", Int(1)}},
       {}},
      {"both repairs, in order",
       {{"FORMAT_FSZ", Int(250)}, {"PODPIS_F", Int(0)}},
       {{"FormatFakturyNabywcaSz", Int(200)}, {"MiejsceNaPodpisyNaFakturze", Int(15)}},
       {{"FORMAT_FSZ", Int(200)}, {"PODPIS_F", Int(15)}},
       both},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, so that no attribute can hold a value from the case before.
    SetGlobal("MagDrukUstawieniaGlowne", host::MakePrintSettings());
    // A baseline that needs no repair, since the width of 100 is within 200 and the signature room
    // is positive. It also undoes the previous case's columns.
    SetColumns({{"ILDRUKFAKT", Int(1)},
                {"ILDRUKWZ", Int(1)},
                {"FORMAT_FX", Int(10)},
                {"FORMAT_FY", Int(10)},
                {"FORMAT_FSZ", Int(100)},
                {"FORMAT_FWY", Int(10)},
                {"PODPIS_F", Int(15)}});
    // Must follow the baseline, because the later write wins.
    SetColumns(c.columns);
    log.Clear();
    EXPECT_THAT(SelectReporting(), IsEmpty());
    for (const auto& [name, value] : c.attributes) {
      EXPECT_EQ(Repr(PrintSetting(name)), Repr(value)) << name;
    }
    for (const auto& [column, value] : c.record) {
      EXPECT_EQ(Repr(Stored(column)), Repr(value)) << column;
    }
    // Compares the complete list, so a case with no expected writes also shows that no lock was
    // taken.
    EXPECT_EQ(Writes(), c.writes);
  }
}

TEST_F(GeneralSettingsTest, WithoutPrintSettingsObjectNothingIsPrintedOrWritten) {
  // Without the object the print settings are skipped as a whole: their columns are not even read.
  // The rest of the same phase goes on, which the three globals at the end show.
  SetGlobal("MagDrukUstawieniaGlowne", Value());
  // The first two values would each cause a repair if the print settings were handled; here they
  // must stay in the record as they are.
  SetColumns({{"FORMAT_FSZ", Int(250)},
              {"PODPIS_F", Int(0)},
              {"WALBEZPLN", Bool(true)},
              {"ILOSC_IMPP", Int(1)},
              {"ILOSC_IMPW", Int(2)},
              {"PROD_IMPP", Int(0)},
              {"PROD_IMPW", Int(1)}});

  EXPECT_THAT(SelectReporting(), IsEmpty());

  EXPECT_THAT(Calls({"FIELD(\"FP13ZVAT\")", "FIELD(\"WIELKOSC_", "FIELD(\"ILDRUK",
                     "FIELD(\"FORMAT_", "FIELD(\"PODPIS_F\")", "FIELD(\"REDODST_F\")",
                     "FIELD(\"DO_F_", "FIELD(\"FASTPKDOL\")", "FIELD(\"WZSTPKDOL\")"}),
              IsEmpty());
  EXPECT_THAT(Writes(), IsEmpty());
  EXPECT_EQ(Repr(Stored("FORMAT_FSZ")), "250");
  EXPECT_EQ(Repr(Stored("PODPIS_F")), "0");
  EXPECT_EQ(Repr(Global("WWalucieBezPLN")), ".T.");
  // The printed precisions are still computed: 3 + 1 + 2 = 6 here and 3 + 0 + 1 = 4 below.
  EXPECT_EQ(Repr(Global("IloscIMPP_Wydruk")), "6");
  EXPECT_EQ(Repr(Global("ProdukcjaIMPP_Wydruk")), "4");
}

TEST_F(GeneralSettingsTest, RefusedRecordLockFailsOnlyTheRepairingPhase) {
  const std::string blank(12, ' ');
  const struct {
    const char* name;
    Columns columns;
    Columns record;  // stored values afterwards: as they were
    // Targets that the failing phase assigns after the repair. They must keep their sentinels,
    // since the refused lock ends the phase at that point.
    std::vector<std::pair<Target, std::string_view>> skipped;
  } cases[] = {
      {"room for signatures",
       {{"PODPIS_F", Int(0)}},
       {{"PODPIS_F", Int(0)}},
       {{Target::kPrint, "RedukcjaProcentowaOdstepow"}, {Target::kGlobal, "WWalucieBezPLN"}}},
      {"buyer field",
       {{"FORMAT_FSZ", Int(250)}},
       {{"FORMAT_FSZ", Int(250)}},
       {{Target::kPrint, "MiejsceNaPodpisyNaFakturze"}, {Target::kGlobal, "WWalucieBezPLN"}}},
      {"cash-method months",
       {{"M_KAS", Str(blank)},
        {"M_KAS_I", Bool(true)},
        {"M_KASR", Str(blank)},
        {"M_KASR_I", Bool(true)}},
       {{"M_KAS", Str(blank)}, {"M_KASR", Str(blank)}},
       {}},
  };
  // Stays set for all cases, so any attempt of the selection to lock the record is refused.
  company().locked_by_other = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy of the whole row, put back at the end of the case. Besides the case's columns, the
    // price name and the DRUKUJ_R flag are changed too.
    std::vector<Value> clean = company().row(0);
    // Must come before the sentinels are preset, because Preset writes into the object the global
    // holds at that moment.
    SetGlobal("MagDrukUstawieniaGlowne", host::MakePrintSettings());
    for (const auto& [target, name] : c.skipped) Preset(target, name, Str("sentinel"));
    SetGlobal("aCenySprzedazy", Value());
    SetColumns(c.columns);
    SetColumns({{"CENA_SP1", Str("Detal")}, {"DRUKUJ_R", Bool(true)}});
    log.Clear();

    // One report, also for the cash-method case, where both month strings are due for migration:
    // the refusal for M_KAS ends the phase before M_KASR is tried.
    EXPECT_THAT(SelectReporting(),
                ElementsAre("locked: FORCERECLOCK FIRMA: record 1 of table FIRMA is locked by "
                            "another user"));

    // No lock was obtained, so there is nothing to write and nothing to release.
    EXPECT_THAT(Calls({"REPLACE", "RECUNLOCK"}), IsEmpty());
    for (const auto& [column, value] : c.record) {
      EXPECT_EQ(Repr(Stored(column)), Repr(value)) << column;
    }
    for (const auto& [target, name] : c.skipped) {
      EXPECT_EQ(Shown(target, name), "\"sentinel\"") << name;
    }
    // The other phases run.
    ASSERT_TRUE(Global("aCenySprzedazy").IsArray());
    // The price names and the discount flag are set by phases other than the failed one.
    EXPECT_EQ(Repr(Global("aCenySprzedazy").AsArray()->at(0)), "\"Detal\"");
    EXPECT_EQ(Repr(Attr("drukujRabat")), ".T.");
    company().row(0) = clean;
  }
}

// A failed write leaves the lock to the closing of the company table, which releases it.
TEST_F(GeneralSettingsTest, FailedRepairWriteEndsItsPhaseAndNoLockIsLeft) {
  const std::string blank(12, ' ');
  const struct {
    const char* name;
    std::string_view column;
    Columns columns;
    // The list ends with the failed REPLACE: the phase does not reach its RECUNLOCK, nor the
    // second repair that the case's columns also call for.
    std::vector<std::string> writes;
    Columns record;
  } cases[] = {
      // The signature room is not repaired either.
      {"buyer field",
       "FORMAT_FSZ",
       {{"FORMAT_FSZ", Int(250)}, {"PODPIS_F", Int(0)}},
       {"FORCERECLOCK()", "REPLACE(\"FORMAT_FSZ\", 200)"},
       {{"FORMAT_FSZ", Int(250)}, {"PODPIS_F", Int(0)}}},
      // The settlement string is not migrated either.
      {"cash-method months",
       "M_KAS",
       {{"M_KAS", Str(blank)},
        {"M_KAS_I", Bool(true)},
        {"M_KASR", Str(blank)},
        {"M_KASR_I", Bool(true)}},
       {"FORCERECLOCK()", "REPLACE(\"M_KAS\", \"TTT         \")"},
       {{"M_KAS", Str(blank)}, {"M_KASR", Str(blank)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Value> clean = company().row(0);
    SetColumns(c.columns);
    // The fault is tied to the first argument in its Repr form, quotes included. The quoted M_KAS
    // is thus a different text from the quoted M_KASR.
    host.Inject({.operation = "REPLACE", .first_argument = Repr(Str(std::string(c.column)))});
    log.Clear();

    EXPECT_THAT(SelectReporting(), ElementsAre("runtime: REPLACE: injected fault"));

    EXPECT_EQ(Writes(), c.writes);
    for (const auto& [column, value] : c.record) {
      EXPECT_EQ(Repr(Stored(column)), Repr(value)) << column;
    }
    // Opens the table again and takes the record lock, which succeeds only if the selection left
    // none behind. Closing the table then releases the lock taken here, so the next case starts
    // unlocked.
    mem->OTWORZZBIOR("FIRMA");
    EXPECT_TRUE(mem->RECLOCK());
    mem->ZAMKNIJZBIOR();
    company().row(0) = clean;
  }
}

TEST_F(GeneralSettingsTest, SalesPriceNames) {
  const std::string blank(20, ' ');
  // Blanks around a name are removed and blanks inside it are kept. A name with nothing left gets
  // the default of its own position, so a blank second name becomes the second default even when
  // its neighbours are filled.
  const struct {
    const char* name;
    Columns columns;
    std::vector<std::string> expected;
  } cases[] = {
      {"trimmed and defaulted",
       {{"CENA_SP1", Str("  Detal  ")},
        {"CENA_SP2", Str(blank)},
        {"CENA_SP3", Str("Hurt  A ")},
        {"CENA_SP4", Str("")}},
       {"Detal", kDefaultPrice2, "Hurt  A", kDefaultPrice4}},
      {"all blank",
       {{"CENA_SP1", Str(blank)},
        {"CENA_SP2", Str(blank)},
        {"CENA_SP3", Str(blank)},
        {"CENA_SP4", Str(blank)}},
       {kDefaultPrice1, kDefaultPrice2, kDefaultPrice3, kDefaultPrice4}},
      {"all named",
       {{"CENA_SP1", Str("A")},
        {"CENA_SP2", Str("B")},
        {"CENA_SP3", Str("C")},
        {"CENA_SP4", Str("D")}},
       {"A", "B", "C", "D"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetColumns(c.columns);
    EXPECT_THAT(SelectReporting(), IsEmpty());
    const Value& names = Global("aCenySprzedazy");
    ASSERT_TRUE(names.IsArray());
    std::vector<std::string> got;
    // An element that is not a string is shown by Repr, so it turns up as a mismatch in the
    // comparison below.
    for (const Value& v : *names.AsArray()) got.push_back(v.IsString() ? v.AsString() : Repr(v));
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(GeneralSettingsTest, DefaultSalesPriceNameIsCodePage852) {
  SetColumn("CENA_SP1", Str(""));
  ASSERT_EQ(Select(), std::nullopt);
  const std::string& name = Global("aCenySprzedazy").AsArray()->at(0).AsString();
  // The length counts bytes: 12 before the letter ż, 1 for it and 3 after it make 16. In UTF-8 the
  // letter takes two bytes, and the total would be 17. Its index is therefore 12.
  EXPECT_EQ(name, std::string("Cena sprzeda\xBEy 1", 16));
  EXPECT_EQ(name[12], '\xBE');
}

// The defaults replace the old array before the columns are read, and a failure leaves all four of
// them in place. A first name that was read without trouble does not appear on its own.
TEST_F(GeneralSettingsTest, UnreadableSalesPriceLeavesTheDefaultNames) {
  const struct {
    const char* name;
    std::string_view dropped;
    Columns columns;
    const char* report;
  } cases[] = {
      {"missing column",
       "CENA_SP4",
       {},
       "not found: FIELD FIRMA.CENA_SP4: table FIRMA has no column CENA_SP4"},
      {"number instead of a name",
       "",
       {{"CENA_SP2", Int(2)}},
       "runtime: FIRMA.CENA_SP2: expected string, got number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetGlobal("aCenySprzedazy", Value::NewArray({Str("old")}));
    SetColumns({{"CENA_SP1", Str("Detal")}, {"CENA_SP2", Str("Hurt")}, {"CENA_SP3", Str("Net")}});
    SetColumns(c.columns);
    // A dropped column stays dropped for the later cases. The second case still reports CENA_SP2,
    // because the columns are read in order and the phase ends there, before the missing CENA_SP4.
    if (!c.dropped.empty()) DropCompanyColumns({c.dropped});
    EXPECT_THAT(SelectReporting(), ElementsAre(c.report));
    EXPECT_EQ(Repr(Global("aCenySprzedazy")), Repr(DefaultPriceNames()));
  }
}

TEST_F(GeneralSettingsTest, CashMethodMonthsMigrateFromQuarterColumns) {
  const std::string blank(12, ' ');
  // A month string that is empty or all blanks is filled from four quarter flags, three letters
  // for each quarter. The flags are first read up to the first true one, to decide whether there
  // is anything to write. For the second and fourth quarter that takes 2 reads and gives three
  // blanks, TTT, three blanks, TTT. With no true flag all 4 are read and nothing is written. A
  // single letter anywhere counts as filled, and the flags are not consulted.
  const struct {
    const char* name;
    std::string stored;
    std::array<bool, 4> quarters;
    size_t first_reads;   // quarter columns read before the decision
    std::string written;  // empty: nothing written
  } cases[] = {
      {"second and fourth quarter", blank, {false, true, false, true}, 2, "   TTT   TTT"},
      {"every quarter", blank, {true, true, true, true}, 1, "TTTTTTTTTTTT"},
      {"last quarter only", "", {false, false, false, true}, 4, "         TTT"},
      {"no quarter", blank, {false, false, false, false}, 4, ""},
      {"already filled", "NNNNNNNNNNNN", {true, true, true, true}, 0, ""},
      {"filled with blanks inside", "TTT         ", {false, true, false, false}, 0, ""},
  };
  const char* kQuarters[] = {"_I", "_II", "_III", "_IV"};
  // Both month strings follow the same rules, each with its own four flags and its own attribute
  // of the company object.
  for (const auto& [target, attribute] :
       {std::pair<std::string, std::string_view>{"M_KAS", "MetodaKasowa"},
        std::pair<std::string, std::string_view>{"M_KASR",
                                                 "MetodaKasowaNaPodstawieRozrachunkow"}}) {
    // The logged form of reading one quarter column, with q counted from 0.
    auto read = [&](size_t q) { return "FIELD(\"" + target + kQuarters[q] + "\")"; };
    for (const auto& c : cases) {
      SCOPED_TRACE(target + ": " + c.name);
      // Both strings are filled first, so the one not under test does not migrate and add its own
      // lock and write to the compared log. The tested column is overwritten right after.
      SetColumns({{"M_KAS", Str("NNNNNNNNNNNN")}, {"M_KASR", Str("NNNNNNNNNNNN")}});
      SetColumn(target, Str(c.stored));
      for (size_t q = 0; q < 4; ++q) SetColumn(target + kQuarters[q], Bool(c.quarters[q]));
      log.Clear();

      EXPECT_THAT(SelectReporting(), IsEmpty());

      std::vector<std::string> expected;
      for (size_t q = 0; q < c.first_reads; ++q) expected.push_back(read(q));
      if (!c.written.empty()) {
        expected.push_back("FORCERECLOCK()");
        // Once the lock is held, all four flags are read again, and the written string is built
        // from these reads.
        for (size_t q = 0; q < 4; ++q) expected.push_back(read(q));
        expected.push_back("REPLACE(\"" + target + "\", \"" + c.written + "\")");
        expected.push_back("RECUNLOCK()");
      }
      // The underscore after the name limits the reads to the quarter columns: it leaves out the
      // read of the month string itself and, for M_KAS, the columns of M_KASR.
      EXPECT_EQ(Calls({"FIELD(\"" + target + "_", "FORCERECLOCK", "REPLACE", "RECUNLOCK"}),
                expected);
      // The company object gets the month string as it stands after the migration.
      std::string now = c.written.empty() ? c.stored : c.written;
      // The record and the company object must agree, whether the string was migrated or left as
      // it was.
      EXPECT_EQ(Repr(Stored(target)), Repr(Str(now)));
      EXPECT_EQ(Repr(Attr(attribute)), Repr(Str(now)));
    }
  }
}

TEST_F(GeneralSettingsTest, CashMethodWithoutQuarterColumns) {
  const std::string blank(12, ' ');
  const struct {
    const char* name;
    std::string cash_method;
    std::vector<std::string> reports;
    // Shows whether the phase got past M_KAS. With M_KAS filled, the missing flags are not read,
    // and M_KASR migrates from its second quarter. With M_KAS blank, the missing M_KAS_I ends the
    // phase first, and M_KASR stays blank.
    std::string settlement_after;  // M_KASR after the selection
  } cases[] = {
      {"filled month string", "NNNNNNNNNNNN", {}, "   TTT      "},
      {"blank month string",
       blank,
       {"not found: FIELD FIRMA.M_KAS_I: table FIRMA has no column M_KAS_I"},
       blank},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // M_KASR is made blank again for each case, because the first case fills it.
    SetColumns({{"M_KAS", Str(c.cash_method)}, {"M_KASR", Str(blank)}, {"M_KASR_II", Bool(true)}});
    // The columns are dropped in the first case and stay away; a negative index means the column
    // is already gone.
    if (company().ColumnIndex("M_KAS_I") >= 0) {
      DropCompanyColumns({"M_KAS_I", "M_KAS_II", "M_KAS_III", "M_KAS_IV"});
    }
    EXPECT_THAT(SelectReporting(), ::testing::ElementsAreArray(c.reports));
    EXPECT_EQ(Repr(Stored("M_KAS")), Repr(Str(c.cash_method)));
    EXPECT_EQ(Repr(Stored("M_KASR")), Repr(Str(c.settlement_after)));
  }
}

TEST_F(GeneralSettingsTest, RepairsAreIdempotent) {
  SetColumns({{"FORMAT_FSZ", Int(250)},
              {"PODPIS_F", Int(0)},
              {"M_KAS", Str("")},
              {"M_KAS_I", Bool(true)},
              {"M_KASR", Str("")},
              {"M_KASR_IV", Bool(true)}});

  EXPECT_THAT(SelectReporting(), IsEmpty());
  // All four repairs are due in the first selection, and this is their order: print settings
  // first, then the two month strings.
  EXPECT_THAT(
      Calls({"REPLACE"}),
      ElementsAre("REPLACE(\"FORMAT_FSZ\", 200)", "REPLACE(\"PODPIS_F\", 15)",
                  "REPLACE(\"M_KAS\", \"TTT         \")", "REPLACE(\"M_KASR\", \"         TTT\")"));

  // From here the log shows the second selection alone. It finds a width of 200, a signature room
  // of 15 and two filled month strings, none of which needs a repair, so it must not even lock the
  // record.
  log.Clear();
  EXPECT_THAT(SelectReporting(), IsEmpty());
  EXPECT_THAT(Calls({"REPLACE", "FORCERECLOCK", "RECLOCK"}), IsEmpty());
  // The repaired values must also reach the objects when they are read from the record and not
  // corrected on the way.
  EXPECT_EQ(Repr(PrintSetting("FormatFakturyNabywcaSz")), "200");
  EXPECT_EQ(Repr(PrintSetting("MiejsceNaPodpisyNaFakturze")), "15");
  EXPECT_EQ(Repr(Attr("MetodaKasowa")), "\"TTT         \"");
  EXPECT_EQ(Repr(Attr("MetodaKasowaNaPodstawieRozrachunkow")), "\"         TTT\"");
}

struct UnprotectedErrorCase {
  const char* name;
  std::string_view dropped;  // a column the company table lacks, or empty
  // The accounting month put into its global before the selection; 6 is valid and keeps the month
  // from being the cause of the error.
  Value month;
  ErrorKind kind;
  std::string message;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name where it would
  // otherwise dump the bytes of the struct.
  friend void PrintTo(const UnprotectedErrorCase& c, std::ostream* os) { *os << c.name; }
};

class UnprotectedGroupErrorTest : public SelectionTest,
                                  public ::testing::WithParamInterface<UnprotectedErrorCase> {};

// The group runs before the procedure installs its abandoning handler: its error goes to the
// caller's handler, and no phase runs.
TEST_P(UnprotectedGroupErrorTest, ReachesTheCallerAndNoPhaseRuns) {
  const UnprotectedErrorCase& c = GetParam();
  SetGlobal("MiesiacKsiegowy", c.month);
  if (!c.dropped.empty()) DropCompanyColumns({c.dropped});

  // The error comes back as the result of the selection, in contrast to the errors of the phases,
  // which end up in the reports while the selection completes.
  std::optional<Error> error = Select();

  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, c.kind);
  EXPECT_EQ(error->Message(), c.message);
  EXPECT_THAT(mem->reports(), IsEmpty());
  // GOSP_MAG is the first column read after the group, so its absence from the log shows that the
  // phases were not entered.
  EXPECT_THAT(Calls({"FIELD(\"GOSP_MAG\")"}), IsEmpty());
  EXPECT_THAT(mem->traces(), ElementsAre("+WybierzTaFirme()", "XdlStructureUpdate -> FIRMA"));
  EXPECT_TRUE(DefaultHandlerCurrent());
}

// The cases fail at the start, in the middle and at the last column of the group, and once on the
// month itself, where the string "6" is not converted. The lambda turns the case names into parts
// of test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnprotectedGroupErrorTest,
    ::testing::Values(
        UnprotectedErrorCase{"FirstName", "NAZWASKR", Int(6), ErrorKind::kNotFound,
                             "FIELD FIRMA.NAZWASKR: table FIRMA has no column NAZWASKR"},
        UnprotectedErrorCase{"VatFlag", "WVAT", Int(6), ErrorKind::kNotFound,
                             "FIELD FIRMA.WVAT: table FIRMA has no column WVAT"},
        UnprotectedErrorCase{"LastOfTheGroup", "RYCZALT", Int(6), ErrorKind::kNotFound,
                             "FIELD FIRMA.RYCZALT: table FIRMA has no column RYCZALT"},
        UnprotectedErrorCase{"MonthNotANumber", "", Str("6"), ErrorKind::kRuntime,
                             "MiesiacKsiegowy: expected number, got string"}),
    [](const ::testing::TestParamInfo<UnprotectedErrorCase>& info) { return info.param.name; });

// A whole number at the limit of the columns the selection adds to would wrap around into a
// negative precision or method: it fails its phase with an error of its column instead, and
// the target keeps its value.
TEST_F(GeneralSettingsTest, WholeNumbersBeyondTheRangeAfterTheirAdditionFailTheirPhase) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const std::string max = std::to_string(kMax);
  // The limit applies to the sum, not to the stored value: the maximum less 1 still fails for
  // CENA_IMPP, which adds 2, but passes for MOIUKUP, which adds 1. For the printed precisions the
  // message starts with 3, which is the constant plus the screen column's 0, and the print column
  // is added to that.
  const struct {
    std::string_view column;
    int64_t stored;
    Target target;
    std::string_view name;
    std::string report;  // empty: none
  } cases[] = {
      {"CENA_IMPP", kMax, Target::kGlobal, "MagazynIMPP",
       "runtime: FIRMA.CENA_IMPP: " + max + " + 2 is beyond the range of whole numbers"},
      {"CENA_IMPP", kMax - 1, Target::kGlobal, "MagazynIMPP",
       "runtime: FIRMA.CENA_IMPP: " + std::to_string(kMax - 1) +
           " + 2 is beyond the range of whole numbers"},
      {"ILOSC_IMPP", kMax, Target::kGlobal, "IloscIMPP",
       "runtime: FIRMA.ILOSC_IMPP: " + max + " + 3 is beyond the range of whole numbers"},
      {"PROD_IMPP", kMax, Target::kGlobal, "ProdukcjaIMPP",
       "runtime: FIRMA.PROD_IMPP: " + max + " + 3 is beyond the range of whole numbers"},
      {"ILOSC_IMPW", kMax, Target::kGlobal, "IloscIMPP_Wydruk",
       "runtime: FIRMA.ILOSC_IMPW: 3 + " + max + " is beyond the range of whole numbers"},
      {"PROD_IMPW", kMax, Target::kGlobal, "ProdukcjaIMPP_Wydruk",
       "runtime: FIRMA.PROD_IMPW: 3 + " + max + " is beyond the range of whole numbers"},
      {"EPP_IMPP", kMax, Target::kCompany, "eppIMPP",
       "runtime: FIRMA.EPP_IMPP: " + max + " + 4 is beyond the range of whole numbers"},
      {"MOIUKUP", kMax, Target::kCompany, "MetodaObliczaniaIUjmowaniaKosztowUzyskaniaPrzychodow",
       "runtime: FIRMA.MOIUKUP: " + max + " + 1 is beyond the range of whole numbers"},
      // The largest value that still fits is given on.
      {"CENA_IMPP", kMax - 2, Target::kGlobal, "MagazynIMPP", ""},
      {"MOIUKUP", kMax - 1, Target::kCompany,
       "MetodaObliczaniaIUjmowaniaKosztowUzyskaniaPrzychodow", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + std::to_string(c.stored));
    Value before = Stored(c.column);
    // Tells the two outcomes apart: after a failure the sentinel must still be there, and after a
    // sum that fits it must be gone.
    Preset(c.target, c.name, Str("sentinel"));
    SetColumn(c.column, Int(c.stored));
    std::vector<std::string> reports = SelectReporting();
    if (c.report.empty()) {
      EXPECT_THAT(reports, IsEmpty());
      EXPECT_NE(Shown(c.target, c.name), Repr(Str("sentinel")));
    } else {
      EXPECT_THAT(reports, ElementsAre(c.report));
      EXPECT_EQ(Shown(c.target, c.name), Repr(Str("sentinel")));
    }
    // Restored so that the oversized value cannot fail the phase again in the next case and add a
    // report of its own.
    SetColumn(c.column, before);
  }
}

}  // namespace
}  // namespace fl::testing
