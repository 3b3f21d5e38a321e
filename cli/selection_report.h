// What `firma select` prints about a selection: the JSON document of the contract, or a
// readable summary.
//
// The JSON document is one object with these keys, in this order:
//   format         the version of the document's layout (kDocumentFormat)
//   root           the data set as the user gave it; the demo's directory for a demo
//   completed      true when the selection returned; false when an error reached the
//                  caller's handler
//   dry_run        true when the selection ran read-only: written lists what a real run
//                  would write, and nothing of the data set was written
//   error          that error (see ToJson(const Error&)), or null
//   globals        every global variable, as the library spells its name, except oFirma,
//                  oUstawieniaFirmy, oApp, GOkno and MagDrukUstawieniaGlowne
//   firma          the attributes of oFirma, declared names in declaration order
//   druk           the seventeen print settings of MagDrukUstawieniaGlowne, or null
//   ewidencje      ewidencjeAktywne, numerEwidencji, opisEwidencji of the registers class
//   ustawienia     the settings of oUstawieniaFirmy, an object: name -> value, in column order
//   written        every change to stored data (see ToJson(const host::Change&))
//   held           every record another user held whose lock the selection asked for:
//                  {"table", "record", "operation"}, operation "RECLOCK" (the write
//                  skipped) or "FORCERECLOCK" (the wait ran out, or refused in a dry run)
//   trace          the trace lines
//   reports        one error object per raportujBlad call
//   notifications  the texts given to POWIADOMIENIE
//   events         the host calls a user would want to see
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "firma/cli/json_output.h"
#include "firma/cli/selection_run.h"

namespace fl::cli {

Json SelectionJson(const SelectionOutcome& outcome);

// Company names, year and month, VAT months, warehouse, partners, the number of settings,
// every report and notification, what was written back and the records held by another
// user (SelectionOutcome::result); UTF-8.
void WriteSummary(const SelectionOutcome& outcome, std::ostream& out);

// One line per record another user held, in the order found, UTF-8: "record 1 of table FIRMA
// is locked by another user: RECLOCK skipped, FORCERECLOCK refused".
std::vector<std::string> HeldLines(const std::vector<host::HeldRecord>& held);
std::vector<std::string> HeldLines(const std::vector<SelectionResult::Held>& held);

}  // namespace fl::cli
