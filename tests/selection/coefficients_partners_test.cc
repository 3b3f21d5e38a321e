// The VAT coefficients of the company record, the previous year's ledger flag, the VAT rates,
// the partners of WSPOLNIK, the gate on oApp:firma_id and the default warehouse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "firma/common/names.h"
#include "firma/host/definitions.h"
#include "firma/host/host_objects.h"
#include "firma/tests/support/selection_fixture.h"

namespace fl::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Kept without an extension because the table is opened by this bare path, while the check for the
// file adds ".dbf".
const std::string kPreviousCompany = std::string(kRoot) + "\\2023\\FIRMA";
const std::string kPartnerFile = std::string(kRoot) + "\\2024\\WSPOLNIK.dbf";

// Expected log lines go through the host's own formatter, so quotes and the backslashes of paths
// needn't be escaped by hand.
std::string Call(std::string_view name, std::initializer_list<Value> args) {
  return host::FormatCall(name, args);
}

// ---- Coefficient migration ----

struct Coefficients {
  // The pair as stored before the selection. In the row {0, 35, 0, 100, 100, 35} the stored 0 and
  // 35 become 0 and 100 in 2017, but 100 and 35 from 2018 on.
  double spvat, spvata;
  double before_2018_spvat, before_2018_spvata;
  double from_2018_spvat, from_2018_spvata;
  friend void PrintTo(const Coefficients& c, std::ostream* os) {
    *os << "(" << c.spvat << ", " << c.spvata << ")";
  }
};

// (WSP_SPVAT, WSP_SPVATA) as stored, after a selection of 2017, after one of 2018 or later.
constexpr Coefficients kCoefficients[] = {
    {0, 0, 0, 100, 0, 100},    {35, 0, 35, 100, 35, 100},  {0, 35, 0, 100, 100, 35},
    {0, 100, 0, 100, 0, 100},  {100, 0, 100, 100, 100, 0}, {100, 100, 100, 100, 100, 100},
    {35, 60, 35, 100, 35, 60}, {60, 50, 60, 100, 60, 50},  {60, 120, 60, 120, 60, 120},
};

// Every year is combined with every row of the table: 3 years by 9 rows, 27 tests.
class MigrationTest : public SelectionTest,
                      public ::testing::WithParamInterface<std::tuple<int, Coefficients>> {};

TEST_P(MigrationTest, CoefficientsAreBroughtToValidValuesOnce) {
  const int year = std::get<0>(GetParam());
  const Coefficients& c = std::get<1>(GetParam());
  // The global year and the record's ROK are set together, so the stored pair belongs to the year
  // that is selected.
  SetGlobal("RokKsiegowy", Int(year));
  SetColumn("ROK", Int(year));
  SetColumn("WSP_SPVAT", Dec(c.spvat));
  SetColumn("WSP_SPVATA", Dec(c.spvata));
  // 2017 takes the first expected pair, 2018 and 2024 the second; 2018 itself is tested as the
  // first year of the new rule.
  const double spvat = year < 2018 ? c.before_2018_spvat : c.from_2018_spvat;
  const double spvata = year < 2018 ? c.before_2018_spvata : c.from_2018_spvata;
  // A write is expected only for a value that changes, and in the table a changed value always
  // becomes 100. Stored 0 and 35 thus give one REPLACE of WSP_SPVATA in 2017 and one of WSP_SPVAT
  // in 2018; 60 and 120 give none.
  std::vector<std::string> writes;
  if (spvat != c.spvat) writes.push_back(Call("REPLACE", {Str("WSP_SPVAT"), Dec(100.0)}));
  if (spvata != c.spvata) writes.push_back(Call("REPLACE", {Str("WSP_SPVATA"), Dec(100.0)}));

  ASSERT_EQ(Select(), std::nullopt);

  EXPECT_TRUE(Same(company().Get(0, "WSP_SPVAT"), Dec(spvat)));
  EXPECT_TRUE(Same(company().Get(0, "WSP_SPVATA"), Dec(spvata)));
  // The attributes are checked besides the row: a repair that reached only the table would leave
  // the running program with the old values.
  EXPECT_TRUE(Same(Attr("WSP_SPVAT"), Dec(spvat)));
  EXPECT_TRUE(Same(Attr("WSP_SPVATA"), Dec(spvata)));
  // The prefix matches both coefficient columns and leaves out the selection's other REPLACE
  // calls.
  EXPECT_THAT(Calls({"REPLACE(\"WSP_SP"}), ElementsAreArray(writes));
  EXPECT_THAT(mem->reports(), IsEmpty());

  // With the log emptied, only the second selection's calls are seen. It starts from the repaired
  // pair, which must count as valid.
  log.Clear();
  ASSERT_EQ(Select(), std::nullopt);
  EXPECT_THAT(Calls({"REPLACE(\"WSP_SP"}), IsEmpty());
}

std::string MigrationName(const ::testing::TestParamInfo<MigrationTest::ParamType>& info) {
  const Coefficients& c = std::get<1>(info.param);
  // Test names must be unique and free of punctuation. The coefficients are whole numbers, so the
  // cast to int loses nothing: "Year2017Vat0Vata35".
  return "Year" + std::to_string(std::get<0>(info.param)) + "Vat" + std::to_string(int(c.spvat)) +
         "Vata" + std::to_string(int(c.spvata));
}

INSTANTIATE_TEST_SUITE_P(Coefficients, MigrationTest,
                         ::testing::Combine(::testing::Values(2017, 2018, 2024),
                                            ::testing::ValuesIn(kCoefficients)),
                         MigrationName);

TEST_F(SelectionTest, RefusedLockLeavesTheCoefficientsAsStored) {
  SetColumn("WSP_SPVAT", Dec(0.0));
  SetColumn("WSP_SPVATA", Dec(0.0));
  // Stored zeros call for a repair of WSP_SPVATA to 100 in any year, so with the lock refused a
  // remaining 0 proves that nothing was written.
  company().locked_by_other = true;

  ASSERT_EQ(Select(), std::nullopt);

  EXPECT_TRUE(Same(company().Get(0, "WSP_SPVATA"), Dec(0.0)));
  EXPECT_TRUE(Same(Attr("WSP_SPVAT"), Dec(0.0)));
  EXPECT_TRUE(Same(Attr("WSP_SPVATA"), Dec(0.0)));
  // Exactly one RECLOCK: the selection neither tries the lock again nor writes without it.
  EXPECT_THAT(Calls({"RECLOCK", "REPLACE(\"WSP_SP"}), ElementsAre("RECLOCK()"));
  EXPECT_THAT(mem->reports(), IsEmpty());
}

TEST_F(SelectionTest, CoefficientOfTheWrongKindFailsOnlyTheMigration) {
  SetColumn("WSP_SPVAT", Dec(35.0));
  SetColumn("WSP_SPVATA", Str("abc"));

  // No error comes back to the caller although the migration fails; it is found among the host's
  // reports instead.
  ASSERT_EQ(Select(), std::nullopt);

  ASSERT_EQ(mem->reports().size(), 1u);
  EXPECT_EQ(mem->reports()[0].kind, ErrorKind::kRuntime);
  EXPECT_EQ(mem->reports()[0].Message(), "FIRMA.WSP_SPVATA: expected number, got string");
  // The valid first coefficient isn't written either, so the failure leaves no half-made repair.
  EXPECT_THAT(Calls({"REPLACE(\"WSP_SP"}), IsEmpty());
  EXPECT_TRUE(Same(Attr("WSP_SPVAT"), Dec(35.0)));
}

// ---- Previous year's ledger flag and VAT rates ----

struct PreviousYearCase {
  const char* name;
  bool previous_file;
  // Has an effect only together with previous_file.
  bool previous_flag;
  bool current_flag;
  // The previous year's flag if there is a file, otherwise the current one.
  bool expected;
  friend void PrintTo(const PreviousYearCase& c, std::ostream* os) { *os << c.name; }
};

class PreviousYearTest : public SelectionTest,
                         public ::testing::WithParamInterface<PreviousYearCase> {};

TEST_P(PreviousYearTest, LedgerFlagComesFromThePreviousYearWhenItHasACompanyFile) {
  const PreviousYearCase& c = GetParam();
  SetColumn("KPIR_WGDD", Bool(c.current_flag));
  if (c.previous_file) {
    // Table and file are registered separately: the selection first asks whether the file exists
    // and only then opens the table.
    mem->AddTable(kPreviousCompany, host::FindDefinition("FIRMA")->columns)
        .Append({{"ROK", Int(2023)}, {"KPIR_WGDD", Bool(c.previous_flag)}});
    mem->AddFile(kPreviousCompany + ".dbf");
  }

  ASSERT_EQ(Select(), std::nullopt);

  EXPECT_TRUE(Same(Attr("KPiRwedlugDatyDokumentuWczesniej"), Bool(c.expected)));
  // The existence check is expected in every case; open, read and close follow only when it
  // succeeds. The rates are loaded after the close, so the previous year's table must not stay
  // open behind them.
  std::vector<std::string> expected_log = {Call("FEXISTS", {Str(kPreviousCompany + ".dbf")})};
  if (c.previous_file) {
    expected_log.push_back(Call("OTWORZZBIOR", {Str(kPreviousCompany)}));
    expected_log.push_back("FIELD(\"KPIR_WGDD\")");
    expected_log.push_back("ZAMKNIJZBIOR()");
  }
  expected_log.push_back("STAWKIVAT()");
  expected_log.push_back("StawkiVat:Wczytaj()");
  EXPECT_THAT(Slice(log, "FEXISTS", "StawkiVat:Wczytaj()", {""}), ElementsAreArray(expected_log));
}

// The two flags are opposite in every case, so a value read from the wrong year always fails the
// test. "PreviousFalse" has false in 2023 and true in the current record, and expects false.
INSTANTIATE_TEST_SUITE_P(
    LedgerFlag, PreviousYearTest,
    ::testing::Values(PreviousYearCase{"NoFileCurrentTrue", false, false, true, true},
                      PreviousYearCase{"NoFileCurrentFalse", false, true, false, false},
                      PreviousYearCase{"PreviousTrue", true, true, false, true},
                      PreviousYearCase{"PreviousFalse", true, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Partners ----

struct Partner {
  const char* nazwisko;
  const char* imie;
  const char* nip;
};

// Fills only these three columns; tests that need PIT5L append their rows themselves.
void AddPartners(host::MemoryTable& table, const std::vector<Partner>& partners) {
  for (const Partner& p : partners) {
    table.Append({{"NAZWISKO", Str(p.nazwisko)}, {"IMIE", Str(p.imie)}, {"NIP", Str(p.nip)}});
  }
}

TEST_F(SelectionTest, EmptyPartnerTableResetsThePartnerAttributes) {
  // The file exists but the table has no rows, which resets the attributes; without the file they
  // are left alone.
  mem->AddFile(kPartnerFile);
  // The test keeps hold of the old array. It must still have its one element afterwards, so the
  // selection has to put a new array in place instead of emptying this one.
  Value previous = Value::NewArray({Str("stary")});
  SetAttr(Global("oFirma"), "aWspolnik", previous);
  SetAttr(Global("oFirma"), "iloscWspolnikow", Int(5));
  // Set to true beforehand, so that false afterwards can only come from the reset.
  for (const char* flag : {"PIT5", "PIT5L", "samozatrudnienie"}) {
    SetAttr(Global("oFirma"), flag, Bool(true));
  }

  ASSERT_EQ(Select(), std::nullopt);

  EXPECT_TRUE(Same(Attr("iloscWspolnikow"), Int(0)));
  ASSERT_TRUE(Attr("aWspolnik").IsArray());
  EXPECT_FALSE(Same(Attr("aWspolnik"), previous));
  EXPECT_THAT(*Attr("aWspolnik").AsArray(), IsEmpty());
  EXPECT_EQ(previous.AsArray()->size(), 1u);
  for (const char* flag : {"PIT5", "PIT5L", "samozatrudnienie"}) {
    EXPECT_TRUE(Same(Attr(flag), Bool(false))) << flag;
  }
}

TEST_F(SelectionTest, PartnersBecomePartnerObjectsInANewArray) {
  // A table selected by the caller, given back after the partners are read.
  mem->AddTable("TOWARY", {{"NAZWA", 'C', 20, 0}});
  // Leaves TOWARY selected in area 1, the area that the last expected call, DBSELECTAREA(1),
  // returns to.
  mem->OTWORZZBIOR("TOWARY");
  mem->AddFile(kPartnerFile);
  AddPartners(Table("WSPOLNIK"), {{"Kowalski", "Jan", "111"}, {"Nowak", "Anna", "222"}});
  Value previous = Value::NewArray();
  SetAttr(Global("oFirma"), "aWspolnik", previous);

  ASSERT_EQ(Select(), std::nullopt);

  Value partners = Attr("aWspolnik");
  ASSERT_TRUE(partners.IsArray());
  EXPECT_FALSE(Same(partners, previous));
  // Partners must not be appended to the array that was there before.
  EXPECT_THAT(*previous.AsArray(), IsEmpty());
  ASSERT_EQ(partners.AsArray()->size(), 2u);
  const std::pair<const char*, const char*> names[] = {{"Kowalski", "Jan"}, {"Nowak", "Anna"}};
  // Partner objects come in the order of the table's rows.
  for (size_t i = 0; i < 2; ++i) {
    const Value& partner = (*partners.AsArray())[i];
    EXPECT_EQ(DescribeKind(partner), "Wspolnik");
    EXPECT_TRUE(Same(GetAttr(partner, "nazwisko"), Str(names[i].first)));
    EXPECT_TRUE(Same(GetAttr(partner, "imie"), Str(names[i].second)));
  }
  EXPECT_TRUE(Same(Attr("iloscWspolnikow"), Int(2)));
  // EOF is asked before each row and once more to end the loop: two partners give three EOF calls
  // and two pairs of WSPOLNIK and DBSKIP. The partner table is closed before the caller's area is
  // selected again.
  EXPECT_THAT(Slice(log, "OTWORZZBIOR(\"WSPOLNIK\")", "DBSELECTAREA",
                    {"OTWORZZBIOR", "WSPOLNIK()", "EOF", "DBSKIP", "ZAMKNIJZBIOR", "DBSELECTAREA"}),
              ElementsAre("OTWORZZBIOR(\"WSPOLNIK\")", "EOF()", "WSPOLNIK()", "DBSKIP()", "EOF()",
                          "WSPOLNIK()", "DBSKIP()", "EOF()", "ZAMKNIJZBIOR()", "DBSELECTAREA(1)"));
}

struct SelfEmploymentCase {
  const char* name;
  // Stored in the company record's NIP and compared with the partner's.
  const char* company_nip;
  std::vector<Partner> partners;
  bool self_employed;
  friend void PrintTo(const SelfEmploymentCase& c, std::ostream* os) { *os << c.name; }
};

class SelfEmploymentTest : public SelectionTest,
                           public ::testing::WithParamInterface<SelfEmploymentCase> {};

TEST_P(SelfEmploymentTest, SelfEmployedMeansOnePartnerWithTheCompanyTaxNumber) {
  const SelfEmploymentCase& c = GetParam();
  SetColumn("NIP", Str(c.company_nip));
  mem->AddFile(kPartnerFile);
  AddPartners(Table("WSPOLNIK"), c.partners);

  ASSERT_EQ(Select(), std::nullopt);

  EXPECT_TRUE(Same(Attr("samozatrudnienie"), Bool(c.self_employed)));
  // The count covers all partners, whether or not their number matches.
  EXPECT_TRUE(Same(Attr("iloscWspolnikow"), Int(int64_t(c.partners.size()))));
  EXPECT_THAT(mem->reports(), IsEmpty());
}

// Hyphens on either side and blanks around the number are ignored: "  123-456-78-90 " equals
// "1234567890". A blank inside stays, so "12345 67890" doesn't match. With two partners the result
// is false even if one of them matches.
INSTANTIATE_TEST_SUITE_P(
    Partners, SelfEmploymentTest,
    ::testing::Values(
        SelfEmploymentCase{
            "HyphensAndOuterBlanks", "1234567890", {{"Kowalski", "Jan", "  123-456-78-90 "}}, true},
        SelfEmploymentCase{"HyphensInTheCompanyNumber",
                           "123-456-78-90",
                           {{"Kowalski", "Jan", "1234567890"}},
                           true},
        SelfEmploymentCase{"OtherNumber", "1234567890", {{"Kowalski", "Jan", "1234567891"}}, false},
        SelfEmploymentCase{"TwoPartnersOneMatching",
                           "1234567890",
                           {{"Kowalski", "Jan", "1234567890"}, {"Nowak", "Anna", "9876543210"}},
                           false},
        SelfEmploymentCase{"BothNumbersEmpty", "             ", {{"Kowalski", "Jan", ""}}, true},
        SelfEmploymentCase{
            "InnerBlank", "1234567890", {{"Kowalski", "Jan", "12345 67890"}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct TaxFormCase {
  const char* name;
  // Whether WSPOLNIK has a PIT5L column at all.
  bool column;
  std::vector<int> values;  // PIT5L of each partner
  bool pit5;
  bool pit5l;
  friend void PrintTo(const TaxFormCase& c, std::ostream* os) { *os << c.name; }
};

class TaxFormTest : public SelectionTest, public ::testing::WithParamInterface<TaxFormCase> {};

TEST_P(TaxFormTest, TaxFormFlagsGatherOverThePartners) {
  const TaxFormCase& c = GetParam();
  mem->AddFile(kPartnerFile);
  host::MemoryTable& table =
      ReplaceTable("WSPOLNIK", ColumnsWithout("WSPOLNIK", c.column ? "" : "PIT5L"));
  for (int value : c.values) {
    size_t row = table.Append({{"NAZWISKO", Str("Kowalski")}});
    // Without the column there is nowhere to put the value, and the listed values only set the
    // number of rows.
    if (c.column) table.Put(row, "PIT5L", Int(value));
  }

  ASSERT_EQ(Select(), std::nullopt);

  EXPECT_TRUE(Same(Attr("PIT5"), Bool(c.pit5)));
  EXPECT_TRUE(Same(Attr("PIT5L"), Bool(c.pit5l)));
}

// A partner's 0 sets both flags, 1 only PIT5, 2 only PIT5L, and another value neither. Flags add
// up over the rows and aren't taken back: {1, 2} sets both, and in {0, 3} the 3 leaves both set.
// Without the column both are false, even with two partners.
INSTANTIATE_TEST_SUITE_P(Partners, TaxFormTest,
                         ::testing::Values(TaxFormCase{"Both", true, {0}, true, true},
                                           TaxFormCase{"Pit5Only", true, {1}, true, false},
                                           TaxFormCase{"Pit5lOnly", true, {2}, false, true},
                                           TaxFormCase{"OneAndTwo", true, {1, 2}, true, true},
                                           TaxFormCase{"OtherValue", true, {3}, false, false},
                                           TaxFormCase{"NeverCleared", true, {0, 3}, true, true},
                                           TaxFormCase{"NoColumn", false, {0, 1}, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SelectionTest, WithoutAPartnerFileThePartnerAttributesAreUntouched) {
  // The table has a row but its file isn't registered, so it is the file check that must keep the
  // step from running.
  AddPartners(Table("WSPOLNIK"), {{"Kowalski", "Jan", ""}});
  Value previous = Value::NewArray({Str("stary")});
  SetAttr(Global("oFirma"), "aWspolnik", previous);
  // A count that the single row couldn't produce, so a step that ran after all would show.
  SetAttr(Global("oFirma"), "iloscWspolnikow", Int(5));
  for (const char* flag : {"PIT5", "PIT5L", "samozatrudnienie"}) {
    SetAttr(Global("oFirma"), flag, Bool(true));
  }

  ASSERT_EQ(Select(), std::nullopt);

  EXPECT_TRUE(Same(Attr("aWspolnik"), previous));
  EXPECT_EQ(previous.AsArray()->size(), 1u);
  EXPECT_TRUE(Same(Attr("iloscWspolnikow"), Int(5)));
  for (const char* flag : {"PIT5", "PIT5L", "samozatrudnienie"}) {
    EXPECT_TRUE(Same(Attr(flag), Bool(true))) << flag;
  }
  // The partner file is looked for after the rates are loaded, and no opening of WSPOLNIK follows.
  EXPECT_THAT(Calls({"FEXISTS", "OTWORZZBIOR(\"WSPOLNIK\")", "StawkiVat:Wczytaj"}),
              ElementsAre(Call("FEXISTS", {Str(kPreviousCompany + ".dbf")}), "StawkiVat:Wczytaj()",
                          Call("FEXISTS", {Str(kPartnerFile)})));
}

// ---- Errors after the protected part ----

struct UnprotectedErrorCase {
  const char* name;
  std::string key;   // where the table is registered
  std::string file;  // the file whose existence the selection tests, if any
  const char* table;
  // Left out of the table's columns to make a read of it fail.
  const char* dropped_column;
  const char* column;  // a column of the record given `value`, if any
  Value value;
  // kNotFound for a column that is missing, kRuntime for a value of the wrong type.
  ErrorKind kind;
  const char* message;
  friend void PrintTo(const UnprotectedErrorCase& c, std::ostream* os) { *os << c.name; }
};

class UnprotectedErrorTest : public SelectionTest,
                             public ::testing::WithParamInterface<UnprotectedErrorCase> {};

TEST_P(UnprotectedErrorTest, ErrorGoesToTheCallersHandler) {
  const UnprotectedErrorCase& c = GetParam();
  host::MemoryTable& table = mem->AddTable(c.key, ColumnsWithout(c.table, c.dropped_column));
  // One row, so that the selection gets as far as reading the bad field.
  size_t row = table.Append();
  if (*c.column != '\0') table.Put(row, c.column, c.value);
  if (!c.file.empty()) mem->AddFile(c.file);
  // Must be in place before the selection, which hands the error to whichever handler its caller
  // has set.
  CallerHandler caller;

  std::optional<Error> error = Select();

  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, c.kind);
  EXPECT_EQ(error->Message(), c.message);
  ASSERT_EQ(caller.received().size(), 1u);
  EXPECT_EQ(caller.received()[0].Message(), c.message);
  // The selection has to restore the caller's handler even when it is left by an error.
  EXPECT_TRUE(caller.Current());
  // Unlike a failed migration, this error is not turned into a report: the caller gets it, once.
  EXPECT_THAT(mem->reports(), IsEmpty());
  // The closing trace is missing because the selection was broken off; a completed one ends with
  // it.
  EXPECT_THAT(mem->traces(), ::testing::Not(::testing::Contains("-WybierzTaFirme()")));
  EXPECT_THAT(Calls({"Evaluate(\"PlanKlientowSpecjalnych()\")"}), IsEmpty());
}

// The cases break three different steps: the previous year's flag, the partners and the default
// warehouse. The warehouse case needs no file name and fails on a number where text is expected.
INSTANTIATE_TEST_SUITE_P(
    Unprotected, UnprotectedErrorTest,
    ::testing::Values(
        UnprotectedErrorCase{"PreviousYearWithoutLedgerFlag", kPreviousCompany,
                             kPreviousCompany + ".dbf", "FIRMA", "KPIR_WGDD", "", Value(),
                             ErrorKind::kNotFound,
                             "FIELD FIRMA.KPIR_WGDD: table FIRMA has no column KPIR_WGDD"},
        UnprotectedErrorCase{"PartnersWithoutNip", "WSPOLNIK", kPartnerFile, "WSPOLNIK", "NIP", "",
                             Value(), ErrorKind::kNotFound,
                             "FIELD WSPOLNIK.NIP: table WSPOLNIK has no column NIP"},
        UnprotectedErrorCase{"WarehouseDescriptionNotAString", "MAGAZYN", "", "MAGAZYN", "", "OPIS",
                             Int(5), ErrorKind::kRuntime,
                             "MAGAZYN.OPIS: expected string, got number"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Gate and default warehouse ----

TEST_F(SelectionTest, OtherCompanyIdSkipsTheWarehouseStepsAndTheRefresh) {
  // An id for which the gate on oApp:firma_id stays closed.
  SetGlobal("oApp", host::MakeApp(3));
  SetColumn("GOSP_MAG", Int(0));
  SetColumn("DRUKARKA_F", Bool(true));
  // These globals get values that no table here supplies, so a warehouse step or refresh that ran
  // would change them.
  SetGlobal("cDomyslnyMagazyn", Str("M2"));
  SetGlobal("cDomyslnyMagazynNazwa", Str("Stary"));
  SetGlobal("nDomyslnyMagazynTyp", Int(9));
  SetGlobal("cKontrahentBrak", Str("stary"));

  ASSERT_EQ(Select(), std::nullopt);

  EXPECT_TRUE(Same(Global("cDomyslnyMagazyn"), Str("M2")));
  EXPECT_TRUE(Same(Global("cDomyslnyMagazynNazwa"), Str("Stary")));
  EXPECT_TRUE(Same(Global("nDomyslnyMagazynTyp"), Int(9)));
  EXPECT_TRUE(Same(Global("cKontrahentBrak"), Str("stary")));
  // Follows DRUKARKA_F although the gate is closed, so this step lies outside it.
  EXPECT_TRUE(Same(Global("lDrukarkaFiskalna"), Bool(true)));
  // Nothing runs between the partner step and the reload of the settings.
  EXPECT_THAT(Slice(log, "StawkiVat:Wczytaj()", "XDLISSQLTABLE(\"USTAW\")", {""}),
              ElementsAre("StawkiVat:Wczytaj()", Call("FEXISTS", {Str(kPartnerFile)}), "SELECT()",
                          "XDLISSQLTABLE(\"USTAW\")"));
  EXPECT_EQ(mem->traces().back(), "-WybierzTaFirme()");
}

struct WarehouseCase {
  const char* name;
  const char* remembered;  // cDomyslnyMagazyn before the selection
  // This and the next two fields are the globals expected after the selection.
  const char* code;
  const char* description;
  int64_t type;
  // The expected calls of the lookup, which show whether the fallback was used.
  std::vector<std::string> log;
  friend void PrintTo(const WarehouseCase& c, std::ostream* os) { *os << c.name; }
};

class DefaultWarehouseTest : public SelectionTest,
                             public ::testing::WithParamInterface<WarehouseCase> {};

TEST_P(DefaultWarehouseTest, DefaultWarehouseIsTheRememberedOneOrElseTheFirst) {
  const WarehouseCase& c = GetParam();
  // The replaced table holds just the two rows below, which makes A1 the first row for the
  // fallback.
  host::MemoryTable& warehouses = ReplaceTable("MAGAZYN", host::FindDefinition("MAGAZYN")->columns);
  warehouses.Append({{"MAGAZYN", Str("A1")}, {"OPIS", Str("  Pierwszy  ")}, {"TYP", Int(1)}});
  // Blanks around the description are trimmed and those inside kept: " Drugi  magazyn " becomes
  // "Drugi  magazyn".
  warehouses.Append({{"MAGAZYN", Str("M2")}, {"OPIS", Str(" Drugi  magazyn ")}, {"TYP", Int(2)}});
  SetGlobal("cDomyslnyMagazyn", Str(c.remembered));

  ASSERT_EQ(Select(), std::nullopt);

  EXPECT_TRUE(Same(Global("cDomyslnyMagazyn"), Str(c.code)));
  EXPECT_TRUE(Same(Global("cDomyslnyMagazynNazwa"), Str(c.description)));
  EXPECT_TRUE(Same(Global("nDomyslnyMagazynTyp"), Int(c.type)));
  EXPECT_THAT(Slice(log, "XQL(", "Evaluate(\"PlanKlientowSpecjalnych()\")",
                    {"XQL", "OTWORZZBIOR", "ZAMKNIJZBIOR"}),
              ElementsAreArray(c.log));
}

// The calls when the query finds no row: the table itself is opened, its first row taken, and the
// table closed. No XQLCLOSE appears, as that follows only a query that found something.
std::vector<std::string> FirstWarehouse(const char* remembered) {
  return {Call("XQL", {Str("FROM MAGAZYN WHERE MAGAZYN={1}"), Str(remembered)}),
          "OTWORZZBIOR(\"MAGAZYN\")", "ZAMKNIJZBIOR()"};
}

// "M2" is found by the query, so MAGAZYN is never opened and the result is type 2. "ZZ" matches no
// row, so A1 with type 1 takes its place. The quoted value would select M2 if it became part of
// the query text; expecting A1 proves that it is compared as a whole.
INSTANTIATE_TEST_SUITE_P(
    Warehouse, DefaultWarehouseTest,
    ::testing::Values(
        WarehouseCase{
            "RememberedFound",
            "M2",
            "M2",
            "Drugi  magazyn",
            2,
            {Call("XQL", {Str("FROM MAGAZYN WHERE MAGAZYN={1}"), Str("M2")}), "XQLCLOSE()"}},
        WarehouseCase{"RememberedGone", "ZZ", "A1", "Pierwszy", 1, FirstWarehouse("ZZ")},
        WarehouseCase{"NoneRemembered", "", "A1", "Pierwszy", 1, FirstWarehouse("")},
        // The value is bound for "{1}", never spliced into the text.
        WarehouseCase{"ValueWithQuotes", "M2' OR MAGAZYN='M2", "A1", "Pierwszy", 1,
                      FirstWarehouse("M2' OR MAGAZYN='M2")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fl::testing
