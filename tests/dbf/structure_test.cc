// Structure updates: created, extended, widened, untouched when current, refused while open,
// and safe against failing OS calls and a kill in the middle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "firma/host/definitions.h"
#include "firma/tests/dbf/dbf_test_support.h"

namespace fl::testing {
namespace {

std::vector<std::string> Names(host::Cursor& c) {
  std::vector<std::string> out;
  for (const host::ColumnDef& d : c.columns()) out.push_back(d.name);
  return out;
}

std::unique_ptr<host::Cursor> OpenOk(host::Backend& b, std::string_view name) {
  host::Opened opened = b.Open(name);
  auto c = std::move(opened.cursor);
  EXPECT_NE(c, nullptr) << opened.absent.Message();
  return c;
}

// An old MAGAZYN: OPIS narrower than defined, TYP missing, a column the definition does not
// know, and a deleted record.
std::string OldWarehouses() {
  // The extra "*" cell deletes the DEL record. The last record leaves STARE blank, which reads as
  // 0.0. One record takes 1 + 10 + 12 + 3 = 26 bytes, the first being the deletion mark.
  return RawTable({{"MAGAZYN", 'C', 10}, {"OPIS", 'C', 12}, {"STARE", 'N', 3, 1}},
                  {{"GL", "Glowny", "1.5"}, {"*", "DEL", "Usuniety", "2.0"}, {"HURT", "Hurt", ""}});
}

TEST(DbfStructure, MissingTablesAreCreatedFromTheirDefinitions) {
  DataSetDir dir;
  auto b = host::dbf::NewDbfBackend(dir.Options());
  // Tabele does not exist yet and is created along with its table. The file name keeps the letter
  // case of the path that was asked for.
  for (const char* path : {"\\Tabele\\Ustaw", "\\FIRMA"}) {
    host::StructureChange made = b->UpdateStructure(dir.year() + path);
    EXPECT_TRUE(made.created) << path;
    // A new table is reported as created and not also as a list of added columns.
    EXPECT_TRUE(made.added.empty() && made.widened.empty()) << path;
  }
  // The listings must match exactly, so a leftover temporary file would fail here.
  EXPECT_THAT(ListDirectory(dir.year()), ::testing::ElementsAre("FIRMA.dbf", "Tabele"));
  EXPECT_THAT(ListDirectory(dir.year() + "/Tabele"), ::testing::ElementsAre("Ustaw.dbf"));
  // A bare name is also looked for in Tabele, and without regard to case: USTAW opens Ustaw.dbf.
  for (const char* table : {"USTAW", "FIRMA"}) {
    SCOPED_TRACE(table);
    auto c = OpenOk(*b, table);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->columns(), host::FindDefinition(table)->columns);
    EXPECT_TRUE(c->Eof());
  }
  // A cursor shows columns and values but not the marks that other DBF readers rely on, so these
  // bytes are checked in the file itself.
  std::string file = FileContents(dir.year() + "/Tabele/Ustaw.dbf");
  EXPECT_EQ(uint8_t(file[0]), 0x03);
  EXPECT_EQ(uint8_t(file[29]), 0x64);  // code page 852
  EXPECT_EQ(file.back(), '\x1A');
  ExpectRaises(ErrorKind::kNotFound,
               "XDLSTRUCTUREUPDATE NIEZNANA: the application defines no table NIEZNANA",
               [&] { b->UpdateStructure(dir.year() + "\\NIEZNANA"); });
  // Tabele may be created on demand, but the year's directory may not: a wrong year is an error
  // and does not start a new data set.
  ExpectRaises(ErrorKind::kNotFound,
               "XDLSTRUCTUREUPDATE USTAW: " + dir.root() + "/2031: the directory does not exist",
               [&] { b->UpdateStructure(dir.root() + "\\2031\\Tabele\\Ustaw"); });
}

// The running system's Env as one that cannot replace a file held open: it closes the table
// first, as ReplaceFile allows, and counts the tables it closed.
class ClosingBeforeReplace final : public host::EnvWrapper {
 public:
  ClosingBeforeReplace() : EnvWrapper(host::Env::Default()) {}
  int ReplaceFile(host::Handle dir, std::string_view replacement, std::string_view target,
                  host::Handle* held) override {
    if (held != nullptr && *held != host::Handle::kNone) {
      EXPECT_EQ(Close(*held), 0);
      *held = host::Handle::kNone;
      ++closed;
    }
    return EnvWrapper::ReplaceFile(dir, replacement, target, nullptr);
  }
  int closed = 0;
};

// On a system that replaces a file held open, and on one that must close it first.
TEST(DbfStructure, ColumnsAreAddedAndWidenedAndEveryRecordIsKept) {
  static ClosingBeforeReplace closing;
  struct Way {
    const char* name;
    host::Env* os;
  };
  for (const Way& way :
       {Way{"the system", nullptr}, Way{"closing the table before the replacement", &closing}}) {
    SCOPED_TRACE(way.name);
    DataSetDir dir;
    std::string path = dir.Put("2024/Magazyn.DBF", OldWarehouses());
    auto b = host::dbf::NewDbfBackend(dir.Options(way.os));
    host::StructureChange made = b->UpdateStructure(dir.year() + "\\MAGAZYN");
    EXPECT_EQ(made.table, "MAGAZYN");
    EXPECT_FALSE(made.created);
    EXPECT_THAT(made.added, ::testing::ElementsAre("TYP"));
    EXPECT_THAT(made.widened, ::testing::ElementsAre("OPIS"));
    EXPECT_THAT(ListDirectory(dir.year()), ::testing::ElementsAre("Magazyn.DBF"));
    auto c = OpenOk(*b, "MAGAZYN");
    EXPECT_THAT(Names(*c), ::testing::ElementsAre("MAGAZYN", "OPIS", "STARE", "TYP"));
    EXPECT_EQ(c->columns()[1].width, 40);
    EXPECT_EQ(c->columns()[2], (host::ColumnDef{"STARE", 'N', 3, 1}));
    EXPECT_THAT(Dump(*c),
                ::testing::ElementsAre(
                    ::testing::ElementsAre("\"GL        \"",
                                           "\"Glowny" + std::string(34, ' ') + "\"", "1.5", "0"),
                    ::testing::ElementsAre("\"HURT      \"", "\"Hurt" + std::string(36, ' ') + "\"",
                                           "0.0", "0")));
    // The deleted record is still there, still deleted.
    std::string file = FileContents(path);
    uint32_t count = 0;
    std::memcpy(&count, file.data() + 4, 4);
    EXPECT_EQ(count, 3u);
    size_t header = 32 + 4 * 32 + 1;
    size_t record = 1 + 10 + 40 + 3 + 1;
    EXPECT_EQ(file[header + record], '*');
    EXPECT_EQ(file.substr(header + record + 1, 10), "DEL       ");
    EXPECT_EQ(file.size(), header + 3 * record + 1);
  }
  EXPECT_EQ(closing.closed, 1);
}

TEST(DbfStructure, CurrentTableIsNotTouched) {
  DataSetDir dir;
  auto b = host::dbf::NewDbfBackend(dir.Options());
  b->UpdateStructure(dir.year() + "\\MAGAZYN");
  std::string path = dir.year() + "/MAGAZYN.dbf";
  {
    // The block closes the cursor, so the bytes and time taken below are those of a finished file.
    auto c = OpenOk(*b, "MAGAZYN");
    c->Append();
    c->Put(0, Str("GL"));
  }
  std::string before = FileContents(path);
  // Equal bytes alone would not show a rewrite with the same content, so the modification time is
  // compared as well.
  int64_t mtime = ModifiedNs(path);
  ::usleep(20000);  // so that a rewrite would show in the modification time
  EXPECT_TRUE(b->UpdateStructure(dir.year() + "\\magazyn").Empty());
  EXPECT_EQ(FileContents(path), before);
  EXPECT_EQ(ModifiedNs(path), mtime);
  // A current table is not refused even while it is open.
  auto open = OpenOk(*b, "MAGAZYN");
  // The call itself is the check: a refusal would raise and fail the test. The lock matters just
  // when there is something to change.
  b->UpdateStructure(dir.year() + "\\MAGAZYN");
}

TEST(DbfStructure, RefusedWhileTheTableIsOpenAnywhere) {
  DataSetDir dir;
  std::string path = dir.Put("2024/magazyn.dbf", OldWarehouses());
  auto b = host::dbf::NewDbfBackend(dir.Options());
  const std::string message =
      "XDLSTRUCTUREUPDATE MAGAZYN: table MAGAZYN is open in another work area or by another "
      "user; its structure is not updated";
  {
    auto open = OpenOk(*b, "MAGAZYN");
    ExpectRaises(ErrorKind::kLocked, message,
                 [&] { b->UpdateStructure(dir.year() + "\\MAGAZYN"); });
  }
  // Another process holds it open.
  int to_child[2], to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto cb = host::dbf::NewDbfBackend(dir.Options());
    auto c = cb->Open("MAGAZYN").cursor;
    char go = c ? 'o' : 'x';
    (void)!::write(to_parent[1], &go, 1);
    (void)!::read(to_child[0], &go, 1);
    ::_exit(0);
  }
  char got = 0;
  ASSERT_EQ(::read(to_parent[0], &got, 1), 1);
  ASSERT_EQ(got, 'o');
  ExpectRaises(ErrorKind::kLocked, message, [&] { b->UpdateStructure(dir.year() + "\\MAGAZYN"); });
  EXPECT_EQ(FileContents(path), OldWarehouses());
  ASSERT_EQ(::write(to_child[1], "q", 1), 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  b->UpdateStructure(dir.year() + "\\MAGAZYN");  // now nobody has it open
  EXPECT_EQ(OpenOk(*b, "MAGAZYN")->columns().size(), 4u);
}

// Whatever OS call fails, the table holds all its data in the old or the new structure and
// nothing is left beside it.
TEST(DbfStructure, EveryFailingCallLeavesTheDataWhole) {
  const OsCall calls[] = {OsCall::kOpen,   OsCall::kOpenDir, OsCall::kPread,
                          OsCall::kPwrite, OsCall::kFsync,   OsCall::kRename,
                          OsCall::kFcntl,  OsCall::kFstat,   OsCall::kClose};
  int failures = 0;
  for (OsCall call : calls) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE("call " + std::to_string(int(call)) + " #" + std::to_string(nth));
      DataSetDir dir;
      std::string path = dir.Put("2024/magazyn.dbf", OldWarehouses());
      auto b = host::dbf::NewDbfBackend(dir.Options(&FaultyCalls()));
      ArmFault({call, nth, false});
      auto err = RaisedIfAny([&] { b->UpdateStructure(dir.year() + "\\MAGAZYN"); });
      bool fired = FaultFired();
      ArmFault({});
      if (err) {
        ++failures;
        EXPECT_TRUE(fired) << err->Message();
        EXPECT_TRUE(err->kind == ErrorKind::kIo || err->kind == ErrorKind::kLocked)
            << err->Message();
      }
      EXPECT_THAT(ListDirectory(dir.year()), ::testing::ElementsAre("magazyn.dbf"));
      auto check = host::dbf::NewDbfBackend(dir.Options());
      auto c = OpenOk(*check, "MAGAZYN");
      ASSERT_NE(c, nullptr);
      auto rows = Dump(*c);
      ASSERT_EQ(rows.size(), 2u);
      EXPECT_EQ(rows[0][0], "\"GL        \"");
      EXPECT_EQ(rows[0][2], "1.5");
      EXPECT_EQ(rows[1][0], "\"HURT      \"");
      if (!fired) break;  // every call of this kind was failed once
    }
  }
  EXPECT_GT(failures, 8);
}

// A kill between writing the new file and renaming it leaves the old table whole.
TEST(DbfStructure, KillBeforeTheRenameLeavesTheOldTable) {
  DataSetDir dir;
  std::vector<std::vector<std::string>> records;
  for (int i = 0; i < 5000; ++i) records.push_back({"M" + std::to_string(i), "Opis", "1.0"});
  std::string old =
      RawTable({{"MAGAZYN", 'C', 10}, {"OPIS", 'C', 12}, {"STARE", 'N', 3, 1}}, records);
  std::string path = dir.Put("2024/magazyn.dbf", old);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    static int signal_fd;
    signal_fd = ready[1];
    // Killed where the new file would take the table's place.
    struct StoppingEnv final : host::EnvWrapper {
      StoppingEnv() : EnvWrapper(host::Env::Default()) {}
      int ReplaceFile(host::Handle, std::string_view, std::string_view, host::Handle*) override {
        (void)!::write(signal_fd, "r", 1);
        while (true) ::pause();
      }
    };
    static StoppingEnv calls;
    auto b = host::dbf::NewDbfBackend(dir.Options(&calls));
    b->UpdateStructure(dir.year() + "\\MAGAZYN");
    ::_exit(3);
  }
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(FileContents(path), old);
  auto b = host::dbf::NewDbfBackend(dir.Options());
  auto c = OpenOk(*b, "MAGAZYN");
  EXPECT_EQ(Dump(*c).size(), 5000u);
  c.reset();
  // The next update completes the work.
  b->UpdateStructure(dir.year() + "\\MAGAZYN");
  c = OpenOk(*b, "MAGAZYN");
  EXPECT_EQ(Names(*c).back(), "TYP");
  auto rows = Dump(*c);
  ASSERT_EQ(rows.size(), 5000u);
  EXPECT_EQ(rows[4999][0], "\"M4999     \"");
  // ... and removes the copy the killed update left.
  EXPECT_THAT(ListDirectory(dir.year()), ::testing::ElementsAre("magazyn.dbf"));
}

// A process that has ended, and one that runs until it is killed.
pid_t EndedProcess() {
  // The wait also reaps the child. Until then its number would still belong to a process entry and
  // the process would not count as gone.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

TEST(DbfStructure, StaleCopiesOfKilledUpdatesAreRemovedAndNothingElse) {
  DataSetDir dir;
  dir.Put("2024/magazyn.dbf", OldWarehouses());
  const std::string dead = std::to_string(EndedProcess());
  // Sleeps until killed, so its number belongs to a running process while the update looks at the
  // copies.
  pid_t live_pid = ::fork();
  ASSERT_GE(live_pid, 0);
  if (live_pid == 0) {
    while (true) ::pause();
  }
  const std::string live = std::to_string(live_pid);
  struct Case {
    std::string name;
    std::string file;
    bool kept;
  };
  // A copy is named after the table file, the number of the process writing it and .tmp. The first
  // entry alone may be removed; the others differ from it in one part each, which is enough to
  // keep them.
  const Case cases[] = {
      {"copy of an ended update", "magazyn.dbf." + dead + ".tmp", false},
      {"copy of a running update", "magazyn.dbf." + live + ".tmp", true},
      {"another suffix", "magazyn.dbf." + dead + ".tmp.old", true},
      {"not a process number", "magazyn.dbf.x" + dead + ".tmp", true},
      {"no process number", "magazyn.dbf..tmp", true},
      {"other letter case", "MAGAZYN.dbf." + dead + ".tmp", true},
      {"another table's copy", "wpisy.dbf." + dead + ".tmp", true},
  };
  for (const Case& c : cases) dir.Put("2024/" + c.file, "copy");
  auto b = host::dbf::NewDbfBackend(dir.Options());
  b->UpdateStructure(dir.year() + "\\MAGAZYN");
  ::kill(live_pid, SIGKILL);
  ::waitpid(live_pid, nullptr, 0);
  std::vector<std::string> listed = ListDirectory(dir.year());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counting the exact name gives 1 for a kept file and 0 for a removed one.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), c.file), c.kept ? 1 : 0);
  }
  EXPECT_EQ(OpenOk(*b, "MAGAZYN")->columns().size(), 4u);
}

// A group that is not the running user's, so that keeping it shows.
constexpr gid_t kOtherGroup = 65534;
constexpr uid_t kOtherOwner = 65534;

struct Owned {
  uid_t owner;
  gid_t group;
  mode_t mode;
};

// lstat describes the entry itself and does not follow a link. The mask drops the file type and
// keeps permissions with the set-id and sticky bits: 0100664 becomes 0664.
Owned OwnedOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return Owned{st.st_uid, st.st_gid, mode_t(st.st_mode & 07777)};
}

// The mode is set last because chown may clear the set-user and set-group bits.
void Own(const std::string& path, uid_t owner, gid_t group, mode_t mode) {
  ASSERT_EQ(::chown(path.c_str(), owner, group), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// A shared data set stays shared: a structure update keeps owner, group and mode of the table
// it replaces, and a new table takes those of the tables beside it, whatever the running
// user's umask and group.
TEST(DbfStructure, UpdatedAndNewTablesKeepTheDataSetsOwnersAndModes) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to other users needs root";
  struct Case {
    std::string name;
    std::function<void(const DataSetDir&)> prepare;
    std::string table;   // the library's path under the year
    std::string result;  // the file that is checked, under the year
    Owned expected;
    bool owner_refused = false;  // the system refuses to give owner or group
  };
  const uid_t me = ::geteuid();
  const gid_t my_group = ::getegid();
  const Case cases[] = {
      {"updated table",
       [](const DataSetDir& d) {
         Own(d.Put("2024/magazyn.dbf", OldWarehouses()), kOtherOwner, kOtherGroup, 0664);
       },
       "\\MAGAZYN",
       "magazyn.dbf",
       {kOtherOwner, kOtherGroup, 0664}},
      {"updated table, owner not ours to give",
       [](const DataSetDir& d) {
         Own(d.Put("2024/magazyn.dbf", OldWarehouses()), kOtherOwner, kOtherGroup, 0664);
       },
       "\\MAGAZYN",
       "magazyn.dbf",
       {me, my_group, 0664},
       true},
      {"new table beside others",
       [me, my_group](const DataSetDir& d) {
         Own(d.Put("2024/wpisy.dbf", RawTable({{"A", 'C', 1}}, {})), me, kOtherGroup, 0660);
         Own(d.Put("2024/zeta.dbf", RawTable({{"A", 'C', 1}}, {})), me, my_group, 0600);
       },
       "\\MAGAZYN",
       "MAGAZYN.dbf",
       {me, kOtherGroup, 0660}},
      {"new table in a directory without tables",
       [me](const DataSetDir& d) { Own(d.year(), me, kOtherGroup, 0770); },
       "\\MAGAZYN",
       "MAGAZYN.dbf",
       {me, kOtherGroup, 0660}},
      {"new table in a new directory",
       [me](const DataSetDir& d) { Own(d.year(), me, kOtherGroup, 02750); },
       "\\Tabele\\Ustaw",
       "Tabele/Ustaw.dbf",
       {me, kOtherGroup, 0640}},
  };
  const mode_t umask_before = ::umask(077);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataSetDir dir;
    c.prepare(dir);
    struct RefusingEnv final : host::EnvWrapper {
      RefusingEnv() : EnvWrapper(host::Env::Default()) {}
      int SetOwner(host::Handle, int64_t, int64_t) override { return EPERM; }
    };
    static RefusingEnv refusing;
    auto b = host::dbf::NewDbfBackend(dir.Options(c.owner_refused ? &refusing : nullptr));
    b->UpdateStructure(dir.year() + c.table);
    Owned got = OwnedOf(dir.year() + "/" + c.result);
    EXPECT_EQ(got.owner, c.expected.owner);
    EXPECT_EQ(got.group, c.expected.group);
    EXPECT_EQ(got.mode, c.expected.mode) << std::oct << got.mode;
    if (c.table == "\\Tabele\\Ustaw") {
      Owned made = OwnedOf(dir.year() + "/Tabele");
      EXPECT_EQ(made.group, kOtherGroup);
      EXPECT_EQ(made.mode, mode_t(02750)) << std::oct << made.mode;
    }
  }
  ::umask(umask_before);
}

// A year without its company record is no year: the update does not make a blank company
// table, in the year's directory or in one it would have to create.
TEST(DbfStructure, MissingCompanyTableIsAnErrorAndNothingIsCreated) {
  struct Case {
    std::string path;      // under the root
    std::string expected;  // the path in the message, under the root
  };
  const Case cases[] = {
      {"\\2024\\FIRMA", "/2024/FIRMA.dbf"},
      {"\\2024\\firma", "/2024/firma.dbf"},
      {"\\2031\\FIRMA", "/2031/FIRMA.dbf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DataSetDir dir;
    host::dbf::DbfOptions options = dir.Options();
    options.create_year_tables = false;
    auto b = host::dbf::NewDbfBackend(options);
    ExpectRaises(ErrorKind::kNotFound,
                 "XDLSTRUCTUREUPDATE FIRMA: " + dir.root() + c.expected +
                     ": the company table of the year does not exist; it is not created",
                 [&] { b->UpdateStructure(dir.root() + c.path); });
    EXPECT_THAT(ListDirectory(dir.root()), ::testing::ElementsAre("2023", "2024"));
    EXPECT_THAT(ListDirectory(dir.year()), ::testing::IsEmpty());
    // Other tables are still made when missing.
    EXPECT_TRUE(b->UpdateStructure(dir.year() + "\\Tabele\\Ustaw").created);
  }
}

}  // namespace
}  // namespace fl::testing
