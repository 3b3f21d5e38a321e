// The program's parser as a user meets it: usage errors in the program's words, the help of
// every command and its layout, -q and -v, and the bash completion script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "firma/cli/commands.h"
#include "firma/cli/suggest.h"
#include "firma/host/real/demo_data_set.h"
#include "firma/tests/cli/cli_test_support.h"

namespace fl::cli::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Sets or clears COLUMNS for a scope; the program reads it when it runs.
class Columns {
 public:
  // A null `value` clears COLUMNS. The old value is copied into a std::string before the change,
  // because the pointer getenv returns may no longer be valid after setenv or unsetenv.
  explicit Columns(const char* value) {
    if (const char* c = std::getenv("COLUMNS")) saved_ = c;
    if (value != nullptr) {
      ::setenv("COLUMNS", value, 1);
    } else {
      ::unsetenv("COLUMNS");
    }
  }
  // Puts back what the constructor found. A variable that was not set before is unset again rather
  // than set to an empty string, so later tests in the same process start from the same
  // environment.
  ~Columns() {
    if (saved_) {
      ::setenv("COLUMNS", saved_->c_str(), 1);
    } else {
      ::unsetenv("COLUMNS");
    }
  }
  // A copy would restore COLUMNS a second time when it went out of scope, possibly undoing a
  // setting made in between.
  Columns(const Columns&) = delete;
  Columns& operator=(const Columns&) = delete;

 private:
  // No value means COLUMNS was not set at construction, which is kept apart from a COLUMNS that
  // was set but empty.
  std::optional<std::string> saved_;
};

// Splits at newlines. Blank lines stay as empty strings, a final newline adds no extra entry, and
// empty text gives no lines at all, so callers must check before they take the first one.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Counts characters, not bytes, in UTF-8 text: continuation bytes have the bit form 10xxxxxx and
// are skipped. "łódź" has 7 bytes and a width of 4. Each code point counts as one column.
size_t Width(const std::string& line) {
  return size_t(std::count_if(line.begin(), line.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string ToUpper(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The argument words of a command path: "settings get" -> {"settings", "get"}.
std::vector<std::string> Words(const std::string& path) {
  // An empty path gives no words, so the tests that walk CommandLineWords() can address the
  // program itself in the same way as a command.
  std::vector<std::string> words;
  std::istringstream in(path);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

TEST(Suggest, ClosestKnownWord) {
  const std::vector<std::string> commands = {"select", "demo", "settings", "check", "help"};
  struct Case {
    const char* word;
    std::optional<std::string> expected;
  };
  // "SELECT" differs from "select" in all six letters yet must be suggested, so the comparison has
  // to ignore case. "sel" is a true prefix and must still give nothing, so being the start of a
  // known word is not enough.
  const Case cases[] = {
      {"selct", "select"},                                 // a letter left out
      {"slecet", "select"},                                // two neighbours swapped, and one more
      {"SELECT", "select"},                                // letter case only
      {"chekc", "check"},                                  // neighbours swapped
      {"sel", std::nullopt},                               // too short a part to guess from
      {"choose", std::nullopt}, {"select", std::nullopt},  // a known word needs no suggestion
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(Closest(c.word, commands), c.expected);
  }
  // "--yaer" is one swap away from "--year". "--bogus" is near none of the options. "-x" is a
  // single letter away from all three short options, and a guess among them would mean nothing.
  EXPECT_EQ(Closest("--yaer", {"--data", "--year", "--json"}), "--year");
  EXPECT_EQ(Closest("--bogus", {"--data", "--year", "--json"}), std::nullopt);
  EXPECT_EQ(Closest("-x", {"-h", "-q", "-v"}), std::nullopt);
  // A swap of two neighbours counts as one edit; as two separate substitutions it would be 2. From
  // an empty word the distance is the length of the other one, here 3.
  EXPECT_EQ(EditDistance("year", "yaer"), 1u);
  EXPECT_EQ(EditDistance("", "abc"), 3u);
}

// Every usage error the parser finds, in the program's words: one line, status 2, nothing on
// standard output.
TEST(UsageErrors, InTheProgramsWords) {
  TempDir dir;
  host::WriteDemoDataSet(dir / "data");
  const std::string data = dir / "data";
  const std::string commands = "(commands: select, demo, settings, check, help)";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"unknown option", {"--bogus"}, "firma: unknown option --bogus\n"},
      {"misspelt option",
       {"--verbos"},
       "firma: unknown option --verbos (did you mean --verbose?)\n"},
      {"unknown command", {"choose"}, "firma: unknown command choose " + commands + "\n"},
      {"misspelt command", {"selct"}, "firma: unknown command selct (did you mean select?)\n"},
      {"unknown settings command",
       {"settings", "show"},
       "firma: settings: unknown command show (commands: list, get, set)\n"},
      {"misspelt settings command",
       {"settings", "lst", "--data", data},
       "firma: settings: unknown command lst (did you mean list?)\n"},
      {"no settings command", {"settings"}, "firma: settings: give a command: list, get or set\n"},
      {"misspelt option of a command",
       {"select", "--yaer", "2024", "--data", data},
       "firma: select: unknown option --yaer (did you mean --year?)\n"},
      {"unknown option before a required one is missing",
       {"settings", "list", "--dat", data},
       "firma: settings list: unknown option --dat (did you mean --data?)\n"},
      {"option with its value attached",
       {"select", "--demo", "--yaer=2024"},
       "firma: select: unknown option --yaer (did you mean --year?)\n"},
      {"unknown short option", {"select", "--demo", "-x"}, "firma: select: unknown option -x\n"},
      {"flag with a value",
       {"select", "--demo", "--json=abc"},
       "firma: select: --json takes no value\n"},
      {"argument too many",
       {"settings", "get", "TERMIN_PL", data, "FORMA_PL"},
       "firma: settings get: unexpected argument FORMA_PL\n"},
      {"a second data set to select",
       {"select", data, "books"},
       "firma: select: unexpected argument books\n"},
      {"the data set as a word and as an option",
       {"select", data, "--data", data},
       "firma: select: give the data set once: ROOT " + data + " and --data " + data + "\n"},
      {"a setting's data set as a word and as an option",
       {"settings", "get", "TERMIN_PL", "FORMA_PL", "--data", data},
       "firma: settings get: give the data set once: ROOT FORMA_PL and --data " + data + "\n"},
      {"the data set as a word and a demo",
       {"select", data, "--demo"},
       "firma: select: give ROOT or --demo, not both\n"},
      {"no data set to select",
       {"select"},
       "firma: select: give the data set as ROOT, or --demo (or set FIRMA_DATA)\n"},
      {"not a number",
       {"select", "--data", data, "--year", "abc"},
       "firma: select: --year abc: not a whole number\n"},
      {"month not a number",
       {"select", "--data", data, "--month", "June"},
       "firma: select: --month June: not a whole number\n"},
      {"year out of range",
       {"select", "--data", data, "--year", "0"},
       "firma: select: --year 0: not between 1 and 9999\n"},
      {"value missing",
       {"select", "--data", data, "--year"},
       "firma: select: --year needs a value (YEAR)\n"},
      {"given twice",
       {"select", "--data", data, "--year", "2023", "--year", "2024"},
       "firma: select: --year given 2 times; give it once\n"},
      {"data set and demo",
       {"select", "--data", data, "--demo"},
       "firma: select: give --data ROOT or --demo, not both\n"},
      {"quiet and verbose",
       {"-q", "select", "--demo", "-v"},
       "firma: select: give --quiet or --verbose, not both\n"},
      {"no data set",
       {"settings", "list"},
       "firma: settings list: give the data set as ROOT (or set FIRMA_DATA)\n"},
      {"required argument",
       {"settings", "set", "TERMIN_PL", "--data", data},
       "firma: settings set: VALUE is required\n"},
      {"demo without a directory", {"demo"}, "firma: demo: DIR is required\n"},
      {"demo in two stores",
       {"demo", dir / "new", "--sql", "--postgres", "host=localhost"},
       "firma: demo: give --sql or --postgres CONNINFO, not both\n"},
      {"check format",
       {"check", data, "--format", "xml"},
       "firma: check: --format xml: not one of table, tsv, csv, jsonl, html\n"},
      {"check jobs",
       {"check", data, "-j", "0"},
       "firma: check: --jobs 0: not between 1 and 1024\n"},
      {"check timeout",
       {"check", data, "--timeout", "soon"},
       "firma: check: --timeout soon: not a whole number\n"},
      {"check year and every year",
       {"check", data, "--year", "2024", "--all-years"},
       "firma: check: give --year YEAR or --all-years, not both\n"},
      {"help of no command",
       {"help", "choose"},
       "firma: help: unknown command choose " + commands + "\n"},
      {"help of a command below one that has none",
       {"help", "select", "list"},
       "firma: help: unexpected argument list\n"},
      {"help of a misspelt command",
       {"help", "settings", "gte"},
       "firma: help: unknown command settings gte (did you mean get?)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirmaRun run = FirmaProcess(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  EXPECT_FALSE(fs::exists(dir / "new"));
}

// Without a command the help goes to standard error with status 2, as for a usage error, whereas
// help that was asked for is printed on standard output with status 0.
TEST(UsageErrors, NoCommandShowsTheCommands) {
  FirmaRun run = FirmaProcess({});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, StartsWith("Usage: firma [-q | -v] COMMAND [OPTIONS]\n"));
  for (const char* command : {"select", "demo", "settings", "check", "help"}) {
    // The line break, the indent of two and the space after the name tie the match to an entry of
    // the command list, so a mention of the word in running text does not count.
    EXPECT_THAT(run.err, HasSubstr("\n  " + std::string(command) + " ")) << command;
  }
  EXPECT_THAT(run.err, HasSubstr("firma help COMMAND"));
}

// `firma help ...` prints what `... --help` prints, for the program and every command.
TEST(Help, HelpCommandAndHelpOptionAgree) {
  // COLUMNS is cleared so that a value inherited from the shell running the tests has no part in
  // the result.
  Columns columns(nullptr);
  for (const CommandWords& words : CommandLineWords()) {
    SCOPED_TRACE("firma " + words.command);
    std::vector<std::string> topic = Words(words.command);
    // For the path "settings get" the two runs are `firma help settings get` and `firma settings
    // get --help`. For the empty path they are `firma help` and `firma --help`.
    std::vector<std::string> help_args = {"help"};
    help_args.insert(help_args.end(), topic.begin(), topic.end());
    std::vector<std::string> option_args = topic;
    option_args.push_back("--help");
    FirmaRun by_command = FirmaProcess(help_args);
    FirmaRun by_option = FirmaProcess(option_args);
    EXPECT_EQ(by_command.status, 0);
    EXPECT_EQ(by_option.status, 0);
    EXPECT_EQ(by_command.err, "");
    EXPECT_EQ(by_option.err, "");
    EXPECT_EQ(by_command.out, by_option.out);
    // The program itself has an empty path, and gluing it on would leave "firma " with a trailing
    // space. The space added in the check below makes the path end at a whole word.
    std::string path = words.command.empty() ? "firma" : "firma " + words.command;
    EXPECT_THAT(by_command.out, StartsWith("Usage: " + path + " ")) << by_command.out;
  }
}

// The headings of the options' groups and of the commands below one.
const std::set<std::string> kOptionHeadings = {
    "Commands:", "Arguments:", "Data set:", "Data sets:",      "Selection:",
    "Storage:",  "Running:",   "Output:",   "General options:"};
// The headings after the options, in the order they come.
const std::vector<std::string> kTrailingHeadings = {
    "Exit status:", "Examples:", "Environment:", "Files:"};

// The sections of a whole help by heading: the lines under each, up to the next blank line.
std::map<std::string, std::vector<std::string>> Sections(const std::string& help) {
  std::map<std::string, std::vector<std::string>> sections;
  std::vector<std::string>* at = nullptr;
  for (const std::string& line : Lines(help)) {
    if (line.empty()) {
      at = nullptr;
    } else if (line[0] != ' ' && line.back() == ':') {
      at = &sections[line];
    } else if (at != nullptr) {
      at->push_back(line);
    }
  }
  return sections;
}

// The names an entry section gives in its first column: "PGHOST, PGPORT" gives both.
std::set<std::string> EntryNames(const std::vector<std::string>& lines) {
  std::set<std::string> names;
  for (const std::string& line : lines) {
    if (line.size() < 3 || line.substr(0, 2) != "  " || line[2] == ' ') continue;
    std::string name = line.substr(2, line.find("  ", 2) - 2);
    for (size_t at = 0; at < name.size();) {
      size_t end = std::min(name.find(", ", at), name.size());
      names.insert(name.substr(at, end - at));
      at = end + 2;
    }
  }
  return names;
}

FirmaRun WholeHelp(const std::string& command) {
  std::vector<std::string> args = Words(command);
  args.push_back("--help");
  return Firma(args);
}

// The layout help2man reads: the usage line first, headings in the first column ending in a
// colon and nothing else there ending in one, the sections in order (the exit statuses before
// the examples, which help2man makes a section of their own, as the environment and the
// files), every line within the width, and each option of the command named.
TEST(Help, LayoutOfEveryHelp) {
  std::set<std::string> headings = kOptionHeadings;
  headings.insert(kTrailingHeadings.begin(), kTrailingHeadings.end());
  for (const char* width : {"60", "100"}) {
    Columns columns(width);
    for (const CommandWords& words : CommandLineWords()) {
      SCOPED_TRACE("firma " + words.command + " at " + width);
      std::vector<std::string> args = Words(words.command);
      args.push_back("--help");
      FirmaRun run = Firma(args);
      ASSERT_EQ(run.status, 0);
      std::vector<std::string> lines = Lines(run.out);
      ASSERT_FALSE(lines.empty());
      EXPECT_THAT(lines[0], StartsWith("Usage: firma"));
      std::vector<std::string> found;
      for (const std::string& line : lines) {
        EXPECT_LE(Width(line), size_t(std::stoi(width))) << line;
        if (line.empty() || line[0] == ' ') continue;
        if (line.back() == ':') {
          EXPECT_TRUE(headings.count(line))
              << "a line in the first column ending in a colon: " << line;
          found.push_back(line);
        }
      }
      // The options' groups, then the trailing sections in their order, each once.
      auto trailing = std::find_if(found.begin(), found.end(), [](const std::string& h) {
        return kOptionHeadings.count(h) == 0;
      });
      EXPECT_TRUE(std::all_of(trailing, found.end(), [](const std::string& h) {
        return kOptionHeadings.count(h) == 0;
      })) << run.out;
      std::vector<std::string> expected_order;
      for (const std::string& h : kTrailingHeadings) {
        if (std::find(trailing, found.end(), h) != found.end()) expected_order.push_back(h);
      }
      EXPECT_EQ(std::vector<std::string>(trailing, found.end()), expected_order);
      EXPECT_NE(std::find(trailing, found.end(), "Examples:"), found.end());
      for (const std::string& option : words.options) {
        if ((option == "--version" || option == "-V") && !words.command.empty()) continue;
        EXPECT_THAT(run.out, ::testing::ContainsRegex("\n  (-., )?" + option + "[ ,\n]")) << option;
      }
      // The commands that take a default data set say where from.
      bool takes_default = words.command.empty() || words.command == "select" ||
                           words.command.starts_with("settings");
      EXPECT_EQ(run.out.find("\n  FIRMA_DATA ") != std::string::npos, takes_default);
    }
  }
}

// At the width the manual pages are made at, every usage line is one line, the first after
// "Usage: " and the others after "   or: ", which is what help2man makes the synopsis of.
TEST(Help, UsageLinesMakeTheSynopsis) {
  Columns columns("80");
  for (const CommandWords& words : CommandLineWords()) {
    SCOPED_TRACE("firma " + words.command);
    std::vector<std::string> lines = Lines(WholeHelp(words.command).out);
    auto blank = std::find(lines.begin(), lines.end(), "");
    ASSERT_NE(blank, lines.end());
    std::string path = words.command.empty() ? "firma" : "firma " + words.command;
    EXPECT_THAT(lines[0], StartsWith("Usage: " + path + " "));
    for (auto line = lines.begin() + 1; line != blank; ++line) {
      EXPECT_THAT(*line, StartsWith("   or: firma ")) << "a usage line wrapped";
    }
  }
}

// The program's help gives every exit status, variable and file; a command's gives only the
// exit statuses and variables that are its own, and sends its reader to the program's for the
// rest, so that the pages do not repeat one another.
TEST(Help, CommandsGiveOnlyTheirOwnExitStatusesAndEnvironment) {
  Columns columns("100");
  FirmaRun program_run = WholeHelp("");
  ASSERT_EQ(program_run.status, 0);
  auto program = Sections(program_run.out);
  const std::set<std::string> program_variables = EntryNames(program["Environment:"]);
  EXPECT_EQ(EntryNames(program["Exit status:"]), (std::set<std::string>{"0", "1", "2"}));
  for (const char* variable : {"FIRMA_DATA", "TMPDIR", "TZ", "FIRMA_MODULE_DIR", "PGPASSWORD",
                               "PGHOST", "PGDATABASE", "COLUMNS"}) {
    EXPECT_EQ(program_variables.count(variable), 1u) << variable;
  }
  EXPECT_THAT(program_run.out, Not(HasSubstr("See firma")));

  struct Case {
    std::string command;
    bool exit_statuses;                 // has an exit status of its own
    std::set<std::string> environment;  // its own variables
    bool files;                         // reads a data set
  };
  const std::set<std::string> kData = {"FIRMA_DATA"};
  const Case cases[] = {
      {"select", false, {"FIRMA_DATA", "TMPDIR", "TZ"}, true},
      {"demo", false, {}, false},
      {"settings", true, kData, true},
      {"settings list", false, kData, true},
      {"settings get", false, kData, true},
      {"settings set", true, kData, true},
      {"check", true, {"TZ", "COLUMNS"}, true},
      {"help", false, {}, false},
  };
  std::set<std::string> commands;
  for (const CommandWords& words : CommandLineWords()) {
    if (!words.command.empty()) commands.insert(words.command);
  }
  std::set<std::string> described;
  for (const Case& c : cases) described.insert(c.command);
  EXPECT_EQ(described, commands) << "every command has its case";

  for (const Case& c : cases) {
    SCOPED_TRACE("firma " + c.command);
    FirmaRun run = WholeHelp(c.command);
    ASSERT_EQ(run.status, 0);
    auto own = Sections(run.out);
    EXPECT_EQ(own.count("Exit status:") > 0, c.exit_statuses);
    if (c.exit_statuses) {
      EXPECT_NE(own["Exit status:"], program["Exit status:"]);
    }
    EXPECT_EQ(own.count("Environment:") > 0, !c.environment.empty());
    std::set<std::string> variables = EntryNames(own["Environment:"]);
    EXPECT_EQ(variables, c.environment);
    // Every variable a command lists is in the program's page.
    for (const std::string& v : variables) EXPECT_EQ(program_variables.count(v), 1u) << v;
    EXPECT_EQ(own.count("Files:") > 0, c.files);
    if (c.files) {
      EXPECT_EQ(own["Files:"], program["Files:"]);
    }

    std::string rest = c.exit_statuses ? "" : "the exit statuses";
    rest += std::string(rest.empty() ? "" : " and ") +
            (c.environment.empty() ? "the environment" : "the other variables of the environment");
    std::string line = "See firma --help or firma(1) for " + rest + ".";
    std::string joined = run.out;
    std::replace(joined.begin(), joined.end(), '\n', ' ');
    EXPECT_THAT(joined, HasSubstr(" " + line + " ")) << run.out;
  }
  // A command that reaches no database says nothing of one.
  EXPECT_THAT(Firma({"help", "help"}).out, Not(HasSubstr("PG")));
  // The settings record another user holds is what only the settings commands end on.
  for (const char* command : {"settings", "settings set"}) {
    EXPECT_THAT(WholeHelp(command).out, HasSubstr("another user holds the settings")) << command;
  }
}

TEST(Help, FilesOfADataSet) {
  Columns columns("100");
  auto files = Sections(WholeHelp("").out)["Files:"];
  EXPECT_EQ(EntryNames(files), (std::set<std::string>{"ROOT/dataset.conf", "ROOT/YEAR/*.dbf",
                                                      "ROOT/YEAR/Tabele/Ustaw.dbf", "ROOT/DATABASE",
                                                      "lib/firma/libfirma_postgres.so"}));
  std::string text;
  for (const std::string& line : files) text += line + '\n';
  for (const char* said : {"dataset.conf(5)", "SQLite database", "DATABASE-reclock"}) {
    EXPECT_THAT(text, HasSubstr(said));
  }
}

// What differs by store is said where the settings are: on files a record a year, in an SQL
// database one record for every year.
TEST(Help, SettingsSayWhatDiffersByStore) {
  Columns columns("1000");
  for (const char* command : {"settings", "settings set"}) {
    SCOPED_TRACE(command);
    EXPECT_THAT(WholeHelp(command).out,
                HasSubstr("On files each year has a settings record of its own, "
                          "ROOT/YEAR/Tabele/Ustaw.dbf; when dataset.conf keeps USTAW in an SQL "
                          "database, one record, the table's first row, holds the settings of "
                          "every year, so --year does not change which are read or written."));
  }
}

// -h: the usage lines and each option on one line, as the whole help names them; no prose,
// no examples, within 80 columns.
TEST(Help, ShortHelpHoldsOnlyTheUsageAndTheOptions) {
  for (const char* width : {static_cast<const char*>(nullptr), "80"}) {
    Columns columns(width);
    for (const CommandWords& words : CommandLineWords()) {
      SCOPED_TRACE("firma " + words.command + " -h");
      std::vector<std::string> args = Words(words.command);
      args.push_back("-h");
      FirmaRun run = FirmaProcess(args);
      ASSERT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      std::vector<std::string> lines = Lines(run.out);
      std::vector<std::string> whole = Lines(WholeHelp(words.command).out);
      // The usage, as in the whole help, up to the first blank line.
      auto blank = std::find(lines.begin(), lines.end(), "");
      ASSERT_NE(blank, lines.end());
      EXPECT_EQ(std::vector<std::string>(lines.begin(), blank),
                std::vector<std::string>(whole.begin(), whole.begin() + (blank - lines.begin())));
      std::set<std::string> known(words.options.begin(), words.options.end());
      known.insert(words.arguments.begin(), words.arguments.end());
      known.insert(words.commands.begin(), words.commands.end());
      std::set<std::string> named;
      for (auto line = lines.begin(); line != lines.end(); ++line) {
        EXPECT_LE(Width(*line), 80u) << *line;
        if (line < blank || line->empty()) continue;
        if ((*line)[0] != ' ') {
          EXPECT_EQ(kOptionHeadings.count(*line), 1u) << "a heading of no options: " << *line;
          continue;
        }
        // An entry: two blanks, its names, two blanks or more, its one line.
        ASSERT_TRUE(line->size() > 2 && line->substr(0, 2) == "  " && (*line)[2] != ' ')
            << "not an entry of its own line: " << *line;
        size_t gap = line->find("  ", 2);
        ASSERT_NE(gap, std::string::npos) << *line;
        std::istringstream name(line->substr(2, gap - 2));
        for (std::string word; name >> word;) {
          if (word.back() == ',') word.pop_back();
          if (word.ends_with("...")) word.resize(word.size() - 3);
          // The value an option takes is named in capitals after it.
          if (word != "-" && !known.count(word) && word == ToUpper(word)) continue;
          EXPECT_EQ(known.count(word), 1u) << "not an option here: " << word;
          named.insert(word);
        }
      }
      for (const std::string& word : known) {
        if ((word == "--version" || word == "-V") && !words.command.empty()) continue;
        EXPECT_EQ(named.count(word), 1u) << "not in the short help: " << word;
      }
      EXPECT_LT(lines.size(), whole.size());
    }
  }
}

TEST(Help, WrappedToTheTerminal) {
  struct Case {
    const char* columns;  // null: not set
    size_t width;         // the widest line the help may have
    size_t at_least;      // some line is this wide: the room is used
  };
  // Standard output is a file here, not a terminal: 80 unless COLUMNS says otherwise.
  const Case cases[] = {
      {nullptr, 80, 70}, {"50", 50, 40}, {"120", 120, 90}, {"10", 40, 30}, {"wide", 80, 70}};
  // The limits show two rules: a COLUMNS of 10 is raised to a least width of 40, and "wide", which
  // is no number, counts as not set and gives 80.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns ? c.columns : "unset");
    Columns columns(c.columns);
    FirmaRun run = FirmaProcess({"select", "--help"});
    ASSERT_EQ(run.status, 0);
    size_t widest = 0;
    for (const std::string& line : Lines(run.out)) widest = std::max(widest, Width(line));
    // Both bounds are needed. The upper one alone would also be met by a help that is wrapped at
    // 40 whatever the width.
    EXPECT_LE(widest, c.width);
    EXPECT_GE(widest, c.at_least);
  }
}

TEST(Help, OptionsInPlainWordsWithTheLibrarysNames) {
  Columns columns("200");
  FirmaRun run = Firma({"select", "--help"});
  ASSERT_EQ(run.status, 0);
  const char* lines[] = {
      "Usage: firma select [ROOT] [OPTIONS]\n   or: firma select --demo [OPTIONS]\n",
      "\nData set:\n",
      "\nSelection:\n",
      "\nOutput:\n",
      "  ROOT                   the data set's directory (KatalogKorzenia)\n",
      "  --data ROOT            the same, given as an option\n",
      "  FIRMA_DATA   the data set when neither ROOT nor --data is given\n",
      "  --year YEAR            the accounting year (RokKsiegowy); default: the data set's last "
      "year\n",
      "  --no-warehouse-check   skip the warehouse check and the window refresh (lCicho)\n",
      "  --no-print-settings    run without print settings (MagDrukUstawieniaGlowne is nil)\n",
      "  -q, --quiet            print less",
      "  -v, --verbose          print more",
  };
  for (const char* line : lines) EXPECT_THAT(run.out, HasSubstr(line));
}

// -q leaves out what was not asked for; -v adds the trace and the host's calls on standard
// error. Both are taken before and after the command.
TEST(QuietAndVerbose, Output) {
  TempDir dir;
  host::WriteDemoDataSet(dir / "data");
  const std::string data = dir / "data";

  // The run without -q or -v that the others are measured against. The same month and --dry-run
  // are repeated below so that the outputs can be compared.
  FirmaRun plain = FirmaProcess({"select", "--data", data, "--month", "6", "--dry-run"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  // If the plain run printed nothing, the empty output of the quiet runs would prove nothing.
  ASSERT_NE(plain.out, "");
  for (std::vector<std::string> args :
       {std::vector<std::string>{"-q", "select", "--data", data, "--month", "6", "--dry-run"},
        {"select", "--data", data, "--month", "6", "--dry-run", "--quiet"}}) {
    FirmaRun quiet = FirmaProcess(args);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
  }
  // The document was asked for with --json, so -q must leave it on standard output.
  FirmaRun quiet_json =
      FirmaProcess({"select", "-q", "--data", data, "--month", "6", "--dry-run", "--json"});
  EXPECT_EQ(quiet_json.status, 0);
  EXPECT_EQ(quiet_json.Document()["completed"], true);

  FirmaRun verbose = FirmaProcess({"select", "--data", data, "--month", "6", "--dry-run", "-v"});
  EXPECT_EQ(verbose.status, 0);
  // Verbose text goes to standard error alone, so whatever reads standard output gets the same
  // bytes with and without -v.
  EXPECT_EQ(verbose.out, plain.out);
  EXPECT_THAT(verbose.err, StartsWith("Trace (3 lines):\n  +WybierzTaFirme()\n"));
  EXPECT_THAT(verbose.err, ::testing::ContainsRegex("\nHost calls \\([0-9]+\\):\n"));
  // In this expression the plus repeats the blank before it, so it allows for padding between the
  // name and the count. The 3 has to agree with "Trace (3 lines)" above, one call for each trace
  // line.
  EXPECT_THAT(verbose.err, ::testing::ContainsRegex("\n  Diagnostyka:trace +3\n"));
  EXPECT_THAT(verbose.err, ::testing::ContainsRegex("\n  DaneRoczne:DostepneLata +[0-9]+\n"));

  // A selection that does not complete still ends with its error line.
  host::WriteDemoDataSet(dir / "damaged");
  // Replaces one table of the data set with plain text. The stream is a temporary, so the file is
  // flushed and closed at the end of this statement, before the program opens it.
  std::ofstream(dir / "damaged/2024/Tabele/Ustaw.dbf", std::ios::trunc) << "not a table";
  FirmaRun failed = FirmaProcess({"-q", "select", "--data", dir / "damaged", "--month", "6"});
  // Status 1, not 2: the arguments were right and the work itself failed.
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  // Quiet mode must neither swallow the error nor add to it. The reason after the fixed beginning
  // is left open in the check below.
  ASSERT_EQ(failed.ErrorLines().size(), 1u) << failed.err;
  EXPECT_THAT(failed.err,
              StartsWith("firma: " + (dir / "damaged") + ": the selection did not complete: "));

  FirmaRun demo = FirmaProcess({"demo", dir / "quiet-demo", "-q"});
  EXPECT_EQ(demo.status, 0);
  EXPECT_EQ(demo.out, "");
  // With no output to look at, the directory for the year is the sign that the demo was written.
  EXPECT_TRUE(fs::exists(dir / "quiet-demo/2024"));

  FirmaRun set = FirmaProcess({"-q", "settings", "set", "TERMIN_PL", "30", "--data", data});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "");
  // Reads the column back from the data set, since a silent run that stored nothing would look the
  // same from outside.
  EXPECT_TRUE(Equal(StoredColumn(data, "USTAW", "TERMIN_PL"), Int(30)));
  FirmaRun set_json =
      FirmaProcess({"-q", "settings", "set", "TERMIN_PL", "31", "--data", data, "--json"});
  EXPECT_EQ(set_json.status, 0);
  // The value is now 31 instead of 30, so the "31" expected from the get below can only come from
  // this second write. These runs must stay in this order.
  EXPECT_EQ(set_json.Document()["value"], 31);
  // What was asked for is printed all the same.
  FirmaRun get = FirmaProcess({"-q", "settings", "get", "TERMIN_PL", "--data", data});
  EXPECT_EQ(get.out, "31\n");
}

// The completion script, run in bash.
class Completion : public ::testing::Test {
 protected:
  // Runs `script` in bash with the completion script sourced, in `cwd`; its standard output.
  static std::string Bash(const std::string& script, const std::string& cwd = ".") {
    // The script goes through a file, not through `bash -c`, so its own quotes need no second
    // escaping for the shell that popen starts.
    TempDir scratch;
    std::string file = scratch / "run.sh";
    // A failed cd or source ends the script with status 1, which the pclose check reports. The cd
    // comes first, so a relative FIRMA_COMPLETION would be looked up from `cwd`.
    std::ofstream(file) << "cd '" << cwd << "' || exit 1\nsource '" << FIRMA_COMPLETION
                        << "' || exit 1\n"
                        << script << '\n';
    // The two options keep the user's own bash start-up files out of the run.
    std::string command = "bash --norc --noprofile '" + file + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      ADD_FAILURE() << "cannot run bash";
      return {};
    }
    std::string out;
    char buffer[4096];
    // Reads to the end before closing the pipe, as bash could otherwise be cut off while still
    // writing. A read may return fewer bytes than the buffer holds, so just the n bytes read are
    // appended.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    // The status is that of the last command in `script`, so every script passed in has to end
    // with one that succeeds.
    EXPECT_EQ(pclose(pipe), 0) << out;
    return out;
  }

  // The words the script offers for the command line `line` (the last word being completed).
  static std::set<std::string> Complete(const std::vector<std::string>& line,
                                        const std::string& cwd = ".") {
    // Each word is put in single quotes, so an empty last word reaches bash as '' and stands for a
    // new word not yet begun. The words must not contain a single quote themselves.
    std::string words;
    for (const std::string& w : line) words += " '" + w + "'";
    // Does by hand what bash does on Tab: fills COMP_WORDS and COMP_CWORD, calls _firma and reads
    // COMPREPLY. "firma" has index 0, so the last word has index line.size(): {"select", "--no-w"}
    // gives COMP_CWORD=2.
    std::string out =
        Bash("COMP_WORDS=(firma" + words + "); COMP_CWORD=" + std::to_string(line.size()) +
                 "; _firma; printf '%s\\n' \"${COMPREPLY[@]}\"",
             cwd);
    std::set<std::string> offered;
    for (const std::string& w : Lines(out)) {
      // With an empty COMPREPLY, printf still prints one line break; the blank line it leaves is
      // no offer.
      if (!w.empty()) offered.insert(w);
    }
    return offered;
  }

  // Sets make the comparisons independent of order and repetition.
  static std::set<std::string> Set(const std::vector<std::string>& words) {
    return {words.begin(), words.end()};
  }
};

// The script's lists are the parser's: every command, every option and which take a value.
TEST_F(Completion, KnowsEveryCommandAndOptionOfTheParser) {
  for (const CommandWords& words : CommandLineWords()) {
    SCOPED_TRACE("firma " + words.command);
    std::vector<std::string> line = Words(words.command);
    // A lone "-" as the word being completed brings up the options. The comparison is for
    // equality, so an option missing from the script fails, and so does one the parser does not
    // have.
    line.push_back("-");
    EXPECT_EQ(Complete(line), Set(words.options));
    std::vector<std::string> listed;
    std::istringstream commands(Bash("_firma_commands '" + words.command + "'"));
    for (std::string w; commands >> w;) listed.push_back(w);
    // For a command with no commands below it both sides are empty.
    EXPECT_EQ(Set(listed), Set(words.commands));
    for (const std::string& option : words.options) {
      bool valued =
          std::find(words.valued.begin(), words.valued.end(), option) != words.valued.end();
      // The script is asked by option name alone, without the command. An option of the same name
      // must therefore take a value in every command that has it, or in none. The "|| echo no"
      // also keeps the final status at 0, which Bash() requires.
      std::string answer = Bash("_firma_takes_value '" + option + "' && echo yes || echo no");
      EXPECT_EQ(answer, valued ? "yes\n" : "no\n") << option;
    }
  }
}

TEST_F(Completion, CommandsTopicsAndPaths) {
  TempDir dir;
  fs::create_directories(dir / "books");
  std::ofstream(dir / "notes.txt") << "x";
  using Words = std::set<std::string>;
  struct Case {
    const char* name;
    std::vector<std::string> line;
    Words expected;
  };
  const Case cases[] = {
      {"a command", {"sel"}, {"select"}},
      {"every command", {""}, {"select", "demo", "settings", "check", "help"}},
      {"after the program's options", {"-q", "se"}, {"select", "settings"}},
      {"a settings command", {"settings", ""}, {"list", "get", "set"}},
      {"a help topic", {"help", "s"}, {"select", "settings"}},
      {"a settings help topic", {"help", "settings", ""}, {"list", "get", "set"}},
      {"nothing after a whole topic", {"help", "select", ""}, {}},
      {"an option", {"select", "--no-w"}, {"--no-warehouse-check"}},
      {"an option after a value", {"settings", "get", "--data", "books", "--j"}, {"--json"}},
      {"the data set's directory", {"select", "--data", ""}, {"books"}},
      {"a file for --output", {"check", "books", "--output", "n"}, {"notes.txt"}},
      {"a file for --from", {"check", "--from", ""}, {"books", "notes.txt"}},
      {"a directory for --find", {"check", "--find", ""}, {"books"}},
      {"a format", {"check", "--format", "j"}, {"jsonl"}},
      {"the demo's directory", {"demo", "b"}, {"books"}},
      {"nothing after the demo's directory", {"demo", "books", ""}, {}},
      {"select's data set", {"select", "b"}, {"books"}},
      {"select's data set after an option", {"select", "--year", "2024", ""}, {"books"}},
      {"nothing after select's data set", {"select", "books", ""}, {}},
      {"the data set to list", {"settings", "list", ""}, {"books"}},
      {"no guess at a setting's name", {"settings", "get", ""}, {}},
      {"the data set of a setting", {"settings", "get", "TERMIN_PL", ""}, {"books"}},
      {"no guess at a value", {"settings", "set", "TERMIN_PL", ""}, {}},
      {"the data set of a value", {"settings", "set", "TERMIN_PL", "30", "b"}, {"books"}},
      {"nothing after a setting's data set", {"settings", "get", "TERMIN_PL", "books", ""}, {}},
      {"data sets to check", {"check", "books", ""}, {"books"}},
      {"no guess at a year", {"select", "--year", ""}, {}},
      // Bash gives the "=" of --option=value a word of its own.
      {"a value just after =", {"select", "--data", "="}, {"books"}},
      {"a value after =", {"check", "--format", "=", "c"}, {"csv"}},
      {"an option after --option=value", {"select", "--data", "=", "books", "--j"}, {"--json"}},
      {"the demo's directory after --option=value",
       {"demo", "--postgres", "=", "x", "b"},
       {"books"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Complete(c.line, dir.path()), c.expected);
  }
}

}  // namespace
}  // namespace fl::cli::testing
