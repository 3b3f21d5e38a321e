// The program's parser: its commands, their options and help, and what runs once they are
// parsed. The map of this file: what every command shares (the program's exit statuses,
// environment and files), the options of each command (select, demo, settings, check,
// help), their help topics and the one line of each option in the short help, the words the
// completion script must know, taking the command line, each command's start (its data set,
// told to the error boundary), and RunFirma, which runs the command parsed inside the
// program's one error boundary (CommandEdge).
#include "firma/cli/commands.h"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "firma/cli/check_command.h"
#include "firma/cli/command_edge.h"
#include "firma/cli/command_error.h"
#include "firma/cli/help.h"
#include "firma/cli/select_command.h"
#include "firma/cli/selection_report.h"
#include "firma/cli/selection_run.h"
#include "firma/cli/settings_commands.h"
#include "firma/cli/usage_errors.h"
#include "firma/common/cp852.h"
#include "firma/host/real/demo_data_set.h"
#include "firma/version.h"

namespace fl::cli {

namespace {

// The full range of a 64-bit number, given as bounds for --month and --firma-id so that no
// narrower limit is set here. A month such as 13 therefore passes this bound and reaches the
// selection.
constexpr int64_t kLeast = std::numeric_limits<int64_t>::min();
constexpr int64_t kMost = std::numeric_limits<int64_t>::max();

// Headings of the help. CLI11 groups options by the text of their group, so options meant to stand
// together must share the same constant.
constexpr const char* kDataSet = "Data set";
constexpr const char* kOutput = "Output";
constexpr const char* kGeneral = "General options";
constexpr const char* kArguments = "Arguments";

// What one settings command parses into; list, get and set have one each. The option pointers
// belong to the parser and serve to ask, by count(), whether the user gave the option, which the
// bound values alone do not tell: year_value is 0 when --year is absent. The word ROOT lands in
// root_word and --data in request.root, and RunSettings settles which of them holds. The list
// command leaves name and value empty.
struct SettingsOptions {
  SettingsRequest request;
  CLI::Option* year = nullptr;
  CLI::Option* data = nullptr;
  CLI::Option* root = nullptr;
  int64_t year_value = 0;
  std::string root_word;
  std::string name;
  std::string value;
};

constexpr const char* kRootHelp = "the data set's directory (KatalogKorzenia)";
constexpr const char* kDataHelp = "the same, given as an option";

// The variable a default data set is taken from when a command is given none.
constexpr const char* kDataVariable = "FIRMA_DATA";

// A command's own use of FIRMA_DATA.
const HelpEntry kDataEnvironment = {kDataVariable,
                                    "the data set when neither ROOT nor --data is given"};

// What every command shares, which the program's help gives whole and a command's leaves to
// it: the exit statuses and the environment.
const std::vector<HelpEntry>& ProgramExitStatuses() {
  // Built at the first call and kept until the program ends, so the reference returned stays
  // valid.
  static const std::vector<HelpEntry> kStatuses = {
      {"0", "the command completed; reports of a selection's phases do not change that"},
      {"1",
       "it did not complete: an error reached the selection's caller, a record was locked by "
       "another user, the data or the system failed, or standard output could not be written"},
      {"2",
       "a usage error (an unknown command or option, a value that is not a number), or a data "
       "set or argument that cannot be used; nothing is printed on standard output but the "
       "document of a failed run asked for with --json"},
  };
  return kStatuses;
}

const std::vector<HelpEntry>& ProgramEnvironment() {
  // The name comes from the constant that DataSetGiven looks up, so the help and the lookup cannot
  // drift apart.
  static const std::vector<HelpEntry> kVariables = {
      {kDataVariable,
       "the data set of select and of the settings commands when neither ROOT nor --data is "
       "given"},
      {"TMPDIR", "where select --demo writes the demo data set of its run (default /tmp)"},
      {"TZ",
       "the time zone of today's date, which gives select's default month, and of the time on "
       "check's page"},
      {"FIRMA_MODULE_DIR",
       "the one directory the PostgreSQL module libfirma_postgres.so is looked for in, when set"},
      {"PGPASSWORD",
       "the password of a data set's PostgreSQL server (or ~/.pgpass); never written in "
       "dataset.conf or --postgres"},
      {"PGHOST, PGPORT, PGUSER, PGDATABASE",
       "and the other libpq variables: what a PostgreSQL connection string leaves out"},
      {"COLUMNS", "the width of the help and of check's table (default: the terminal's, else 80)"},
  };
  return kVariables;
}

// What the commands that read a data set read of it.
const std::vector<HelpEntry>& DataSetFiles() {
  static const std::vector<HelpEntry> kFiles = {
      {"ROOT/dataset.conf",
       "the data set's configuration, when there is one: the SQL database that keeps some of "
       "its tables, and the code page of its unmarked tables (dataset.conf(5))"},
      {"ROOT/YEAR/*.dbf",
       "the tables of the accounting year YEAR that are files, the company table FIRMA.dbf "
       "among them, with their memo files (.dbt, .fpt)"},
      {"ROOT/YEAR/Tabele/Ustaw.dbf", "the settings of the year YEAR, on files"},
      {"ROOT/DATABASE",
       "the SQLite database dataset.conf names (sql = sqlite DATABASE), and beside it "
       "DATABASE-reclock, which holds its record locks"},
      {"lib/firma/libfirma_postgres.so",
       "in the installation: the PostgreSQL store's module, loaded only for a data set on a "
       "PostgreSQL server (FIRMA_MODULE_DIR names another directory)"},
  };
  return kFiles;
}

// Gives each option named its line in the short help (-h).
void Briefs(HelpFormatter& formatter, const CLI::App& command,
            std::initializer_list<std::pair<const char*, const char*>> briefs) {
  // CLI11 throws for a name the command does not have. The options must therefore be added before
  // their short lines, and an option renamed in one place only makes the construction of Program
  // fail, whatever command was asked for.
  for (const auto& [name, text] : briefs) formatter.Brief(command.get_option(name), text);
}

// The data set a command is given: as the word ROOT, with --data ROOT, or, when neither is
// there, in FIRMA_DATA (an empty one is none). Nothing when there is none. Throws CommandError
// (unusable) for a data set given both ways, and for a FIRMA_DATA that is not UTF-8, which
// code page 852 cannot name.
std::optional<std::string> DataSetGiven(const std::string& command, const CLI::Option* word,
                                        const std::string& word_value, const CLI::Option* data,
                                        const std::string& data_value) {
  // A null option counts as not given, so a command that lacks one of the two forms may pass null
  // for it. The order of the tests below is the order of precedence: the command line wins over
  // the environment, and FIRMA_DATA is not even looked at when the command line names a data set.
  bool as_word = word != nullptr && word->count() > 0;
  bool as_option = data != nullptr && data->count() > 0;
  // Two data sets are refused even when both name the same directory, since the values are not
  // compared. The message shows both, so the user sees which one to drop.
  if (as_word && as_option) {
    throw CommandError(ExitStatus::kUnusable, command + ": give the data set once: ROOT " +
                                                  word_value + " and --data " + data_value);
  }
  if (as_word) return word_value;
  if (as_option) return data_value;
  const char* variable = std::getenv(kDataVariable);
  if (variable == nullptr || *variable == '\0') return std::nullopt;
  std::optional<Cp852Misfit> misfit = ConvertUtf8ToCp852(variable).misfit;
  // Only bytes that are not UTF-8 are refused. A character that is valid UTF-8 but missing from
  // code page 852 passes, and ErrorLine has a way to show such a root as the user gave it.
  if (misfit && misfit->kind == Cp852Misfit::Kind::kInvalidUtf8) {
    throw CommandError(ExitStatus::kUnusable,
                       command + ": " + kDataVariable + ": " + misfit->Describe());
  }
  // Copies the text, because the pointer from getenv may stop being valid when the environment is
  // changed later.
  return std::string(variable);
}

// Shared by select and the settings commands, so the limits kMinYear and kMaxYear are the same for
// both. CLI11 keeps a reference to value, which must therefore live as long as the parser. The
// caller needs the returned option to learn whether a year was given at all.
CLI::Option* YearOption(CLI::App& command, int64_t& value, const std::string& text) {
  CLI::Option* year = command.add_option("--year", value, text)->type_name("YEAR");
  CheckWholeNumber(year, kMinYear, kMaxYear);
  return year->group(kDataSet);
}

// Adds the word ROOT and the options common to list, get and set. CLI11 fills positional words in
// the order they were added, so a command with words of its own must add them before calling this,
// or the data set would take the first word.
void AddDataSetOptions(CLI::App& command, SettingsOptions& o, HelpFormatter& formatter) {
  o.root = command.add_option("ROOT", o.root_word, kRootHelp)->group(kDataSet);
  o.data =
      command.add_option("--data", o.request.root, kDataHelp)->type_name("ROOT")->group(kDataSet);
  o.year = YearOption(command, o.year_value,
                      "the accounting year (RokKsiegowy); default: the data set's last year");
  // The flag is bound to the request itself, where RunSettings also reads it to decide whether a
  // failure is printed as a document.
  command.add_flag("--json", o.request.json, "print one JSON document")->group(kOutput);
  Briefs(formatter, command,
         {{"ROOT", "the data set's directory"},
          {"--data", "the same, given as an option"},
          {"--year", "the accounting year; default: the last"},
          {"--json", "print one JSON document"}});
}

// Called for get and set before their data set options, which makes NAME the first word of the
// command. As the option is required, the parser itself refuses a command line without it.
CLI::Option* SettingName(CLI::App& command, std::string& name, HelpFormatter& formatter) {
  CLI::Option* option =
      command.add_option("NAME", name, "the setting: a column of USTAW, spelt exactly (TERMIN_PL)")
          ->required()
          ->group(kArguments);
  formatter.Brief(option, "the setting, a column of USTAW");
  return option;
}

// The line of a standard output that could not be written.
constexpr std::string_view kOutputLost = "standard output: cannot be written";

// The program's parser and what it parses into. Parsers are not copied.
struct Program {
  // Builds the whole parser; nothing is parsed yet. CLI11 keeps references to the fields below, so
  // a Program has to stay where it was built for as long as app is in use.
  Program();

  // With a name given here CLI11 does not take the one from argv[0], so help and usage say "firma"
  // however the program was started.
  CLI::App app{"", "firma"};
  // The app shares this object, and the field keeps its own type so that Brief and Describe can be
  // called on it.
  std::shared_ptr<HelpFormatter> formatter = std::make_shared<HelpFormatter>(HelpWidth());
  bool quiet = false;
  bool verbose = false;

  // The pointers to commands here and below belong to app and are set by the Add methods. After
  // parsing, parsed() on them tells which command was given.
  SelectOptions sel;
  CLI::App* select = nullptr;

  std::string demo_dir;
  bool demo_sql = false;
  std::string demo_postgres;
  CLI::App* demo = nullptr;

  CLI::App* settings = nullptr;
  // One set for each command: their options have the same names but write to separate places.
  SettingsOptions list_o, get_o, set_o;
  CLI::App* list = nullptr;
  CLI::App* get = nullptr;
  CLI::App* set = nullptr;

  CheckOptions check_o;
  CLI::App* check = nullptr;

  std::vector<std::string> help_topic;
  CLI::App* help = nullptr;

 private:
  // Each of these adds its command to app and describes it to the formatter. The constructor calls
  // each one once; a second call would add a command whose name is taken, which CLI11 refuses.
  void AddSelect();
  void AddDemo();
  void AddSettings();
  void AddCheck();
  void AddHelp();
};

// The order matters. The formatter and the help flags come first, because a CLI11 command copies
// them from its parent when it is added. The commands follow, and the help flags get their groups
// and short lines last, when every command exists.
Program::Program() {
  app.description(
      "Runs the company library on data sets on disk. It selects a company and its accounting "
      "year as the accounting application does, lists, reads and writes the company's "
      "settings, checks many data sets at once without changing them, and writes demo data "
      "sets to try it on.");
  app.formatter(formatter);
  // Options are only "-x" and "--name", on every system: a word starting with "/" is a path
  // ("/srv/firmy", or the root of the current drive on Windows), never an option.
  app.allow_windows_style_options(false);
  // -h for a reminder of the options, --help for the whole help, of which the manual pages
  // are made. Set before the commands are added: each command takes them over.
  app.set_help_flag("-h", "print the usage and options, one line each, and exit")->group(kGeneral);
  // CLI11 treats this as a second kind of help flag, which asks the formatter for mode All where
  // -h asks for the normal one. The mode is how the formatter can tell the two requests apart.
  app.set_help_all_flag("--help", "print this help and exit")->group(kGeneral);
  app.set_version_flag("-V,--version", std::string("firma ") + FIRMA_VERSION,
                       "print the version and exit")
      ->group(kGeneral);
  // Given before or after the command, as most programs take them.
  CLI::Option* q = app.add_flag("-q,--quiet", quiet,
                                "print less: no summary of a selection, only the failed rows of "
                                "check's table, and no notes on standard error (where a demo "
                                "was written, what settings set changed, what loading the "
                                "settings would write); a JSON document asked for with --json, "
                                "and errors, are still printed")
                       ->group(kGeneral);
  CLI::Option* v = app.add_flag("-v,--verbose", verbose,
                                "print more: after a selection, its trace lines and a count of "
                                "the host's calls by name on standard error; under each row of "
                                "check's table, its every report, table and planned write")
                       ->group(kGeneral);
  // Exclusion works both ways in CLI11, so one call refuses -q -v and -v -q alike, and a command
  // does not have to choose between the two.
  q->excludes(v);
  Briefs(*formatter, app,
         {{"--version", "print the version"},
          {"--quiet", "print less: no summary, no notes on standard error"},
          {"--verbose", "print more: the trace and the host's calls"}});
  // A word where a command belongs, or no command, is the program's to explain.
  app.require_subcommand(0, 1);
  formatter->Describe(
      &app,
      {.usage = {"firma [-q | -v] COMMAND [OPTIONS]", "firma help [COMMAND]", "firma --version"},
       .examples =
           {
               {"firma demo books", "writes a demo data set into the new directory books"},
               {"firma select books --dry-run",
                "runs a selection of its last year that writes nothing, and "
                "shows what it would write"},
               {"firma settings get TERMIN_PL books", "prints one company setting"},
               {"firma help select", "the help of the select command"},
               {"firma select -h", "its options, one line each"},
           },
       .exit_statuses = ProgramExitStatuses(),
       .environment = ProgramEnvironment(),
       .files = DataSetFiles()});
  // get_subcommands hands the commands back in the order they are added here, and so the list that
  // Words builds follows these calls.
  AddSelect();
  AddDemo();
  AddSettings();
  AddCheck();
  AddHelp();
  std::vector<CLI::App*> all = {&app};
  // The filter is needed: without one, get_subcommands returns just the commands that were parsed,
  // and before parsing there are none. Two levels are enough, as settings is the one command with
  // commands of its own and those have none below them.
  for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
    all.push_back(command);
    for (CLI::App* below : command->get_subcommands([](CLI::App*) { return true; })) {
      all.push_back(below);
    }
  }
  // Each command has help options of its own, made when the command was added, so setting the
  // group and the short line on the program's flags alone would not reach them.
  for (CLI::App* command : all) {
    formatter->Brief(command->get_help_ptr()->group(kGeneral), "print the usage and the options");
    // The parser hands out its --help flag only as an option like any other.
    formatter->Brief(command->get_option("--help")->group(kGeneral), "print the whole help");
  }
}

void Program::AddSelect() {
  select = app.add_subcommand("select", "run one selection of a company's year");
  // Lets an option this command does not know go up to the program, which is what makes "firma
  // select books -q" work as "firma -q select books" does.
  select->fallthrough();
  // ROOT and --data write to different fields, so that DataSetGiven can see both and name both
  // when they clash. RunSelect then stores the one that holds in request.root.
  sel.root = select->add_option("ROOT", sel.root_word, kRootHelp)->group(kDataSet);
  sel.data =
      select->add_option("--data", sel.request.root, kDataHelp)->type_name("ROOT")->group(kDataSet);
  sel.demo = select
                 ->add_flag("--demo", sel.request.demo,
                            "run on a demo data set written for this run into a private "
                            "temporary directory, and removed afterwards")
                 ->group(kDataSet);
  // With these two exclusions the parser refuses --demo beside either form of the data set. ROOT
  // beside --data is not excluded here; DataSetGiven refuses that pair with a message of its own
  // that shows both values.
  sel.data->excludes(sel.demo);
  sel.root->excludes(sel.demo);
  // The value alone cannot show that the option is missing, so the option is kept beside it; the
  // same holds for the month below.
  sel.year = YearOption(*select, sel.year_value,
                        "the accounting year (RokKsiegowy); default: the data set's last year");
  select
      ->add_flag("--dry-run", sel.request.dry_run,
                 "read the data set in place and write nothing, taking no lock; what the "
                 "selection would write is reported instead")
      ->group(kDataSet);
  const char* kSelection = "Selection";
  sel.month = select
                  ->add_option("--month", sel.month_value,
                               "the accounting month (MiesiacKsiegowy), passed as given for the "
                               "selection to clamp; default: this month")
                  ->type_name("MONTH")
                  ->group(kSelection);
  // The bounds are those of the number type and not 1 to 12, because the month is to be passed on
  // as given.
  CheckWholeNumber(sel.month, kLeast, kMost);
  CLI::Option* id = select
                        ->add_option("--firma-id", sel.request.firma_id,
                                     "the company's number in the application (oApp:firma_id); "
                                     "default: 0")
                        ->type_name("N")
                        ->group(kSelection);
  CheckWholeNumber(id, kLeast, kMost);
  select
      ->add_option("--warehouse", sel.warehouse_utf8,
                   "the default warehouse (cDomyslnyMagazyn); default: none")
      ->type_name("CODE")
      ->group(kSelection);
  select
      ->add_flag("--no-warehouse-check", sel.request.no_warehouse_check,
                 "skip the warehouse check and the window refresh (lCicho)")
      ->group(kSelection);
  select
      ->add_flag("--no-print-settings", sel.no_print_settings,
                 "run without print settings (MagDrukUstawieniaGlowne is nil)")
      ->group(kSelection);
  select->add_flag("--json", sel.json, "print one JSON document instead of the summary")
      ->group(kOutput);
  Briefs(*formatter, *select,
         {{"ROOT", "the data set's directory"},
          {"--data", "the same, given as an option"},
          {"--demo", "run on a demo data set made for the run"},
          {"--year", "the accounting year; default: the last"},
          {"--dry-run", "write nothing; report what would be written"},
          {"--month", "the accounting month; default: this month"},
          {"--firma-id", "the company's number; default: 0"},
          {"--warehouse", "the default warehouse; default: none"},
          {"--no-warehouse-check", "skip the warehouse check"},
          {"--no-print-settings", "run without print settings"},
          {"--json", "print one JSON document"}});
  formatter->Describe(
      select,
      {.usage = {"firma select [ROOT] [OPTIONS]", "firma select --demo [OPTIONS]"},
       .description =
           "Runs one selection of a company's accounting year, as the accounting application "
           "does when a user picks a company. The selection checks and repairs the year's "
           "tables and settings and reports what it found. Without --json it prints a summary "
           "of the company, the year and month, the warehouse, the partners and settings, "
           "every report, and what was written back. The data set is ROOT, or --data ROOT, or "
           "else FIRMA_DATA.",
       .examples =
           {
               {"firma select --demo", "a selection on a demo data set made for the run"},
               {"firma select /srv/firma --year 2024 --dry-run",
                "what a selection of 2024 would write, writing nothing"},
               {"firma select /srv/firma --json --no-warehouse-check",
                "the JSON document of a selection that skips the warehouse check"},
           },
       .environment = {kDataEnvironment,
                       {"TMPDIR",
                        "where --demo writes the demo data set of the run (default /tmp)"},
                       {"TZ", "the time zone of today's date, which gives the default month"}},
       .files = DataSetFiles()});
}

void Program::AddDemo() {
  demo = app.add_subcommand("demo", "write a demo data set into an empty directory");
  demo->fallthrough();
  // Being required, an absent DIR ends the run in the parser, so Demo is not called without one.
  demo->add_option("DIR", demo_dir, "a new or empty directory")->required()->group(kArguments);
  const char* kStorage = "Storage";
  CLI::Option* sql_flag =
      demo->add_flag("--sql", demo_sql,
                     "keep the company, settings and warehouse tables in SQLite (firma.db)")
          ->group(kStorage);
  // Excluding --sql means that at most one of the two storage options reaches Demo, whose
  // arguments could otherwise ask for both. With neither, demo_sql is false and demo_postgres is
  // empty.
  demo->add_option("--postgres", demo_postgres,
                   "keep them on this PostgreSQL server instead: a libpq connection string "
                   "without the password, which comes from PGPASSWORD or ~/.pgpass")
      ->type_name("CONNINFO")
      ->group(kStorage)
      ->excludes(sql_flag);
  Briefs(*formatter, *demo,
         {{"DIR", "a new or empty directory"},
          {"--sql", "keep the main tables in SQLite (firma.db)"},
          {"--postgres", "keep them on this PostgreSQL server"}});
  formatter->Describe(
      demo, {.usage = {"firma demo DIR [--sql | --postgres CONNINFO]"},
             .description =
                 "Writes a demo data set to try the other commands on. It has two years, every "
                 "table the selection reads, a few values the selection repairs, partners, "
                 "warehouses and documents. A directory that is not empty and a database that "
                 "already holds a company are refused, and a demo that fails part way removes "
                 "the files it wrote.",
             .examples = {
                 {"firma demo books", "the demo in DBF files in the new directory books"},
                 {"firma demo books --sql", "the same with its main tables in SQLite"},
                 {"PGPASSWORD=secret firma demo books --postgres 'host=db dbname=firma'",
                  "the same with its main tables on a PostgreSQL server"},
             }});
}

// Adds settings and its three commands. The texts they share are put together once as local
// strings, and each command's description picks from them, so a change of wording there shows up
// in several help pages at once.
void Program::AddSettings() {
  settings =
      app.add_subcommand("settings", "list, read or write the company settings (table USTAW)");
  settings->fallthrough();
  // Exactly one of list, get and set must follow. RunSettings relies on this when it takes set for
  // granted once list and get are ruled out.
  settings->require_subcommand(1);
  list = settings->add_subcommand("list", "every setting, in column order");
  // Falling through works one level at a time: for -q after "settings list" to reach the program,
  // both list and settings must allow it.
  list->fallthrough();
  AddDataSetOptions(*list, list_o, *formatter);
  get = settings->add_subcommand("get", "the value of one setting");
  get->fallthrough();
  // NAME must be added before ROOT. In "settings get TERMIN_PL /srv/firma" the first word is then
  // the setting and the second the data set; the other way round the two would change places.
  SettingName(*get, get_o.name, *formatter);
  AddDataSetOptions(*get, get_o, *formatter);
  set = settings->add_subcommand("set", "save one setting");
  set->fallthrough();
  SettingName(*set, set_o.name, *formatter);
  // VALUE goes between NAME and ROOT for the same reason: "settings set TERMIN_PL 30 /srv/firma"
  // gives TERMIN_PL, 30 and /srv/firma in that order. The value stays text at this point.
  formatter->Brief(set->add_option("VALUE", set_o.value,
                                   "the value, in the column's kind: text, a number, T or F, "
                                   "YYYY-MM-DD (after -- when it begins with - and is not a "
                                   "number)")
                       ->required()
                       ->group(kArguments),
                   "the value, in the column's kind");
  AddDataSetOptions(*set, set_o, *formatter);

  // The help of list, get and set picks its example by position, 0, 1 and 2 in that order, while
  // settings shows them all. An example put in between would move the others to the wrong command.
  std::vector<std::pair<std::string, std::string>> examples = {
      {"firma settings list /srv/firma", "every setting of the last year"},
      {"firma settings get TERMIN_PL /srv/firma --year 2023", "one setting of the year 2023"},
      {"firma settings set TERMIN_PL 30 /srv/firma", "saves a setting"},
  };
  // These texts begin with a blank because they are appended to a finished sentence.
  std::string loading =
      " The settings are loaded as the application loads them (wczytaj of UstawieniaFirmy).";
  std::string data_set = " The data set is ROOT, or --data ROOT, or else FIRMA_DATA.";
  // The SQL stores keep no year in USTAW: its first row is read whatever the year.
  std::string by_store =
      " On files each year has a settings record of its own, ROOT/YEAR/Tabele/Ustaw.dbf; when "
      "dataset.conf keeps USTAW in an SQL database, one record, the table's first row, holds "
      "the settings of every year, so --year does not change which are read or written.";
  const HelpEntry kUnusable = {
      "2",
      "a usage error (an unknown option, a setting USTAW does not have, a VALUE that does not "
      "fit its column), or a data set that cannot be used; nothing is saved"};
  // Each usage line is used twice, in the help of settings and in that of the command itself.
  const std::string kList = "firma settings list [ROOT] [--year YEAR] [--json]";
  const std::string kGet = "firma settings get NAME [ROOT] [--year YEAR] [--json]";
  const std::string kSet = "firma settings set NAME VALUE [ROOT] [--year YEAR] [--json]";
  formatter->Describe(
      settings,
      {.usage = {kList, kGet, kSet},
       .description = "Lists, reads and writes the company settings of a data set's year, the "
                      "record of the table USTAW." +
                      loading + " Listing and reading write nothing." + data_set + by_store,
       .examples = examples,
       .exit_statuses = {{"0", "the settings were printed, or the setting was saved"},
                         {"1",
                          "the command did not complete: another user holds the settings "
                          "record, so settings set saved nothing; the data or the system "
                          "failed; or standard output could not be written"},
                         kUnusable},
       .environment = {kDataEnvironment},
       .files = DataSetFiles()});
  formatter->Describe(
      list,
      {.usage = {kList},
       .description = "Prints every company setting as NAME = value, in column order." + loading +
                      " Nothing is written; what loading would repair is said on standard "
                      "error." +
                      data_set,
       .examples = {examples[0]},
       .environment = {kDataEnvironment},
       .files = DataSetFiles()});
  formatter->Describe(
      get, {.usage = {kGet},
            .description =
                "Prints the value of one setting as settings set takes it back." + loading +
                " Names are matched without regard to letter case. Nothing is written." + data_set,
            .examples = {examples[1]},
            .environment = {kDataEnvironment},
            .files = DataSetFiles()});
  formatter->Describe(
      set,
      {.usage = {kSet},
       .description = "Saves one setting with zapisz of UstawieniaFirmy and says on standard "
                      "error what it changed. The value is converted to the kind of the column, "
                      "and a value that does not fit changes nothing. When another user holds "
                      "the settings record, nothing is saved and the status is 1." +
                      data_set + by_store,
       .examples = {examples[2]},
       .exit_statuses = {{"0", "the setting was saved"},
                         {"1",
                          "it did not complete: another user holds the settings record, so "
                          "nothing was saved; the data or the system failed; or standard output "
                          "could not be written"},
                         kUnusable},
       .environment = {kDataEnvironment},
       .files = DataSetFiles()});
}

void Program::AddCheck() {
  // Check's options are made by AddCheckCommand and not here. The names listed in Briefs below
  // must therefore match the ones it adds, or building the parser throws.
  check = AddCheckCommand(app, check_o);
  check->fallthrough();
  // One line in the list of commands, as the others.
  check->description("check many data sets with selections that write nothing");
  Briefs(*formatter, *check,
         {{"ROOT", "the data sets' directories"},
          {"--from", "read more data sets from FILE (-: standard input)"},
          {"--find", "check every data set below DIR"},
          {"--year", "the accounting year; default: each one's last"},
          {"--all-years", "check every year"},
          {"--jobs", "check N data sets at once"},
          {"--timeout", "fail a data set's check after SECONDS"},
          {"--format", "table, tsv, csv, jsonl or html"},
          {"--writes", "list what a real run would write"},
          {"--output", "write the rows to FILE"}});
  formatter->Describe(
      check,
      {.usage = {"firma check ROOT... [--from FILE|-] [--find DIR] [OPTIONS]"},
       .description =
           "Checks many data sets with the selection of select --dry-run, which writes "
           "nothing. Each data set and year is checked in a process of its own, so that a "
           "crash or a hang ends only its own row. Rows are printed when all are done. The "
           "table leads with trouble: one line a row, failed rows first, then rows with "
           "reports, then the others, each in the order the data sets were given, years "
           "ascending, with the reason of each on its line, cut to the width of the terminal "
           "(COLUMNS), and a closing line of counts. The other formats keep the order the "
           "data sets were given. When standard error is a terminal a progress line shows "
           "there.",
       .examples = {{"firma check /srv/firma/*", "every data set's last year, as a table"},
                    {"firma check --find /srv --all-years --format csv",
                     "every year of every data set below /srv, as CSV"},
                    {"firma -q check --find /srv",
                     "the failed rows only; nothing when none failed"},
                    {"firma check /srv/firma/* --format html --output check.html",
                     "a page to open in a browser"}},
       .exit_statuses = {{"0", "every row completed without reports or suppressed errors"},
                         {"1",
                          "a row failed, reported or had suppressed errors, the check was "
                          "interrupted, or the rows could not be written"},
                         {"2", "a usage error; nothing is printed on standard output"}},
       .environment = {{"TZ", "the time zone of the time on the HTML page"},
                       {"COLUMNS",
                        "the width of the table (default: the terminal's, else 80), and of "
                        "the help"}},
       .files = DataSetFiles()});
}

void Program::AddHelp() {
  help = app.add_subcommand("help", "print the help of firma or of a command");
  help->fallthrough();
  // The option takes a list of words, so "help settings set" gives two. They stay words and do not
  // start those commands, because the program accepts one command at most and help is already that
  // one.
  formatter->Brief(
      help->add_option("COMMAND", help_topic, "the command, and for settings its own command")
          ->group(kArguments),
      "the command, and for settings its own");
  formatter->Describe(help,
                      {.usage = {"firma help [COMMAND [COMMAND]]"},
                       .description = "Prints the whole help of the program, or of the "
                                      "command named, as firma COMMAND --help prints it.",
                       .examples = {{"firma help settings set", "the help of settings set"}}});
}

// The command `firma help` names; null, with `why` said, for a name that is none.
const CLI::App* HelpTopicApp(const Program& p, std::string& why) {
  // Goes down one level for each word, starting at the program. Without any word the loop does not
  // run and the program itself is the topic, so "firma help" prints the program's help.
  const CLI::App* at = &p.app;
  std::string shown;
  for (const std::string& word : p.help_topic) {
    shown += (shown.empty() ? "" : " ") + word;
    const CLI::App* next = nullptr;
    for (const CLI::App* c : at->get_subcommands([](const CLI::App*) { return true; })) {
      // Names must match exactly, letter case included.
      if (c->get_name() == word) next = c;
    }
    if (next == nullptr) {
      // The message depends on where the walk stopped. "help settings foo" fails at a command that
      // has commands, so it is reported as an unknown command with the path "settings foo"; "help
      // select foo" fails at one that has none, and gives "unexpected argument foo".
      bool has_commands = !at->get_subcommands([](const CLI::App*) { return true; }).empty();
      why = has_commands ? UnknownCommand(at, shown, word) : "unexpected argument " + word;
      return nullptr;
    }
    at = next;
  }
  return at;
}

// Appends the words of one command and then, by recursion, those of the commands below it. The
// path is empty for the program and "settings list" for a nested command; it is built from the
// names on the way down.
void Words(const CLI::App* command, const std::string& path, std::vector<CommandWords>& out) {
  CommandWords words;
  words.command = path;
  const CLI::App* root = command;
  while (root->get_parent() != nullptr) root = root->get_parent();
  std::vector<const CLI::Option*> options = command->get_options();
  if (root != command) {
    // The program's options are added to every command, since falling through makes them valid
    // there too. Its help flags are left out because the command has its own, and they would be
    // listed twice. For the program itself the whole step is skipped, as its options are already
    // in the list.
    for (const CLI::Option* o : root->get_options()) {
      if (o != root->get_help_ptr() && o != root->get_help_all_ptr()) options.push_back(o);
    }
  }
  for (const CLI::Option* o : options) {
    std::vector<std::string> names = OptionNames(o);
    words.options.insert(words.options.end(), names.begin(), names.end());
    // The valued names are a subset of the options and not a separate group: a name that takes a
    // value is in both lists.
    if (TakesValue(o)) {
      words.valued.insert(words.valued.end(), names.begin(), names.end());
    }
    // True for an option that has no dashed name, such as ROOT or DIR, so --data does not end up
    // among the arguments.
    if (!o->nonpositional()) words.arguments.push_back(o->get_name(true, false));
  }
  for (const CLI::App* c : command->get_subcommands([](const CLI::App*) { return true; })) {
    words.commands.push_back(c->get_name());
  }
  // Stored before the recursion, so a command stands ahead of its own: settings, then settings
  // list, settings get and settings set.
  out.push_back(words);
  for (const CLI::App* c : command->get_subcommands([](const CLI::App*) { return true; })) {
    // The test for an empty path keeps a leading blank out of the names of the top commands.
    Words(c, path.empty() ? c->get_name() : path + " " + c->get_name(), out);
  }
}

// Takes the command line into `p`. Returns the status when the program ends with it: after
// --help or --version, for a usage error, and when no command is given.
std::optional<int> Parse(Program& p, int argc, const char* const* argv,
                         const std::vector<std::string>& args, std::ostream& out,
                         std::ostream& err) {
  // CLI11 calls this when exit prints a usage error. The lambda holds args by reference and stays
  // in the app after Parse returns, so args must live until the last call of exit; RunFirma keeps
  // it for the whole run.
  p.app.failure_message([&args](const CLI::App* app, const CLI::Error& e) {
    return ParseFailure(app, e, args) + "\n";
  });
  try {
    p.app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // The parser's own ending: its help, its version or its usage error, printed as it
    // prints them.
    p.app.exit(e, out, err);
    // Help and version also arrive as exceptions, with code 0. CLI11's codes for real errors start
    // at 100, and all of them become the one status 2 here.
    if (e.get_exit_code() != 0) return int(ExitStatus::kUnusable);
    // The stream may still hold the help in its buffer. Flushing first makes a full disk or a
    // closed pipe show in the test below, instead of after the status has been settled.
    out.flush();
    if (!out) return CommandEdge::Report(err, kOutputLost, ExitStatus::kNotCompleted);
    return int(ExitStatus::kCompleted);
  }
  // Called without a filter this gives the commands that were parsed. The parser accepts a line
  // with none, so the case is handled here: the short usage goes to the error stream, standard
  // output stays empty and the status is 2.
  if (p.app.get_subcommands().empty()) {
    err << p.formatter->ShortUsage(&p.app);
    return int(ExitStatus::kUnusable);
  }
  return std::nullopt;
}

// Runs inside the error boundary, so a topic that does not exist leaves as an exception and
// becomes a line beginning "firma: help: " with status 2.
int RunHelp(const Program& p, std::ostream& out) {
  std::string why;
  const CLI::App* topic = HelpTopicApp(p, why);
  if (topic == nullptr) throw CommandError(ExitStatus::kUnusable, "help: " + why);
  // The topic's own help: App::help would give that of the command parsed, help.
  std::string path = CommandPath(topic);
  // Mode All is the one --help uses, so both ways of asking print the whole help and not the short
  // list of -h.
  out << p.formatter->make_help(topic, path, CLI::AppFormatMode::All);
  return int(ExitStatus::kCompleted);
}

int RunSelect(Program& p, CommandEdge& edge, std::ostream& out, std::ostream& err) {
  // Quiet and verbose are parsed as options of the program, and select sees them only through
  // these copies.
  p.sel.quiet = p.quiet;
  p.sel.verbose = p.verbose;
  // With --demo no data set is looked up, so a FIRMA_DATA in the environment is ignored and does
  // not get in the way of the demo.
  if (!p.sel.request.demo) {
    std::optional<std::string> root =
        DataSetGiven("select", p.sel.root, p.sel.root_word, p.sel.data, p.sel.request.root);
    if (!root) {
      throw CommandError(ExitStatus::kUnusable,
                         "select: give the data set as ROOT, or --demo (or set FIRMA_DATA)");
    }
    p.sel.request.root = *root;
    // Told only once the data set is settled, so an error about how it was given is printed
    // without a root. The naming of the command's own errors stays at its default, as thrown.
    edge.OnDataSet(*root);
  }
  return Select(p.sel, edge, out, err);
}

int RunSettings(Program& p, CommandEdge& edge, std::ostream& out, std::ostream& notes) {
  // The last choice needs no test of its own, since the parser let through exactly one of the
  // three. The same choice is made twice, for the options and for the command, and both lines must
  // stay in step.
  SettingsOptions& o = p.list->parsed() ? p.list_o : p.get->parsed() ? p.get_o : p.set_o;
  const CLI::App* command = p.list->parsed() ? p.list : p.get->parsed() ? p.get : p.set;
  std::string name = "settings " + command->get_name();
  // At this point request.root still holds the text of --data, if any. The result replaces it
  // further down, and from then on it is the data set of the request whichever way it was given.
  std::optional<std::string> root = DataSetGiven(name, o.root, o.root_word, o.data, o.request.root);
  if (!root) {
    throw CommandError(ExitStatus::kUnusable,
                       name + ": give the data set as ROOT (or set FIRMA_DATA)");
  }
  o.request.root = *root;
  // The year is handed over only when the user gave one; otherwise the request keeps its own
  // default and not the 0 of year_value.
  if (o.year->count() > 0) o.request.year = o.year_value;
  // Every error of a settings command is about its data set, and is named after it.
  edge.OnDataSet(*root, OwnErrors::kUnderRoot);
  // Armed after the data set is known and before any work is done: a missing data set gives only
  // the error line, while a failure from here on also prints the document.
  if (o.request.json) edge.PrintsDocument();
  // One of these three runs. Their failures leave as exceptions, so reaching the end means that
  // the command completed.
  if (p.list->parsed()) ListSettings(o.request, out, notes);
  if (p.get->parsed()) GetSetting(o.request, o.name, out, notes);
  if (p.set->parsed()) SetSetting(o.request, o.name, o.value, out, notes);
  return int(ExitStatus::kCompleted);
}

// Runs the command parsed, inside the program's error boundary `edge`.
int RunCommand(Program& p, const std::vector<std::string>& args, CommandEdge& edge,
               std::ostream& out, std::ostream& err) {
  // Notes on what a command did go to the error stream, so that standard output holds only
  // what was asked for; with -q they go nowhere.
  std::ostream nowhere(nullptr);
  // A stream without a buffer drops what is written to it. It lives only as long as this call, so
  // no command may keep the reference to notes. Select and check are given the error stream itself
  // together with the quiet flag.
  std::ostream& notes = p.quiet ? nowhere : err;
  if (p.help->parsed()) return RunHelp(p, out);
  if (p.select->parsed()) return RunSelect(p, edge, out, err);
  if (p.demo->parsed()) return Demo(p.demo_dir, p.demo_sql, p.demo_postgres, notes);
  if (p.check->parsed()) {
    p.check_o.quiet = p.quiet;
    p.check_o.verbose = p.verbose;
    // The command line as typed, without the program's name.
    p.check_o.words = args;
    return RunCheckCommand(p.check_o, out, err);
  }
  // What is left can only be settings, as Parse has already ended the run when no command was
  // given.
  return RunSettings(p, edge, out, notes);
}

}  // namespace

// Builds a parser of its own and reads the words from it without parsing anything, so the list
// follows the commands and options as they are defined above.
std::vector<CommandWords> CommandLineWords() {
  Program p;
  std::vector<CommandWords> out;
  Words(&p.app, "", out);
  return out;
}

int RunFirma(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  Program p;
  // Skips the program's name. The minimum covers an argc of 0, where starting at argv + 1 would
  // put the beginning behind the end; with an argc of 3 the list holds the last two words.
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  // Parsing happens outside the error boundary: its errors are printed by the parser, and no
  // failure document is written for them.
  if (std::optional<int> ended = Parse(p, argc, argv, args, out, err)) return *ended;
  CommandEdge edge(out, err);
  return edge.Run([&] {
    int status = RunCommand(p, args, edge, out, err);
    // Output that could not be written is a command that did not complete.
    out.flush();
    // Lost output outweighs the command's own result: a command that returned 0 or 2 ends with 1
    // here. A command that threw does not come this far, and the boundary settles its status
    // instead.
    if (!out) return CommandEdge::Report(err, kOutputLost, ExitStatus::kNotCompleted);
    return status;
  });
}

}  // namespace fl::cli
