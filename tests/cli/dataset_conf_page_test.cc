// The manual page of dataset.conf against the reader of the file: its keys, database kinds and
// code pages are the ones the reader knows, its examples read, and its messages are the
// reader's, so that the page, written by hand, cannot drift from the code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "firma/host/real/data_set_config.h"
#include "firma/host/real/demo_data_set.h"
#include "firma/tests/cli/cli_test_support.h"

namespace fl::cli::testing {
namespace {

namespace fs = std::filesystem;
using fl::testing::RaisedBy;

// A line of the page as man shows it: the macro it was given with ("" for text), and its
// words without the font changes.
struct PageLine {
  std::string macro;
  std::string text;
};

// The words of a macro line: quoted ones whole, the others at blanks.
std::vector<std::string> Arguments(std::string_view rest) {
  std::vector<std::string> args;
  size_t at = 0;
  while (at < rest.size()) {
    if (rest[at] == ' ') {
      ++at;
    } else if (rest[at] == '"') {
      size_t end = rest.find('"', at + 1);
      args.emplace_back(rest.substr(at + 1, end - at - 1));
      at = end == std::string_view::npos ? rest.size() : end + 1;
    } else {
      size_t end = std::min(rest.find(' ', at), rest.size());
      args.emplace_back(rest.substr(at, end - at));
      at = end;
    }
  }
  return args;
}

std::string Plain(std::string text) {
  text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
  return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

// The page's lines by section (.SH), comments left out.
std::map<std::string, std::vector<PageLine>> ReadPage() {
  std::map<std::string, std::vector<PageLine>> sections;
  std::ifstream in(FIRMA_DATASET_CONF_PAGE);
  EXPECT_TRUE(in) << FIRMA_DATASET_CONF_PAGE;
  std::vector<PageLine>* at = nullptr;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(".\\\"")) continue;
    PageLine page;
    if (line.starts_with(".")) {
      size_t space = std::min(line.find(' '), line.size());
      page.macro = line.substr(1, space - 1);
      std::vector<std::string> args = Arguments(std::string_view(line).substr(space));
      // .B and .I set their words in one font; the others alternate two, word against word.
      static const std::set<std::string> kAlternating = {"BI", "IB", "BR", "RB", "IR", "RI"};
      bool alternate = kAlternating.count(page.macro) > 0;
      for (const std::string& a : args) {
        page.text += (page.text.empty() || alternate ? "" : " ") + a;
      }
    } else {
      page.text = line;
    }
    page.text = Plain(page.text);
    if (page.macro == "SH") {
      at = &sections[page.text];
    } else if (at != nullptr) {
      at->push_back(page);
    }
  }
  return sections;
}

// The lines of each block between `begin` and `end` macros (.EX/.EE, .nf/.fi).
std::vector<std::vector<std::string>> Blocks(const std::vector<PageLine>& lines,
                                             const std::string& begin, const std::string& end) {
  std::vector<std::vector<std::string>> blocks;
  bool in = false;
  for (const PageLine& line : lines) {
    if (line.macro == begin) {
      blocks.emplace_back();
      in = true;
    } else if (line.macro == end) {
      in = false;
    } else if (in) {
      blocks.back().push_back(line.text);
    }
  }
  return blocks;
}

// The tags of the KEYS section: "sql = sqlite PATH", "codepage = 852 | 1250 | mazovia".
std::vector<std::string> KeyTags(const std::vector<PageLine>& keys) {
  std::vector<std::string> tags;
  for (size_t i = 0; i + 1 < keys.size(); ++i) {
    if (keys[i].macro == "TP") tags.push_back(keys[i + 1].text);
  }
  return tags;
}

// The words of a message's list: "unknown key x (keys: a, b, c)" gives a, b and c.
std::set<std::string> Listed(const std::string& message, const std::string& label) {
  std::set<std::string> words;
  size_t at = message.find("(" + label + ": ");
  EXPECT_NE(at, std::string::npos) << message;
  if (at == std::string::npos) return words;
  std::string list = message.substr(at + label.size() + 3);
  list = list.substr(0, list.find(')'));
  std::istringstream in(list);
  for (std::string w; std::getline(in, w, ',');) words.insert(w.substr(w.find_first_not_of(' ')));
  return words;
}

// The message the reader gives a configuration of the one line `line`.
std::string Refusal(const std::string& line) {
  TempDir dir;
  std::ofstream(dir / "dataset.conf") << line << '\n';
  return RaisedBy([&] { host::ReadDataSetConfig(dir.path()); }).Message();
}

TEST(DataSetConfPage, KeysKindsAndCodePagesAreThoseTheReaderKnows) {
  auto page = ReadPage();
  std::vector<std::string> tags = KeyTags(page["KEYS"]);
  std::set<std::string> keys;
  std::set<std::string> kinds;
  std::set<std::string> code_pages;
  for (const std::string& tag : tags) {
    size_t eq = tag.find(" = ");
    ASSERT_NE(eq, std::string::npos) << tag;
    std::string key = tag.substr(0, eq);
    std::string value = tag.substr(eq + 3);
    keys.insert(key);
    if (key == "sql") kinds.insert(value.substr(0, value.find(' ')));
    if (key == "codepage") {
      std::istringstream in(value);
      for (std::string w; in >> w;) {
        if (w != "|") code_pages.insert(w);
      }
    }
  }
  EXPECT_EQ(keys, Listed(Refusal("no_such_key = 1"), "keys"));
  EXPECT_EQ(kinds, Listed(Refusal("sql = oracle firma"), "kinds"));
  EXPECT_EQ(code_pages, Listed(Refusal("codepage = 437"), "code pages"));

  // Every key is shown in an example, and every example reads.
  std::set<std::string> shown;
  for (const std::vector<std::string>& example : Blocks(page["EXAMPLES"], "EX", "EE")) {
    std::string text;
    for (const std::string& line : example) {
      text += line + '\n';
      if (!line.starts_with("#")) shown.insert(line.substr(0, line.find(" = ")));
    }
    SCOPED_TRACE(text);
    TempDir dir;
    std::ofstream(dir / "dataset.conf") << text;
    EXPECT_NO_THROW(host::ReadDataSetConfig(dir.path()));
  }
  EXPECT_EQ(shown, keys);
}

// The first example is the file firma demo --sql writes, as the page says.
TEST(DataSetConfPage, FirstExampleIsTheDemosConfiguration) {
  auto examples = Blocks(ReadPage()["EXAMPLES"], "EX", "EE");
  ASSERT_FALSE(examples.empty());
  TempDir dir;
  host::WriteDemoDataSet(dir / "demo", {.sql = true});
  std::string text;
  for (const std::string& line : examples[0]) text += line + '\n';
  std::string written = FileContents(dir / "demo/dataset.conf");
  if (!written.ends_with('\n')) written += '\n';
  EXPECT_EQ(text, written);
}

// A line of the page's ERRORS as a pattern: its words in capitals (KEY, PATH, N, 0xXX) stand
// for any text.
std::regex Pattern(const std::string& line) {
  static const std::regex kPlaceholder(R"(\b(KEY|KIND|N|PAGE|PATH|REASON|TABLE|DATABASE|0xXX)\b)");
  static const std::regex kSpecial(R"([.^$|()\[\]{}*+?\\])");
  std::string pattern;
  std::sregex_token_iterator piece(line.begin(), line.end(), kPlaceholder, {-1, 0});
  for (bool literal = true; piece != std::sregex_token_iterator(); ++piece, literal = !literal) {
    pattern += literal ? std::regex_replace(piece->str(), kSpecial, R"(\$&)") : ".+";
  }
  return std::regex(pattern);
}

TEST(DataSetConfPage, ErrorsAreTheReadersWords) {
  auto blocks = Blocks(ReadPage()["ERRORS"], "nf", "fi");
  ASSERT_EQ(blocks.size(), 2u) << "the errors of a line, then those of the whole file";
  struct Case {
    const char* name;
    std::string text;  // the configuration; empty when `prepare` makes it
    int line;          // the line the error names; 0 for the whole file
    std::string message;
    int status;
    std::function<void(const std::string& root)> prepare = nullptr;
  };
  TempDir dir;
  const std::string root = dir / "data";
  const Case cases[] = {
      {"no key", "sql sqlite firma.db", 1, "expected key = value", 2},
      {"unknown key", "sql_tabels = FIRMA", 1,
       "unknown key sql_tabels (keys: sql, sql_tables, codepage)", 2},
      {"unknown kind", "sql = oracle firma", 1,
       "unknown database kind oracle (kinds: sqlite, postgres)", 2},
      {"no database", "sql = sqlite", 1, "sql needs a database after sqlite", 2},
      {"two databases", "sql = sqlite firma.db\n# another\nsql = sqlite other.db", 3,
       "a second sql line; line 1 already names the database", 2},
      {"two code pages", "codepage = 852\ncodepage = mazovia", 2,
       "a second codepage line; line 1 already names the code page", 2},
      {"unknown code page", "codepage = 437", 1,
       "unknown code page 437 (code pages: 852, 1250, mazovia)", 2},
      {"database outside", "sql = sqlite ../firma.db", 1,
       "the database ../firma.db lies outside the data set", 2},
      {"database path a loop", "sql = sqlite loop/firma.db", 1,
       "the database loop/firma.db cannot be resolved: Too many levels of symbolic links", 2,
       [](const std::string& r) { fs::create_symlink("loop", r + "/loop"); }},
      {"not UTF-8", "# ok\n\xff = 1", 2, "not valid UTF-8 (byte 1 is 0xFF)", 2},
      {"table the database lacks", "sql = sqlite firma.db\nsql_tables = FIRMA NOSUCH", 2,
       "sql_tables names NOSUCH, which the database " + root + "/firma.db does not hold", 2,
       [](const std::string& r) {
         fs::remove_all(r);
         host::WriteDemoDataSet(r, {.sql = true});
       }},
      {"not a file", "", 0, "not a regular file", 2,
       [](const std::string& r) { fs::create_directory(r + "/dataset.conf"); }},
      {"link to nothing", "", 0, "a link to nothing", 2,
       [](const std::string& r) { fs::create_symlink("nowhere", r + "/dataset.conf"); }},
      {"link loop", "", 0, "cannot be opened: Too many levels of symbolic links", 1,
       [](const std::string& r) { fs::create_symlink("dataset.conf", r + "/dataset.conf"); }},
  };
  std::set<std::string> matched;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    host::WriteDemoDataSet(root);
    if (c.prepare) c.prepare(root);
    if (!c.text.empty()) std::ofstream(root + "/dataset.conf") << c.text << '\n';
    FirmaRun run = Firma({"settings", "list", root});
    std::string place = root + "/dataset.conf" + (c.line > 0 ? ":" + std::to_string(c.line) : "");
    EXPECT_EQ(run.err, "firma: " + place + ": " + c.message + "\n");
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    const std::vector<std::string>& said = blocks[c.line > 0 ? 0 : 1];
    auto line = std::find_if(said.begin(), said.end(), [&](const std::string& l) {
      return std::regex_match(c.message, Pattern(l));
    });
    EXPECT_NE(line, said.end()) << "the page does not give " << c.message;
    if (line != said.end()) matched.insert(*line);
  }
  // A regular file that opened and then cannot be read takes a failing disk.
  matched.insert("cannot be read: REASON");
  for (const auto& block : blocks) {
    for (const std::string& line : block) EXPECT_EQ(matched.count(line), 1u) << line;
  }
}

}  // namespace
}  // namespace fl::cli::testing
