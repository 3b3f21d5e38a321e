// `firma check --find DIR`: the data sets of an office's folders found without a list, what
// cannot be read skipped with a line, and nothing found twice or looked for forever.
#include "firma/cli/check_find.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "firma/cli/command_error.h"
#include "firma/host/real/demo_data_set.h"
#include "firma/tests/cli/cli_test_support.h"

namespace fl::cli::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Every entry of the tree open to everyone, for a run as another user.
void OpenToEveryone(const std::string& root) {
  fs::permissions(root, fs::perms::all);
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    if (e.is_symlink()) continue;
    fs::permissions(e.path(), e.is_directory() ? fs::perms::all : fs::perms(0666));
  }
}

// An office: one folder per client, some deeper than others, and what an office's disk holds
// besides (notes, links, a pipe, a link that leads nowhere).
struct Office {
  TempDir dir;
  std::string root = dir / "biuro";
  std::vector<std::string> found;  // the data sets, in the order they are found
};

void MakeOffice(Office& o) {
  const std::string& b = o.root;
  // Upper case sorts before lower case; the company table spelt in lower case.
  host::WriteDemoDataSet(b +
                         "/ZAK\xC5\x81"
                         "AD");
  for (const char* year : {"2023", "2024"}) {
    fs::rename(b +
                   "/ZAK\xC5\x81"
                   "AD/" +
                   year + "/FIRMA.dbf",
               b +
                   "/ZAK\xC5\x81"
                   "AD/" +
                   year + "/firma.dbf");
  }
  host::WriteDemoDataSet(b + "/kowalski");
  // An archive inside a data set is the data set's own.
  host::WriteDemoDataSet(b + "/kowalski/archiwum");
  host::WriteDemoDataSet(b + "/nowak/ksiegi/firma");
  // Company tables in SQLite: the year directories hold no FIRMA.dbf, dataset.conf says so.
  host::WriteDemoDataSet(b + "/sql", {.sql = true});
  // Year directories without a company table make no data set; what is below them is looked at.
  fs::create_directories(b + "/notatki/2024/stare");
  std::ofstream(b + "/notatki/2024/FIRMA.txt") << "not a table\n";
  host::WriteDemoDataSet(b + "/notatki/2024/stare/klient");
  std::ofstream(b + "/notatki/lista.txt") << "not a data set\n";
  fs::create_directory_symlink(b + "/kowalski", b + "/link-do-kowalskiego");
  fs::create_directory_symlink(b, b + "/nowak/petla");
  fs::create_symlink(b + "/zniknal", b + "/zniknal-link");
  ASSERT_EQ(mkfifo((b + "/kolejka").c_str(), 0644), 0);
  o.found = {b + "/ZAK\xC5\x81"
                 "AD",
             b + "/kowalski", b + "/notatki/2024/stare/klient", b + "/nowak/ksiegi/firma",
             b + "/sql"};
}

TEST(CheckFind, FindsEveryDataSetOnceAndSaysWhatItSkipped) {
  Office o;
  MakeOffice(o);
  std::ostringstream err;
  EXPECT_THAT(FindDataSets(o.root, err), ElementsAreArray(o.found));
  EXPECT_EQ(err.str(), "firma: check: --find " + o.root +
                           ": zniknal-link: cannot be read: No such file or directory\n");

  // A data set given is found itself; a year directory is none.
  std::ostringstream quiet;
  EXPECT_THAT(FindDataSets(o.root + "/kowalski", quiet), ElementsAre(o.root + "/kowalski"));
  EXPECT_THAT(FindDataSets(o.root + "/kowalski/2024", quiet), ElementsAre());
  EXPECT_EQ(quiet.str(), "");
  std::ostringstream slash;
  EXPECT_EQ(FindDataSets(o.root + "/", slash).front(), o.root +
                                                           "/ZAK\xC5\x81"
                                                           "AD");
}

TEST(CheckFind, LinksThatLoopAndNamesThatAreNoUtf8AreSkipped) {
  TempDir dir;
  const std::string root = dir / "biuro";
  host::WriteDemoDataSet(root + "/a/klient");
  // A name no code page can show: written under another, then renamed.
  host::WriteDemoDataSet(root + "/b");
  fs::rename(root + "/b", root + "/b\xFF");
  fs::create_symlink("petla", root + "/petla");  // a link to itself
  fs::create_directory_symlink(root, root + "/a/w-gore");
  std::ostringstream err;
  EXPECT_THAT(FindDataSets(root, err), ElementsAre(root + "/a/klient"));
  EXPECT_EQ(err.str(), "firma: check: --find " + root +
                           ": b\xFF: not valid UTF-8 (byte 2 is 0xFF)\n"
                           "firma: check: --find " +
                           root + ": petla: cannot be read: Too many levels of symbolic links\n");
}

// The program: the data sets found are checked with those given, each once, and a directory
// that may not be read is skipped with a line while the batch goes on. A run as root is made
// as another user, whom the permission stops.
TEST(CheckFind, ProgramChecksWhatItFindsBesideWhatIsGiven) {
  Office o;
  MakeOffice(o);
  host::WriteDemoDataSet(o.root + "/zamkniety/klient");
  host::WriteDemoDataSet(o.dir / "osobno");
  std::ofstream(o.dir / "list") << o.dir / "osobno"
                                << "\n";
  OpenToEveryone(o.dir.path());
  fs::permissions(o.root + "/zamkniety", fs::perms::none);
  RunOptions options;
  if (geteuid() == 0) options.user = kNobody;
  // The word after --find DIR is a ROOT, given before what is found.
  FirmaRun run = FirmaProcess({"check", "--find", o.root, o.root + "/kowalski", "--from",
                               o.dir / "list", "--format", "jsonl"},
                              options);
  fs::permissions(o.root + "/zamkniety", fs::perms::all);
  std::vector<std::string> roots;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    Json row = Json::parse(line);
    roots.push_back(row["root"].get<std::string>());
    EXPECT_EQ(row["status"], "ok") << line;
  }
  std::vector<std::string> expected = {o.root + "/kowalski", o.dir / "osobno"};
  for (const std::string& found : o.found) {
    if (found != o.root + "/kowalski") expected.push_back(found);
  }
  EXPECT_THAT(roots, ElementsAreArray(expected));
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string find = "firma: check: --find " + o.root + ": ";
  EXPECT_THAT(
      run.ErrorLines(),
      ElementsAre(find + "zamkniety: cannot be read: Permission denied",
                  find + "zniknal-link: cannot be read: No such file or directory",
                  "firma: check: data set " + o.root + "/kowalski given twice; checked once"));
}

}  // namespace
}  // namespace fl::cli::testing
