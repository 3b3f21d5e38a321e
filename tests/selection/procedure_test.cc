/*
 * Runs a whole company selection against an in-memory host and checks the order of its steps, the
 * steps that a quiet run or another company id drops, and where errors end up. A test prepares
 * tables, globals or faults, runs the selection, and then reads the call log, the traces and the
 * error reports. An error inside a protected phase becomes a report and the run goes on, while one
 * outside the phases reaches the caller and cuts the run short. For errors in the settings reload,
 * the caller's handler decides between the two.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firma/host/host_objects.h"
#include "firma/selection/wybierz_ta_firme.h"
#include "firma/tests/support/selection_fixture.h"

namespace fl::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Calls that mark the steps of a run, without the column reads and scans between them.
const std::initializer_list<std::string_view> kMilestones = {"SELECT",
                                                             "DBSELECTAREA",
                                                             "Diagnostyka:trace",
                                                             "XDLISSQLTABLE",
                                                             "XDLSTRUCTUREUPDATE",
                                                             "OTWORZZBIOR",
                                                             "ZAMKNIJZBIOR",
                                                             "STAWKIVAT",
                                                             "StawkiVat",
                                                             "XQL",
                                                             "EnumeratorRekordow",
                                                             "PlanKlientowSpecjalnych",
                                                             "GOkno",
                                                             "STABLEEVENTS",
                                                             "FunkcjeKsiegowe",
                                                             "PulaZbiorow",
                                                             "Diagnostyka:raportujBlad"};

// The window writes its calls into the same log as the host, so one list can show the refresh in
// its place between table calls. The callback holds a reference to the fixture, so the window must
// not be called after the test object is gone.
void UseWindow(SelectionTest& t, int64_t status) {
  t.SetGlobal("GOkno", host::MakeHeadlessWindow(status, [&t](std::string s) { t.log.Add(s); }));
}

TEST_F(SelectionTest, StepsRunInOrder) {
  UseWindow(*this, 1);
  ASSERT_EQ(Select(), std::nullopt);
  // The fixture's defaults decide what appears here: registers are not in use, so EWID is not
  // opened; the account step only remembers and reselects its table; and the stored exempt-sales
  // decision needs no scan. None of the three special customers exists yet, so each Pobierz is
  // followed by a Stworz.
  EXPECT_THAT(
      Calls(kMilestones),
      ElementsAre("SELECT()", "Diagnostyka:trace(\"+WybierzTaFirme()\")",
                  "XDLISSQLTABLE(\"FIRMA\")", "Diagnostyka:trace(\"XdlStructureUpdate -> FIRMA\")",
                  "XDLSTRUCTUREUPDATE(\"C:\\Firmy\\Test\\2024\\FIRMA\")", "OTWORZZBIOR(\"FIRMA\")",
                  // invoice remark
                  "SELECT()", "OTWORZZBIOR(\"FAKTURAO\")", "ZAMKNIJZBIOR()", "DBSELECTAREA(1)",
                  // company account, exempt sales
                  "SELECT()", "DBSELECTAREA(1)", "SELECT()",
                  // coefficients, then the company table is closed
                  "DBSELECTAREA(1)", "ZAMKNIJZBIOR()", "STAWKIVAT()", "StawkiVat:Wczytaj()",
                  "XQL(\"FROM MAGAZYN WHERE MAGAZYN={1}\", \"\")", "OTWORZZBIOR(\"MAGAZYN\")",
                  "ZAMKNIJZBIOR()", "PlanKlientowSpecjalnych:Pobierz(\"Kontrahent incydentalny\")",
                  "PlanKlientowSpecjalnych:Stworz(\"Kontrahent incydentalny\", \"Incydentalny\")",
                  "PlanKlientowSpecjalnych:Pobierz(\"Kontrahent anonimowy\")",
                  "PlanKlientowSpecjalnych:Stworz(\"Kontrahent anonimowy\", \"Anonimowy\")",
                  "PlanKlientowSpecjalnych:Pobierz(\"Brak kontrahenta\")",
                  "PlanKlientowSpecjalnych:Stworz(\"Brak kontrahenta\", \"Brak\")",
                  "DBSELECTAREA(0)", "GOkno:status()", "GOkno:oMenu:Reload()", "GOkno:Aktualizuj()",
                  "STABLEEVENTS()",
                  // settings reload
                  "SELECT()", "XDLISSQLTABLE(\"USTAW\")",
                  "XDLSTRUCTUREUPDATE(\"C:\\Firmy\\Test\\2024\\Tabele\\Ustaw\")",
                  "OTWORZZBIOR(\"USTAW\")", "ZAMKNIJZBIOR()", "DBSELECTAREA(0)",
                  "FunkcjeKsiegowe:zmianaWDokumentachKsiegowych(\"WPISY\")",
                  "PulaZbiorow:zamknijWszystkie()", "Diagnostyka:trace(\"-WybierzTaFirme()\")"));
  EXPECT_THAT(mem->reports(), IsEmpty());
  EXPECT_TRUE(DefaultHandlerCurrent());
  EXPECT_EQ(mem->OpenAreaCount(), 0);
}

TEST_F(SelectionTest, NoArgumentRunsAsFalse) {
  // The customers exist beforehand; otherwise the first run would create them and the second would
  // only look them up, and the two logs would differ for a reason other than the argument.
  for (const char* name : {"Kontrahent incydentalny", "Kontrahent anonimowy", "Brak kontrahenta"}) {
    mem->SetSpecialCustomer(name, Int(1));
  }
  SetGlobal("cDomyslnyMagazyn", Str("GL"));  // what the first run would leave
  ASSERT_EQ(Select(), std::nullopt);
  std::vector<std::string> without = log.entries();
  log.Clear();
  ASSERT_EQ(Select({Bool(false)}), std::nullopt);
  EXPECT_EQ(log.entries(), without);
}

TEST_F(SelectionTest, QuietSelectionSkipsTheScanAndTheRefresh) {
  // The window is ready for a refresh, so the absence of GOkno calls below comes from the argument
  // and not from the window's state.
  UseWindow(*this, 1);
  SetColumn("GOSP_MAG", Int(0));  // undecided: a noisy selection would scan
  Table("OBROTYD").Append({{"SYMBOL", Str("FV ")}});
  ASSERT_EQ(Select({Bool(true)}), std::nullopt);
  EXPECT_THAT(Calls({"EnumeratorRekordow", "GOkno", "STABLEEVENTS", "POWIADOMIENIE"}), IsEmpty());
  EXPECT_THAT(mem->traces(),
              ElementsAre("+WybierzTaFirme()", "XdlStructureUpdate -> FIRMA", "-WybierzTaFirme()"));
  EXPECT_EQ(Calls({"PlanKlientowSpecjalnych:Pobierz"}).size(), 3u);
  // The entry table is selected twice even in a quiet run: once after the warehouse and customer
  // step, and once after the settings are reloaded.
  EXPECT_THAT(Calls({"DBSELECTAREA(0)", "FunkcjeKsiegowe", "PulaZbiorow"}),
              ElementsAre("DBSELECTAREA(0)", "DBSELECTAREA(0)",
                          "FunkcjeKsiegowe:zmianaWDokumentachKsiegowych(\"WPISY\")",
                          "PulaZbiorow:zamknijWszystkie()"));
  EXPECT_TRUE(Equal(Global("lDrukarkaFiskalna"), Bool(false)));
}

TEST_F(SelectionTest, OtherCompanySkipsRowStructureWarehouseAndRefresh) {
  UseWindow(*this, 1);
  company().sql = true;
  // The nonzero id is what drops the steps listed below; the window has status 1, so it would
  // otherwise be refreshed.
  SetGlobal("oApp", host::MakeApp(3));
  SetGlobal("cKontrahentBrak", Str("bez zmian"));
  ASSERT_EQ(Select(), std::nullopt);
  EXPECT_THAT(Calls({"XQLEXISTS", "XDLSTRUCTUREUPDATE", "XQL", "PlanKlientowSpecjalnych",
                     "EnumeratorRekordow", "GOkno", "STABLEEVENTS"}),
              IsEmpty());
  EXPECT_THAT(mem->traces(), ElementsAre("+WybierzTaFirme()", "-WybierzTaFirme()"));
  // The entry table is not selected again at the end (the year has no partner file, whose
  // step would select it).
  EXPECT_THAT(Calls({"DBSELECTAREA(0)"}), IsEmpty());
  EXPECT_THAT(Calls({"OTWORZZBIOR(\"USTAW\")", "FunkcjeKsiegowe", "PulaZbiorow"}),
              ElementsAre("OTWORZZBIOR(\"USTAW\")",
                          "FunkcjeKsiegowe:zmianaWDokumentachKsiegowych(\"WPISY\")",
                          "PulaZbiorow:zamknijWszystkie()"));
  EXPECT_TRUE(Equal(Global("cKontrahentBrak"), Str("bez zmian")));
}

TEST_F(SelectionTest, WindowIsRefreshedOnlyWhenItsStatusIsOne) {
  struct Case {
    const char* what;
    std::optional<int64_t> status;  // nothing: GOkno holds no object
    bool refreshed;
  };
  // The statuses on both sides of 1 show that the check is for equality: with 0 alone, a test for
  // nonzero would pass too, and 2 rules that out.
  const Case cases[] = {
      {"no window", std::nullopt, false},
      {"status 0", 0, false},
      {"status 2", 2, false},
      {"status 1", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.status) {
      UseWindow(*this, *c.status);
    } else {
      SetGlobal("GOkno", Value());
    }
    log.Clear();
    ASSERT_EQ(Select(), std::nullopt);
    std::vector<std::string> refresh = {"GOkno:oMenu:Reload()", "GOkno:Aktualizuj()",
                                        "STABLEEVENTS()"};
    // The filter names the two refresh calls and not GOkno as a whole, because reading status() is
    // logged too and is no sign of a refresh.
    EXPECT_EQ(Calls({"GOkno:oMenu", "GOkno:Aktualizuj", "STABLEEVENTS"}),
              c.refreshed ? refresh : std::vector<std::string>{});
  }
}

TEST_F(SelectionTest, FailingStepKeepsEarlierAssignmentsAndTheNextPhaseRuns) {
  SetColumn("RODZAJ_DZ", Int(4));
  SetColumn("VAT_KW1", Bool(true));
  SetGlobal("CenyBrutto", Str("przed"));
  DropCompanyColumns({"SP_BRUTTO"});
  ASSERT_EQ(Select(), std::nullopt);
  // A phase is not undone when it fails: 4 was assigned before the read of SP_BRUTTO failed, and
  // it stays. What follows the failing read in the phase is lost, which is why WspolnaNumeracjaWZ
  // does not exist at the end.
  EXPECT_TRUE(Equal(Global("RodzajDzialalnosci"), Int(4)));
  EXPECT_TRUE(Equal(Global("CenyBrutto"), Str("przed")));
  ASSERT_EQ(mem->reports().size(), 1u);
  EXPECT_EQ(mem->reports()[0].column, "SP_BRUTTO");
  EXPECT_EQ(mem->reports()[0].kind, ErrorKind::kNotFound);
  // The next phase ran under the abandoning handler.
  EXPECT_TRUE(Equal((*Global("Vat_Kw").AsArray())[0], Bool(true)));
  EXPECT_FALSE(mem->globals().Has("WspolnaNumeracjaWZ"));
}

TEST_F(SelectionTest, TwoFailingPhasesGiveTwoReportsInOrder) {
  // The columns are listed against the run's order, so the reports prove the order of the phases:
  // GOSP_MAG is read first and CENA_IMPP later.
  DropCompanyColumns({"CENA_IMPP", "GOSP_MAG"});
  ASSERT_EQ(Select(), std::nullopt);
  EXPECT_THAT(ReportedColumns(), ElementsAre("GOSP_MAG", "CENA_IMPP"));
  EXPECT_TRUE(mem->globals().Has("RodzajDzialalnosci"));
  EXPECT_TRUE(mem->globals().Has("aCenySprzedazy"));
  EXPECT_THAT(mem->traces(),
              ElementsAre("+WybierzTaFirme()", "XdlStructureUpdate -> FIRMA", "-WybierzTaFirme()"));
}

TEST_F(SelectionTest, CallerHandlerIsCurrentAfterEveryPhaseFailed) {
  // Only the columns of the unprotected group are left, and the side tables the phases open
  // fail, so every protected phase fails.
  host::MemoryTable& firma = mem->AddTable("FIRMA", {{"NAZWASKR", 'C', 10, 0},
                                                     {"NAZWAPELNA", 'C', 10, 0},
                                                     {"WVAT", 'L', 1, 0},
                                                     {"REJ_NVAT", 'L', 1, 0},
                                                     {"RYCZALT", 'L', 1, 0}});
  firma.Append();
  mem->RemoveTable("FAKTURAO");
  host.Inject({.operation = "ZPLPRINTER"});
  // The record has no KONTO column, so the account step works with this value. Being non-empty, it
  // makes the step open KONTAB, where the missing KONTO column fails it; with an empty account
  // KONTAB would stay unopened and that phase would pass.
  SetAttr(Global("oFirma"), "konto", Str("123"));
  ReplaceTable("KONTAB", {{"NUMER", 'C', 10, 0}}).Append();

  std::vector<std::string> reached;
  std::optional<Error> after;
  {
    // This handler returns instead of abandoning, so RaiseRuntime goes on to throw ErrorException,
    // which is caught below. The list shows that no phase error got through to the caller and that
    // this handler is current again after the run.
    ErrorHandlerScope caller([&](const Error& e) { reached.push_back(e.description); });
    EXPECT_EQ(Select(), std::nullopt);
    try {
      RaiseRuntime("", "", "", "after the call");
    } catch (const ErrorException&) {
    }
  }
  EXPECT_EQ(mem->reports().size(), 19u);  // every protected phase of the company record
  EXPECT_THAT(reached, ElementsAre("after the call"));
  EXPECT_TRUE(DefaultHandlerCurrent());
  EXPECT_EQ(mem->traces().back(), "-WybierzTaFirme()");
}

TEST_F(SelectionTest, SettingsErrorUnderAnAbandoningCallerIsReportedAndTheRunGoesOn) {
  mem->RemoveTable("USTAW");
  std::optional<Error> escaped;
  {
    // Compare with the next test, where the same table is missing and the caller's handler alone
    // changes the result. Under an abandoning handler the error becomes a report and the later
    // steps still run; under the default handler Select() returns it, no report is made and the
    // last trace stays at the structure update.
    ErrorHandlerScope caller(AbandoningHandler());
    escaped = RunProtected([&] { WYBIERZTAFIRME(); });
  }
  EXPECT_EQ(escaped, std::nullopt);
  ASSERT_EQ(mem->reports().size(), 1u);
  EXPECT_EQ(mem->reports()[0].table, "USTAW");
  EXPECT_THAT(Calls({"FunkcjeKsiegowe"}),
              ElementsAre("FunkcjeKsiegowe:zmianaWDokumentachKsiegowych(\"WPISY\")"));
  EXPECT_EQ(mem->traces().back(), "-WybierzTaFirme()");
}

TEST_F(SelectionTest, SettingsErrorUnderTheDefaultHandlerEndsTheRun) {
  mem->RemoveTable("USTAW");
  std::optional<Error> error = Select();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->table, "USTAW");
  EXPECT_THAT(mem->reports(), IsEmpty());
  EXPECT_THAT(Calls({"FunkcjeKsiegowe", "PulaZbiorow"}), IsEmpty());
  EXPECT_EQ(mem->traces().back(), "XdlStructureUpdate -> FIRMA");
  EXPECT_TRUE(DefaultHandlerCurrent());
}

// An unprotected step among the protected phases fails while the procedure's abandoning
// handler is current: the error goes on to the caller's handler, which is current again.
TEST_F(SelectionTest, UnprotectedStepErrorAmongPhasesReachesTheCaller) {
  // With the fixture's defaults the SELECT calls are: start of the run, remark step, account step.
  // The DBSELECTAREA calls are: after the remark, after the account, before the coefficients. A
  // step added earlier that makes either call shifts these numbers, and nth must follow.
  struct Case {
    const char* what;
    host::Fault fault;
  };
  // The third SELECT remembers the table for the company-account step, outside its phase;
  // the third DBSELECTAREA selects the company table again for the coefficients.
  const Case cases[] = {
      {"remembering a table", {.operation = "SELECT", .nth = 3}},
      {"selecting the company table again", {.operation = "DBSELECTAREA", .nth = 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each run gets a new wrapper, so the calls for nth are counted afresh; the memory host
    // beneath is shared.
    host::HostWrapper faulty(*mem, &log);
    faulty.Inject(c.fault);
    host::HostScope use(faulty);
    size_t reports_before = mem->reports().size();
    std::optional<Error> error = Select();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->description, "injected fault");
    EXPECT_EQ(mem->reports().size(), reports_before);
    EXPECT_TRUE(DefaultHandlerCurrent());
    EXPECT_NE(mem->traces().back(), "-WybierzTaFirme()");

    // Under a caller's abandoning handler the caller's own phase receives it.
    host::HostWrapper again(*mem, &log);
    again.Inject(c.fault);
    host::HostScope use_again(again);
    ErrorHandlerScope caller(AbandoningHandler());
    std::optional<Error> caught = RunProtected([] { WYBIERZTAFIRME(); });
    ASSERT_TRUE(caught.has_value());
    EXPECT_EQ(caught->description, "injected fault");
    EXPECT_EQ(mem->reports().size(), reports_before);
  }
}

TEST_F(SelectionTest, UnprotectedGroupErrorReachesTheCallerBeforeAnyPhase) {
  DropCompanyColumns({"NAZWAPELNA"});
  std::optional<Error> error = Select();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->column, "NAZWAPELNA");
  // Firma was assigned before the failing read and keeps its value, though the run ends here. No
  // phase had started, so RodzajDzialalnosci was never created.
  EXPECT_TRUE(Equal(Global("Firma"), Str("Test")));
  EXPECT_THAT(mem->reports(), IsEmpty());
  EXPECT_FALSE(mem->globals().Has("RodzajDzialalnosci"));
  EXPECT_TRUE(DefaultHandlerCurrent());
}

TEST_F(SelectionTest, ArgumentOfAnotherKindIsRefused) {
  // A number is not converted to a logical value. The refusal comes before any table is opened, so
  // none has to be closed.
  std::optional<Error> error = Select({Int(1)});
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, ErrorKind::kArgument);
  EXPECT_EQ(error->description, "lCicho: expected logical, got number");
  EXPECT_THAT(Calls({"OTWORZZBIOR"}), IsEmpty());
}

}  // namespace
}  // namespace fl::testing
