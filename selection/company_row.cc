// The company record of the accounting year: appended in an SQL database that lacks it, the
// table brought to its current structure, and opened on the record.
#include "firma/common/expect.h"
#include "firma/selection/steps.h"

namespace fl::selection {

namespace {
constexpr std::string_view kExistenceQuery = "#SELECT * FROM FIRMA WHERE ROK=";
constexpr std::string_view kTraceStructureUpdate = "XdlStructureUpdate -> FIRMA";
}  // namespace

void AppendRowOfYear(Selection& s) {
  if (!s.host.XDLISSQLTABLE(kFirma)) return;
  if (!s.FirmaIdIsZero()) return;
  std::string query = std::string(kExistenceQuery) + host::STRTRIM(s.Global(kRokKsiegowy));
  if (s.host.XQLEXISTS(query)) return;
  // The data-access library makes the appended row belong to the accounting year; the
  // procedure writes none of its columns.
  s.host.XQL("#SELECT * FROM FIRMA");
  s.host.RECAPPEND(Bool(true));
  s.host.RECUNLOCK();
  s.host.XQLCLOSE();
}

void UpdateCompanyStructure(Selection& s) {
  if (!s.FirmaIdIsZero()) return;
  // A table that cannot be updated now (another user has it open) is used as it stands; the
  // update is tried again at the next selection.
  RunSilently([&] {
    s.Trace(kTraceStructureUpdate);
    const std::string& data = ExpectString(s.Global(kKatalogDanych), {"", "", kKatalogDanych});
    s.host.XDLSTRUCTUREUPDATE(data + "\\FIRMA");
  });
}

void OpenCompanyTable(Selection& s) { s.host.OTWORZZBIOR(kFirma); }

}  // namespace fl::selection
