// The forms in which `firma check` prints its rows: a table for a person, TSV, CSV, one JSON
// object a line, and one self-contained HTML page.
#pragma once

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

// Writes every row, in the order given, in the format. Texts come from customers' files:
// each form quotes or escapes them so that no text can break its structure.
void WriteCheckRows(CheckFormat format, const std::vector<CheckRow>& rows, std::ostream& out);

// Text escaped for HTML content and quoted attribute values: & < > " '.
std::string HtmlEscape(std::string_view text);
// One CSV field: quoted, with quotes doubled, when it holds a comma, quote, CR or LF.
std::string CsvField(std::string_view text);
// One TSV field: backslash, tab, LF and CR written as \\ \t \n \r.
std::string TsvField(std::string_view text);

}  // namespace fl::cli
