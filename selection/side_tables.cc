// Side tables read during the selection: the default invoice remark, the registers, the
// label-printer flag, the company account in KONTAB and the exempt-sales decision.
#include "firma/common/expect.h"
#include "firma/selection/steps.h"

namespace fl::selection {

namespace {

constexpr std::string_view kSpZwol = "SP_ZWOL";
constexpr std::string_view kOpis = "OPIS";

// Registers whose entries are VAT-exempt sales.
constexpr int64_t kExemptRegisters[] = {3, 4, 6, 7, 9, 10, 12, 13};

// REJESTR equal, as Equal compares numbers, to one of the codes; any other kind is none. Read
// once per register entry, so a whole number is compared as an integer.
bool IsExemptRegister(const Value& regis) {
  if (regis.IsWhole()) {
    const int64_t n = regis.AsWhole();
    for (int64_t code : kExemptRegisters) {
      if (n == code) return true;
    }
    return false;
  }
  if (regis.IsDecimal()) {
    const double d = regis.AsDecimal();
    for (int64_t code : kExemptRegisters) {
      if (d == static_cast<double>(code)) return true;
    }
  }
  return false;
}

bool IsTrue(Selection& s, std::string_view table, std::string_view column) {
  return ExpectLogical(s.Column(column), {"", table, column});
}

// A side-table column without leading and trailing blanks; a wrong kind names that table.
std::string TrimmedColumn(Selection& s, std::string_view table, std::string_view column) {
  return std::string(TrimBlanks(ExpectString(s.Column(column), {"", table, column})));
}

// Runs the scan over the selected side table as a phase nested in the step's phase, then
// closes the side table and selects the remembered table again.
void ScanSideTable(Selection& s, int remembered, FunctionRef<void()> scan) {
  ReportedPhase(s, scan);
  s.host.ZAMKNIJZBIOR();
  s.host.DBSELECTAREA(remembered);
}

}  // namespace

void DefaultInvoiceRemark(Selection& s) {
  int remembered = s.host.SELECT();
  s.host.OTWORZZBIOR(host::kFakturao);
  ScanSideTable(s, remembered, [&] {
    if (s.host.FIELDPOS("DOMYSLNY") <= 0) return;
    while (!s.host.Eof()) {
      if (IsTrue(s, host::kFakturao, "DOMYSLNY")) {
        s.SetAttr("uwagiDoFaktur", Str(TrimmedColumn(s, host::kFakturao, kOpis)));
        return;
      }
      s.host.DBSKIP();
    }
  });
}

void Registers(Selection& s) {
  Value registers = s.host.EWIDENCJE();
  Value active = s.Column("EWIDENCJE");
  SetAttr(registers, "ewidencjeAktywne", active);
  if (!ExpectLogical(active, {"", kFirma, "EWIDENCJE"})) return;
  int remembered = s.host.SELECT();
  s.host.OTWORZZBIOR(host::kEwid);
  ScanSideTable(s, remembered, [&] {
    if (s.host.FIELDPOS("DOMYSLNA") <= 0) return;
    while (!s.host.Eof()) {
      if (IsTrue(s, host::kEwid, "DOMYSLNA")) {
        SetAttr(registers, "numerEwidencji", s.Column("NR_EWID"));
        SetAttr(registers, "opisEwidencji", s.Column(kOpis));
        return;
      }
      s.host.DBSKIP();
    }
  });
}

void LabelPrinterFlag(Selection& s) {
  Value printer = s.host.ZPLPRINTER();
  SetAttr(printer, "skonfigurowana", Send(printer, "czySkonfigurowana"));
}

void RememberTable(Selection& s) { s.remembered_area = s.host.SELECT(); }

void SelectRememberedTable(Selection& s) { s.host.DBSELECTAREA(s.remembered_area); }

void CompanyAccountListed(Selection& s) {
  if (IsEmpty(s.Attr("Konto")) || !s.FirmaIdIsZero()) return;
  // A company without an account table is no error.
  if (s.host.OTWORZZBIOR(host::kKontab, Value(), Bool(false)) == -1) return;
  bool found = false;
  while (!s.host.Eof()) {
    if (TrimmedColumn(s, host::kKontab, host::kKonto) ==
        Trimmed(s.Attr("Konto"), "Konto", kFirmaObject).AsString()) {
      found = true;
      break;
    }
    s.host.DBSKIP();
  }
  if (!found) {
    // The appended record stays locked until the table is closed just below.
    s.host.RECAPPEND(Bool(true));
    s.host.WriteColumn("KONTO", s.Attr("Konto"));
  }
  s.host.ZAMKNIJZBIOR();
}

void ExemptSalesDecision(Selection& s) {
  if (IsEmpty(s.Column(kSpZwol)) && s.FirmaIdIsZero()) {
    bool exempt = false;
    // Coefficients strictly between the bounds mean mixed sales: some of them exempt.
    if (Number(s.Column(kWspSpvata), kWspSpvata) != 0.0 &&
        Number(s.Column(kWspSpvat), kWspSpvat) != 0.0 &&
        Number(s.Column(kWspSpvata), kWspSpvata) != 100.0 &&
        Number(s.Column(kWspSpvat), kWspSpvat) != 100.0) {
      exempt = true;
    }
    for (std::string_view table : {host::kKonta, host::kWpisy, host::kDziennik}) {
      if (exempt) continue;
      if (s.host.OTWORZZBIOR(table, Value(), Bool(false)) == -1) continue;
      while (!s.host.Eof()) {
        if (IsExemptRegister(s.Column("REJESTR"))) {
          exempt = true;
          break;
        }
        s.host.DBSKIP();
      }
      s.host.ZAMKNIJZBIOR();
    }
    s.host.DBSELECTAREA(s.remembered_area);
    // Another user holding the record is no error: the decision is made at a later selection.
    if (s.host.RECLOCK()) {
      s.host.WriteColumn(kSpZwol, Str(exempt ? "T" : "N"));
      s.host.RECUNLOCK();
    }
  }
  s.SetAttr("sprzedazZwolniona", Bool(!Equal(s.Column(kSpZwol), Str("N"))));
}

}  // namespace fl::selection
