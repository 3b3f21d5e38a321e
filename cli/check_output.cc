// The forms of `firma check`'s rows. The map of this file: the fields of the delimited forms,
// the counts, the lists of a row, the table for a person (trouble first, cut to the width of
// the terminal, the counts last), the chart and the HTML page (its style and script are
// constants here, so that the page needs nothing but itself), then the quoting of each form,
// the summary line and the command line of the page.
#include "firma/cli/check_output.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

#include "firma/cli/help.h"

namespace fl::cli {

namespace {

// Turns finished check rows into text on a stream, in whichever of five forms the caller picks.
// WriteCheckRows is the way in and chooses one writer by format. TSV and CSV share a writer that
// flattens each row into text fields and passes them through the form's own quoting function; JSON
// lines bypass that flattening and go through RowJson and Dump. The table and the HTML page each
// lay out their own columns, and the page adds totals and a chart computed from the same rows. The
// writers keep no state between calls and take rows in the order given.
std::string Year(const CheckRow& row) { return row.year ? std::to_string(*row.year) : ""; }

// Two decimals always, so 1.5 becomes "1.50"; snprintf cuts anything longer than the buffer
// instead of writing past it.
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

// The width of UTF-8 text on a terminal, one column a code point.
size_t Width(std::string_view text) {
  // UTF-8 continuation bytes have the top bits 10, so masking with 0xC0 gives 0x80 for them and
  // they are not counted. "Łódź" is seven bytes but counts as 4.
  size_t width = 0;
  for (char c : text) width += (uint8_t(c) & 0xC0) != 0x80;
  return width;
}

// An empty list gives an empty string, and the separator goes between items with none after the
// last.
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

// The separator also decides the line ending: a comma means CSV, whose records end in CRLF, and
// anything else gets a plain LF. The field function must match the separator, since it is what
// keeps a separator inside a text from splitting the field.
void WriteDelimited(const std::vector<CheckRow>& rows, std::ostream& out, char separator,
                    std::string (*field)(std::string_view)) {
  // The header is written even when there are no rows, so a reader still finds the columns.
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

// Counts in different units: reports are counted as rows that have at least one, while writes adds
// up the single planned writes of all rows.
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
    // A completed row that needs a look; a failed one counts as failed alone.
    s.with_reports += row.completed && RowStatus(row) == "reports";
    s.failed += !row.completed;
    s.writes += row.writes.size();
  }
  s.data_sets = roots.size();
  return s;
}

// The lists of a row beyond its line: the table's label of an item, the page's title of the
// list, and whether it is the list of planned writes.
struct RowList {
  std::string_view label;
  std::string_view title;
  const std::vector<std::string>& items;
  bool writes = false;
};

std::vector<RowList> RowLists(const CheckRow& row) {
  return {{"report", "Reports", row.reports},
          {"suppressed", "Errors the selection passed over without a report", row.suppressed},
          {"unreadable", "Tables that could not be read", row.unreadable},
          {"held", "Records held by another user", row.held},
          {"would write", "Planned writes", row.writes, true}};
}

// The rows in the order that leads with trouble: failed, with reports, the rest, each group in
// the order given.
std::vector<const CheckRow*> TroubleFirst(const std::vector<CheckRow>& rows) {
  std::vector<const CheckRow*> out;
  for (const CheckRow& row : rows) out.push_back(&row);
  std::stable_sort(out.begin(), out.end(), [](const CheckRow* a, const CheckRow* b) {
    return TroubleRank(*a) < TroubleRank(*b);
  });
  return out;
}

// Where each code point of UTF-8 text starts.
std::vector<size_t> CodePointStarts(std::string_view text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((uint8_t(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  return starts;
}

// The text in at most `width` columns: a longer one loses its end, or for a path its start,
// which names the folders above the one that tells data sets apart, to an ellipsis.
std::string Cut(std::string_view text, size_t width, bool keep_end) {
  std::vector<size_t> starts = CodePointStarts(text);
  if (starts.size() <= width) return std::string(text);
  if (width == 0) return "";
  const std::string kEllipsis = "\xE2\x80\xA6";
  if (keep_end) return kEllipsis + std::string(text.substr(starts[starts.size() - (width - 1)]));
  return std::string(text.substr(0, starts[width - 1])) + kEllipsis;
}

// The widths of the table's columns within `room` columns, two blanks between columns. Fixed
// columns keep their width; the others share what is left in proportion to their weights, a
// column that needs less than its share giving the rest to the others.
std::vector<size_t> FitColumns(const std::vector<size_t>& natural,
                               const std::vector<size_t>& weights, size_t room) {
  size_t total = 2 * (natural.size() - 1);
  size_t fixed = total;
  for (size_t i = 0; i < natural.size(); ++i) {
    total += natural[i];
    if (weights[i] == 0) fixed += natural[i];
  }
  if (total <= room) return natural;
  std::vector<size_t> widths = natural;
  std::vector<size_t> open;
  size_t weight = 0;
  for (size_t i = 0; i < natural.size(); ++i) {
    if (weights[i] > 0) {
      open.push_back(i);
      weight += weights[i];
    }
  }
  // The columns that need least for their weight are settled first.
  std::sort(open.begin(), open.end(),
            [&](size_t a, size_t b) { return natural[a] * weights[b] < natural[b] * weights[a]; });
  size_t left = room > fixed ? room - fixed : 0;
  for (size_t i : open) {
    size_t share = left * weights[i] / weight;
    widths[i] = std::min(natural[i], std::max<size_t>(1, share));
    left -= std::min(left, widths[i]);
    weight -= weights[i];
  }
  return widths;
}

// Lines of a list under a row of the table, each line of a text kept under its first.
void Items(std::ostream& out, std::string_view label, const std::vector<std::string>& items) {
  for (const std::string& item : items) {
    std::string text = item;
    // The search resumes just after the line feed it found. The inserted spaces hold no line feed,
    // so the loop ends; they set continuation lines deeper than the four spaces of the label.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
      text.insert(at + 1, "      ");
    }
    out << "    " << label << ": " << text << '\n';
  }
}

// The width below which the table's root, company and reason would each be cut too short to
// tell rows apart: the company column goes first.
constexpr size_t kRoomForCompany = 48;

// One line a row, led by trouble, cut to the width; then the summary.
void WriteTable(const std::vector<CheckRow>& all, std::ostream& out,
                const CheckTableOptions& options) {
  std::vector<const CheckRow*> rows = TroubleFirst(all);
  if (options.failed_only) {
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [](const CheckRow* row) { return row->completed; }),
               rows.end());
    if (rows.empty()) return;
  }
  enum Column { kStatus, kRoot, kYear, kCompany, kReason };
  std::vector<std::vector<std::string>> lines;
  if (!options.failed_only) lines.push_back({"STATUS", "ROOT", "YEAR", "COMPANY", "REASON"});
  for (const CheckRow* row : rows) {
    lines.push_back({std::string(RowStatus(*row)), OneLine(row->root), Year(*row),
                     OneLine(row->company), RowReason(*row)});
  }
  std::vector<size_t> natural(5, 0);
  for (const auto& line : lines) {
    for (size_t i = 0; i < line.size(); ++i) natural[i] = std::max(natural[i], Width(line[i]));
  }
  // The reason is what a row of trouble is read for. On a narrow terminal the company gives
  // its room to the root and the reason; without a header, a company column empty in every
  // row is left out.
  std::vector<size_t> weights = {0, 1, 0, 1, 2};
  size_t fixed = natural[kStatus] + natural[kYear] + 2 * 4;
  size_t wanted = natural[kRoot] + natural[kCompany] + natural[kReason];
  bool drop = (fixed + wanted > options.width && options.width < fixed + kRoomForCompany) ||
              natural[kCompany] == 0;
  if (drop) {
    for (auto& line : lines) line.erase(line.begin() + kCompany);
    natural.erase(natural.begin() + kCompany);
    weights.erase(weights.begin() + kCompany);
  }
  std::vector<size_t> widths = FitColumns(natural, weights, options.width);
  const size_t header = options.failed_only ? 0 : 1;
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string text;
    for (size_t i = 0; i < lines[n].size(); ++i) {
      std::string cell = Cut(lines[n][i], widths[i], i == kRoot);
      text += cell;
      if (i + 1 < lines[n].size()) text += std::string(widths[i] - Width(cell) + 2, ' ');
    }
    text.erase(text.find_last_not_of(' ') + 1);
    out << text << '\n';
    if (n < header) continue;
    const CheckRow& row = *rows[n - header];
    if (options.details && !row.completed) Items(out, "failure", {row.failure});
    for (const RowList& list : RowLists(row)) {
      if (options.details || (options.writes && list.writes)) Items(out, list.label, list.items);
    }
  }
  // The counts are never cut: they wrap on a terminal too narrow for them.
  if (!options.failed_only) out << '\n' << Wrap(CheckSummary(all), options.width, 0, 0);
}

// Horizontal bars of the rows' counts, scaled to the number of rows, each labelled with its
// count. The planned writes, many to a row, are no count of rows and are not drawn.
void WriteChart(const Summary& s, std::ostream& out) {
  const std::pair<const char*, size_t> bars[] = {
      {"Completed", s.completed}, {"With reports", s.with_reports}, {"Failed", s.failed}};
  const char* colours[] = {"#2e7d32", "#f9a825", "#c62828"};
  const size_t largest = std::max<size_t>(1, s.rows);
  const int label = 110, length = 170, height = 22;
  out << "<svg class=\"chart\" role=\"img\" aria-label=\"Rows of the check by outcome\" "
         "viewBox=\"0 0 "
      << label + length + 60 << ' ' << height * std::size(bars) << "\" width=\"100%\" "
      << "preserveAspectRatio=\"xMinYMin meet\">\n";
  for (size_t i = 0; i < std::size(bars); ++i) {
    size_t width = bars[i].second * length / largest;
    // A count that is not 0 stays in sight however many rows there are.
    if (bars[i].second > 0) width = std::max<size_t>(width, 2);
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
h1{font-size:1.3em;margin:0 0 4px}
.run{margin:0 0 4px;color:#555;font-size:.9em}
.run code{white-space:pre-wrap;overflow-wrap:anywhere}
.summary{display:flex;flex-wrap:wrap;gap:16px;align-items:flex-start;margin-top:8px}
.counts{border-collapse:collapse}
.counts th{text-align:left;font-weight:normal;padding:2px 12px 2px 0}
.counts td{text-align:right;font-weight:bold}
.chart{max-width:360px;font-size:12px}
#filter{width:100%;max-width:420px;box-sizing:border-box;font-size:1em;padding:6px;margin:12px 0}
.wrap{overflow-x:auto;max-width:100%}
table.rows{border-collapse:collapse;width:100%}
table.rows th,table.rows td{padding:4px 6px;text-align:left;vertical-align:top}
table.rows tbody{border-bottom:1px solid #ddd}
table.rows td,table.rows li{white-space:pre-wrap;overflow-wrap:anywhere}
table.rows th{cursor:pointer;background:#f3f3f3;white-space:nowrap;user-select:none}
table.rows th[aria-sort=ascending]::after{content:" \25B2"}
table.rows th[aria-sort=descending]::after{content:" \25BC"}
table.rows td.num{text-align:right;white-space:nowrap;overflow-wrap:normal}
tr.main{cursor:pointer}
tr.main:hover,tr.main:hover+tr.reason{background:#f7f7ff}
tr.reason td{padding-top:0}
tr.detail td{background:#fafafa}
.ok{color:#2e7d32}.reports{color:#8a5a00}.failed{color:#c62828}
td.failed,td.reports{font-weight:bold}
tr.reason td.failed,tr.reason td.reports{font-weight:normal}
ul{margin:2px 0 6px;padding-left:20px}
@media (max-width:600px){body{padding:6px;font-size:14px}
table.rows .wide{display:none}table.rows th{white-space:normal}table.rows td.root{min-width:7em}}
)";

// Every data set and year is one tbody: its row, the line of its reason when it has one, and
// its details, which a click opens. Sorting moves the tbody whole. The page opens sorted by
// status, trouble first, each group in the order given (the sort is stable).
constexpr std::string_view kScript = R"(
(function(){
var table=document.querySelector('table.rows');
var heads=table.querySelectorAll('thead th');
function key(group,i){var c=group.rows[0].cells[i];return c.getAttribute('data-key')||c.textContent;}
function sort(th,i,asc){
heads.forEach(function(h){h.removeAttribute('aria-sort');});
th.setAttribute('aria-sort',asc?'ascending':'descending');
var numeric=th.hasAttribute('data-numeric');
var groups=Array.prototype.slice.call(table.tBodies);
groups.sort(function(a,b){var x=key(a,i),y=key(b,i);
var r=numeric?(parseFloat(x)||0)-(parseFloat(y)||0):x.localeCompare(y,'pl');
return asc?r:-r;});
groups.forEach(function(g){table.appendChild(g);});}
heads.forEach(function(th,i){th.addEventListener('click',function(){
sort(th,i,th.getAttribute('aria-sort')!=='ascending');});});
heads.forEach(function(th,i){if(th.hasAttribute('data-status'))sort(th,i,true);});
document.getElementById('filter').addEventListener('input',function(e){
var q=e.target.value.toLowerCase();
Array.prototype.forEach.call(table.tBodies,function(g){
g.hidden=q!==''&&g.textContent.toLowerCase().indexOf(q)<0;});});
Array.prototype.forEach.call(table.tBodies,function(g){
var d=g.querySelector('tr.detail');
g.rows[0].addEventListener('click',function(){d.hidden=!d.hidden;
g.rows[0].setAttribute('aria-expanded',String(!d.hidden));});});
})();
)";

// An empty list writes nothing, not even its title. The title goes out unescaped, so pass only
// fixed text; the items are escaped here.
void List(std::ostream& out, std::string_view title, const std::vector<std::string>& items) {
  if (items.empty()) return;
  out << "<div><b>" << title << " (" << items.size() << ")</b><ul>";
  for (const std::string& item : items) out << "<li>" << HtmlEscape(item) << "</li>";
  out << "</ul></div>";
}

// "2025-01-31 14:05:09 +0100" as a machine-readable date and time: "2025-01-31T14:05:09+0100".
std::string DateTimeAttribute(std::string_view when) {
  std::string out(when);
  if (size_t at = out.find(' '); at != std::string::npos) out[at] = 'T';
  if (size_t at = out.find(' '); at != std::string::npos) out.erase(at, 1);
  return out;
}

void WriteRunInfo(const CheckRunInfo& run, std::ostream& out) {
  if (run.when.empty() && run.version.empty() && run.command_line.empty()) return;
  out << "<p class=\"run\">Checked";
  if (!run.when.empty()) {
    out << " on <time datetime=\"" << HtmlEscape(DateTimeAttribute(run.when)) << "\">"
        << HtmlEscape(run.when) << "</time>";
  }
  if (!run.version.empty()) out << " by firma " << HtmlEscape(run.version);
  out << "</p>\n";
  if (!run.command_line.empty()) {
    out << "<p class=\"run\"><code>" << HtmlEscape(run.command_line) << "</code></p>\n";
  }
}

void WriteHtml(const std::vector<CheckRow>& rows, std::ostream& out, const CheckRunInfo& run) {
  Summary s = Summarise(rows);
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      // The page is read offline and holds customers' data: it may load nothing at all.
      << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">\n"
      << "<title>firma check</title>\n<style>" << kStyle << "</style>\n</head>\n<body>\n"
      << "<h1>firma check</h1>\n";
  WriteRunInfo(run, out);
  out << "<div class=\"summary\">\n<table class=\"counts\">\n";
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
      << "<th data-status>Status</th><th class=\"wide\" data-numeric>Reports</th><th "
         "data-numeric>Writes</th>"
      << "<th class=\"wide\" data-numeric>Unreadable</th><th class=\"wide\" data-numeric>"
      << "Suppressed</th><th class=\"wide\" data-numeric>Held</th><th class=\"wide\" "
      << "data-numeric>Seconds</th></tr></thead>\n";
  for (const CheckRow& row : rows) {
    std::string_view status = RowStatus(row);
    out << "<tbody><tr class=\"main\" aria-expanded=\"false\"><td class=\"root\">"
        << HtmlEscape(row.root) << "</td><td class=\"num\">" << Year(row) << "</td><td>"
        << HtmlEscape(row.company) << "</td><td class=\"wide\">" << HtmlEscape(row.nip)
        << "</td><td class=\"" << status << "\" data-key=\"" << TroubleRank(row) << "\">" << status
        << "</td><td class=\"num wide\">" << row.reports.size() << "</td><td class=\"num\">"
        << row.writes.size() << "</td><td class=\"num wide\">" << row.unreadable.size()
        << "</td><td class=\"num wide\">" << row.held.size() << "</td><td class=\"num wide\">"
        << Seconds(row.seconds) << "</td></tr>\n";
    if (std::string reason = RowReason(row); !reason.empty()) {
      out << "<tr class=\"reason\"><td colspan=\"11\" class=\"" << status << "\">"
          << HtmlEscape(reason) << "</td></tr>\n";
    }
    out << "<tr class=\"detail\" hidden><td colspan=\"11\">";
    bool any = false;
    for (const RowList& list : RowLists(row)) {
      List(out, list.title, list.items);
      any = any || !list.items.empty();
    }
    if (!any) {
      out << (row.completed ? "Nothing to report and nothing a run would write."
                            : "Nothing more than the reason above.");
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

// The match is exact and case-sensitive: "CSV" gives nullopt.
std::optional<CheckFormat> CheckFormatNamed(std::string_view name) {
  if (name == "table") return CheckFormat::kTable;
  if (name == "tsv") return CheckFormat::kTsv;
  if (name == "csv") return CheckFormat::kCsv;
  if (name == "jsonl") return CheckFormat::kJsonl;
  if (name == "html") return CheckFormat::kHtml;
  return std::nullopt;
}

// Goes through the text once and appends to a new string, so the ampersands it produces are not
// escaped again: "<" becomes "&lt;" and stays so. Quotes are replaced as well, which lets the
// result stand inside an attribute in either kind of quotes.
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
  // Most plain values leave here unchanged, without quotes.
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    // Adds one extra quote before the original, so a "b" with its quotes is written as "a ""b""".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string TsvField(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      // The backslash must be escaped too, or a text holding a backslash followed by n would read
      // back as a line feed.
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

void WriteCheckRows(CheckFormat format, const std::vector<CheckRow>& rows, std::ostream& out,
                    const CheckPrintOptions& options) {
  switch (format) {
    case CheckFormat::kTable:
      WriteTable(rows, out, options.table);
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
      WriteHtml(rows, out, options.run);
      return;
  }
}

std::string CheckSummary(const std::vector<CheckRow>& rows) {
  Summary s = Summarise(rows);
  std::string out = std::to_string(s.data_sets) + (s.data_sets == 1 ? " data set" : " data sets");
  if (s.rows != s.data_sets) {
    out += " (" + std::to_string(s.rows) + (s.rows == 1 ? " row)" : " rows)") + ":";
  } else {
    out += ",";
  }
  return out + " " + std::to_string(s.completed) + " ok, " + std::to_string(s.failed) +
         " failed, " + std::to_string(s.with_reports) + " with reports";
}

std::string ShellCommandLine(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += ' ';
    bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) ||
             std::string_view("-_./:=,+@%").find(c) != std::string_view::npos;
    });
    if (plain) {
      out += word;
      continue;
    }
    out += '\'';
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += '\'';
  }
  return out;
}

std::string WhenText(std::time_t time) {
  std::tm local{};
  // The thread-safe call, its arguments the other way round in Windows' C runtime.
#if defined(_WIN32)
  localtime_s(&local, &time);
#else
  localtime_r(&time, &local);
#endif
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
  return text;
}

}  // namespace fl::cli
