#include "firma/selection/wybierz_ta_firme.h"

#include <optional>

#include "firma/common/error.h"
#include "firma/selection/selection.h"
#include "firma/selection/steps.h"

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
  const Value* window = s.globals.Find(kGOkno);
  if (window == nullptr || !window->IsObject()) return;
  if (!Equal(Send(*window, "status"), Int(1))) return;
  Send(GetAttr(*window, "oMenu"), "Reload");
  Send(*window, "Aktualizuj");
  s.host.STABLEEVENTS();
}

void ReloadSettings(Selection& s) { Send(s.Global(kOUstawieniaFirmy), "wczytaj"); }

void AnnounceDocumentsChanged(Selection& s) {
  Send(s.host.FUNKCJEKSIEGOWE(), "zmianaWDokumentachKsiegowych", {Str(std::string(host::kWpisy))});
}

void ClosePool(Selection& s) { Send(s.host.PULAZBIOROW(), "zamknijWszystkie"); }

void TraceExit(Selection& s) { s.Trace(kTraceExit); }

// How a row of the order runs. A silent phase (the structure update, the warehouse check and
// the special counterparties) installs its own abandoning handler inside its step and
// restores the previous one, so the order runs it as an unprotected step. A reported phase is
// reported through whichever handler is current: the procedure's abandoning handler between
// the two rows that install and restore it, the caller's handler after them (reloading the
// settings and announcing the changed documents), where an error is reported only when the
// caller's handler abandons the step.
enum class Protection {
  kNone,               // outside every protected phase, or protecting itself silently
  kReported,           // a reported phase
  kInstallAbandoning,  // from here the procedure's abandoning handler is current
  kRestoreSaved,       // from here the handler current on entry is current again
  kGate,               // decides whether the session steps run: only for oApp:firma_id 0
};

// The session steps serve the user's own session of the application: its default
// warehouse, the warehouse check (which may notify the user), selecting the entry table again
// and refreshing the main window. A selection made for another company id (oApp:firma_id not
// 0) skips them.
enum class Scope { kAlways, kSession };

struct Step {
  Protection protection;
  void (*run)(Selection&);
  Scope scope = Scope::kAlways;
};

// The order of the procedure. A step that has a part outside its phase (remembering and
// selecting a table again) takes more than one row.
constexpr Step kSteps[] = {
    {Protection::kNone, RememberEntryTable},
    {Protection::kNone, DefaultQuiet},
    {Protection::kNone, TraceEntry},
    {Protection::kNone, AppendRowOfYear},
    {Protection::kNone, UpdateCompanyStructure},
    {Protection::kNone, OpenCompanyTable},
    {Protection::kNone, NamesMonthAndVat},
    {Protection::kInstallAbandoning, nullptr},
    {Protection::kReported, WarehouseManagementFlag},
    {Protection::kReported, GeneralSettings},
    {Protection::kReported, QuarterlyVatArrays},
    {Protection::kReported, QuarterlyLumpSumArray},
    {Protection::kReported, PrecisionNumberingAndPrint},
    {Protection::kReported, SalesPriceNames},
    {Protection::kReported, CashMethodMonths},
    {Protection::kReported, InvoicingPrintingNumbering},
    {Protection::kReported, LedgerPostingContact},
    {Protection::kReported, IdentificationCashMethodVat},
    {Protection::kReported, DefaultInvoiceRemark},
    {Protection::kReported, Registers},
    {Protection::kReported, PrintingPostingReportingPayroll},
    {Protection::kReported, DeductionSettlementAccounts},
    {Protection::kReported, LabelPrinterFlag},
    {Protection::kNone, RememberTable},
    {Protection::kReported, CompanyAccountListed},
    {Protection::kNone, SelectRememberedTable},
    {Protection::kNone, RememberTable},
    {Protection::kReported, ExemptSalesDecision},
    {Protection::kNone, SelectCompanyTableAgain},
    {Protection::kReported, CoefficientMigration},
    {Protection::kReported, CoefficientsToCompany},
    {Protection::kRestoreSaved, nullptr},
    {Protection::kNone, CloseCompanyTablePartnersAndRates},
    {Protection::kGate, nullptr},
    {Protection::kNone, DefaultWarehouse, Scope::kSession},
    {Protection::kNone, WarehouseCheckAndCounterparties, Scope::kSession},
    {Protection::kNone, SelectEntryTable, Scope::kSession},
    {Protection::kNone, RefreshMainWindow, Scope::kSession},
    {Protection::kReported, ReloadSettings},
    {Protection::kReported, AnnounceDocumentsChanged},
    {Protection::kNone, ClosePool},
    {Protection::kNone, TraceExit},
};

}  // namespace

void Selection::Trace(std::string_view line) {
  fl::Send(host.Evaluate("Diagnostyka()"), "trace", {Str(std::string(line))});
}

void Report(Selection& s, const Error& error) {
  fl::Send(s.host.DIAGNOSTYKA(), "raportujBlad", {ErrorValue(error)});
}

void ReportedPhase(Selection& s, FunctionRef<void()> body) {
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
    if (gate_closed && step.scope == Scope::kSession) continue;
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
      if (step.protection == Protection::kReported) {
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
