// The warehouse-usage check of an undecided company over the documents of OBROTYD, the
// fiscal-printer flag and the three special counterparties.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "firma/common/cp852.h"
#include "firma/tests/support/selection_fixture.h"

namespace fl::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// These texts serve both as the keys under which the host is given its answers and as the names
// expected in the logged Pobierz and Stworz calls, so a changed spelling must match what the
// selection asks for.
constexpr const char* kIncydentalny = "Kontrahent incydentalny";
constexpr const char* kAnonimowy = "Kontrahent anonimowy";
constexpr const char* kBrak = "Brak kontrahenta";

// An undecided company with a fiscal printer and the given documents.
void Undecided(SelectionTest& t, std::initializer_list<Value> symbols) {
  // Zero is the undecided state. NoScanTest below uses 1 for decided on and 2 for decided off.
  t.SetColumn("GOSP_MAG", Int(0));
  // The column is true in every test built on this helper, so a false lDrukarkaFiskalna afterwards
  // comes from the warehouse decision and not from the company's own data.
  t.SetColumn("DRUKARKA_F", Bool(true));
  // Rows are appended in list order, which is the order the scan reads them. Nothing is removed
  // first, so a second call within one test would add to the rows already there.
  for (const Value& symbol : symbols) t.Table("OBROTYD").Append({{"SYMBOL", symbol}});
}

// What the scan does, without the column reads of other steps.
std::vector<std::string> Scan(const host::CallLog& log) {
  // The evaluation of the special counterparties' plan follows the check and so bounds the slice.
  // FIELD is listed with its argument because a bare FIELD would let reads of other columns in.
  return Slice(log, "ENUMERATORREKORDOW()", "Evaluate(\"PlanKlientowSpecjalnych()\")",
               {"ENUMERATORREKORDOW", "EnumeratorRekordow:", "FIELD(\"SYMBOL\")", "KONTEKSTZBIORU",
                "KontekstZbioru:", "ClassByName", "OpcjeGospodarkiMagazynowej:", "POWIADOMIENIE"});
}

// ---- Warehouse-usage check ----

TEST_F(SelectionTest, WithoutDocumentsTheCompanyStaysUndecided) {
  Undecided(*this, {});

  ASSERT_EQ(Select(), std::nullopt);

  // One Nastepny finds no row, so SYMBOL is not read. The enumerator is still closed and the areas
  // released, and no ClassByName follows because there is no decision to store.
  EXPECT_THAT(Scan(log), ElementsAre("ENUMERATORREKORDOW()", "EnumeratorRekordow:new(\"OBROTYD\")",
                                     "EnumeratorRekordow:Otworz()", "EnumeratorRekordow:Nastepny()",
                                     "EnumeratorRekordow:Zamknij()", "KONTEKSTZBIORU()",
                                     "KontekstZbioru:zamknijWszystkie()"));
  EXPECT_THAT(mem->warehouse_decisions(), IsEmpty());
  EXPECT_THAT(mem->notifications(), IsEmpty());
  EXPECT_TRUE(Attr("gospodarkaMagazynowa").IsNil());
  // The fiscal printer depends on warehouse management being on: DRUKARKA_F is true, yet an
  // undecided company ends with the flag false.
  EXPECT_TRUE(Same(Global("lDrukarkaFiskalna"), Bool(false)));
}

TEST_F(SelectionTest, ScanStopsAtTheFirstWarehouseDocument) {
  // FV and FK are not warehouse symbols and PZ is, so the third row settles the answer. The WZ and
  // FV rows after it must stay unread.
  Undecided(*this, {Str("FV "), Str("FK "), Str("PZ "), Str("WZ "), Str("FV ")});

  ASSERT_EQ(Select(), std::nullopt);

  // Three Nastepny and FIELD pairs stand for the three rows read. The decision is saved after the
  // enumerator and the open areas are closed, so the order of the last four entries matters.
  EXPECT_THAT(Scan(log), ElementsAre("ENUMERATORREKORDOW()", "EnumeratorRekordow:new(\"OBROTYD\")",
                                     "EnumeratorRekordow:Otworz()", "EnumeratorRekordow:Nastepny()",
                                     "FIELD(\"SYMBOL\")", "EnumeratorRekordow:Nastepny()",
                                     "FIELD(\"SYMBOL\")", "EnumeratorRekordow:Nastepny()",
                                     "FIELD(\"SYMBOL\")", "EnumeratorRekordow:Zamknij()",
                                     "KONTEKSTZBIORU()", "KontekstZbioru:zamknijWszystkie()",
                                     "ClassByName(\"OpcjeGospodarkiMagazynowej\")",
                                     "OpcjeGospodarkiMagazynowej:zapiszDoBazyDanych(.T.)"));
  EXPECT_THAT(mem->warehouse_decisions(), ElementsAre(true));
  EXPECT_THAT(mem->notifications(), IsEmpty());
  EXPECT_TRUE(Same(Attr("gospodarkaMagazynowa"), Bool(true)));
  EXPECT_TRUE(Same(Global("lDrukarkaFiskalna"), Bool(true)));
}

TEST_F(SelectionTest, WithoutWarehouseDocumentsWarehouseManagementIsSwitchedOffWithANotice) {
  Undecided(*this, {Str("FV "), Str("FK ")});

  ASSERT_EQ(Select(), std::nullopt);

  // Each Polish sentence is converted to code page 852 by itself and joined with plain line
  // breaks. The comparison is byte for byte, so one changed letter or break in the notice fails
  // the test.
  const std::string notice =
      CP852(
          "Program nie wykrył żadnych dokumentów magazynowych służących do zarządzania "
          "gospodarką magazynową.") +
      "\r\n\r\n" +
      CP852(
          "Program automatycznie wyłączył funkcjonalność prowadzenia gospodarki "
          "magazynowej.") +
      "\r\n\r\n" +
      CP852(
          "Możesz ją nadal włączyć w opcjach programu: "
          "Administracja\\Ustawienia\\Opcje\\Magazyn i sprzedaż\\Kartoteka towarów.");
  EXPECT_THAT(mem->notifications(), ElementsAre(notice));
  EXPECT_THAT(Calls({"POWIADOMIENIE"}),
              ElementsAre(host::FormatCall("POWIADOMIENIE", {Str(notice)})));
  // Finding documents but no warehouse symbol is a real decision: false is stored. With no
  // documents at all, nothing is stored and the attribute stays nil.
  EXPECT_THAT(mem->warehouse_decisions(), ElementsAre(false));
  EXPECT_TRUE(Same(Attr("gospodarkaMagazynowa"), Bool(false)));
  EXPECT_TRUE(Same(Global("lDrukarkaFiskalna"), Bool(false)));
  // Every document was read: the enumerator answered true twice, then false.
  EXPECT_EQ(Calls({"EnumeratorRekordow:Nastepny()"}).size(), 3u);
}

struct SymbolCase {
  std::string symbol;
  bool warehouse;
  // The quotes make trailing blanks visible in a failure message, where "WZ" and "WZ " would
  // otherwise look alike.
  friend void PrintTo(const SymbolCase& c, std::ostream* os) { *os << '"' << c.symbol << '"'; }
};

// Twelve symbols of three characters, blanks included, joined by eleven bars: 47 characters. The
// cases below rely on this exact layout, since they match across bars and at both ends.
constexpr const char* kWholeText = "WZ |WZ+|KWZ|PZ |KPZ|BO |MM+|MM-|RR |KRR|RW |PW ";

class SymbolTest : public SelectionTest, public ::testing::WithParamInterface<SymbolCase> {};

// The stored symbol must occur in the text of warehouse symbols, trailing blanks included.
TEST_P(SymbolTest, StoredSymbolCountsWhenItOccursInTheWarehouseSymbols) {
  Undecided(*this, {Str(GetParam().symbol)});

  ASSERT_EQ(Select(), std::nullopt);

  // Both outcomes store exactly one decision, because a single document is enough to decide. A
  // symbol that does not match gives false, not an undecided company.
  EXPECT_THAT(mem->warehouse_decisions(), ElementsAre(GetParam().warehouse));
  EXPECT_TRUE(Same(Attr("gospodarkaMagazynowa"), Bool(GetParam().warehouse)));
}

// The match is a case-sensitive substring search. "WZ" is found at the start, but "WZ  " is not,
// as a bar follows the first blank; "Z |WZ+|K" is found although it spans three entries. The empty
// symbol must count as false, which a plain substring search would not give, since an empty string
// is found in any text.
INSTANTIATE_TEST_SUITE_P(Symbols, SymbolTest,
                         ::testing::Values(SymbolCase{"WZ ", true}, SymbolCase{"MM-", true},
                                           SymbolCase{"PW ", true}, SymbolCase{"WZ", true},
                                           SymbolCase{"WZ  ", false}, SymbolCase{"XX ", false},
                                           SymbolCase{"wz ", false},
                                           // across the separators, and at the end of the text
                                           SymbolCase{"Z |WZ+|K", true}, SymbolCase{"W ", true},
                                           SymbolCase{" ", true}, SymbolCase{"PW  ", false},
                                           // the whole text, and longer than the text
                                           SymbolCase{kWholeText, true},
                                           SymbolCase{std::string(kWholeText) + " ", false},
                                           SymbolCase{" " + std::string(kWholeText), false},
                                           SymbolCase{"", false}));

TEST_F(SelectionTest, SymbolThatCannotBeTestedLeavesTheCompanyUndecided) {
  // A number cannot be searched for in the text. The second row is a warehouse document, so
  // without the bad first row this company would be decided as true.
  Undecided(*this, {Int(7), Str("WZ ")});
  CallerHandler caller;

  ASSERT_EQ(Select(), std::nullopt);

  // The scan went on to the second document and stopped there.
  EXPECT_EQ(Calls({"FIELD(\"SYMBOL\")"}).size(), 2u);
  // Two calls, not three: the scan ended on the second row and did not run to the end of the
  // table.
  EXPECT_EQ(Calls({"EnumeratorRekordow:Nastepny()"}).size(), 2u);
  // The match on the second row does not rescue the result. One symbol that cannot be tested
  // leaves the whole check without a decision.
  EXPECT_THAT(mem->warehouse_decisions(), IsEmpty());
  EXPECT_THAT(mem->notifications(), IsEmpty());
  EXPECT_TRUE(Attr("gospodarkaMagazynowa").IsNil());
  EXPECT_TRUE(Same(Global("lDrukarkaFiskalna"), Bool(false)));
  // The failure stays inside the check: it is neither reported nor handed to the caller's handler,
  // which must still be the current one afterwards.
  EXPECT_THAT(mem->reports(), IsEmpty());
  EXPECT_THAT(caller.received(), IsEmpty());
  EXPECT_TRUE(caller.Current());
}

struct NoScanCase {
  const char* name;
  int64_t gosp_mag;
  bool quiet;
  // Nil here means that no decision was made, which differs from false, a decision against
  // warehouse management.
  Value warehouse;  // gospodarkaMagazynowa afterwards
  bool fiscal_printer;
  friend void PrintTo(const NoScanCase& c, std::ostream* os) { *os << c.name; }
};

class NoScanTest : public SelectionTest, public ::testing::WithParamInterface<NoScanCase> {};

TEST_P(NoScanTest, DecidedOrQuietSelectionDoesNotScan) {
  const NoScanCase& c = GetParam();
  Undecided(*this, {Str("FV ")});
  // This must come after Undecided, which sets the column to zero. The FV row would lead to a
  // false decision and a notice if it were scanned, so an unwanted scan shows up in the checks
  // below.
  SetColumn("GOSP_MAG", Int(c.gosp_mag));

  // The first argument of the selection is the quiet flag. When set, it suppresses the scan even
  // for an undecided company.
  ASSERT_EQ(Select({Bool(c.quiet)}), std::nullopt);

  EXPECT_THAT(Calls({"ENUMERATORREKORDOW", "EnumeratorRekordow", "POWIADOMIENIE"}), IsEmpty());
  EXPECT_THAT(mem->warehouse_decisions(), IsEmpty());
  EXPECT_TRUE(Same(Attr("gospodarkaMagazynowa"), c.warehouse));
  // DRUKARKA_F is true in all three cases, but the flag survives just for DecidedOn, where
  // warehouse management is on.
  EXPECT_TRUE(Same(Global("lDrukarkaFiskalna"), Bool(c.fiscal_printer)));
}

// The names become part of the test names, so they must be unique and hold no blanks or
// punctuation.
INSTANTIATE_TEST_SUITE_P(WarehouseCheck, NoScanTest,
                         ::testing::Values(NoScanCase{"DecidedOn", 1, false, Bool(true), true},
                                           NoScanCase{"DecidedOff", 2, false, Bool(false), false},
                                           NoScanCase{"QuietAndUndecided", 0, true, Value(),
                                                      false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A company without a documents table has no documents: the check decides nothing and the
// selection goes on, as for an empty table. A table that exists but cannot be opened is still
// an error of the unprotected check, given to the caller's handler.
TEST_F(SelectionTest, DocumentTableThatDoesNotExistHoldsNoDocuments) {
  struct Case {
    const char* what;
    bool remove;
    bool open_fails;
    // Compared just when an error text is given; the two cases that complete ignore it.
    ErrorKind kind;
    std::string error;  // empty: the selection completes
  };
  const Case cases[] = {
      {"present and empty", false, false, ErrorKind::kRuntime, ""},
      {"does not exist", true, false, ErrorKind::kRuntime, ""},
      {"cannot be opened", false, true, ErrorKind::kLocked,
       "OTWORZZBIOR OBROTYD: table cannot be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh table for each pass keeps the removal or the open failure of one case from reaching
    // the next.
    ReplaceTable("OBROTYD", {{"SYMBOL", 'C', 3, 0}});
    if (c.remove) mem->RemoveTable("OBROTYD");
    if (c.open_fails) Table("OBROTYD").open_fails = true;
    // The empty list matters: with no rows to append, the helper does not touch OBROTYD, which may
    // have been removed just above.
    Undecided(*this, {});
    // The previous pass leaves the flag false, so it is raised again to prove that this run clears
    // it.
    SetGlobal("lDrukarkaFiskalna", Bool(true));
    // The log gathers across passes; without clearing it, the count of one closing trace below
    // would fail from the second pass on.
    log.Clear();
    CallerHandler caller;

    std::optional<Error> error = Select();

    if (c.error.empty()) {
      // The message is evaluated just when the comparison fails, and then an error is present to
      // be read.
      EXPECT_EQ(error, std::nullopt) << error->Message();
      EXPECT_THAT(caller.received(), IsEmpty());
      EXPECT_THAT(Scan(log),
                  ElementsAre("ENUMERATORREKORDOW()", "EnumeratorRekordow:new(\"OBROTYD\")",
                              "EnumeratorRekordow:Otworz()", "EnumeratorRekordow:Nastepny()",
                              "EnumeratorRekordow:Zamknij()", "KONTEKSTZBIORU()",
                              "KontekstZbioru:zamknijWszystkie()"));
      EXPECT_TRUE(Same(Global("lDrukarkaFiskalna"), Bool(false)));
      // The closing trace shows that the selection ran to its end and did not merely return
      // without an error.
      EXPECT_EQ(Calls({"Diagnostyka:trace(\"-WybierzTaFirme()\")"}).size(), 1u);
      EXPECT_EQ(mem->OpenAreaCount(), 0);
    } else {
      // A hard assertion, because the next lines read through the optional. The size check before
      // indexing the received errors serves the same purpose.
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->kind, c.kind);
      EXPECT_EQ(error->Message(), c.error);
      ASSERT_EQ(caller.received().size(), 1u);
      // The one error arrives twice: in the handler that was current when the selection began, and
      // as the result of Select.
      EXPECT_EQ(caller.received()[0].Message(), c.error);
      EXPECT_TRUE(caller.Current());
    }
    EXPECT_THAT(mem->warehouse_decisions(), IsEmpty());
    EXPECT_THAT(mem->notifications(), IsEmpty());
    EXPECT_TRUE(Attr("gospodarkaMagazynowa").IsNil());
    EXPECT_THAT(mem->reports(), IsEmpty());
  }
}

// ---- Special counterparties ----

struct CounterpartyCase {
  const char* name;
  Value incydentalny, anonimowy, brak;  // what Pobierz answers
  // Pairs of full and short name, in the order of creation. Empty when all three already exist.
  std::vector<std::pair<std::string, std::string>> created;
  Value incydentalny_after, anonimowy_after, brak_after;
  friend void PrintTo(const CounterpartyCase& c, std::ostream* os) { *os << c.name; }
};

class CounterpartyTest : public SelectionTest,
                         public ::testing::WithParamInterface<CounterpartyCase> {};

TEST_P(CounterpartyTest, MissingSpecialCounterpartiesAreCreated) {
  const CounterpartyCase& c = GetParam();
  mem->SetSpecialCustomer(kIncydentalny, c.incydentalny);
  mem->SetSpecialCustomer(kAnonimowy, c.anonimowy);
  mem->SetSpecialCustomer(kBrak, c.brak);

  ASSERT_EQ(Select(), std::nullopt);

  EXPECT_THAT(mem->created_customers(), ElementsAreArray(c.created));
  EXPECT_TRUE(Same(Global("cKontrahentIncydentalny"), c.incydentalny_after));
  EXPECT_TRUE(Same(Global("cKontrahentAnonimowy"), c.anonimowy_after));
  EXPECT_TRUE(Same(Global("cKontrahentBrak"), c.brak_after));
  // The plan is evaluated once, then each name is looked up in the order of rows, and a Stworz
  // comes directly after the lookup that found nothing. BrakMissing thus expects five entries: the
  // evaluation, three lookups and one creation. NoneExist expects seven.
  std::vector<std::string> expected_log = {"Evaluate(\"PlanKlientowSpecjalnych()\")"};
  const std::pair<const char*, const char*> rows[] = {
      {kIncydentalny, "Incydentalny"}, {kAnonimowy, "Anonimowy"}, {kBrak, "Brak"}};
  for (const auto& [name, short_name] : rows) {
    expected_log.push_back(host::FormatCall("PlanKlientowSpecjalnych:Pobierz", {Str(name)}));
    for (const auto& created : c.created) {
      // A std::string is compared with a C string here, so the texts are compared and not the
      // pointers.
      if (created.first == name) {
        expected_log.push_back(
            host::FormatCall("PlanKlientowSpecjalnych:Stworz", {Str(name), Str(short_name)}));
      }
    }
  }
  EXPECT_THAT(Calls({"Evaluate(\"PlanKlientowSpecjalnych()\")", "PlanKlientowSpecjalnych:"}),
              ElementsAreArray(expected_log));
}

// The host's Stworz answers 1001, 1002, ... in the order of its calls.
INSTANTIATE_TEST_SUITE_P(
    Counterparties, CounterpartyTest,
    ::testing::Values(
        CounterpartyCase{"AllExist", Int(11), Int(12), Int(13), {}, Int(11), Int(12), Int(13)},
        CounterpartyCase{"BrakMissing",
                         Int(11),
                         Int(12),
                         Value(),
                         {{kBrak, "Brak"}},
                         Int(11),
                         Int(12),
                         Int(1001)},
        CounterpartyCase{"BrakBlank",
                         Int(11),
                         Int(12),
                         Str("   "),
                         {{kBrak, "Brak"}},
                         Int(11),
                         Int(12),
                         Int(1001)},
        CounterpartyCase{
            "BrakZero", Int(11), Int(12), Int(0), {{kBrak, "Brak"}}, Int(11), Int(12), Int(1001)},
        CounterpartyCase{
            "NoneExist",
            Value(),
            Str(""),
            Bool(false),
            {{kIncydentalny, "Incydentalny"}, {kAnonimowy, "Anonimowy"}, {kBrak, "Brak"}},
            Int(1001),
            Int(1002),
            Int(1003)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SelectionTest, UnavailablePlanOfSpecialCustomersLeavesTheGlobalsAndTheRunGoesOn) {
  mem->FailEvaluate("PlanKlientowSpecjalnych()");
  // Three distinct values, so that a global cleared or swapped with another would be noticed.
  SetGlobal("cKontrahentIncydentalny", Str("i"));
  SetGlobal("cKontrahentAnonimowy", Str("a"));
  SetGlobal("cKontrahentBrak", Str("b"));
  CallerHandler caller;

  ASSERT_EQ(Select(), std::nullopt);

  EXPECT_TRUE(Same(Global("cKontrahentIncydentalny"), Str("i")));
  EXPECT_TRUE(Same(Global("cKontrahentAnonimowy"), Str("a")));
  EXPECT_TRUE(Same(Global("cKontrahentBrak"), Str("b")));
  EXPECT_THAT(mem->reports(), IsEmpty());
  EXPECT_THAT(caller.received(), IsEmpty());
  EXPECT_TRUE(caller.Current());
  // The last trace is the one written on leaving the selection, so the failed evaluation did not
  // cut the run short.
  EXPECT_EQ(mem->traces().back(), "-WybierzTaFirme()");
  // The colon keeps the attempted evaluation itself out of the filter; what must be absent are
  // calls on the plan object.
  EXPECT_THAT(Calls({"PlanKlientowSpecjalnych:"}), IsEmpty());
}

}  // namespace
}  // namespace fl::testing
