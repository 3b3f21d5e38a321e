// One row of `firma check`: what the read-only selection of one data set and year found, and
// its JSON form, which also carries the row from the process that checked the data set to the
// one that prints the batch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firma/cli/json_output.h"
#include "firma/cli/selection_run.h"

namespace fl::cli {

// Every text is UTF-8.
struct CheckRow {
  std::string root{};                  // the data set as it was given
  std::optional<int64_t> year{};       // unknown when the data set failed before a year was found
  std::string company{};               // the company's short name (Firma)
  std::string nip{};                   // oFirma:nip
  bool completed = false;              // the selection returned
  std::string failure{};               // why it did not complete; empty when it did
  std::vector<std::string> reports{};  // one line per report of a phase
  std::vector<std::string> writes{};   // what a real run would write, one change a line
  std::vector<Json> changes{};         // the same changes as objects (ToJson of host::Change)
  std::vector<std::string> unreadable{};  // tables that could not be read
  std::vector<std::string> held{};        // records another user held (HeldLines), one a line
  // Errors of the host that the selection's silent steps swallowed, one a line.
  std::vector<std::string> suppressed{};
  double seconds = 0;  // wall time of the row
};

// "ok" (completed, no reports), "reports" (completed with reports or suppressed errors) or
// "failed".
std::string_view RowStatus(const CheckRow& row);
// Whether the row leaves the batch's exit status 0.
inline bool RowIsClean(const CheckRow& row) {
  return row.completed && row.reports.empty() && row.suppressed.empty();
}
// The text with its line breaks, tabs and other control characters (a terminal's escapes
// among them) as blanks: customers' texts must not break a line of the table.
std::string OneLine(std::string text);
// Where the row stands in a report that leads with trouble: failed 0, with reports 1, ok 2.
int TroubleRank(const CheckRow& row);

// Why the row needs a look, in one line for the table and the page: a failure; else the
// tables that could not be read, how many records another user held (the first of them when
// there is no report), and the first report with a count of the others (or, without reports,
// the errors the selection's silent steps swallowed), joined by "; ". A
// failure that starts with the root drops it, since the root stands beside it. Line breaks
// and other control characters are blanks. Empty for a row with nothing to say.
std::string RowReason(const CheckRow& row);

// The row of a selection's outcome. Tables that could not be read are those named by a
// report, a suppressed error or the error of kind corrupt or io; records held by another user those
// the host found held (SelectionOutcome::held), and any other lock named by a report or the error
// of kind locked.
CheckRow RowOfOutcome(const std::string& root, const SelectionOutcome& outcome);
// Adds what the check's own look at the tables found (DataSetHost::CheckTables) where no
// report or error of the selection named the table: the table to `unreadable` and the finding
// to `reports`, so that a damaged table makes the row "reports" even where the selection's
// silent steps skipped it. A finding of kind locked goes to `held`.
void AddTableFindings(CheckRow& row, const std::vector<Error>& findings);
// A row that failed before or outside a selection.
CheckRow FailedRow(const std::string& root, std::optional<int64_t> year, std::string why);

// {"format", "root", "year", "company", "nip", "completed", "status", "failure",
// "report_count", "reports", "write_count", "writes", "unreadable", "held", "suppressed",
// "seconds"}: format is kDocumentFormat, year and failure are null when not known or not
// failed, and writes are the change objects of `select --json`'s written.
Json RowJson(const CheckRow& row);
// The row as the process that checked it hands it to the batch: RowJson's keys and
// "write_lines", the planned writes as lines, which the document gives only as objects.
Json RowMessage(const CheckRow& row);
// Back from RowMessage, or from RowJson without the lines of the writes; raises nothing,
// throws nlohmann's exception for a document that is not a row.
CheckRow RowFromJson(const Json& json);

}  // namespace fl::cli
