// `firma select`: the JSON document against a selection run in the test's process, the
// options, the exit statuses, dry runs and demo runs; `firma demo`; output that cannot be
// written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "firma/cli/readable.h"
#include "firma/common/cp852.h"
#include "firma/common/names.h"
#include "firma/common/object.h"
#include "firma/company/firma.h"
#include "firma/host/host_objects.h"
#include "firma/host/real/data_set_config.h"
#include "firma/host/real/demo_data_set.h"
#include "firma/tests/cli/cli_test_support.h"
#include "firma/version.h"

namespace fl::cli::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr bool kStores[] = {false, true};  // files only; company tables in SQLite
const char* StoreName(bool sql) { return sql ? "SQLite" : "files"; }

// ExpectDocument and the test of a failed selection compare this list as a sequence with the
// document's keys, so a key added, dropped or moved fails both. A selection that stops with an
// error is held to the same keys as one that completes.
std::vector<std::string> TopKeys() {
  return {"format", "root",    "completed",  "dry_run",       "error",   "globals",
          "firma",  "druk",    "ewidencje",  "ustawienia",    "written", "held",
          "trace",  "reports", "suppressed", "notifications", "events"};
}

// Names that ExpectDocument leaves out of the keys it expects under "globals"; letter case does
// not count. Three of them are checked elsewhere in the document: oFirma as "firma",
// MagDrukUstawieniaGlowne as "druk" and oUstawieniaFirmy as "ustawienia". One of these names
// turning up under "globals" fails the comparison of keys.
bool OwnKey(std::string_view name) {
  for (std::string_view own :
       {"oFirma", "oUstawieniaFirmy", "oApp", "GOkno", "MagDrukUstawieniaGlowne"}) {
    if (EqualsIgnoreCase(name, own)) return true;
  }
  return false;
}

// Compares the entries in order, by three shapes. An appended record or a structure "created" has
// a null column; another structure change names its column but has null old and new; a plain
// change has the column and both values.
void ExpectChanges(const Json& written, const std::vector<host::Change>& changes) {
  ASSERT_TRUE(written.is_array());
  // The sizes must agree before the loop indexes `written` by the positions of `changes`. An
  // ASSERT here leaves this helper alone: the caller goes on to its next check, with the test
  // already marked as failed.
  ASSERT_EQ(written.size(), changes.size());
  for (size_t i = 0; i < changes.size(); ++i) {
    const host::Change& c = changes[i];
    const Json& w = written[i];
    std::string path = "written[" + std::to_string(i) + "]";
    SCOPED_TRACE(path);
    EXPECT_EQ(Keys(w), (std::vector<std::string>{"table", "record", "appended", "structure",
                                                 "column", "old", "new"}));
    EXPECT_EQ(w["table"], c.table);
    EXPECT_EQ(w["record"], c.record);
    EXPECT_EQ(w["appended"], c.appended);
    // An empty structure in a Change means that the change is none of structure; the document
    // writes that as null, not as an empty string.
    if (c.structure.empty()) {
      EXPECT_TRUE(w["structure"].is_null());
    } else {
      EXPECT_EQ(w["structure"], c.structure);
    }
    // Appended is tested before the structure's other values, so the branches below see changes to
    // records and structures that were already there.
    if (c.appended || c.structure == "created") {
      EXPECT_TRUE(w["column"].is_null());
    } else if (!c.structure.empty()) {
      EXPECT_EQ(w["column"], c.column);
      EXPECT_TRUE(w["old"].is_null() && w["new"].is_null());
    } else {
      EXPECT_EQ(w["column"], c.column);
      ExpectJsonValue(w["old"], c.old_value, path + ".old");
      ExpectJsonValue(w["new"], c.new_value, path + ".new");
    }
  }
}

// The expected texts are in code page 852 and the document is in UTF-8, so they are converted
// before the comparison. The lists are compared whole: a missing, extra or reordered text fails.
void ExpectStrings(const Json& actual, const std::vector<std::string>& expected,
                   const std::string& key) {
  SCOPED_TRACE(key);
  ASSERT_TRUE(actual.is_array());
  std::vector<std::string> texts;
  for (const std::string& e : expected) texts.push_back(Cp852ToUtf8(e));
  EXPECT_EQ(actual.get<std::vector<std::string>>(), texts);
}

// Checks an entry of "reports" or "suppressed". The kind and the message are expected as text in
// each entry, while the five parts between them may be null.
void ExpectError(const Json& actual, const Error& expected, const std::string& path) {
  SCOPED_TRACE(path);
  EXPECT_EQ(Keys(actual), (std::vector<std::string>{"kind", "operation", "table", "column",
                                                    "description", "detail", "message"}));
  EXPECT_EQ(actual["kind"], std::string(KindWord(expected.kind)));
  // A part the error leaves empty is expected as null: an Error with no column must give "column":
  // null, and "column": "" would fail. Other parts are converted from code page 852.
  auto part = [](const std::string& s) { return s.empty() ? Json(nullptr) : Json(Cp852ToUtf8(s)); };
  EXPECT_EQ(actual["operation"], part(expected.operation));
  EXPECT_EQ(actual["table"], part(expected.table));
  EXPECT_EQ(actual["column"], part(expected.column));
  EXPECT_EQ(actual["description"], part(expected.description));
  EXPECT_EQ(actual["detail"], part(expected.detail));
  EXPECT_EQ(actual["message"], Cp852ToUtf8(expected.Message()));
}

// The whole document of `firma select --json` on `root`, key by key, against the state a
// selection with the same setup leaves in the test's process on an identical data set.
void ExpectDocument(const Json& doc, const std::string& root, host::DataSetHost& ref) {
  // This check stops the function on a mismatch, because the lines below look values up by these
  // keys.
  ASSERT_EQ(Keys(doc), TopKeys());
  EXPECT_EQ(doc["format"], 2);
  EXPECT_EQ(doc["root"], root);
  EXPECT_EQ(doc["completed"], true);
  // With "completed" true, "dry_run" false and no error, this helper fits real selections that ran
  // to their end. Dry runs and failed selections need checks of their own.
  EXPECT_EQ(doc["dry_run"], false);
  EXPECT_TRUE(doc["error"].is_null());

  // Globals: every one but the host's objects, in order of creation, the paths as given.
  std::vector<std::string> names;
  for (const Globals::Entry& e : ref.globals().entries()) {
    if (!OwnKey(e.name)) names.push_back(e.name);
  }
  const Json& globals = doc["globals"];
  ASSERT_EQ(Keys(globals), names);
  // "root" repeats the path as the caller passed it, but the two directory globals hold the
  // canonical one. The two forms differ when, for example, the temporary directory is reached
  // through a link.
  std::string canonical = fs::weakly_canonical(root).string();
  EXPECT_EQ(globals["KatalogKorzenia"], canonical);
  // The year comes from the reference run, so both runs must have picked the same one: with --year
  // 2023 on one side and 2023 on the other, the path ends in "/2023".
  EXPECT_EQ(globals["KatalogDanych"], canonical + "/" + std::to_string(ref.year()));
  for (const std::string& name : names) {
    // These two were checked above against `root`. The reference selection ran in another
    // directory, so its own values name that directory and cannot match.
    if (name == "KatalogKorzenia" || name == "KatalogDanych") continue;
    ExpectJsonValue(globals[name], ref.globals().Get(name), "globals." + name);
  }

  Object& firma = *ref.globals().Get("oFirma").AsObject();
  std::vector<std::string> firma_names;
  for (const FirmaAttribute& a : FirmaAttributes()) firma_names.push_back(std::string(a.name));
  // The names come from FirmaAttributes() itself, so comparing keys alone would not show an
  // attribute lost from that list. The fixed count does; adding or removing an attribute means
  // changing it here.
  ASSERT_EQ(firma_names.size(), 85u);
  ASSERT_EQ(Keys(doc["firma"]), firma_names);
  for (const std::string& name : firma_names) {
    ExpectJsonValue(doc["firma"][name], firma.Get(name), "firma." + name);
  }

  const Value& print_settings = ref.globals().Get("MagDrukUstawieniaGlowne");
  // The global need not hold an object. The list of setting names is compared when it does, and
  // the value itself is compared in either case.
  if (print_settings.IsObject()) {
    ASSERT_EQ(Keys(doc["druk"]), host::PrintSettingNames());
  }
  ExpectJsonValue(doc["druk"], print_settings, "druk");

  Value registers = ref.EWIDENCJE();
  ASSERT_EQ(Keys(doc["ewidencje"]),
            (std::vector<std::string>{"ewidencjeAktywne", "numerEwidencji", "opisEwidencji"}));
  for (const std::string& name : Keys(doc["ewidencje"])) {
    ExpectJsonValue(doc["ewidencje"][name], registers.AsObject()->Get(name), "ewidencje." + name);
  }

  // One object: each setting's name, in column order, to its value.
  const Value& pairs = ref.globals().Get("oUstawieniaFirmy").AsObject()->Slot(0);
  ASSERT_TRUE(doc["ustawienia"].is_object());
  std::vector<std::string> setting_names;
  // The first slot of oUstawieniaFirmy holds an array of pairs, the name at 0 and the value at 1.
  // The name is in code page 852 and must be converted before it can serve as a key of the
  // document.
  for (const Value& pair : *pairs.AsArray()) {
    std::string name = Cp852ToUtf8(pair.AsArray()->at(0).AsString());
    setting_names.push_back(name);
    ExpectJsonValue(doc["ustawienia"][name], pair.AsArray()->at(1), "ustawienia." + name);
  }
  // The loop looks up the names the reference has; this comparison also catches settings the
  // document has beyond them and a different order. A name held twice would fail too, since the
  // object has it once.
  EXPECT_EQ(Keys(doc["ustawienia"]), setting_names);
  // Two empty lists of settings would agree with each other, so the comparison counts for
  // something only when there are settings.
  EXPECT_THAT(doc["ustawienia"], Not(IsEmpty()));

  ExpectChanges(doc["written"], ref.changes());
  ExpectStrings(doc["trace"], ref.traces(), "trace");
  // As with the changes, the count is settled first, so the loop cannot index past the end of the
  // document's array.
  ASSERT_EQ(doc["reports"].size(), ref.reports().size());
  for (size_t i = 0; i < ref.reports().size(); ++i) {
    ExpectError(doc["reports"][i], ref.reports()[i], "reports[" + std::to_string(i) + "]");
  }
  const std::vector<Error> suppressed = ref.suppressed();
  ASSERT_EQ(doc["suppressed"].size(), suppressed.size());
  for (size_t i = 0; i < suppressed.size(); ++i) {
    ExpectError(doc["suppressed"][i], suppressed[i], "suppressed[" + std::to_string(i) + "]");
  }
  ExpectStrings(doc["notifications"], ref.notifications(), "notifications");
  ExpectStrings(doc["events"], ref.events(), "events");
}

// The program and the reference each get a data set of their own, because a selection writes to
// the one it runs on: on a shared one, the second run would start from values the first had
// already repaired. The options of both sides must say the same: --month 6 is {.month = 6}, no
// --year is nullopt.
TEST(SelectCommand, JsonDocumentKeyByKey) {
  for (bool sql : kStores) {
    SCOPED_TRACE(StoreName(sql));
    TempDir dir;
    // The host keeps the data set's paths as the system gives them: here UTF-8, not code
    // page 852, and the document shows them as they are.
    host::WriteDemoDataSet(dir / "księgi", {.sql = sql});
    host::WriteDemoDataSet(dir / "ref", {.sql = sql});
    FirmaRun run = Firma({"select", "--data", dir / "księgi", "--json", "--month", "6"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::unique_ptr<host::DataSetHost> ref =
        SelectInProcess(dir / "ref", std::nullopt, {.month = 6}, false);
    // The demo is a full data set: the selection repairs, appends and reports in it.
    ASSERT_THAT(ref->changes(), Not(IsEmpty()));
    ExpectDocument(run.Document(), dir / "księgi", *ref);
  }
}

// Each case states its options twice: as command-line arguments, and as the year, setup and quiet
// flag of the reference selection. An option that is dropped or misread shows as a difference
// between the document and the reference. For example, --firma-id 3 must have the effect of
// .firma_id = 3.
TEST(SelectCommand, OptionsReachTheSelection) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<int64_t> year;
    // The setup takes its texts in code page 852, while the command line has them in UTF-8; the
    // warehouse case therefore passes its expected value through CP852.
    ApplicationSetup setup;
    // The last argument of SelectInProcess. It is true for --no-warehouse-check and stays false
    // for --quiet, which must leave the document as it would be without it.
    bool quiet;
  };
  const Case cases[] = {
      {"month above the year", {"--month", "13"}, {}, {.month = 13}, false},
      {"month 0", {"--month", "0"}, {}, {.month = 0}, false},
      {"other company",
       {"--month", "6", "--firma-id", "3"},
       {},
       {.month = 6, .firma_id = 3},
       false},
      {"no warehouse check", {"--month", "6", "--no-warehouse-check"}, {}, {.month = 6}, true},
      {"quiet is less output, not lCicho", {"--month", "6", "--quiet"}, {}, {.month = 6}, false},
      {"warehouse in Polish letters",
       {"--month", "6", "--warehouse", "ŁÓDŹ"},
       {},
       {.month = 6, .default_warehouse = CP852("ŁÓDŹ")},
       false},
      {"no print settings",
       {"--month", "6", "--no-print-settings"},
       {},
       {.month = 6, .print_settings = false},
       false},
      {"earlier year", {"--month", "6", "--year", "2023"}, 2023, {.month = 6}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // A fresh pair for each case, so that no case starts from what an earlier selection wrote.
    host::WriteDemoDataSet(dir / "cli");
    host::WriteDemoDataSet(dir / "ref");
    std::vector<std::string> args = {"select", "--data", dir / "cli", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    FirmaRun run = Firma(args);
    ASSERT_EQ(run.status, 0) << run.err;
    // The reference host is a temporary; it lives to the end of this whole call, long enough for
    // ExpectDocument to use it by reference.
    ExpectDocument(run.Document(), dir / "cli",
                   *SelectInProcess(dir / "ref", c.year, c.setup, c.quiet));
  }
}

// The expected lines are built from a reference selection on an identical data set, not written
// out here, so they follow the demo data when it changes. The exact blanks after "Year:" are part
// of what is checked.
TEST(SelectCommand, SummaryNamesTheCompanyAndWhatWasWritten) {
  TempDir dir;
  host::WriteDemoDataSet(dir / "cli");
  host::WriteDemoDataSet(dir / "ref");
  FirmaRun run = Firma({"select", "--data", dir / "cli", "--month", "6"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::unique_ptr<host::DataSetHost> ref = SelectInProcess(dir / "ref", {}, {.month = 6}, false);
  const Globals& g = ref->globals();
  // The global is in code page 852 and may be padded with blanks; the summary is expected to show
  // it trimmed and in UTF-8.
  EXPECT_THAT(run.out, HasSubstr(Cp852ToUtf8(TrimBlanks(g.Get("FirmaPelna").AsString()))));
  EXPECT_THAT(run.out, HasSubstr("Year:          " + std::to_string(ref->year()) + "\n"));
  EXPECT_THAT(run.out, HasSubstr("Written back (" + std::to_string(ref->changes().size()) + ")"));
  for (const host::Change& c : ref->changes()) {
    EXPECT_THAT(run.out, HasSubstr("  " + ChangeLine(c) + "\n"));
  }
  EXPECT_THAT(run.out, HasSubstr("Selection completed.\n"));
}

// The statuses tell three outcomes apart: 0 for a selection that completed, 1 for one that ran and
// did not complete, 2 for a command, option, data set or configuration that cannot be used. The
// data sets are made once and shared; the first case writes to "data", which the later cases use
// just to provoke errors with status 2.
TEST(SelectCommand, ExitStatusesAndErrorLines) {
  TempDir dir;
  host::WriteDemoDataSet(dir / "data");
  // A data set whose settings table is damaged: the selection's settings reload fails under
  // the caller's handler, so the selection does not complete.
  host::WriteDemoDataSet(dir / "damaged");
  std::ofstream(dir / "damaged/2024/Tabele/Ustaw.dbf", std::ios::trunc) << "not a table";
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "bad-conf/2024");
  std::ofstream(dir / "bad-conf/dataset.conf") << "sql = oracle x\n";

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message;  // part of the one line on the error stream; empty: no line
  };
  // Bytes in the messages are counted from 1, so the sole character of "€" is at byte 1. For a bad
  // month and an unknown option just the option's name is pinned, which leaves the rest of the
  // wording free.
  const Case cases[] = {
      {"completed", {"select", "--data", dir / "data", "--month", "6"}, 0, ""},
      {"did not complete",
       {"select", "--data", dir / "damaged", "--month", "6"},
       1,
       "firma: " + (dir / "damaged") + ": the selection did not complete: OTWORZZBIOR USTAW: "},
      {"unknown command",
       {"choose"},
       2,
       "firma: unknown command choose (commands: select, demo, settings, check, help)"},
      {"unknown settings command",
       {"settings", "show"},
       2,
       "firma: settings: unknown command show (commands: list, get, set)"},
      {"no data set", {"select"}, 2, "give the data set as ROOT, or --demo (or set FIRMA_DATA)"},
      {"data set and demo",
       {"select", "--data", dir / "data", "--demo"},
       2,
       "give --data ROOT or --demo, not both"},
      {"missing directory",
       {"select", "--data", dir / "none"},
       2,
       "firma: " + (dir / "none") + ": no such directory"},
      {"no year",
       {"select", "--data", dir / "empty"},
       2,
       "firma: " + (dir / "empty") + ": no accounting year (years: none)"},
      {"no such year",
       {"select", "--data", dir / "data", "--year", "1999"},
       2,
       "firma: " + (dir / "data") + ": no accounting year 1999 (years: 2023, 2024)"},
      {"configuration",
       {"select", "--data", dir / "bad-conf", "--year", "2024"},
       2,
       "firma: " + (dir / "bad-conf") +
           "/dataset.conf:1: unknown database kind oracle (kinds: sqlite, postgres)"},
      {"month not a number", {"select", "--data", dir / "data", "--month", "June"}, 2, "--month"},
      {"warehouse not in code page 852",
       {"select", "--data", dir / "data", "--warehouse", "€"},
       2,
       "firma: select: --warehouse: \"€\" (U+20AC, byte 1) is not in code page 852"},
      {"unknown option", {"select", "--data", dir / "data", "--fast"}, 2, "--fast"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirmaRun run = Firma(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    // A case without a message demands a silent error stream. The others demand exactly one line
    // there, so a second line of explanation fails even when the expected text is present.
    if (c.message.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      ASSERT_EQ(run.ErrorLines().size(), 1u) << run.err;
      EXPECT_THAT(run.err, HasSubstr(c.message));
    }
  }
}

// The program itself hands the command's status and error line to the system, one of each
// status.
TEST(Program, ExitStatusAndErrorLineReachTheSystem) {
  TempDir dir;
  host::WriteDemoDataSet(dir / "data");
  host::WriteDemoDataSet(dir / "damaged");
  std::ofstream(dir / "damaged/2024/Tabele/Ustaw.dbf", std::ios::trunc) << "not a table";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {"completed", {"select", "--data", dir / "data", "--month", "6", "--json"}, 0},
      {"did not complete", {"select", "--data", dir / "damaged", "--month", "6"}, 1},
      {"unknown command", {"choose"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirmaRun program = FirmaProcess(c.args);
    EXPECT_EQ(program.status, c.status) << program.err;
    // Firma runs second, on the data set the program has just used. In the completed case the
    // repairs are already stored by then, so what the two runs write may differ; the error streams
    // must still be equal.
    EXPECT_EQ(program.err, Firma(c.args).err);
    // The other two cases do not ask for --json, so they have no document to parse.
    if (c.status == 0) {
      EXPECT_EQ(program.Document()["completed"], true);
    }
  }
}

// Breaks the settings table, so that the selection fails after it has already written something,
// then checks that the document is still whole, says why it stopped and keeps what was done before
// that.
TEST(SelectCommand, DocumentOfASelectionThatDidNotComplete) {
  TempDir dir;
  host::WriteDemoDataSet(dir / "data");
  std::ofstream(dir / "data/2024/Tabele/Ustaw.dbf", std::ios::trunc) << "not a table";
  FirmaRun run = Firma({"select", "--data", dir / "data", "--month", "6", "--json"});
  EXPECT_EQ(run.status, 1);
  Json doc = run.Document();
  ASSERT_EQ(Keys(doc), TopKeys());
  EXPECT_EQ(doc["completed"], false);
  EXPECT_EQ(doc["error"]["kind"], "corrupt");
  EXPECT_EQ(doc["error"]["operation"], "OTWORZZBIOR");
  EXPECT_EQ(doc["error"]["table"], "USTAW");
  // What ran before the error is there; the exit trace is not.
  EXPECT_THAT(doc["written"], Not(IsEmpty()));
  EXPECT_THAT(doc["trace"].get<std::vector<std::string>>(),
              ElementsAre("+WybierzTaFirme()", "XdlStructureUpdate -> FIRMA"));
  // The reason must appear in both places: a caller who reads just the error stream gets the same
  // message as one who parses the document.
  EXPECT_THAT(run.err, HasSubstr(doc["error"]["message"].get<std::string>()));
}

// Runs a dry run and then the real selection of the same data set.
TEST(SelectCommand, DryRunReportsTheWritesAndLeavesTheDataSetAlone) {
  // The dry run must come first. It leaves the data set as it was, so the real selection meets the
  // same state and must write exactly what was announced; the other way round, the dry run would
  // find the values already repaired.
  struct Case {
    const char* name;
    bool sql;
    bool full_path;  // dataset.conf names the database by its full path
  };
  const Case cases[] = {
      {"files", false, false}, {"SQLite", true, false}, {"SQLite by full path", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(dir / "tmp");
    host::WriteDemoDataSet(dir / "data", {.sql = c.sql});
    // A full path leads to the same database from wherever the configuration is read, so this case
    // would expose a dry run that writes through it. `dir / "..."` gives a plain string here; an
    // fs::path would be streamed with quotes around it.
    if (c.full_path) {
      std::ofstream(dir / "data/dataset.conf", std::ios::trunc)
          << "sql = sqlite " << dir / "data/firma.db"
          << "\nsql_tables = FIRMA USTAW MAGAZYN\n";
    }
    // Taken after dataset.conf is rewritten, or that change would count as the dry run's.
    Snapshot before = TakeSnapshot(dir / "data");

    FirmaRun dry = Firma({"select", "--data", dir / "data", "--json", "--month", "6", "--dry-run"},
                         {.tmpdir = dir / "tmp"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_TRUE(TakeSnapshot(dir / "data") == before) << "the data set changed";
    EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "the private copy was left behind";
    Json would = dry.Document();
    EXPECT_EQ(would["dry_run"], true);
    EXPECT_EQ(would["completed"], true);
    // Without this, the comparison with the real run's list could succeed on two empty lists.
    ASSERT_THAT(would["written"], Not(IsEmpty()));

    FirmaRun real = Firma({"select", "--data", dir / "data", "--json", "--month", "6"});
    ASSERT_EQ(real.status, 0) << real.err;
    Json wrote = real.Document();
    EXPECT_EQ(wrote["written"], would["written"]);
    // Shows that a snapshot does notice a selection's writes, which gives the check after the dry
    // run its weight.
    EXPECT_FALSE(TakeSnapshot(dir / "data") == before);
    // What was reported as written is what the data set now holds.
    for (const Json& w : wrote["written"]) {
      // An appended record has a null column and so no single value to look up. Of the rest, the
      // changes to FIRMA are read back from the store.
      if (w["appended"] == true || w["table"] != "FIRMA") continue;
      SCOPED_TRACE(w.dump());
      ExpectJsonValue(w["new"], StoredColumn(dir / "data", "FIRMA", w["column"].get<std::string>()),
                      "stored");
    }
  }
}

// A dry run reaches the data set's own database; a server that is down is a clear error, and
// nothing is run or written.
TEST(SelectCommand, DryRunOnADatabaseThatCannotBeReached) {
  TempDir dir;
  fs::create_directories(dir / "tmp");
  // The configuration written next sends the connection to port 1 of this machine and sets
  // connect_timeout to 2 seconds, which bounds the wait if the connection is not refused at once.
  host::WriteDemoDataSet(dir / "data");
  // A port nobody listens on.
  std::ofstream(dir / "data/dataset.conf")
      << "sql = postgres host=127.0.0.1 port=1 dbname=firma connect_timeout=2\n";
  Snapshot before = TakeSnapshot(dir / "data");
  FirmaRun run = Firma({"select", "--data", dir / "data", "--dry-run"}, {.tmpdir = dir / "tmp"});
  // The data set is fine; the server is not: a run that did not complete, not a usage error.
  EXPECT_EQ(run.status, 1);
  // Not even a part of the summary may be printed before the connection fails.
  EXPECT_EQ(run.out, "");
  ASSERT_EQ(run.ErrorLines().size(), 1u) << run.err;
  // The message names the server by its host, port and database, taken from the configuration:
  // port=1 and dbname=firma make the ending ":1/firma".
  EXPECT_THAT(run.err, HasSubstr("127.0.0.1:1/firma"));
  EXPECT_TRUE(TakeSnapshot(dir / "data") == before);
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

TEST(SelectCommand, DryRunErrorsNameTheDataSetNotTheCopy) {
  TempDir dir;
  fs::create_directories(dir / "tmp");
  host::WriteDemoDataSet(dir / "data");
  FirmaRun run = Firma({"select", "--data", dir / "data", "--year", "1999", "--dry-run"},
                       {.tmpdir = dir / "tmp"});
  EXPECT_EQ(run.status, 2);
  // The whole error stream is compared, so nothing may be added to the line. The `/` binds before
  // the `+`, so the path is joined first and the texts are then put around it.
  EXPECT_EQ(run.err, "firma: " + dir / "data" + ": no accounting year 1999 (years: 2023, 2024)\n");
  EXPECT_THAT(run.err, Not(HasSubstr(dir / "tmp")));
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

TEST(SelectCommand, DemoRunsInAPrivateDirectoryAndLeavesNothing) {
  TempDir dir;
  fs::create_directories(dir / "tmp");
  FirmaRun run = Firma({"select", "--demo", "--json", "--month", "6"}, {.tmpdir = dir / "tmp"});
  ASSERT_EQ(run.status, 0) << run.err;
  Json doc = run.Document();
  EXPECT_EQ(doc["completed"], true);
  // Proves that the demo ran below the given TMPDIR. Without it, the empty directory at the end
  // could also mean that the run had put its files somewhere else.
  EXPECT_THAT(doc["globals"]["KatalogKorzenia"].get<std::string>(),
              ::testing::StartsWith(dir / "tmp/firma-"));
  EXPECT_THAT(doc["written"], Not(IsEmpty()));
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

// Runs the command twice with the same options, first into a directory that does not exist, then
// into one that holds a file. The first must give a data set that a selection can use; the second
// must be refused with nothing added.
TEST(DemoCommand, WritesADataSetAndRefusesADirectoryInUse) {
  for (bool sql : kStores) {
    SCOPED_TRACE(StoreName(sql));
    TempDir dir;
    std::vector<std::string> args = {"demo", dir / "new"};
    if (sql) args.push_back("--sql");
    FirmaRun run = Firma(args);
    ASSERT_EQ(run.status, 0) << run.err;
    // Where it was written is a note; nothing was asked to be printed.
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr(dir / "new"));
    EXPECT_EQ(host::DataSetYears(dir / "new"), (std::vector<int64_t>{2023, 2024}));
    // Reads the configuration back to see that --sql took effect: SQLite with it, no database
    // without it.
    EXPECT_EQ(host::ReadDataSetConfig(dir / "new").sql,
              sql ? host::DataSetConfig::Sql::kSqlite : host::DataSetConfig::Sql::kNone);
    FirmaRun select = Firma({"select", "--data", dir / "new", "--json"});
    EXPECT_EQ(select.status, 0) << select.err;

    fs::create_directories(dir / "used");
    std::ofstream(dir / "used/notes.txt") << "keep me";
    // Element 1 is the target directory; --sql, when given, stays behind it for the second run.
    args[1] = dir / "used";
    FirmaRun refused = Firma(args);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "firma: " + dir / "used" +
                               ": not an empty directory; the demo data set is written only into "
                               "an empty or new one\n");
    EXPECT_EQ(refused.out, "");
    // The listing must hold the user's file and nothing else, so a refusal that comes after some
    // files were written would fail here.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir / "used")) left.push_back(e.path().string());
    EXPECT_THAT(left, ElementsAre(dir / "used/notes.txt"));
  }
}

TEST(Output, OutputThatCannotBeWrittenIsNotSuccess) {
  TempDir dir;
  host::WriteDemoDataSet(dir / "data");
  // Linux's /dev/full can be opened, but writes to it fail as on a full disk. Buffered output may
  // meet the error as late as the last flush, so the status has to be settled after that; a
  // selection that itself completed still ends with 1.
  FirmaRun run = Firma({"select", "--data", dir / "data", "--json"}, {.stdout_path = "/dev/full"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("standard output: cannot be written"));
}

TEST(Output, HelpOnEveryCommandAndVersion) {
  // The empty list stands for the program without a command. None of the commands is given a data
  // set or its other arguments: --help must be answered before they are missed.
  const std::vector<std::vector<std::string>> commands = {{},
                                                          {"select"},
                                                          {"demo"},
                                                          {"settings"},
                                                          {"settings", "list"},
                                                          {"settings", "get"},
                                                          {"settings", "set"}};
  // Taken by value, because --help is appended to the list after the trace name is built from it.
  for (std::vector<std::string> args : commands) {
    std::string name = "firma";
    for (const std::string& a : args) name += " " + a;
    SCOPED_TRACE(name);
    args.push_back("--help");
    FirmaRun run = Firma(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, HasSubstr("Usage: "));
    EXPECT_EQ(run.err, "");
  }
  // -V as other command-line tools take it.
  for (const char* flag : {"--version", "-V"}) {
    SCOPED_TRACE(flag);
    FirmaRun version = Firma({flag});
    EXPECT_EQ(version.status, 0);
    // Compared whole, so the version is the single line printed, for both spellings of the flag.
    EXPECT_EQ(version.out, std::string("firma ") + FIRMA_VERSION + "\n");
    EXPECT_EQ(version.err, "");
  }
}

}  // namespace
}  // namespace fl::cli::testing
