// Standard output carries only what a command was asked for, so that a script can take it as
// it is (v=$(firma settings get ...)); notes about what the command did go to standard error,
// and -q drops them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "firma/host/real/demo_data_set.h"
#include "firma/tests/cli/cli_test_support.h"

namespace fl::cli::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every line matches one of the patterns.
void ExpectOnly(const std::string& text, const std::vector<std::string>& patterns,
                const std::string& what) {
  for (const std::string& line : Lines(text)) {
    bool known = false;
    for (const std::string& p : patterns) known = known || std::regex_match(line, std::regex(p));
    EXPECT_TRUE(known) << what << " holds a line it should not: " << line;
  }
}

TEST(StandardOutput, HoldsOnlyWhatWasAskedFor) {
  TempDir dir;
  const std::string data = dir / "data";
  host::WriteDemoDataSet(data);
  const std::string json = "\\{\"format\":2,.*\\}";
  const std::string note_loading = "Loading would write back 2 values \\(not stored\\): .*";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> out;    // the patterns of its lines; none: nothing
    std::vector<std::string> notes;  // the patterns of standard error's lines without -q
    size_t note_lines = 0;           // how many there are
  };
  const Case cases[] = {
      {"a setting's value", {"settings", "get", "TERMIN_PL", data}, {"0"}, {note_loading}, 1},
      {"a setting's value as JSON", {"settings", "get", "TERMIN_PL", data, "--json"}, {json}, {}},
      {"every setting", {"settings", "list", data}, {"[A-Z_0-9]+ += .*"}, {note_loading}, 1},
      {"every setting as JSON", {"settings", "list", data, "--json"}, {json}, {}},
      {"a setting saved",
       {"settings", "set", "FORMA_PL", "karta", data},
       {},
       {"FORMA_PL: \"przelew\" -> \"karta\"",
        "Written back while loading \\(2\\):", "  USTAW record 1 .*"},
       4},
      {"a setting saved, as JSON",
       {"settings", "set", "FORMA_PL", "gotówka", data, "--json"},
       {json},
       {}},
      {"a demo written",
       {"demo", dir / "demo"},
       {},
       {"Demo data set written to " + (dir / "demo") + ": years 2023 2024"},
       1},
      {"a selection's summary",
       {"select", data, "--dry-run", "--month", "6"},
       {"Dry run: nothing of .* was written; what a real run would write is listed below\\.",
        "[A-Z][a-zA-Z ]+: +.*", "[A-Z][a-z ]+ \\([0-9]+\\):?.*", "  .*", "Selection completed\\."},
       {}},
      {"a selection's document", {"select", data, "--json"}, {json}, {}},
      {"check's rows as JSON lines", {"check", data, "--format", "jsonl"}, {json}, {}},
      {"the version", {"--version"}, {"firma [0-9]+\\.[0-9]+\\.[0-9]+"}, {}},
  };
  for (const Case& c : cases) {
    for (bool quiet : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (quiet ? " with -q" : ""));
      if (c.args[0] == "demo") fs::remove_all(dir / "demo");
      std::vector<std::string> args = c.args;
      if (quiet) args.insert(args.begin(), "-q");
      FirmaRun run = FirmaProcess(args);
      ASSERT_EQ(run.status, 0) << run.err;
      bool summary = c.args[0] == "select" && c.out.size() > 1;
      if (c.out.empty() || (quiet && summary)) {
        EXPECT_EQ(run.out, "");
      } else {
        ASSERT_NE(run.out, "");
        ExpectOnly(run.out, c.out, "standard output");
      }
      if (quiet || c.notes.empty()) {
        EXPECT_EQ(run.err, "");
      } else {
        std::vector<std::string> lines = Lines(run.err);
        ASSERT_EQ(lines.size(), c.note_lines) << run.err;
        ExpectOnly(run.err, c.notes, "standard error");
      }
    }
  }
}

// The value a script captures is the value, and nothing else.
TEST(StandardOutput, ASettingCapturedIsItsValueAlone) {
  TempDir dir;
  const std::string data = dir / "data";
  host::WriteDemoDataSet(data);
  FirmaRun run = FirmaProcess({"-q", "settings", "get", "FORMA_PL", data});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "przelew\n");
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace fl::cli::testing
