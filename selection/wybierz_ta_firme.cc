#include "selection/wybierz_ta_firme.h"

#include <optional>

#include "common/error.h"
#include "selection/selection.h"
#include "selection/steps.h"

namespace fl {

namespace selection {

namespace {

constexpr std::string_view kTraceEntry = "+WybierzTaFirme()";
constexpr std::string_view kTraceExit = "-WybierzTaFirme()";

void RememberEntryTable(Selection& s) { s.entry_area = s.host.SELECT(); }

void DefaultQuiet(Selection& s) {
  if (s.argument.IsNil()) s.argument = Bool(false);
  if (!s.argument.IsLogical()) {
    Error e;
    e.kind = ErrorKind::kArgument;
    e.operation = "WYBIERZTAFIRME";
    e.column = "lCicho";
    e.description = "lCicho: expected logical, got " + std::string(KindName(s.argument.kind()));
    Raise(std::move(e));
  }
  s.lCicho = s.argument.AsLogical();
}

void TraceEntry(Selection& s) { s.Trace(kTraceEntry); }

void SelectEntryTable(Selection& s) { s.host.DBSELECTAREA(s.entry_area); }

void RefreshMainWindow(Selection& s) {
  if (s.lCicho) return;
  const Value* window = s.globals.Find("GOkno");
  if (window == nullptr || !window->IsObject()) return;
  if (!Equal(Send(*window, "status"), Int(1))) return;
  Send(GetAttr(*window, "oMenu"), "Reload");
  Send(*window, "Aktualizuj");
  s.host.STABLEEVENTS();
}

void ReloadSettings(Selection& s) { Send(s.Global("oUstawieniaFirmy"), "wczytaj"); }

void AnnounceDocumentsChanged(Selection& s) {
  Send(s.host.FUNKCJEKSIEGOWE(), "zmianaWDokumentachKsiegowych", {Str("WPISY")});
}

void ClosePool(Selection& s) { Send(s.host.PULAZBIOROW(), "zamknijWszystkie"); }

void TraceExit(Selection& s) { s.Trace(kTraceExit); }

enum class Protection {
  kNone,               // outside every protected phase
  kOwn,                // the step installs its own abandoning handler around a silent phase
  kReported,           // a reported phase under the procedure's abandoning handler
  kCallersHandler,     // a reported phase under the handler current on entry
  kInstallAbandoning,  // from here the procedure's abandoning handler is current
  kRestoreSaved,       // from here the handler current on entry is current again
  kGate,               // the warehouse steps and the refresh run only for oApp:firma_id 0
};

struct Step {
  int number;
  Protection protection;
  void (*run)(Selection&);
};

// The order of the procedure. A number appears more than once where a step has a part
// outside its phase (remembering and selecting a table again).
constexpr Step kSteps[] = {
    {1, Protection::kNone, RememberEntryTable},
    {2, Protection::kNone, DefaultQuiet},
    {3, Protection::kNone, TraceEntry},
    {4, Protection::kNone, AppendRowOfYear},
    {5, Protection::kOwn, UpdateCompanyStructure},
    {6, Protection::kNone, OpenCompanyTable},
    {7, Protection::kNone, NamesMonthAndVat},
    {8, Protection::kInstallAbandoning, nullptr},
    {9, Protection::kReported, WarehouseManagementFlag},
    {10, Protection::kReported, GeneralSettings},
    {11, Protection::kReported, QuarterlyVatArrays},
    {12, Protection::kReported, QuarterlyLumpSumArray},
    {13, Protection::kReported, PrecisionNumberingAndPrint},
    {14, Protection::kReported, SalesPriceNames},
    {15, Protection::kReported, CashMethodMonths},
    {16, Protection::kReported, InvoicingPrintingNumbering},
    {17, Protection::kReported, LedgerPostingContact},
    {18, Protection::kReported, IdentificationCashMethodVat},
    {19, Protection::kReported, DefaultInvoiceRemark},
    {20, Protection::kReported, Registers},
    {21, Protection::kReported, PrintingPostingReportingPayroll},
    {22, Protection::kReported, DeductionSettlementAccounts},
    {23, Protection::kReported, LabelPrinterFlag},
    {24, Protection::kNone, RememberTable},
    {24, Protection::kReported, CompanyAccountListed},
    {24, Protection::kNone, SelectRememberedTable},
    {25, Protection::kNone, RememberTable},
    {25, Protection::kReported, ExemptSalesDecision},
    {26, Protection::kNone, SelectCompanyTableAgain},
    {27, Protection::kReported, CoefficientMigration},
    {28, Protection::kReported, CoefficientsToCompany},
    {29, Protection::kRestoreSaved, nullptr},
    {30, Protection::kNone, CloseCompanyTablePartnersAndRates},
    {31, Protection::kGate, nullptr},
    {32, Protection::kNone, DefaultWarehouse},
    {33, Protection::kOwn, WarehouseCheckAndCounterparties},
    {34, Protection::kNone, SelectEntryTable},
    {35, Protection::kNone, RefreshMainWindow},
    {36, Protection::kCallersHandler, ReloadSettings},
    {37, Protection::kCallersHandler, AnnounceDocumentsChanged},
    {38, Protection::kNone, ClosePool},
    {39, Protection::kNone, TraceExit},
};

constexpr int kFirstGated = 32;
constexpr int kLastGated = 35;

}  // namespace

void Selection::Trace(std::string_view line) {
  fl::Send(host.Evaluate("Diagnostyka()"), "trace", {Str(std::string(line))});
}

void Report(Selection& s, const Error& error) {
  fl::Send(s.host.DIAGNOSTYKA(), "raportujBlad", {ErrorValue(error)});
}

void ReportedPhase(Selection& s, const std::function<void()>& body) {
  if (std::optional<Error> error = RunProtected(body)) Report(s, *error);
}

}  // namespace selection

Value WYBIERZTAFIRME(Args args) {
  using namespace selection;
  host::Host& host = host::Current();
  Selection s(host);
  s.argument = args.empty() ? Value() : args[0];

  std::optional<ErrorHandlerScope> abandoning;
  bool gate_closed = false;
  for (const Step& step : kSteps) {
    if (gate_closed && step.number >= kFirstGated && step.number <= kLastGated) continue;
    switch (step.protection) {
      case Protection::kInstallAbandoning:
        abandoning.emplace(AbandoningHandler());
        continue;
      case Protection::kRestoreSaved:
        abandoning.reset();
        continue;
      case Protection::kGate:
        gate_closed = !s.FirmaIdIsZero();
        continue;
      default:
        break;
    }
    auto run = [&] {
      if (step.protection == Protection::kReported ||
          step.protection == Protection::kCallersHandler) {
        ReportedPhase(s, [&] { step.run(s); });
      } else {
        step.run(s);
      }
    };
    if (!abandoning) {
      run();
      continue;
    }
    try {
      run();
    } catch (Abandoned& abandoned) {
      // An error outside every phase reached the procedure's abandoning handler, which has
      // no phase to hand it to. Install the caller's handler again and let the error go on to
      // it, as for every other unprotected step; leaving the abandoning handler current
      // would turn the caller's later errors into abandoned steps of a finished procedure.
      abandoning.reset();
      Raise(std::move(abandoned.error));
    }
  }
  return Value();
}

}  // namespace fl
