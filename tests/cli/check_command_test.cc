// `firma check`: the forms of its rows, the batch that keeps a crashing or hanging job to its
// own row, and the program on a directory of demo data sets in trouble.
#include "firma/cli/check_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "firma/cli/check_output.h"
#include "firma/common/cp852.h"
#include "firma/host/real/demo_data_set.h"
#include "firma/tests/cli/cli_test_support.h"
#include "firma/version.h"

namespace fl::cli::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Text as customers' files may hold it: every character the forms must quote.
const std::string kAwkward = "Sp\xC3\xB3\xC5\x82ka \"<b>&'\", a\tb\nc\\d";

// Each case runs one quoting function on one text. CsvField adds quotes when a field holds a
// comma, a quote or a line break and doubles inner quotes, so say "x" becomes "say ""x""".
// TsvField never quotes: it writes tab, line feed and carriage return as backslash escapes and
// doubles the backslash, so that a backslash typed before a t cannot be read back as a tab.
TEST(CheckOutput, FieldsAreQuotedForTheirForm) {
  struct Case {
    const char* name;
    // The three quoting functions share this signature, so a plain function pointer lets one loop
    // run them all. A new form needs the same signature to join the table.
    std::string (*quote)(std::string_view);
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"html, markup", HtmlEscape, "<script>alert('x')</script>",
       "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"html, attribute", HtmlEscape, "a\"b&c", "a&quot;b&amp;c"},
      {"html, Polish letters stay", HtmlEscape, "\xC5\xBC\xC3\xB3\xC5\x82w",
       "\xC5\xBC\xC3\xB3\xC5\x82w"},
      {"csv, plain", CsvField, "Demo Handel", "Demo Handel"},
      {"csv, comma", CsvField, "a,b", "\"a,b\""},
      {"csv, quote", CsvField, "say \"x\"", "\"say \"\"x\"\"\""},
      {"csv, line break", CsvField, "a\nb", "\"a\nb\""},
      {"csv, carriage return", CsvField, "a\rb", "\"a\rb\""},
      {"tsv, tab and line break", TsvField, "a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"tsv, backslash", TsvField, "C:\\dane", "C:\\\\dane"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.quote(c.text), c.expected);
  }
}

// Builds a completed row whose root, company, second report and suppressed text all hold kAwkward.
// The held, unreadable and failure members keep their defaults, which is how the tests below see
// what an empty list or a missing failure looks like in each form.
CheckRow AwkwardRow() {
  CheckRow row;
  row.root = "/srv/" + kAwkward;
  row.year = 2024;
  row.company = kAwkward;
  row.nip = "677-123-45-67";
  row.completed = true;
  // The first report has a comma and the second a line break of its own. The CSV and TSV forms
  // join reports with a line break, so the joined field reads back as text, but not as a list
  // whose items could be told apart again.
  row.reports = {"report, one", kAwkward};
  row.writes = {"FIRMA record 1 NIP: \"1\" -> \"2\""};
  row.suppressed = {"XDLSTRUCTUREUPDATE FIRMA: " + kAwkward};
  row.seconds = 0.5;
  return row;
}

// Splits CSV as a reader of RFC 4180 does.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  // Parsing starts with one row of one empty field, so rows.back().back() exists before the first
  // character is read. Empty input therefore gives one row with one empty field, not zero rows.
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one quote character, and the extra step of i
      // skips its second half. This test must come before the one for a closing quote, or "a""b"
      // would close after a.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        rows.back().back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        rows.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      // CR LF ends a record, and a new row with one empty field is opened just when more text
      // follows. Without this condition the line end after the last record would add an empty row
      // and the size checks of the callers would fail.
      if (i + 1 < text.size()) rows.emplace_back(1);
    } else {
      // Ordinary characters land here, and so does a bare line feed outside quotes. A writer that
      // ended its records with LF alone would thus give one long row, and the tests that count
      // rows would notice.
      rows.back().back() += c;
    }
  }
  return rows;
}

// Reverses TsvField for one field that has already been cut out of its line. It must run after the
// split on tabs, because it brings real tabs and line breaks back into the text.
std::string Unescaped(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // A backslash as the last character has nothing to escape and is kept as it stands, which also
    // keeps the read of the next character inside the string.
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    // Taking the escaped character together with its backslash makes the scan run strictly left to
    // right. Two backslashes followed by t give one backslash and the letter t, not a backslash
    // and a tab.
    char c = field[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// Splits on raw line breaks and tabs first and unescapes afterwards. That order works because
// TsvField leaves neither character raw in a field, so each one found here is a separator.
std::vector<std::vector<std::string>> ParseTsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    rows.emplace_back();
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) rows.back().push_back(Unescaped(field));
    // std::getline gives no last item when the text ends with its delimiter, so a line ending in a
    // tab would lose its empty last field. The failure column comes last and is empty for a
    // completed row, so the row would come out one field short without this.
    if (!line.empty() && line.back() == '\t') rows.back().emplace_back();
  }
  return rows;
}

// Writes one difficult row in CSV and TSV and reads it back with the small parsers above, then
// does the same through JSON, and last looks at the HTML page as text. The parsers are independent
// of the writers, so an error in quoting shows as a changed field or a wrong number of rows.
TEST(CheckOutput, AwkwardTextsReadBackAsTheyWere) {
  CheckRow row = AwkwardRow();
  // The fields follow the order of kCheckColumns, so a column added or moved there has to be moved
  // here too. The status is derived: a completed row with reports is "reports". Counts stand
  // before their lists, the seconds 0.5 are printed as 0.50, and an empty list or failure gives an
  // empty field.
  const std::vector<std::string> expected = {row.root,
                                             "2024",
                                             kAwkward,
                                             "677-123-45-67",
                                             "reports",
                                             "true",
                                             "2",
                                             "report, one\n" + kAwkward,
                                             "1",
                                             "FIRMA record 1 NIP: \"1\" -> \"2\"",
                                             "",
                                             "",
                                             "XDLSTRUCTUREUPDATE FIRMA: " + kAwkward,
                                             "0.50",
                                             ""};
  struct Case {
    const char* name;
    CheckFormat format;
    std::vector<std::vector<std::string>> (*parse)(const std::string&);
  };
  for (const Case& c :
       {Case{"csv", CheckFormat::kCsv, ParseCsv}, Case{"tsv", CheckFormat::kTsv, ParseTsv}}) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    WriteCheckRows(c.format, {row}, out);
    std::vector<std::vector<std::string>> parsed = c.parse(out.str());
    // One header and one data row. This must be an assertion that ends the test, since both rows
    // are indexed right after it.
    ASSERT_EQ(parsed.size(), 2u) << out.str();
    EXPECT_EQ(parsed[0], std::vector<std::string>(kCheckColumns.begin(), kCheckColumns.end()));
    EXPECT_EQ(parsed[1], expected);
  }

  std::ostringstream jsonl;
  // The same row is written twice to show that each row takes exactly one line. The line break
  // inside kAwkward has to be escaped in the JSON text; a raw one would split the row, and parsing
  // the first half would fail.
  WriteCheckRows(CheckFormat::kJsonl, {row, row}, jsonl);
  std::istringstream lines(jsonl.str());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    Json json = Json::parse(line);
    EXPECT_EQ(json["company"], kAwkward);
    EXPECT_EQ(json["report_count"], 2);
    EXPECT_EQ(json["status"], "reports");
    // A row without a failure carries null here, not an empty string, unlike the CSV and TSV
    // forms, where both look the same.
    EXPECT_TRUE(json["failure"].is_null());
    // RowFromJson has to give back the lists item by item. The separate items survive here,
    // although the joined column of the CSV form loses their borders.
    CheckRow back = RowFromJson(json);
    EXPECT_EQ(back.reports, row.reports);
    EXPECT_EQ(back.suppressed, row.suppressed);
    EXPECT_EQ(back.root, row.root);
  }
  EXPECT_EQ(count, 2);

  std::ostringstream html;
  WriteCheckRows(CheckFormat::kHtml, {row}, html);
  std::string page = html.str();
  EXPECT_THAT(page, HasSubstr("Sp\xC3\xB3\xC5\x82ka &quot;&lt;b&gt;&amp;&#39;&quot;"));
  EXPECT_EQ(page.find("<b>&"), std::string::npos) << "customer's text reached the page as markup";
  EXPECT_THAT(page, HasSubstr("<meta charset=\"utf-8\">"));
  EXPECT_EQ(page.find("http://"), std::string::npos);
  EXPECT_EQ(page.find("https://"), std::string::npos);
  EXPECT_EQ(page.find(" src="), std::string::npos) << "the page must need no other file";
}

// Sets COLUMNS for a scope; the program reads it when it prints.
class Columns {
 public:
  // Saves the old value before setting the new one. getenv may return a pointer into the
  // environment that setenv then changes, so the value is copied into saved_ and the pointer is
  // not kept.
  explicit Columns(const char* value) {
    if (const char* c = std::getenv("COLUMNS")) saved_ = c;
    ::setenv("COLUMNS", value, 1);
  }
  // Restoring in the destructor also covers a test that leaves early through a failed ASSERT, so
  // the width set for one test does not reach the next. A variable that was not set before is
  // removed again, which differs from setting it to an empty string.
  ~Columns() {
    if (saved_) {
      ::setenv("COLUMNS", saved_->c_str(), 1);
    } else {
      ::unsetenv("COLUMNS");
    }
  }
  // A copy would restore the variable a second time, at the end of its own scope, and could so
  // undo a width that is still wanted.
  Columns(const Columns&) = delete;
  Columns& operator=(const Columns&) = delete;

 private:
  // Empty when COLUMNS was not set at all; a variable set to an empty string is held as an empty
  // string.
  std::optional<std::string> saved_;
};

// The columns UTF-8 text takes on a terminal, one a code point.
size_t Width(std::string_view text) {
  // Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 are the first bytes of
  // characters. For C5 BC the first byte masks to C0 and counts, the second masks to 80 and does
  // not, so the two bytes take one column.
  return size_t(
      std::count_if(text.begin(), text.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
}

// Blank lines are kept as empty strings, while the line break at the end of the text adds no extra
// item. The line counts in the table tests rely on both, because the counts stand after a blank
// line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A row that completed without reports and therefore has the status ok. Its two planned writes do
// not change the status; they are shown when a test asks for the writes.
CheckRow OkRow(std::string root, int64_t year = 2024) {
  CheckRow row;
  row.root = std::move(root);
  row.year = year;
  row.company = "Demo Handel";
  row.completed = true;
  row.writes = {"FIRMA record 1 M_KAS: \"\" -> \"   TTT   TTT\"", "KONTAB record 2 appended"};
  return row;
}

// Puts the failure before the year, so that a test can leave the year out. A row without a year
// stands for a check that failed before it had one, such as a missing directory, and its YEAR cell
// stays blank.
CheckRow FailedCheckRow(std::string root, std::string failure,
                        std::optional<int64_t> year = std::nullopt) {
  CheckRow row = FailedRow(root, year, std::move(failure));
  return row;
}

// Starts from OkRow, so the row is completed and carries writes; the reports alone turn its status
// from ok into reports.
CheckRow ReportedRow(std::string root, std::vector<std::string> reports) {
  CheckRow row = OkRow(std::move(root));
  row.reports = std::move(reports);
  return row;
}

// RowReason puts one line together from several lists. Held records or unreadable tables lead,
// then comes the first report, with (+N more) for the others: two reports give the first and (+1
// more). A failure loses its root only when a colon and a blank follow it, so a path below the
// root stays whole. Control characters turn into blanks, which keeps the reason on one line.
TEST(CheckRow, ReasonSaysWhyInOneLine) {
  CheckRow held = ReportedRow("/f", {"USTAW is locked", "FIRMA is locked"});
  held.held = {"record 1 of table USTAW is locked by another user: RECLOCK skipped"};
  CheckRow unreadable = ReportedRow("/u", {"KONTAB: truncated"});
  unreadable.unreadable = {"KONTAB", "EWID"};
  // Without a report the text of the first held record takes the place of the report. Two held
  // records therefore give "2 records held by another user", the first text and (+1 more).
  CheckRow held_only = OkRow("/h");
  held_only.held = {"record 2 of table FIRMA is locked by another user: RECLOCK skipped",
                    "record 1 of table USTAW is locked by another user: RECLOCK skipped"};
  struct Case {
    const char* name;
    CheckRow row;
    std::string reason;
  };
  const Case cases[] = {
      {"ok", OkRow("/a"), ""},
      {"a failure naming the root", FailedCheckRow("/srv/b", "/srv/b: no such directory"),
       "no such directory"},
      {"a failure naming a path below the root",
       FailedCheckRow("/srv/b", "/srv/b/dataset.conf:1: unknown key sq"),
       "/srv/b/dataset.conf:1: unknown key sq"},
      {"a failure of a table", FailedCheckRow("/e", "OTWORZZBIOR FIRMA: truncated", 2024),
       "OTWORZZBIOR FIRMA: truncated"},
      {"one report", ReportedRow("/c", {"report one"}), "report one"},
      {"three reports", ReportedRow("/c", {"report one", "report two", "report three"}),
       "report one (+2 more)"},
      {"a held record", held, "1 record held by another user; USTAW is locked (+1 more)"},
      {"held records without a report", held_only,
       "2 records held by another user: record 2 of table FIRMA is locked by another user: "
       "RECLOCK skipped (+1 more)"},
      {"unreadable tables", unreadable,
       "tables that could not be read: KONTAB, EWID; KONTAB: truncated"},
      {"line breaks, tabs and escapes", ReportedRow("/c", {"a\nb\tc\x1B[31md\r"}), "a b c [31md "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RowReason(c.row), c.reason);
  }
}

// The table leads with trouble: failed rows, then rows with reports, then the rest, each
// group in the order given; one line a row, and the counts last.
TEST(CheckTable, LeadsWithTroubleAndCloses) {
  CheckRow held = ReportedRow("/f", {"USTAW is locked"});
  held.held = {"record 1 of table USTAW is held"};
  // The rows are deliberately out of order: ok, reports, failed, ok, failed, reports. The output
  // must group them as /b /e, /c /f and /a /d, which shows both the grouping and that rows within
  // a group keep the order given.
  const std::vector<CheckRow> trouble = {
      OkRow("/a"),
      ReportedRow("/c", {"report one", "report two", "report three"}),
      FailedCheckRow("/b", "/b: no such directory"),
      OkRow("/d"),
      FailedCheckRow("/e", "OTWORZZBIOR FIRMA: truncated", 2024),
      held,
  };
  // Columns are as wide as their longest cell plus two blanks. The status reports, seven
  // characters long, widens the first column here, while the tables with just ok and failed rows
  // keep the width of the word STATUS.
  const std::string trouble_lines =
      "STATUS   ROOT  YEAR  COMPANY      REASON\n"
      "failed   /b                       no such directory\n"
      "failed   /e    2024               OTWORZZBIOR FIRMA: truncated\n"
      "reports  /c    2024  Demo Handel  report one (+2 more)\n"
      "reports  /f    2024  Demo Handel  1 record held by another user; USTAW is locked\n"
      "ok       /a    2024  Demo Handel\n"
      "ok       /d    2024  Demo Handel\n";
  const std::string writes =
      "    would write: FIRMA record 1 M_KAS: \"\" -> \"   TTT   TTT\"\n"
      "    would write: KONTAB record 2 appended\n";
  // The counts overlap: ok counts completed rows, including those with reports. Of the six rows
  // four completed and two failed, and the two with reports are among the four, so the numbers
  // must not be expected to add up to six.
  const std::string summary = "\n6 data sets, 4 ok, 2 failed, 2 with reports\n";
  struct Case {
    const char* name;
    std::vector<CheckRow> rows;
    CheckTableOptions options;
    std::string out;
  };
  // When a data set has several rows, the last line counts both: /a for two years and /b for one
  // are 2 data sets (3 rows). With failed_only the header, the counts and the other rows go, the
  // widths come from the rows left, and nothing at all is printed when none failed. The writes and
  // details stand indented under their own row.
  const Case cases[] = {
      {"ok only",
       {OkRow("/a"), OkRow("/b")},
       {},
       "STATUS  ROOT  YEAR  COMPANY      REASON\n"
       "ok      /a    2024  Demo Handel\n"
       "ok      /b    2024  Demo Handel\n"
       "\n2 data sets, 2 ok, 0 failed, 0 with reports\n"},
      {"one data set",
       {OkRow("/a")},
       {},
       "STATUS  ROOT  YEAR  COMPANY      REASON\n"
       "ok      /a    2024  Demo Handel\n"
       "\n1 data set, 1 ok, 0 failed, 0 with reports\n"},
      {"failures and reports", trouble, {.width = 200}, trouble_lines + summary},
      {"years of one data set",
       {OkRow("/a", 2023), FailedCheckRow("/a", "XQL FIRMA: truncated", 2024), OkRow("/b")},
       {},
       "STATUS  ROOT  YEAR  COMPANY      REASON\n"
       "failed  /a    2024               XQL FIRMA: truncated\n"
       "ok      /a    2023  Demo Handel\n"
       "ok      /b    2024  Demo Handel\n"
       "\n2 data sets (3 rows): 2 ok, 1 failed, 0 with reports\n"},
      {"quiet: failed rows only",
       trouble,
       {.width = 200, .failed_only = true},
       "failed  /b        no such directory\n"
       "failed  /e  2024  OTWORZZBIOR FIRMA: truncated\n"},
      {"quiet, none failed",
       {OkRow("/a"), ReportedRow("/c", {"report"})},
       {.failed_only = true},
       ""},
      {"with the writes",
       {OkRow("/a"), FailedCheckRow("/b", "/b: no such directory")},
       {.writes = true},
       "STATUS  ROOT  YEAR  COMPANY      REASON\n"
       "failed  /b                       no such directory\n"
       "ok      /a    2024  Demo Handel\n" +
           writes + "\n2 data sets, 1 ok, 1 failed, 0 with reports\n"},
      {"verbose: every list",
       {held, FailedCheckRow("/b", "/b: no such directory")},
       {.width = 200, .writes = true, .details = true},
       "STATUS   ROOT  YEAR  COMPANY      REASON\n"
       "failed   /b                       no such directory\n"
       "    failure: /b: no such directory\n"
       "reports  /f    2024  Demo Handel  1 record held by another user; USTAW is locked\n"
       "    report: USTAW is locked\n"
       "    held: record 1 of table USTAW is held\n" +
           writes + "\n2 data sets, 1 ok, 1 failed, 1 with reports\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    WriteCheckRows(CheckFormat::kTable, c.rows, out, {.table = c.options});
    EXPECT_EQ(out.str(), c.out);
  }
}

// Long texts are cut to the width with an ellipsis, counted in characters, not bytes: the
// root loses its start, which names the folders above the one that tells it apart.
TEST(CheckTable, FitsTheWidth) {
  const std::string root =
      "/srv/biuro/klienci/Przedsi\xC4\x99"
      "biorstwo Handlowo-Us\xC5\x82ugowe \xC5\xBBuraw";
  const std::string company = "P.H.U. \xC5\xBBuraw Sp\xC3\xB3\xC5\x82ka Jawna";
  const std::string failure =
      "OTWORZZBIOR FIRMA: 2024/FIRMA.dbf: nag\xC5\x82\xC3\xB3wek jest uszkodzony, "
      "rekordy nie daj\xC4\x85 si\xC4\x99 odczyta\xC4\x87";
  // A failed row may still know its company, when the failure came after the company was read. It
  // is set here so that the narrow widths have one more column to make room for.
  CheckRow failed = FailedCheckRow(root, failure, 2024);
  failed.company = company;
  const std::vector<CheckRow> rows = {OkRow(root + " 2"), failed};
  struct Case {
    size_t width;
    bool cut;
    bool company_shown;
  };
  // At 40 columns the company column is dropped and the texts are cut, at 80 the column stays but
  // texts are still cut, and at 200 everything fits whole.
  for (const Case& c : {Case{40, true, false}, Case{80, true, true}, Case{200, false, true}}) {
    SCOPED_TRACE(c.width);
    std::ostringstream out;
    WriteCheckRows(CheckFormat::kTable, rows, out, {.table = {.width = c.width}});
    std::vector<std::string> lines = Lines(out.str());
    // The line of counts is 43 characters long, so at 40 it wraps and the output has six lines:
    // header, two rows, a blank line and two lines of counts. At 43 or wider it has five. The
    // fixed indexes below need this assertion to hold.
    ASSERT_EQ(lines.size(), c.width < 43 ? 6u : 5u) << out.str();
    for (const std::string& line : lines) {
      EXPECT_LE(Width(line), c.width) << line;
      // The conversion serves here as a test for valid UTF-8. The ellipsis has no place in code
      // page 852 and is reported as a misfit too, so only the kind for invalid UTF-8 counts as an
      // error.
      std::optional<Cp852Misfit> misfit = ConvertUtf8ToCp852(line).misfit;
      EXPECT_FALSE(misfit && misfit->kind == Cp852Misfit::Kind::kInvalidUtf8)
          << "a character was cut in two: " << line;
    }
    EXPECT_EQ(lines[0].find("COMPANY") != std::string::npos, c.company_shown) << lines[0];
    // The failed row was given second but is printed first, straight after the header.
    const std::string& row = lines[1];
    EXPECT_THAT(row, StartsWith("failed  "));
    if (c.cut) {
      // The reason fills the line, cut where the room ends.
      EXPECT_EQ(Width(row), c.width) << row;
      EXPECT_THAT(row, ::testing::EndsWith("\xE2\x80\xA6"));
      EXPECT_THAT(row, StartsWith("failed  \xE2\x80\xA6"));
      EXPECT_THAT(row, HasSubstr("\xC5\xBBuraw  2024  ")) << "the root keeps its end";
      EXPECT_THAT(row, HasSubstr("OTWO"));
    } else {
      // The root of the ok row below is two characters longer.
      EXPECT_THAT(row, HasSubstr(root + "    2024  " + company + "  " + failure));
      EXPECT_EQ(row.find("\xE2\x80\xA6"), std::string::npos);
    }
    // The counts are never cut: on a narrow terminal they wrap.
    EXPECT_EQ(lines[4] + (lines.size() > 5 ? " " + lines[5] : ""),
              "2 data sets, 1 ok, 1 failed, 0 with reports");
  }
}

// Words made of harmless characters stay bare, and others go into single quotes, inside which the
// shell expands nothing, so $(...) and * stay text. A single quote cannot stand inside single
// quotes: the word is closed, an escaped quote added and the word opened again. An empty word
// needs '' or it would vanish from the command.
TEST(CheckOutput, CommandLineAsTheShellTakesItBack) {
  struct Case {
    std::vector<std::string> words;
    std::string line;
  };
  const Case cases[] = {
      {{"firma", "check", "--find", "/srv/biuro", "-j", "4"}, "firma check --find /srv/biuro -j 4"},
      {{"firma", "check", "Sp\xC3\xB3\xC5\x82ka <&> \"Czysta\""},
       "firma check 'Sp\xC3\xB3\xC5\x82ka <&> \"Czysta\"'"},
      {{"firma", "check", "it's", ""}, "firma check 'it'\\''s' ''"},
      {{"firma", "check", "$(rm -rf ~)", "a;b", "x*"}, "firma check '$(rm -rf ~)' 'a;b' 'x*'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ShellCommandLine(c.words), c.line);
  }
}

// The page says when, by which version and with which command it was made; its chart draws
// the counts of rows on their own scale, apart from the planned writes; and its rows keep the
// order given, the page itself showing trouble first.
TEST(CheckOutput, PageSaysHowItWasMadeAndChartsRowsApartFromWrites) {
  std::vector<CheckRow> rows;
  CheckRow many = OkRow("/ok");
  // Replaces the two writes OkRow gave. Together with the two writes of the next row this makes
  // 573 planned writes against seven rows, a number that would squeeze the bars of the rows to
  // nothing if it shared their scale.
  many.writes.assign(571, "KONTAB record 2 appended");
  rows.push_back(many);
  rows.push_back(OkRow("/ok too"));
  for (int i = 0; i < 5; ++i) {
    rows.push_back(FailedCheckRow("/failed " + std::to_string(i), "no such directory"));
  }
  std::ostringstream html;
  WriteCheckRows(CheckFormat::kHtml, rows, html,
                 {.run = {.when = "2025-01-31 14:05:09 +0100",
                          .version = "9.8.7",
                          .command_line = "firma check '<script>x</script>' \"a&b\""}});
  const std::string page = html.str();
  auto holds = [&](std::string_view part) { return page.find(part) != std::string::npos; };
  EXPECT_TRUE(holds("<html lang=\"en\">"));
  EXPECT_TRUE(
      holds("<time datetime=\"2025-01-31T14:05:09+0100\">2025-01-31 14:05:09 "
            "+0100</time> by firma 9.8.7"));
  EXPECT_TRUE(
      holds("<code>firma check &#39;&lt;script&gt;x&lt;/script&gt;&#39; "
            "&quot;a&amp;b&quot;</code>"));
  EXPECT_FALSE(holds("<script>x"));
  EXPECT_TRUE(holds("<tr><th>Planned writes</th><td>573</td></tr>"));

  // Three bars over the seven rows: completed 2, with reports 0, failed 5.
  std::string chart = page.substr(page.find("<svg"), page.find("</svg>") - page.find("<svg"));
  EXPECT_EQ(chart.find("writes"), std::string::npos) << chart;
  std::vector<int> widths;
  for (size_t at = chart.find("<rect"); at != std::string::npos; at = chart.find("<rect", at + 1)) {
    // The 7 is the length of width=" and so leads to the first digit; std::stoi then stops by
    // itself at the closing quote.
    size_t w = chart.find("width=\"", at) + 7;
    widths.push_back(std::stoi(chart.substr(w)));
  }
  ASSERT_EQ(widths.size(), 3u) << chart;
  // All seven rows would fill a bar of 170 units, and the division drops the fraction: two
  // completed rows give 340 / 7 = 48 and five failed ones 850 / 7 = 121.
  EXPECT_EQ(widths[0], 2 * 170 / 7);
  EXPECT_EQ(widths[1], 0);
  EXPECT_EQ(widths[2], 5 * 170 / 7);

  // The rows in the order given.
  std::vector<std::string> roots;
  for (size_t at = page.find("<td class=\"root\">"); at != std::string::npos;
       at = page.find("<td class=\"root\">", at + 1)) {
    // The 17 is the length of the opening tag searched for. The root ends at the next <, which
    // cannot be part of the root itself, because the page escapes that character.
    size_t start = at + 17;
    roots.push_back(page.substr(start, page.find('<', start) - start));
  }
  EXPECT_THAT(roots, ElementsAre("/ok", "/ok too", "/failed 0", "/failed 1", "/failed 2",
                                 "/failed 3", "/failed 4"));
}

// The batch: whatever a job's process does, the batch goes on and the job's row says why.
TEST(CheckBatch, EveryJobEndsInItsOwnRow) {
  struct Case {
    const char* root;
    std::string failure;  // empty: completed
  };
  // The cases put each way of ending badly between two jobs that complete, so the last row also
  // proves that the batch went on. The texts name the cause: the signal, the time limit, the exit
  // status, or the message of the exception.
  const Case cases[] = {
      {"ok", ""},
      {"abort", "the check ended by signal 6 (Aborted) before it gave a result"},
      {"hang", "the check did not finish within 1 s and was stopped"},
      {"exit", "the check ended with status 3 before it gave a result"},
      {"throw", "internal error: thrown in the library"},
      {"ok too", ""},
  };
  CheckBatch batch;
  for (const Case& c : cases) batch.roots.push_back(c.root);
  // Fewer jobs than roots, so some roots have to wait for a free place. The hanging job holds one
  // of the three places until the time limit ends it, while the others carry on.
  batch.jobs = 3;
  batch.timeout = std::chrono::seconds(1);
  // The worker has to run in a process of its own: abort and _exit would otherwise end the test
  // program, and the endless wait could not be stopped from outside. Its result must therefore
  // travel back to the batch, which is why a process that ends early leaves no row and the batch
  // makes one.
  batch.worker = [](const CheckJob& job) -> CheckJobResult {
    if (job.root == "abort") std::abort();
    if (job.root == "hang") {
      while (true) pause();
    }
    if (job.root == "exit") _exit(3);
    if (job.root == "throw") throw std::runtime_error("thrown in the library");
    CheckRow row;
    row.root = job.root;
    row.year = 2024;
    row.completed = true;
    return {.row = row};
  };
  std::ostringstream err;
  std::vector<CheckRow> rows = RunCheckBatch(batch, err);
  // Must end the test when it fails, because the loop uses the same index for rows and cases. The
  // comparison also requires the rows in the order of the roots, not in the order in which the
  // jobs finished.
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(cases[i].root);
    EXPECT_EQ(rows[i].root, cases[i].root);
    EXPECT_EQ(rows[i].completed, cases[i].failure.empty());
    EXPECT_EQ(rows[i].failure, cases[i].failure);
  }
  EXPECT_EQ(err.str(), "") << "no progress line unless asked";
}

// The job's process as the program started again for it (where the system cannot copy a
// process): the job comes as ASCII JSON, its result goes to the standard output as one line.
TEST(CheckBatch, AJobRunsInTheProgramStartedAgain) {
  TempDir dir;
  // "Księgi" in UTF-8: a letter no code page of a command line may change on the way.
  const std::string root = dir / "Ksi\xC4\x99gi";
  host::WriteDemoDataSet(root);
  const Json root_text = root;
  struct Case {
    const char* what;
    std::string job;
    int status;
    std::string check;  // what the result line holds
  };
  const Case cases[] = {
      {"a year checked",
       R"({"order":0,"root":)" + root_text.dump(-1, ' ', true) +
           R"(,"year":2024,"list_years":false})",
       0, "row"},
      {"the years listed",
       R"({"order":0,"root":)" + root_text.dump(-1, ' ', true) + R"(,"list_years":true})", 0,
       "years"},
      {"no job of ours", "not json", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FirmaRun run = FirmaProcess({std::string(kCheckWorkerOption), c.job});
    EXPECT_EQ(run.status, c.status) << run.err;
    // For a job that cannot be read the process ends with status 2 and writes nothing to standard
    // output, so the parent cannot take an error text for a result.
    if (c.check.empty()) {
      EXPECT_EQ(run.out, "");
      continue;
    }
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back(), '\n');
    // Parses the whole output as one document; a second line or a stray message on standard output
    // would make this fail.
    Json result = Json::parse(run.out);
    ASSERT_TRUE(result.contains(c.check)) << run.out;
    if (c.check == "years") {
      EXPECT_EQ(result["years"], Json::array({2023, 2024}));
    } else {
      EXPECT_TRUE(result["row"]["completed"].get<bool>()) << run.out;
      EXPECT_EQ(result["row"]["year"], 2024);
    }
  }
}

// With all_years a root is first asked for its years and then checked once for each of them. The
// roots keep the order given, second before first, while the years are sorted: 2024 and 2021 from
// the list come out as 2021 and 2024, although the jobs run two at a time.
TEST(CheckBatch, AllYearsGivesOneRowAYearInOrder) {
  CheckBatch batch;
  batch.roots = {"second", "first"};
  batch.all_years = true;
  batch.jobs = 2;
  batch.worker = [](const CheckJob& job) -> CheckJobResult {
    // The same worker serves both kinds of job, and list_years tells them apart. An answer to this
    // kind fills years and leaves the row out.
    if (job.list_years) {
      return {.years = job.root == "first" ? std::vector<int64_t>{2022, 2023, 2024}
                                           : std::vector<int64_t>{2024, 2021}};
    }
    CheckRow row;
    row.root = job.root;
    row.year = job.year;
    row.completed = true;
    return {.row = row};
  };
  std::ostringstream err;
  std::vector<std::string> got;
  for (const CheckRow& row : RunCheckBatch(batch, err)) {
    got.push_back(row.root + " " + std::to_string(row.year.value_or(0)));
  }
  EXPECT_THAT(got,
              ElementsAre("second 2021", "second 2024", "first 2022", "first 2023", "first 2024"));
}

// Garbage over every table of the year: nothing of the year can be read.
void DamageEveryTable(const std::string& year_dir) {
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(year_dir)) {
    // The other files of the year stay as they are, so the year is still found as a year and the
    // check fails on its tables, not on a missing directory.
    if (e.is_regular_file() && e.path().extension() == ".dbf") {
      std::ofstream(e.path(), std::ios::binary | std::ios::trunc) << std::string(64, '\xE8');
    }
  }
}

// The paths and the temporary directory that holds them live together, so the data sets last as
// long as the object. MakeOffice fills it, and ExpectedRows must name the same roots in the same
// order as the member roots.
struct Office {
  TempDir dir;
  std::string clean, damaged, locked, no_year, server_down, file;
  std::vector<std::string> roots;  // the order the rows come in
};

// A directory of demo data sets in trouble, each a row of its own.
void MakeOffice(Office& o) {
  // The folder name holds a letter outside ASCII, blanks, markup characters and quotes, so the
  // root has to be quoted or escaped differently in CSV, HTML and the command line shown on the
  // page.
  o.clean = o.dir / "Sp\xC3\xB3\xC5\x82ka <&> \"Czysta\"";
  o.damaged = o.dir / "damaged";
  o.locked = o.dir / "locked";
  o.no_year = o.dir / "no-year";
  o.server_down = o.dir / "server-down";
  o.file = o.dir / "a-file";
  for (const std::string* root : {&o.clean, &o.damaged, &o.locked, &o.no_year, &o.server_down}) {
    host::WriteDemoDataSet(*root);
  }
  // Damaging 2024 is enough, because a check without a year takes that one of the two years the
  // demo data has.
  DamageEveryTable(o.damaged + "/2024");
  // With both years gone the directory still exists, so the failure is that it has no accounting
  // year, and the list of years in the message reads none.
  fs::remove_all(o.no_year + "/2023");
  fs::remove_all(o.no_year + "/2024");
  std::ofstream(o.server_down + "/dataset.conf")
      << "sql = postgres host=127.0.0.1 port=9 dbname=firma user=ksiegowa\n"
         "sql_tables = FIRMA USTAW MAGAZYN\n";
  std::ofstream(o.file) << "not a data set\n";
  o.roots = {o.clean, o.damaged, o.locked, o.no_year, o.server_down, o.file, o.dir / "missing"};
}

struct Expected {
  std::string root;
  std::string status;
  std::string failure_part;  // a part of the failure's text
};

// Pairs each root with its status and a telling part of its text. For the row with the status
// reports the part is looked for among the held records, since that row completed and has no
// failure.
std::vector<Expected> ExpectedRows(const Office& o) {
  return {{o.clean, "ok", ""},
          {o.damaged, "failed", "not a DBF table"},
          // The record the other user holds is seen as held, and its forced repair as refused.
          {o.locked, "reports", "record 1 of table FIRMA is locked by another user"},
          {o.no_year, "failed", o.no_year + ": no accounting year (years: none)"},
          {o.server_down, "failed", "database 127.0.0.1:9/firma cannot be reached"},
          {o.file, "failed", o.file + ": not a directory"},
          {o.dir / "missing", "failed", o.dir / "missing" + ": no such directory"}};
}

TEST(CheckCommand, DirectoryOfDataSetsInTroubleInEveryFormat) {
  Office o;
  MakeOffice(o);
  // Another user: a host of its own holding the company record's lock.
  auto other = host::DataSetHost::Open({.root = o.locked});
  // The lock is taken before the first check and given back at the end of the test, so each of the
  // five formats meets the same held record. The host must stay open for that time.
  other->OTWORZZBIOR("FIRMA");
  ASSERT_TRUE(other->RECLOCK());
  // Taken after the damage is done and the lock is held, so that the comparison after the loop
  // sees nothing but what the checks themselves changed.
  Snapshot before = TakeSnapshot(o.dir.path());
  std::vector<Expected> expected = ExpectedRows(o);

  for (const char* format : {"table", "tsv", "csv", "jsonl", "html"}) {
    SCOPED_TRACE(format);
    std::vector<std::string> args = {"check", "--format", format, "-j", "3"};
    args.insert(args.end(), o.roots.begin(), o.roots.end());
    // The slash at the end makes another spelling of the same directory. The command must see
    // through it, say so once on the error stream and add no second row, so the seven expected
    // rows stay seven.
    args.push_back(o.clean + "/");  // given twice
    // The table's rows whole, nothing cut to the terminal.
    std::optional<Columns> wide;
    // Emplacing inside the loop limits the width to this pass: the optional is destroyed at the
    // end of the pass and puts the old COLUMNS back.
    if (std::string(format) == "table") wide.emplace("1000");
    FirmaRun run = Firma(args);
    // Failed rows make the status 1 in each format, although the output itself was written without
    // trouble.
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.ErrorLines(), ElementsAre("firma: check: data set " + o.clean +
                                              "/ given twice (as " + o.clean + "); checked once"));
    std::string f = format;
    if (f == "jsonl") {
      std::istringstream in(run.out);
      std::string line;
      size_t i = 0;
      for (; std::getline(in, line); ++i) {
        // Stops before an unexpected extra line would index past the expected rows; the comparison
        // of i after the loop catches the opposite case, too few lines.
        ASSERT_LT(i, expected.size()) << line;
        Json json = Json::parse(line);
        SCOPED_TRACE(expected[i].root);
        EXPECT_EQ(json["root"], expected[i].root);
        EXPECT_EQ(json["status"], expected[i].status);
        if (expected[i].status == "reports") {
          ASSERT_EQ(json["held"].size(), 1u) << line;
          EXPECT_THAT(json["held"][0].get<std::string>(), HasSubstr(expected[i].failure_part));
        }
        // A row with reports has completed just as an ok row has, so it carries the company, the
        // year and the planned writes too. Only the failed rows are asked for a failure.
        if (expected[i].status != "failed") {
          EXPECT_EQ(json["company"], "Demo Handel");
          EXPECT_EQ(json["nip"], "677-123-45-67");
          EXPECT_EQ(json["year"], 2024);
          EXPECT_EQ(json["write_count"], json["writes"].size());
          EXPECT_GT(json["write_count"].get<size_t>(), 0u);
        } else {
          EXPECT_THAT(json["failure"].get<std::string>(), HasSubstr(expected[i].failure_part));
        }
      }
      EXPECT_EQ(i, expected.size());
      // Rows come in the order of the roots, so the damaged data set, given second, is on the
      // second line, which starts after the first line break.
      size_t second = run.out.find('\n') + 1;
      Json damaged = Json::parse(run.out.substr(second, run.out.find('\n', second) - second));
      // The selection fails on the company table; the check names every other table too.
      EXPECT_EQ(damaged["unreadable"],
                Json::array({"FIRMA", "DZIENNIK", "EWID", "FAKTURAO", "KONTA", "KONTAB", "MAGAZYN",
                             "OBROTYD", "STAWKI", "WPISY", "WSPOLNIK", "USTAW"}));
    } else if (f == "csv" || f == "tsv") {
      auto rows = f == "csv" ? ParseCsv(run.out) : ParseTsv(run.out);
      ASSERT_EQ(rows.size(), expected.size() + 1) << run.out;
      for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].root);
        EXPECT_EQ(rows[i + 1][0], expected[i].root);
        EXPECT_EQ(rows[i + 1][4], expected[i].status);
        // A held record is in the held column (the twelfth); a failure in the last.
        EXPECT_THAT(expected[i].status == "reports" ? rows[i + 1][11] : rows[i + 1].back(),
                    HasSubstr(expected[i].failure_part));
      }
    } else if (f == "table") {
      // One line a row, trouble first, each with its reason beside its root, which the
      // reason does not repeat; the counts last.
      std::vector<std::string> lines = Lines(run.out);
      // Seven rows and three more lines make ten: the header, the blank line and the counts. A
      // held record or a warning must not add a line of its own here.
      ASSERT_EQ(lines.size(), expected.size() + 3) << run.out;
      std::vector<std::string> order;
      // Rebuilds the order of the table from the expected rows: one pass for each status keeps the
      // order given within a group, as the table does. Each root found this way comes from
      // expected, so the search below always has a match.
      for (std::string status : {"failed", "reports", "ok"}) {
        for (const Expected& e : expected) {
          if (e.status == status) order.push_back(e.root);
        }
      }
      for (size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = *std::find_if(expected.begin(), expected.end(),
                                          [&](const Expected& x) { return x.root == order[i]; });
        SCOPED_TRACE(e.root);
        const std::string& line = lines[i + 1];
        EXPECT_THAT(line, StartsWith(e.status + " "));
        EXPECT_THAT(line, HasSubstr(" " + e.root + " "));
        std::string reason = e.failure_part;
        // The table leaves out the root at the start of a failure, since the ROOT cell already
        // shows it. The expected part has to lose it as well: "<root>: not a directory" is looked
        // for as "not a directory".
        if (reason.starts_with(e.root + ": ")) reason.erase(0, e.root.size() + 2);
        EXPECT_THAT(line, HasSubstr(reason));
      }
      EXPECT_EQ(lines[expected.size() + 1], "");
      EXPECT_EQ(lines.back(), "7 data sets, 2 ok, 5 failed, 1 with reports");
      EXPECT_EQ(run.out.find("would write"), std::string::npos) << "writes without --writes";
    } else {
      size_t groups = 0;
      for (size_t at = run.out.find("<tbody>"); at != std::string::npos;
           at = run.out.find("<tbody>", at + 1)) {
        // The page puts each row into a table body of its own, so counting these tags counts the
        // rows.
        ++groups;
      }
      EXPECT_EQ(groups, expected.size());
      EXPECT_THAT(run.out, HasSubstr("Sp\xC3\xB3\xC5\x82ka &lt;&amp;&gt; &quot;Czysta&quot;"));
      EXPECT_THAT(run.out, HasSubstr("<tr><th>Failed</th><td>5</td></tr>"));
      // The page names the version and the command, every word of it escaped.
      EXPECT_THAT(run.out, HasSubstr(std::string("</time> by firma ") + FIRMA_VERSION + "</p>"));
      EXPECT_THAT(run.out,
                  HasSubstr("<code>firma check --format html -j 3 &#39;" + o.dir.path() +
                            "/Sp\xC3\xB3\xC5\x82ka &lt;&amp;&gt; &quot;Czysta&quot;&#39; "));
    }
  }
  EXPECT_TRUE(TakeSnapshot(o.dir.path()) == before) << "the check changed a data set";
  // The other user's lock is still theirs.
  auto third = host::DataSetHost::Open({.root = o.locked});
  third->OTWORZZBIOR("FIRMA");
  // A third host must still be refused. Had the checks released or taken over the lock while
  // trying to repair the record, this attempt would succeed.
  EXPECT_FALSE(third->RECLOCK());
  other->RECUNLOCK();
}

// The statuses follow one rule: 0 when all rows completed, 1 when a row failed or the output could
// not be written, and 2 when the command could not start its work as it was given. With status 2
// no rows are printed, even if one of the data sets named is in order.
TEST(CheckCommand, ExitStatusesAndUsage) {
  TempDir dir;
  host::WriteDemoDataSet(dir / "demo");
  // The blank line after the path must be skipped and not read as a root with an empty name; the
  // file blank below holds nothing but such lines and so names no data set.
  std::ofstream(dir / "list") << dir / "demo"
                              << "\n\n";
  std::ofstream(dir / "blank") << "\n\n";
  // A folder named like a year but without tables does not make its parent a data set, so --find
  // must come back with nothing here.
  fs::create_directories(dir / "empty/notes/2024");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;  // the whole error stream
    bool output;      // rows on standard output
  };
  // One --find without a result stops the whole command, even beside a good data set, so that a
  // mistyped folder does not go unnoticed. The byte in the UTF-8 message is counted from one:
  // /srv/ takes five bytes, so the wrong one is byte 6. The -q option works before and after the
  // word check.
  const Case cases[] = {
      {"a clean data set", {"check", dir / "demo"}, 0, "", true},
      {"its every year", {"check", "--all-years", "--format", "jsonl", dir / "demo"}, 0, "", true},
      {"from a list", {"check", "--from", dir / "list"}, 0, "", true},
      {"a year it lacks", {"check", "--year", "2019", dir / "demo"}, 1, "", true},
      {"no data set",
       {"check"},
       2,
       "firma: check: give the data sets as ROOT..., with --from FILE or with --find DIR\n",
       false},
      {"a directory without data sets",
       {"check", "--find", dir / "empty"},
       2,
       "firma: check: --find " + dir / "empty" + " finds no data set\n",
       false},
      {"a directory without data sets beside a data set",
       {"check", dir / "demo", "--find", dir / "empty"},
       2,
       "firma: check: --find " + dir / "empty" + " finds no data set\n",
       false},
      {"a directory to find in that is not there",
       {"check", "--find", dir / "nothing"},
       2,
       "firma: check: --find " + dir / "nothing" + ": cannot be read: No such file or directory\n",
       false},
      {"a file to find in",
       {"check", "--find", dir / "list"},
       2,
       "firma: check: --find " + dir / "list" + ": not a directory\n",
       false},
      {"a directory to find in that is no UTF-8",
       {"check", "--find", "/srv/\xFF"},
       2,
       "firma: check: --find: not valid UTF-8 (byte 6 is 0xFF)\n",
       false},
      {"quiet, nothing failed", {"-q", "check", dir / "demo"}, 0, "", false},
      {"quiet, a row failed", {"check", "-q", "--year", "2019", dir / "demo"}, 1, "", true},
      {"a list that names no data set",
       {"check", "--from", dir / "blank"},
       2,
       "firma: check: --from " + dir / "blank" + " names no data set\n",
       false},
      {"a list that cannot be read",
       {"check", "--from", dir / "nothing"},
       2,
       "firma: check: --from " + dir / "nothing" + ": cannot be read: No such file or directory\n",
       false},
      {"an output that cannot be written",
       {"check", "--output", dir / "no/such/dir.html", dir / "demo"},
       1,
       "firma: check: --output " + dir / "no/such/dir.html" +
           ": cannot be written: No such file or directory\n",
       false},
      {"a format it does not know",
       {"check", "--format", "xml", dir / "demo"},
       2,
       "firma: check: --format xml: not one of table, tsv, csv, jsonl, html\n",
       false},
      {"no processes",
       {"check", "-j", "0", dir / "demo"},
       2,
       "firma: check: --jobs 0: not between 1 and 1024\n",
       false},
      {"a year and every year",
       {"check", "--year", "2024", "--all-years", dir / "demo"},
       2,
       "firma: check: give --year YEAR or --all-years, not both\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirmaRun run = Firma(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    // A case with status 2 may leave err empty, and then just the start of the message is checked.
    // For the other statuses an empty err means that the error stream must really be empty.
    if (c.status != 2 || !c.err.empty()) {
      EXPECT_EQ(run.err, c.err);
    }
    if (c.status == 2) {
      EXPECT_THAT(run.err, StartsWith("firma"));
    }
    EXPECT_EQ(!run.out.empty(), c.output) << run.out;
  }
  FirmaRun jsonl = Firma({"check", "--all-years", "--format", "jsonl", dir / "demo"});
  // One line for each of the two years of the demo data, 2023 and 2024.
  EXPECT_EQ(std::count(jsonl.out.begin(), jsonl.out.end(), '\n'), 2);
  // The failed rows only with -q; every planned write under its row with --writes and -v.
  Columns wide("1000");
  FirmaRun quiet = Firma({"check", "-q", "--year", "2019", dir / "demo"});
  // The single matcher also says that with -q there is neither a header nor a line of counts.
  EXPECT_THAT(Lines(quiet.out), ElementsAre(StartsWith("failed  " + dir / "demo" + "  2019  ")));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check", "--writes", dir / "demo"},
        std::vector<std::string>{"-v", "check", dir / "demo"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    FirmaRun run = Firma(args);
    std::vector<std::string> lines = Lines(run.out);
    // A table of one row has four lines without its writes, as the plain run below shows. More
    // than five means that at least two planned writes stand under the row, and it covers the
    // index used next.
    ASSERT_GT(lines.size(), 5u) << run.out;
    EXPECT_THAT(lines[1], StartsWith("ok      " + dir / "demo" + "  2024  Demo Handel"));
    EXPECT_EQ(lines[2], "    would write: FIRMA record 1 FORMAT_FSZ: 250 -> 200");
    EXPECT_EQ(lines.back(), "1 data set, 1 ok, 0 failed, 0 with reports");
  }
  FirmaRun plain = Firma({"check", dir / "demo"});
  EXPECT_EQ(Lines(plain.out).size(), 4u) << plain.out;

  FirmaRun missing = Firma({"check", "--format", "jsonl", "--year", "2019", dir / "demo"});
  EXPECT_THAT(missing.out,
              HasSubstr(dir / "demo" + ": no accounting year 2019 (years: 2023, 2024)"));

  // Written to the file, nothing on standard output.
  FirmaRun to_file =
      Firma({"check", "--format", "csv", "--output", dir / "rows.csv", dir / "demo"});
  EXPECT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_EQ(to_file.out, "");
  EXPECT_EQ(ParseCsv(FileContents(dir / "rows.csv")).size(), 2u);

  // The list from standard input.
  std::string command =
      "printf '%s\\n' '" + dir / "demo" + "' | " + FIRMA_BINARY + " check --from - --format tsv";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  // Reads until the program closes its end, before pclose waits for it. Waiting first could block
  // for good once the output filled the pipe.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // The shell gives the status of the last command in the pipeline, which is the program and not
  // printf.
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(ParseTsv(out).size(), 2u) << out;
}

// The table fits the terminal the program is told of.
TEST(CheckCommand, TableFitsColumns) {
  // The data set is never created, because a row that fails with a long root is all the table
  // needs here. That is also why the status is 1 at both widths.
  TempDir dir;
  const std::string root =
      dir /
      "Przedsi\xC4\x99"
      "biorstwo Handlowo-Us\xC5\x82ugowe \xC5\xBBuraw sp\xC3\xB3\xC5\x82ka z o.o.";
  for (const char* columns : {"40", "200"}) {
    SCOPED_TRACE(columns);
    Columns scope(columns);
    FirmaRun run = Firma({"check", root});
    EXPECT_EQ(run.status, 1);
    // On 40 columns the counts wrap.
    std::vector<std::string> lines = Lines(run.out);
    // The number of lines depends on whether the counts wrap, so this sets a lower bound: header,
    // row, blank line and at least one line of counts.
    ASSERT_GE(lines.size(), 4u) << run.out;
    for (const std::string& line : lines) EXPECT_LE(Width(line), std::stoul(columns)) << line;
    // The whole root appears exactly when there is room for it: at 200 columns it must be there,
    // at 40 it must have been cut.
    EXPECT_EQ(lines[1].find(root) != std::string::npos, std::string(columns) == "200") << lines[1];
    EXPECT_THAT(lines[1], StartsWith("failed  "));
  }
}

// A row of --format jsonl is a document of the same format as select's: its planned writes are
// the change objects select --dry-run --json gives under written, and the other formats still
// show them as lines.
TEST(CheckCommand, JsonLinesCarryTheFormatAndSelectsChangeObjects) {
  TempDir dir;
  const std::string data = dir / "data";
  host::WriteDemoDataSet(data);
  // The dry run leaves the data set as it was, so the check that follows plans its writes from the
  // same state and the two lists can be compared.
  FirmaRun select = FirmaProcess({"select", data, "--dry-run", "--json"});
  ASSERT_EQ(select.status, 0) << select.err;
  Json written = select.Document()["written"];
  // Two empty lists would be equal too, so the comparison further down would prove nothing without
  // this.
  ASSERT_FALSE(written.empty());

  FirmaRun check = FirmaProcess({"check", data, "--format", "jsonl"});
  ASSERT_EQ(check.status, 0) << check.err;
  std::vector<std::string> lines;
  std::istringstream in(check.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u) << check.out;
  Json row = Json::parse(lines[0]);
  ASSERT_FALSE(Keys(row).empty());
  EXPECT_EQ(Keys(row)[0], "format");
  EXPECT_EQ(row["format"], 2);
  // Compares the change objects whole and in order, so a field that one of the two commands adds
  // or renames alone fails the test.
  EXPECT_EQ(row["writes"], written);
  EXPECT_EQ(row["write_count"], written.size());
  EXPECT_FALSE(row.contains("write_lines"));

  FirmaRun tsv = FirmaProcess({"check", data, "--format", "tsv"});
  // In the TSV form a planned write is a line of text again. Its quotes stand as they are, since
  // TsvField escapes just backslashes, tabs and line breaks.
  EXPECT_THAT(tsv.out, HasSubstr("USTAW record 1 EDEKPODK: \"\" -> \"PODPIS-KWALIFIKOWANY\""));
}

}  // namespace
}  // namespace fl::cli::testing
