// The company record is read in the order of the tables that say how a selection spreads it:
// every column read and every side-table call from the open of the company table to its close.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firma/tests/support/selection_fixture.h"

namespace fl::testing {
namespace {

using ::testing::ElementsAreArray;

// FIELD("A"), FIELD("B"), ... for the columns given.
std::vector<std::string> Reads(std::initializer_list<std::string_view> columns) {
  std::vector<std::string> out;
  for (std::string_view c : columns) out.push_back("FIELD(\"" + std::string(c) + "\")");
  return out;
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

TEST_F(SelectionTest, CompanyRecordIsReadInTheOrderOfItsTables) {
  ASSERT_EQ(Select(), std::nullopt);

  std::vector<std::string> expected = {"OTWORZZBIOR(\"FIRMA\")"};
  // Names, VAT flag and the VAT-payer calendar (one read of WVAT per month), registers.
  Append(expected, Reads({"NAZWASKR", "NAZWAPELNA", "NAZWASKR", "NAZWAPELNA", "WVAT", "WVAT12"}));
  for (int month = 1; month <= 12; ++month) Append(expected, Reads({"WVAT"}));
  Append(expected, Reads({"REJ_NVAT", "RYCZALT"}));
  // Warehouse management: compared with 0, then with 1, reading the column each time.
  Append(expected, Reads({"GOSP_MAG", "GOSP_MAG"}));
  Append(expected, Reads({"RODZAJ_DZ", "SP_BRUTTO", "WSP_WZ", "DRUK_WZ", "FAKT_ROZ", "MARZA",
                          "FAKT_KOR", "FAKT_ZAL", "PAR_ROZ"}));
  Append(expected,
         Reads({"VAT_KW1", "VAT_KW2", "VAT_KW3", "VAT_KW4", "VAT_UE_KW1", "VAT_UE_KW2",
                "VAT_UE_KW3", "VAT_UE_KW4", "RYCZ_KW1", "RYCZ_KW2", "RYCZ_KW3", "RYCZ_KW4"}));
  Append(expected,
         Reads({"CENA_IMPP",  "ILOSC_IMPP", "PROD_IMPP", "INDEX",     "INDEXOK",    "TYP_NUMER",
                "D_WZCENA",   "D_FACENA",   "D_FAWOBOK", "FP13ZVAT",  "WIELKOSC_C", "WIELKOSC_U",
                "ILDRUKFAKT", "ILDRUKWZ",   "FORMAT_F",  "FORMAT_FX", "FORMAT_FY",  "FORMAT_FSZ",
                "FORMAT_FWY", "FORMAT_PN",  "PODPIS_F",  "REDODST_F", "DO_F_RAZ",   "DO_F_SLO",
                "FASTPKDOL",  "WZSTPKDOL"}));
  // Each print precision reads its first column, then the one it adds.
  Append(expected, Reads({"WALBEZPLN", "ILOSC_IMPP", "ILOSC_IMPW", "PROD_IMPP", "PROD_IMPW"}));
  Append(expected, Reads({"CENA_SP1", "CENA_SP2", "CENA_SP3", "CENA_SP4", "M_KAS", "M_KASR"}));
  // The company object's attributes, three phases.
  Append(expected, Reads({"DRUKARKA_F", "DRUKUJ_R", "AUTO_INDEX", "INNY_3C", "BRAK_ZAPLT",
                          "MIEJSCE_DZ", "ODDZIAL", "DR_POCZTA", "ROZL_NUMER", "DW_NUMER",
                          "NKS_NUMER", "MAG_KS_FA", "BRAK_3C_FA", "BRAK_3C_WZ"}));
  Append(expected, Reads({"KPIR_WGDD", "KPIR_2016S", "KPIR_D_JJ", "MAG_KS", "MAG_ROZ", "MAG_ROZA",
                          "MAG_KSA", "MAG_KSDF", "EMAIL", "EMAIL_US", "TELEFON"}));
  Append(expected,
         Reads({"NIP",        "NIP_KOD",  "REGON",      "BEZPODPISU", "NUMER_NIST", "EPP_IMPP",
                "M_KAS",      "M_KASR",   "M_KASS",     "R_VAT_ZW",   "NPRODL_VAT", "FAK_OO",
                "CZYZEZWOL",  "CZYREGON", "ZEZWOLENIE", "CZYMIEJSCE", "MOIUKUP",    "SWOCK",
                "RYCZ_SUMNZ", "ZAPLATA",  "PZAPLATA",   "R_VAT_NP",   "BDO",        "KRS"}));
  // The default invoice remark (an empty table), then the registers (not in use).
  Append(expected,
         {"OTWORZZBIOR(\"FAKTURAO\")", "FIELDPOS(\"DOMYSLNY\")", "EOF()", "ZAMKNIJZBIOR()"});
  Append(expected, Reads({"EWIDENCJE"}));
  // Two more phases of attributes; the accounting year 2024 takes NBEZ_ODL.
  Append(expected, Reads({"DRUKUJ_RN0", "F_B_SLOWN", "SCHEMATKS", "MAG_KSAW", "PODZWO_F",
                          "PODZWO_T", "VAT_JPK", "NVAT_JPK0", "N_VAT_0_Z", "KEDU", "PLAC_RCD",
                          "WYP_AUTO", "WYP_DZN_M", "WYP_NST_M"}));
  Append(expected, Reads({"NBEZ_ODL", "N_KS_ROZR", "KONTO", "ROZR_OO", "ROZR_OODO", "DATA_SPRZ",
                          "DATA_PRZY", "KONTO_VAT", "RYCZ_ILNAJ"}));
  // Exempt sales, already decided; the coefficients tested (100.0 and 100.0), then copied.
  Append(expected,
         Reads({"SP_ZWOL", "SP_ZWOL", "WSP_SPVATA", "WSP_SPVAT", "WSP_SPVAT", "WSP_SPVATA"}));
  expected.push_back("ZAMKNIJZBIOR()");

  EXPECT_THAT(Slice(log, "OTWORZZBIOR(\"FIRMA\")", "STAWKIVAT",
                    {"FIELD", "REPLACE", "OTWORZZBIOR", "ZAMKNIJZBIOR", "EOF", "DBSKIP", "RECLOCK",
                     "FORCERECLOCK", "RECUNLOCK"}),
              ElementsAreArray(expected));
}

}  // namespace
}  // namespace fl::testing
