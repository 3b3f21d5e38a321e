// `firma check`: the forms of its rows, the batch that keeps a crashing or hanging job to its
// own row, and the program on a directory of demo data sets in trouble.
#include "firma/cli/check_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "firma/cli/check_output.h"
#include "firma/host/real/demo_data_set.h"
#include "firma/tests/cli/cli_test_support.h"

namespace fl::cli::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Text as customers' files may hold it: every character the forms must quote.
const std::string kAwkward = "Sp\xC3\xB3\xC5\x82ka \"<b>&'\", a\tb\nc\\d";

TEST(CheckOutput, FieldsAreQuotedForTheirForm) {
  struct Case {
    const char* name;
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

CheckRow AwkwardRow() {
  CheckRow row;
  row.root = "/srv/" + kAwkward;
  row.year = 2024;
  row.company = kAwkward;
  row.nip = "677-123-45-67";
  row.completed = true;
  row.reports = {"report, one", kAwkward};
  row.writes = {"FIRMA record 1 NIP: \"1\" -> \"2\""};
  row.suppressed = {"XDLSTRUCTUREUPDATE FIRMA: " + kAwkward};
  row.seconds = 0.5;
  return row;
}

// Splits CSV as a reader of RFC 4180 does.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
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
      if (i + 1 < text.size()) rows.emplace_back(1);
    } else {
      rows.back().back() += c;
    }
  }
  return rows;
}

std::string Unescaped(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    char c = field[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

std::vector<std::vector<std::string>> ParseTsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    rows.emplace_back();
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) rows.back().push_back(Unescaped(field));
    if (!line.empty() && line.back() == '\t') rows.back().emplace_back();
  }
  return rows;
}

TEST(CheckOutput, AwkwardTextsReadBackAsTheyWere) {
  CheckRow row = AwkwardRow();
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
    ASSERT_EQ(parsed.size(), 2u) << out.str();
    EXPECT_EQ(parsed[0], std::vector<std::string>(kCheckColumns.begin(), kCheckColumns.end()));
    EXPECT_EQ(parsed[1], expected);
  }

  std::ostringstream jsonl;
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
    EXPECT_TRUE(json["failure"].is_null());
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

// The batch: whatever a job's process does, the batch goes on and the job's row says why.
TEST(CheckBatch, EveryJobEndsInItsOwnRow) {
  struct Case {
    const char* root;
    std::string failure;  // empty: completed
  };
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
  batch.jobs = 3;
  batch.timeout = std::chrono::seconds(1);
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
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(cases[i].root);
    EXPECT_EQ(rows[i].root, cases[i].root);
    EXPECT_EQ(rows[i].completed, cases[i].failure.empty());
    EXPECT_EQ(rows[i].failure, cases[i].failure);
  }
  EXPECT_EQ(err.str(), "") << "no progress line unless asked";
}

TEST(CheckBatch, AllYearsGivesOneRowAYearInOrder) {
  CheckBatch batch;
  batch.roots = {"second", "first"};
  batch.all_years = true;
  batch.jobs = 2;
  batch.worker = [](const CheckJob& job) -> CheckJobResult {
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
    if (e.is_regular_file() && e.path().extension() == ".dbf") {
      std::ofstream(e.path(), std::ios::binary | std::ios::trunc) << std::string(64, '\xE8');
    }
  }
}

struct Office {
  TempDir dir;
  std::string clean, damaged, locked, no_year, server_down, file;
  std::vector<std::string> roots;  // the order the rows come in
};

// A directory of demo data sets in trouble, each a row of its own.
void MakeOffice(Office& o) {
  o.clean = o.dir / "Sp\xC3\xB3\xC5\x82ka <&> \"Czysta\"";
  o.damaged = o.dir / "damaged";
  o.locked = o.dir / "locked";
  o.no_year = o.dir / "no-year";
  o.server_down = o.dir / "server-down";
  o.file = o.dir / "a-file";
  for (const std::string* root : {&o.clean, &o.damaged, &o.locked, &o.no_year, &o.server_down}) {
    host::WriteDemoDataSet(*root);
  }
  DamageEveryTable(o.damaged + "/2024");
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
  other->OTWORZZBIOR("FIRMA");
  ASSERT_TRUE(other->RECLOCK());
  Snapshot before = TakeSnapshot(o.dir.path());
  std::vector<Expected> expected = ExpectedRows(o);

  for (const char* format : {"table", "tsv", "csv", "jsonl", "html"}) {
    SCOPED_TRACE(format);
    std::vector<std::string> args = {"check", "--format", format, "-j", "3"};
    args.insert(args.end(), o.roots.begin(), o.roots.end());
    args.push_back(o.clean + "/");  // given twice
    FirmaRun run = Firma(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.ErrorLines(), ElementsAre("firma: check: data set " + o.clean +
                                              "/ given twice (as " + o.clean + "); checked once"));
    std::string f = format;
    if (f == "jsonl") {
      std::istringstream in(run.out);
      std::string line;
      size_t i = 0;
      for (; std::getline(in, line); ++i) {
        ASSERT_LT(i, expected.size()) << line;
        Json json = Json::parse(line);
        SCOPED_TRACE(expected[i].root);
        EXPECT_EQ(json["root"], expected[i].root);
        EXPECT_EQ(json["status"], expected[i].status);
        if (expected[i].status == "reports") {
          ASSERT_EQ(json["held"].size(), 1u) << line;
          EXPECT_THAT(json["held"][0].get<std::string>(), HasSubstr(expected[i].failure_part));
        }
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
      size_t second = run.out.find('\n') + 1;
      Json damaged = Json::parse(run.out.substr(second, run.out.find('\n', second) - second));
      EXPECT_EQ(damaged["unreadable"], Json::array({"FIRMA"}));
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
      for (const Expected& e : expected) {
        EXPECT_THAT(run.out, HasSubstr(e.root)) << run.out;
        EXPECT_THAT(run.out, HasSubstr(e.failure_part));
      }
    } else {
      size_t groups = 0;
      for (size_t at = run.out.find("<tbody>"); at != std::string::npos;
           at = run.out.find("<tbody>", at + 1)) {
        ++groups;
      }
      EXPECT_EQ(groups, expected.size());
      EXPECT_THAT(run.out, HasSubstr("Sp\xC3\xB3\xC5\x82ka &lt;&amp;&gt; &quot;Czysta&quot;"));
      EXPECT_THAT(run.out, HasSubstr("<tr><th>Failed</th><td>5</td></tr>"));
    }
  }
  EXPECT_TRUE(TakeSnapshot(o.dir.path()) == before) << "the check changed a data set";
  // The other user's lock is still theirs.
  auto third = host::DataSetHost::Open({.root = o.locked});
  third->OTWORZZBIOR("FIRMA");
  EXPECT_FALSE(third->RECLOCK());
  other->RECUNLOCK();
}

TEST(CheckCommand, ExitStatusesAndUsage) {
  TempDir dir;
  host::WriteDemoDataSet(dir / "demo");
  std::ofstream(dir / "list") << dir / "demo"
                              << "\n\n";
  std::ofstream(dir / "blank") << "\n\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;  // the whole error stream
    bool output;      // rows on standard output
  };
  const Case cases[] = {
      {"a clean data set", {"check", dir / "demo"}, 0, "", true},
      {"its every year", {"check", "--all-years", "--format", "jsonl", dir / "demo"}, 0, "", true},
      {"from a list", {"check", "--from", dir / "list"}, 0, "", true},
      {"a year it lacks", {"check", "--year", "2019", dir / "demo"}, 1, "", true},
      {"no data set",
       {"check"},
       2,
       "firma: check: give the data sets as ROOT... or with --from FILE\n",
       false},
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
    if (c.status != 2 || !c.err.empty()) {
      EXPECT_EQ(run.err, c.err);
    }
    if (c.status == 2) {
      EXPECT_THAT(run.err, StartsWith("firma"));
    }
    EXPECT_EQ(!run.out.empty(), c.output) << run.out;
  }
  FirmaRun jsonl = Firma({"check", "--all-years", "--format", "jsonl", dir / "demo"});
  EXPECT_EQ(std::count(jsonl.out.begin(), jsonl.out.end(), '\n'), 2);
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
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(ParseTsv(out).size(), 2u) << out;
}

// A row of --format jsonl is a document of the same format as select's: its planned writes are
// the change objects select --dry-run --json gives under written, and the other formats still
// show them as lines.
TEST(CheckCommand, JsonLinesCarryTheFormatAndSelectsChangeObjects) {
  TempDir dir;
  const std::string data = dir / "data";
  host::WriteDemoDataSet(data);
  FirmaRun select = FirmaProcess({"select", data, "--dry-run", "--json"});
  ASSERT_EQ(select.status, 0) << select.err;
  Json written = select.Document()["written"];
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
  EXPECT_EQ(row["writes"], written);
  EXPECT_EQ(row["write_count"], written.size());
  EXPECT_FALSE(row.contains("write_lines"));

  FirmaRun tsv = FirmaProcess({"check", data, "--format", "tsv"});
  EXPECT_THAT(tsv.out, HasSubstr("USTAW record 1 EDEKPODK: \"\" -> \"PODPIS-KWALIFIKOWANY\""));
}

}  // namespace
}  // namespace fl::cli::testing
