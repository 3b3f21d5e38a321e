// The table of messages (docs/messages.md), run row by row: each command, its placeholders replaced
// by data sets made for it in a fresh scratch directory and named relative to it, run there, must
// print exactly the row's line on standard error and end with the row's status. The
// placeholders are those the page lists above the table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "firma/host/real/demo_data_set.h"
#include "firma/tests/cli/cli_test_support.h"

namespace fl::cli::testing {
namespace {

namespace fs = std::filesystem;

struct Row {
  int line = 0;  // in docs/messages.md
  std::string command;
  std::string err;
  std::string status;
};

// The cells of a table row: split at the bars that are not escaped (`\|`), trimmed, a cell
// written as code without its backticks.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (line[i] == '|') {
      cells.push_back(cell);
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  for (std::string& c : cells) {
    size_t b = c.find_first_not_of(' ');
    size_t e = c.find_last_not_of(' ');
    c = b == std::string::npos ? "" : c.substr(b, e - b + 1);
    if (c.size() >= 2 && c.front() == '`' && c.back() == '`') c = c.substr(1, c.size() - 2);
  }
  return cells;
}

// The rows of the table headed "Command | Standard error | Status" under "## Messages".
std::vector<Row> MessageRows(const std::string& readme) {
  std::ifstream in(readme);
  std::vector<Row> rows;
  bool in_section = false;
  bool in_table = false;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.starts_with("#")) {
      if (in_section) break;
      in_section = line == "## Messages";
      continue;
    }
    if (!in_section) continue;
    if (!line.starts_with("|")) {
      if (in_table) break;
      continue;
    }
    std::vector<std::string> cells = Cells(line);
    if (!in_table) {
      in_table = cells == std::vector<std::string>{"Command", "Standard error", "Status"};
      continue;
    }
    if (line.starts_with("|---")) continue;
    EXPECT_EQ(cells.size(), 3u) << "docs/messages.md:" << number << ": " << line;
    cells.resize(3);
    rows.push_back({number, cells[0], cells[1], cells[2]});
  }
  return rows;
}

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// `text` with every `name` that stands as a word of its own replaced by `value`.
std::string ReplaceWord(const std::string& text, const std::string& name,
                        const std::string& value) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool word = text.compare(i, name.size(), name) == 0 && (i == 0 || !IsNameChar(text[i - 1])) &&
                (i + name.size() == text.size() || !IsNameChar(text[i + name.size()]));
    if (word) {
      out += value;
      i += name.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

// What a row's placeholders stand for, made in the scratch directory only when the row uses
// them. `held` keeps what a placeholder holds while the row runs (another user's lock).
struct Placeholder {
  const char* name;
  std::function<void(const std::string& path, std::vector<std::shared_ptr<void>>& held)> make;
};

const std::vector<Placeholder>& Placeholders() {
  static const std::vector<Placeholder> kAll = {
      {"DATA", [](const std::string& p, auto&) { host::WriteDemoDataSet(p); }},
      {"MISSING", [](const std::string&, auto&) {}},
      {"EMPTY", [](const std::string& p, auto&) { fs::create_directories(p); }},
      {"PLAINFILE", [](const std::string& p, auto&) { std::ofstream(p) << "not a data set\n"; }},
      {"BADCONF",
       [](const std::string& p, auto&) {
         host::WriteDemoDataSet(p);
         std::ofstream(p + "/dataset.conf")
             << "# the company tables live in SQLite\nsql = sqlite firma.db\n"
                "sql_tabels = FIRMA USTAW MAGAZYN\n";
       }},
      {"CONFDIR",
       [](const std::string& p, auto&) {
         host::WriteDemoDataSet(p);
         fs::create_directory(p + "/dataset.conf");
       }},
      {"OUTSIDE",
       [](const std::string& p, auto&) {
         host::WriteDemoDataSet(p);
         std::ofstream(p + "/dataset.conf") << "sql = sqlite ../elsewhere.db\n";
       }},
      {"NODB",
       [](const std::string& p, auto&) {
         host::WriteDemoDataSet(p);
         std::ofstream(p + "/dataset.conf") << "sql = sqlite firma.db\n";
       }},
      {"NOTABLE",
       [](const std::string& p, auto&) {
         host::WriteDemoDataSet(p, {.sql = true});
         std::ofstream(p + "/dataset.conf", std::ios::trunc)
             << "sql = sqlite firma.db\nsql_tables = FIRMA USTAW MAGAZYN KONTAB\n";
       }},
      {"DOWN",
       [](const std::string& p, auto&) {
         host::WriteDemoDataSet(p);
         std::ofstream(p + "/dataset.conf")
             << "sql = postgres host=127.0.0.1 port=1 dbname=firma\n";
       }},
      {"DAMAGED",
       [](const std::string& p, auto&) {
         host::WriteDemoDataSet(p);
         std::ofstream(p + "/2024/Tabele/Ustaw.dbf", std::ios::trunc) << "not a table";
       }},
      {"NOFIRMA",
       [](const std::string& p, auto&) {
         host::WriteDemoDataSet(p);
         fs::remove(p + "/2024/FIRMA.dbf");
       }},
      {"NORECORD",
       [](const std::string& p, auto&) {
         host::WriteDemoDataSet(p);
         EmptyDbf(p + "/2024/FIRMA.dbf");
       }},
      {"TWOFIRMA",
       [](const std::string& p, auto&) {
         host::WriteDemoDataSet(p);
         std::string bytes = FileContents(p + "/2024/FIRMA.dbf");
         size_t at = bytes.find("Demo Handel");
         ASSERT_NE(at, std::string::npos);
         bytes.replace(at, 11, "Inna Firma ");
         std::ofstream(p + "/2024/firma.dbf", std::ios::binary) << bytes;
       }},
      {"TWOTABELE",
       [](const std::string& p, auto&) {
         host::WriteDemoDataSet(p);
         fs::copy(p + "/2024/Tabele", p + "/2024/tabele", fs::copy_options::recursive);
       }},
      {"LOCKED",
       [](const std::string& p, std::vector<std::shared_ptr<void>>& held) {
         host::WriteDemoDataSet(p);
         std::shared_ptr<host::DataSetHost> other = host::DataSetHost::Open({.root = p});
         other->OTWORZZBIOR("USTAW");
         ASSERT_TRUE(other->RECLOCK());
         held.push_back(other);
       }},
  };
  return kAll;
}

// The words of a command as the shell splits them, for what the table uses: blanks between
// words, 'text' taken as it stands, and $'text' with \xHH for a byte and \\ and \' for
// themselves (how bytes that are not UTF-8 are written).
std::vector<std::string> ShellWords(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    bool escapes = c == '$' && i + 1 < command.size() && command[i + 1] == '\'';
    if (escapes) ++i;
    if (command[i] != '\'') {
      word += c;
      continue;
    }
    size_t end = i + 1;
    for (; end < command.size() && command[end] != '\''; ++end) {
      if (!escapes || command[end] != '\\' || end + 1 >= command.size()) {
        word += command[end];
      } else if (command[end + 1] == 'x' && end + 3 < command.size()) {
        word += char(std::stoi(command.substr(end + 2, 2), nullptr, 16));
        end += 3;
      } else {
        word += command[++end];
      }
    }
    EXPECT_LT(end, command.size()) << "a quote is not closed: " << command;
    i = end;
  }
  if (in_word) words.push_back(word);
  return words;
}

TEST(ReadmeMessages, ShellWordsAreSplitAsTheShellSplitsThem) {
  EXPECT_EQ(ShellWords("firma  select --data D"),
            (std::vector<std::string>{"firma", "select", "--data", "D"}));
  EXPECT_EQ(ShellWords("x 'karta €' $'A\\xC1\\x81' $'\\xFF'"),
            (std::vector<std::string>{"x", "karta €", "A\xC1\x81", "\xFF"}));
}

TEST(ReadmeMessages, EveryRowOfTheTableIsWhatTheProgramSays) {
  std::vector<Row> rows = MessageRows(FIRMA_MESSAGES);
  ASSERT_FALSE(rows.empty()) << FIRMA_MESSAGES << " has no table of messages under ### Messages";
  for (const Row& row : rows) {
    SCOPED_TRACE("docs/messages.md:" + std::to_string(row.line) + ": " + row.command);
    TempDir scratch;
    std::vector<std::shared_ptr<void>> held;
    std::string command = row.command;
    std::string err = row.err;
    // Named relative to the scratch directory, where the command runs: every message must
    // name the data set as it was given, not its absolute path.
    for (const Placeholder& p : Placeholders()) {
      std::string name = "p-" + std::string(p.name);
      std::string replaced = ReplaceWord(command, p.name, name);
      if (replaced == command) continue;
      p.make(scratch / name, held);
      command = replaced;
      err = ReplaceWord(err, p.name, name);
    }
    std::vector<std::string> words = ShellWords(command);
    ASSERT_FALSE(words.empty());
    // FIRMA_DATA=VALUE before the command sets the variable for it.
    std::optional<std::string> firma_data;
    if (words[0].starts_with("FIRMA_DATA=")) {
      firma_data = words[0].substr(std::string("FIRMA_DATA=").size());
      words.erase(words.begin());
    }
    ASSERT_FALSE(words.empty());
    ASSERT_EQ(words[0], "firma");
    std::vector<std::string> args(words.begin() + 1, words.end());
    FirmaRun run = FirmaProcess(args, {.firma_data = firma_data, .cwd = scratch.path()});
    EXPECT_EQ(run.err, err + "\n");
    EXPECT_EQ(std::to_string(run.status), row.status) << run.err;
  }
}

}  // namespace
}  // namespace fl::cli::testing
