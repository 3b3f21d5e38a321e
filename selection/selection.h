// The state of one run of WybierzTaFirme and the helpers its phases share. Internal to the
// selection library.
#pragma once

#include <string_view>

#include "firma/common/error.h"
#include "firma/common/function_ref.h"
#include "firma/common/globals.h"
#include "firma/common/host_globals.h"
#include "firma/common/value.h"
#include "firma/host/host.h"
#include "firma/host/table_names.h"

namespace fl::selection {

// Tables and columns used by more than one phase; the tables' names are the host's.
using host::kFirma;
inline constexpr std::string_view kWspSpvat = "WSP_SPVAT";
inline constexpr std::string_view kWspSpvata = "WSP_SPVATA";
inline constexpr std::string_view kMKas = "M_KAS";
inline constexpr std::string_view kMKasr = "M_KASR";
inline constexpr std::string_view kKpirWgdd = "KPIR_WGDD";

// A global variable written by more than one phase; the host's own are in
// common/host_globals.h.
inline constexpr std::string_view kLDrukarkaFiskalna = "lDrukarkaFiskalna";

struct Selection {
  explicit Selection(host::Host& h) : host(h), globals(h.globals()) {}

  host::Host& host;
  Globals& globals;
  Value argument;  // lCicho as the caller passed it
  bool lCicho = false;
  // The table selected when the procedure was entered.
  int entry_area = 0;
  // The table remembered by the side-table steps; normally the company table.
  int remembered_area = 0;

  // Column of the current record of the selected table.
  Value Column(std::string_view name) { return host.ReadColumn(name); }
  const Value& Global(std::string_view name) { return globals.Get(name); }
  void SetGlobal(std::string_view name, Value v) { globals.Set(name, std::move(v)); }
  const Value& oFirma() { return globals.Get(kOFirma); }
  Value Attr(std::string_view name) { return GetAttr(oFirma(), name); }
  void SetAttr(std::string_view name, Value v) { fl::SetAttr(oFirma(), name, std::move(v)); }
  // oApp:firma_id compared with 0; read anew at every call.
  bool FirmaIdIsZero() { return Equal(GetAttr(Global(kOApp), "firma_id"), Int(0)); }
  // A trace line through the diagnostics object obtained by name, anew for every line.
  void Trace(std::string_view line);
};

// Hands the error of a failed phase to the diagnostics object.
void Report(Selection& s, const Error& error);
// A reported phase: runs body; when the current handler abandons it, reports the error once.
void ReportedPhase(Selection& s, FunctionRef<void()> body);

// Conversions of values on their way to a target. They raise a run-time error naming where the
// value came from (a column of the company table unless `table` says otherwise, or an
// attribute of the company object with table kFirmaObject) and the kinds, when the value is
// not of the kind they need.
inline constexpr std::string_view kFirmaObject = "Firma";
Value PlusN(const Value& v, int64_t n, std::string_view column, std::string_view table = kFirma);
Value Sum(const Value& first, int64_t n, const Value& second, std::string_view first_column,
          std::string_view second_column);
Value Negation(const Value& v, std::string_view column);
Value Trimmed(const Value& v, std::string_view column, std::string_view table = kFirma);
// A numeric comparison operand: the number of a whole or decimal value.
double Number(const Value& v, std::string_view column, std::string_view table = kFirma);

}  // namespace fl::selection
