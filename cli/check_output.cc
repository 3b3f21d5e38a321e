// The forms of `firma check`'s rows. The map of this file: the field quoting of each form,
// the table for a person, TSV and CSV, JSON lines, then the HTML page (its style and script
// are constants here, so that the page needs nothing but itself).
#include "firma/cli/check_output.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace fl::cli {

namespace {

std::string Year(const CheckRow& row) { return row.year ? std::to_string(*row.year) : ""; }

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

// The width of UTF-8 text on a terminal, one column a code point.
size_t Width(std::string_view text) {
  size_t width = 0;
  for (char c : text) width += (uint8_t(c) & 0xC0) != 0x80;
  return width;
}

std::string Joined(const std::vector<std::string>& lines, std::string_view between) {
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += between;
    out += line;
  }
  return out;
}

// The fields of a row, in the order of kCheckColumns; lists one item a line.
std::vector<std::string> Fields(const CheckRow& row) {
  return {row.root,
          Year(row),
          row.company,
          row.nip,
          std::string(RowStatus(row)),
          row.completed ? "true" : "false",
          std::to_string(row.reports.size()),
          Joined(row.reports, "\n"),
          std::to_string(row.writes.size()),
          Joined(row.writes, "\n"),
          Joined(row.unreadable, "\n"),
          Joined(row.held, "\n"),
          Joined(row.suppressed, "\n"),
          Seconds(row.seconds),
          row.failure};
}

void WriteDelimited(const std::vector<CheckRow>& rows, std::ostream& out, char separator,
                    std::string (*field)(std::string_view)) {
  for (size_t i = 0; i < kCheckColumns.size(); ++i) {
    out << (i ? std::string(1, separator) : "") << field(kCheckColumns[i]);
  }
  out << (separator == ',' ? "\r\n" : "\n");
  for (const CheckRow& row : rows) {
    std::vector<std::string> fields = Fields(row);
    for (size_t i = 0; i < fields.size(); ++i) {
      out << (i ? std::string(1, separator) : "") << field(fields[i]);
    }
    out << (separator == ',' ? "\r\n" : "\n");
  }
}

// Lines of a list under a row of the table, each line of a text kept under its first.
void Items(std::ostream& out, std::string_view label, const std::vector<std::string>& items) {
  for (const std::string& item : items) {
    std::string text = item;
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
      text.insert(at + 1, "      ");
    }
    out << "    " << label << ": " << text << '\n';
  }
}

void WriteTable(const std::vector<CheckRow>& rows, std::ostream& out) {
  const std::vector<std::string> header = {"ROOT",       "YEAR",    "COMPANY", "NIP",
                                           "STATUS",     "REPORTS", "WRITES",  "UNREADABLE",
                                           "SUPPRESSED", "HELD",    "SECONDS"};
  std::vector<std::vector<std::string>> lines = {header};
  for (const CheckRow& row : rows) {
    lines.push_back({row.root, Year(row), row.company, row.nip, std::string(RowStatus(row)),
                     std::to_string(row.reports.size()), std::to_string(row.writes.size()),
                     std::to_string(row.unreadable.size()), std::to_string(row.suppressed.size()),
                     std::to_string(row.held.size()), Seconds(row.seconds)});
  }
  std::vector<size_t> widths(header.size(), 0);
  for (const auto& line : lines) {
    for (size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], Width(line[i]));
  }
  for (const auto& line : lines) {
    std::string text;
    for (size_t i = 0; i < line.size(); ++i) {
      text += line[i];
      if (i + 1 < line.size()) text += std::string(widths[i] - Width(line[i]) + 2, ' ');
    }
    out << text << '\n';
  }
  for (const CheckRow& row : rows) {
    if (row.completed && row.reports.empty() && row.writes.empty() && row.unreadable.empty() &&
        row.held.empty() && row.suppressed.empty()) {
      continue;
    }
    out << '\n' << row.root << (row.year ? " " + Year(row) : "") << ": " << RowStatus(row) << '\n';
    if (!row.completed) Items(out, "failure", {row.failure});
    Items(out, "report", row.reports);
    Items(out, "suppressed", row.suppressed);
    Items(out, "unreadable", row.unreadable);
    Items(out, "held", row.held);
    Items(out, "would write", row.writes);
  }
}

struct Summary {
  size_t data_sets = 0;
  size_t rows = 0;
  size_t completed = 0;
  size_t with_reports = 0;
  size_t failed = 0;
  size_t writes = 0;
};

Summary Summarise(const std::vector<CheckRow>& rows) {
  Summary s;
  std::set<std::string> roots;
  for (const CheckRow& row : rows) {
    roots.insert(row.root);
    ++s.rows;
    s.completed += row.completed;
    s.with_reports += !row.reports.empty() || !row.suppressed.empty();
    s.failed += !row.completed;
    s.writes += row.writes.size();
  }
  s.data_sets = roots.size();
  return s;
}

// Horizontal bars scaled to the largest count, each labelled with its count.
void WriteChart(const Summary& s, std::ostream& out) {
  const std::pair<const char*, size_t> bars[] = {{"Completed", s.completed},
                                                 {"With reports", s.with_reports},
                                                 {"Failed", s.failed},
                                                 {"Planned writes", s.writes}};
  const char* colours[] = {"#2e7d32", "#f9a825", "#c62828", "#1565c0"};
  size_t largest = 1;
  for (const auto& bar : bars) largest = std::max(largest, bar.second);
  const int label = 110, length = 170, height = 22;
  out << "<svg class=\"chart\" role=\"img\" aria-label=\"Counts of the check\" viewBox=\"0 0 "
      << label + length + 60 << ' ' << height * 4 << "\" width=\"100%\" "
      << "preserveAspectRatio=\"xMinYMin meet\">\n";
  for (size_t i = 0; i < 4; ++i) {
    size_t width = bars[i].second * length / largest;
    int y = int(i) * height;
    out << "<text x=\"0\" y=\"" << y + 15 << "\">" << bars[i].first << "</text>"
        << "<rect x=\"" << label << "\" y=\"" << y + 3 << "\" width=\"" << width << "\" height=\""
        << height - 6 << "\" fill=\"" << colours[i] << "\"/>"
        << "<text x=\"" << label + width + 4 << "\" y=\"" << y + 15 << "\">" << bars[i].second
        << "</text>\n";
  }
  out << "</svg>\n";
}

constexpr std::string_view kStyle = R"(
body{font-family:system-ui,sans-serif;margin:0;padding:12px;color:#222;background:#fff}
h1{font-size:1.3em;margin:0 0 8px}
.summary{display:flex;flex-wrap:wrap;gap:16px;align-items:flex-start}
.counts{border-collapse:collapse}
.counts th{text-align:left;font-weight:normal;padding:2px 12px 2px 0}
.counts td{text-align:right;font-weight:bold}
.chart{max-width:360px;font-size:12px}
#filter{width:100%;max-width:420px;box-sizing:border-box;font-size:1em;padding:6px;margin:12px 0}
.wrap{overflow-x:auto;max-width:100%}
table.rows{border-collapse:collapse;width:100%}
table.rows th,table.rows td{border-bottom:1px solid #ddd;padding:4px 6px;text-align:left;
vertical-align:top}
table.rows th{cursor:pointer;background:#f3f3f3;white-space:nowrap;user-select:none}
table.rows th[aria-sort=ascending]::after{content:" \25B2"}
table.rows th[aria-sort=descending]::after{content:" \25BC"}
td.num{text-align:right}
tr.main{cursor:pointer}
tr.main:hover{background:#f7f7ff}
tr.detail td{background:#fafafa}
.ok{color:#2e7d32}.reports{color:#a66b00}.failed{color:#c62828;font-weight:bold}
ul{margin:2px 0 6px;padding-left:20px}
.root{word-break:break-all}
@media (max-width:600px){body{padding:6px;font-size:14px}
table.rows .wide{display:none}table.rows td.root{min-width:8em}}
)";

// Sorting moves each row together with its detail row: every data set and year is one tbody.
constexpr std::string_view kScript = R"(
(function(){
var table=document.querySelector('table.rows');
var heads=table.querySelectorAll('thead th');
function key(group,i){var c=group.rows[0].cells[i];return c.getAttribute('data-key')||c.textContent;}
heads.forEach(function(th,i){th.addEventListener('click',function(){
var asc=th.getAttribute('aria-sort')!=='ascending';
heads.forEach(function(h){h.removeAttribute('aria-sort');});
th.setAttribute('aria-sort',asc?'ascending':'descending');
var numeric=th.hasAttribute('data-numeric');
var groups=Array.prototype.slice.call(table.tBodies);
groups.sort(function(a,b){var x=key(a,i),y=key(b,i);
var r=numeric?(parseFloat(x)||0)-(parseFloat(y)||0):x.localeCompare(y,'pl');
return asc?r:-r;});
groups.forEach(function(g){table.appendChild(g);});});});
document.getElementById('filter').addEventListener('input',function(e){
var q=e.target.value.toLowerCase();
Array.prototype.forEach.call(table.tBodies,function(g){
g.hidden=q!==''&&g.textContent.toLowerCase().indexOf(q)<0;});});
Array.prototype.forEach.call(table.tBodies,function(g){
g.rows[0].addEventListener('click',function(){var d=g.rows[1];d.hidden=!d.hidden;
g.rows[0].setAttribute('aria-expanded',String(!d.hidden));});});
})();
)";

void List(std::ostream& out, std::string_view title, const std::vector<std::string>& items) {
  if (items.empty()) return;
  out << "<div><b>" << title << " (" << items.size() << ")</b><ul>";
  for (const std::string& item : items) out << "<li>" << HtmlEscape(item) << "</li>";
  out << "</ul></div>";
}

void WriteHtml(const std::vector<CheckRow>& rows, std::ostream& out) {
  Summary s = Summarise(rows);
  out << "<!DOCTYPE html>\n<html lang=\"pl\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      // The page is read offline and holds customers' data: it may load nothing at all.
      << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">\n"
      << "<title>firma check</title>\n<style>" << kStyle << "</style>\n</head>\n<body>\n"
      << "<h1>firma check</h1>\n<div class=\"summary\">\n<table class=\"counts\">\n";
  const std::pair<const char*, size_t> counts[] = {
      {"Data sets", s.data_sets}, {"Rows (data set and year)", s.rows},
      {"Completed", s.completed}, {"With reports", s.with_reports},
      {"Failed", s.failed},       {"Planned writes", s.writes}};
  for (const auto& [name, count] : counts) {
    out << "<tr><th>" << name << "</th><td>" << count << "</td></tr>\n";
  }
  out << "</table>\n";
  WriteChart(s, out);
  out << "</div>\n<input id=\"filter\" type=\"search\" placeholder=\"Filter rows\" "
         "aria-label=\"Filter rows\">\n<div class=\"wrap\">\n<table class=\"rows\">\n<thead><tr>"
      << "<th>Root</th><th data-numeric>Year</th><th>Company</th><th class=\"wide\">NIP</th>"
      << "<th>Status</th><th data-numeric>Reports</th><th data-numeric>Writes</th>"
      << "<th class=\"wide\" data-numeric>Unreadable</th><th class=\"wide\" data-numeric>"
      << "Suppressed</th><th class=\"wide\" data-numeric>Held</th><th class=\"wide\" "
      << "data-numeric>Seconds</th></tr></thead>\n";
  for (const CheckRow& row : rows) {
    std::string_view status = RowStatus(row);
    out << "<tbody><tr class=\"main\" aria-expanded=\"false\"><td class=\"root\">"
        << HtmlEscape(row.root) << "</td><td class=\"num\">" << Year(row) << "</td><td>"
        << HtmlEscape(row.company) << "</td><td class=\"wide\">" << HtmlEscape(row.nip)
        << "</td><td class=\"" << status << "\">" << status << "</td><td class=\"num\">"
        << row.reports.size() << "</td><td class=\"num\">" << row.writes.size()
        << "</td><td class=\"num wide\">" << row.unreadable.size() << "</td><td class=\"num wide\">"
        << row.suppressed.size() << "</td><td class=\"num wide\">" << row.held.size()
        << "</td><td class=\"num wide\">" << Seconds(row.seconds)
        << "</td></tr>\n<tr class=\"detail\" hidden><td colspan=\"11\">";
    if (!row.completed) out << "<div class=\"failed\">" << HtmlEscape(row.failure) << "</div>";
    List(out, "Reports", row.reports);
    List(out, "Errors the selection passed over without a report", row.suppressed);
    List(out, "Tables that could not be read", row.unreadable);
    List(out, "Records held by another user", row.held);
    List(out, "Planned writes", row.writes);
    if (row.completed && row.reports.empty() && row.writes.empty() && row.held.empty() &&
        row.suppressed.empty()) {
      out << "Nothing to report and nothing a run would write.";
    }
    out << "</td></tr></tbody>\n";
  }
  out << "</table>\n</div>\n<script>" << kScript << "</script>\n</body>\n</html>\n";
}

}  // namespace

const std::vector<std::string_view> kCheckColumns = {
    "root",       "year",         "company",    "nip",         "status",
    "completed",  "report_count", "reports",    "write_count", "writes",
    "unreadable", "held",         "suppressed", "seconds",     "failure"};

std::optional<CheckFormat> CheckFormatNamed(std::string_view name) {
  if (name == "table") return CheckFormat::kTable;
  if (name == "tsv") return CheckFormat::kTsv;
  if (name == "csv") return CheckFormat::kCsv;
  if (name == "jsonl") return CheckFormat::kJsonl;
  if (name == "html") return CheckFormat::kHtml;
  return std::nullopt;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string TsvField(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void WriteCheckRows(CheckFormat format, const std::vector<CheckRow>& rows, std::ostream& out) {
  switch (format) {
    case CheckFormat::kTable:
      WriteTable(rows, out);
      return;
    case CheckFormat::kTsv:
      WriteDelimited(rows, out, '\t', TsvField);
      return;
    case CheckFormat::kCsv:
      WriteDelimited(rows, out, ',', CsvField);
      return;
    case CheckFormat::kJsonl:
      for (const CheckRow& row : rows) out << Dump(RowJson(row)) << '\n';
      return;
    case CheckFormat::kHtml:
      WriteHtml(rows, out);
      return;
  }
}

}  // namespace fl::cli
