// The forms in which `firma check` prints its rows: a table for a person, TSV, CSV, one JSON
// object a line, and one self-contained HTML page.
#pragma once

#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "firma/cli/check_row.h"

namespace fl::cli {

enum class CheckFormat { kTable, kTsv, kCsv, kJsonl, kHtml };

// The format named table, tsv, csv, jsonl or html; nullopt for any other name.
std::optional<CheckFormat> CheckFormatNamed(std::string_view name);

// The columns of the TSV and CSV forms, in order.
extern const std::vector<std::string_view> kCheckColumns;

// How the table for a person is laid out.
struct CheckTableOptions {
  size_t width = 80;         // the columns a line may take; longer texts are cut to fit
  bool failed_only = false;  // failed rows only: no header, no summary, nothing when none failed
  bool writes = false;       // the planned writes listed under their row
  bool details = false;      // every list of a row under it, whole: reports, tables, writes
};

// What the HTML page says of the run besides its rows.
struct CheckRunInfo {
  std::string when{};          // the local date and time the run started, as WhenText gives it
  std::string version{};       // the program's version
  std::string command_line{};  // the command as a shell takes it back (ShellCommandLine)
};

struct CheckPrintOptions {
  CheckTableOptions table{};
  CheckRunInfo run{};
};

// Writes every row in the format. The table leads with trouble: failed rows, then rows with
// reports, then the others, each in the order given, one line a row, and a closing summary
// (CheckSummary). The other forms keep the order given. Texts come from customers' files:
// each form quotes or escapes them so that no text can break its structure.
void WriteCheckRows(CheckFormat format, const std::vector<CheckRow>& rows, std::ostream& out,
                    const CheckPrintOptions& options = {});

// "200 data sets, 198 ok, 2 failed, 1 with reports", and "3 data sets (6 rows): ..." when
// data sets and rows differ. Rows are counted: ok are those that completed, with reports
// those among them with reports.
std::string CheckSummary(const std::vector<CheckRow>& rows);

// The words as a POSIX shell takes them back: each word that holds anything but letters,
// digits and -_./:=,+@% single-quoted.
std::string ShellCommandLine(const std::vector<std::string>& words);

// "2025-01-31 14:05:09 +0100": a time in the local time zone.
std::string WhenText(std::time_t time);

// Text escaped for HTML content and quoted attribute values: & < > " '.
std::string HtmlEscape(std::string_view text);
// One CSV field: quoted, with quotes doubled, when it holds a comma, quote, CR or LF.
std::string CsvField(std::string_view text);
// One TSV field: backslash, tab, LF and CR written as \\ \t \n \r.
std::string TsvField(std::string_view text);

}  // namespace fl::cli
