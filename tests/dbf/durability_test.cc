// What the DBF store puts on the disk and when: one sync per unlock that stored a change, the
// record of an append synced before its count, a directory made for a table synced into its
// parent; and what it makes of OS calls that fail, are interrupted or move fewer bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "firma/tests/dbf/dbf_test_support.h"

namespace fl::testing {
namespace {

std::unique_ptr<host::Cursor> OpenOk(host::Backend& b, std::string_view name) {
  host::Opened opened = b.Open(name);
  EXPECT_NE(opened.cursor, nullptr) << opened.absent.Message();
  return std::move(opened.cursor);
}

std::string Records() {
  return RawTable({{"KOD", 'C', 4}, {"ILE", 'N', 4}, {"OPIS", 'C', 6}}, {{"A", "1"}, {"B", "2"}});
}

// The calls of the log that write or sync.
std::vector<std::string> WritesAndSyncs(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  for (const std::string& call : log) {
    if (call.rfind("WriteAt", 0) == 0 || call == "Sync" || call == "SyncData" ||
        call.rfind("MakeDirectory", 0) == 0 || call.rfind("Rename", 0) == 0) {
      out.push_back(call);
    }
  }
  return out;
}

// Columns written under one lock are one write and one sync, at the unlock that reports them
// stored; none is synced as it is written, and an unlock that stored nothing syncs nothing.
TEST(DbfDurability, ColumnsWrittenUnderALockAreOneWriteAndOneSyncAtTheUnlock) {
  DataSetDir dir;
  dir.Put("2024/t.dbf", Records());
  auto backend = host::dbf::NewDbfBackend(dir.Options(&LoggedCalls()));
  auto c = OpenOk(*backend, "T");
  ASSERT_TRUE(c->Lock());
  TakeCallLog();
  c->Put(1, Int(7));
  c->Put(2, Str("nowy"));
  EXPECT_THAT(WritesAndSyncs(TakeCallLog()), ::testing::IsEmpty());
  c->Unlock();
  // The header's date (3 bytes at 1), the two columns (10 bytes of record 1, which starts at
  // 32 + 3 * 32 + 1 = 129), one sync.
  EXPECT_THAT(WritesAndSyncs(TakeCallLog()),
              ::testing::ElementsAre("WriteAt 3 at 1", "WriteAt 10 at 134", "SyncData"));
  ASSERT_TRUE(c->Lock());
  c->Unlock();
  EXPECT_THAT(WritesAndSyncs(TakeCallLog()), ::testing::IsEmpty());
  c->Skip();
  ASSERT_TRUE(c->Lock());
  c->Put(1, Int(8));
  c->Unlock();
  // The date was written once by this cursor.
  EXPECT_THAT(WritesAndSyncs(TakeCallLog()),
              ::testing::ElementsAre("WriteAt 4 at 149", "SyncData"));
}

// The calls that make, rename or sync, each sync naming the last part of the path its handle
// was opened at ("Sync 2024").
std::map<host::Handle, std::string> opened_as;
std::vector<std::string> steps;
std::string LastPart(std::string_view p) {
  size_t slash = p.find_last_of('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}
class NamedSyncsEnv final : public host::EnvWrapper {
 public:
  NamedSyncsEnv() : EnvWrapper(host::Env::Default()) {}
  int OpenAt(host::Handle dir, std::string_view name, const host::OpenOptions& options,
             host::Handle* out) override {
    int err = EnvWrapper::OpenAt(dir, name, options, out);
    if (err == 0) opened_as[*out] = LastPart(name);
    return err;
  }
  int OpenBeneath(host::Handle dir, std::string_view relative, const host::OpenOptions& options,
                  host::Handle* out) override {
    int err = EnvWrapper::OpenBeneath(dir, relative, options, out);
    if (err == 0) opened_as[*out] = LastPart(relative);
    return err;
  }
  int Close(host::Handle fd) override {
    opened_as.erase(fd);
    return EnvWrapper::Close(fd);
  }
  int Sync(host::Handle fd) override {
    steps.push_back("Sync " + opened_as[fd]);
    return EnvWrapper::Sync(fd);
  }
  int SyncData(host::Handle fd) override {
    steps.push_back("SyncData " + opened_as[fd]);
    return EnvWrapper::SyncData(fd);
  }
  int MakeDirectory(host::Handle dir, std::string_view name, uint32_t mode) override {
    steps.push_back("MakeDirectory " + LastPart(name));
    return EnvWrapper::MakeDirectory(dir, name, mode);
  }
  int Rename(host::Handle from_dir, std::string_view from, host::Handle to_dir, std::string_view to,
             bool replace) override {
    steps.push_back("Rename " + LastPart(from) + " " + LastPart(to));
    return EnvWrapper::Rename(from_dir, from, to_dir, to, replace);
  }
};
host::Env& NamedSyncs() {
  static NamedSyncsEnv env;
  return env;
}

// A directory made for a table is synced into the directory that holds it, and the table
// renamed into it is synced there: after a power loss both are there, or the update was not
// reported done.
TEST(DbfDurability, ADirectoryMadeForATableIsSyncedIntoItsParent) {
  DataSetDir dir;
  auto backend = host::dbf::NewDbfBackend(dir.Options(&NamedSyncs()));
  steps.clear();
  host::StructureChange made = backend->UpdateStructure(dir.year() + "\\Tabele\\Ustaw");
  EXPECT_TRUE(made.created);
  const std::string temp = "Ustaw.dbf." + std::to_string(::getpid()) + ".tmp";
  EXPECT_THAT(steps, ::testing::ElementsAre("MakeDirectory Tabele", "Sync 2024", "Sync " + temp,
                                            "Rename " + temp + " Ustaw.dbf", "Sync Tabele"));
}

// A sync that fails is the unlock's error, naming the table: the change is not reported
// stored. One interrupted is asked again.
TEST(DbfDurability, AFailedSyncIsTheUnlocksErrorAndAnInterruptedOneIsAskedAgain) {
  struct Case {
    const char* name;
    bool append;
    int nth;  // the sync that fails
    int error;
    std::string message;  // empty: no error
  };
  const Case cases[] = {
      {"a change", false, 1, EIO, "REPLACE T: {path}: cannot write the changes to the disk"},
      {"the record of an append", true, 1, EIO,
       "RECAPPEND T: {path}: cannot write the changes to the disk"},
      {"the count of an append", true, 2, ENOSPC,
       "RECAPPEND T: {path}: cannot write the changes to the disk"},
      {"a change, interrupted", false, 1, EINTR, ""},
      {"an append, interrupted", true, 2, EINTR, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataSetDir dir;
    std::string path = dir.Put("2024/t.dbf", Records());
    auto backend = host::dbf::NewDbfBackend(dir.Options(&FaultyCalls()));
    auto cursor = OpenOk(*backend, "T");
    if (c.append) {
      cursor->Append();
    } else {
      ASSERT_TRUE(cursor->Lock());
    }
    cursor->Put(1, Int(9));
    ArmFault({OsCall::kFsync, c.nth, false, c.error});
    std::optional<Error> raised = RaisedIfAny([&] { cursor->Unlock(); });
    EXPECT_TRUE(FaultFired());
    ArmFault({});
    if (c.message.empty()) {
      EXPECT_FALSE(raised) << raised->Message();
    } else {
      std::string message = c.message;
      message.replace(message.find("{path}"), 6, path);
      ASSERT_TRUE(raised);
      EXPECT_EQ(raised->kind, ErrorKind::kIo);
      EXPECT_EQ(raised->Message(), message + " (" + std::strerror(c.error) + ")");
    }
    // Whatever the sync said, the table reads whole.
    auto check = host::dbf::NewDbfBackend(dir.Options());
    EXPECT_GE(Dump(*OpenOk(*check, "T")).size(), 2u);
  }
}

// An unlock that a signal interrupts is asked again: the record is free for the next user, not
// held until the table is closed.
TEST(DbfDurability, AnInterruptedUnlockIsAskedAgain) {
  DataSetDir dir;
  dir.Put("2024/t.dbf", Records());
  auto backend = host::dbf::NewDbfBackend(dir.Options(&FaultyCalls()));
  auto c = OpenOk(*backend, "T");
  ASSERT_TRUE(c->Lock());
  c->Put(1, Int(3));
  ArmFault({OsCall::kFcntl, 1, false, EINTR});
  c->Unlock();
  EXPECT_EQ(FaultedCall(), "Unlock #1");
  ArmFault({});
  host::dbf::DbfOptions no_wait = dir.Options();
  no_wait.lock_wait = std::chrono::milliseconds(0);
  auto other = host::dbf::NewDbfBackend(no_wait);
  auto d = OpenOk(*other, "T");
  EXPECT_TRUE(d->Lock());
  EXPECT_EQ(Repr(d->Get(1)), "3");
}

// A directory listing that fails part way is an error naming the directory: a listing cut
// short would take a table that is there for one that is not. So is a file that cannot be
// examined: it is not known to be missing.
TEST(DbfDurability, FailuresToListOrExamineAreErrorsNeverMissingFiles) {
  DataSetDir dir;
  dir.Put("2024/t.dbf", Records());
  auto backend = host::dbf::NewDbfBackend(dir.Options(&FaultyCalls()));
  ArmFault({OsCall::kReaddir, 1, false, EIO});
  ExpectRaises(
      ErrorKind::kIo,
      "OTWORZZBIOR T: " + Native(dir.year()) + ": cannot list the directory (Input/output error)",
      [&] { backend->Open("T"); });
  ArmFault({OsCall::kFstatat, 1, true, EACCES});
  ExpectRaises(ErrorKind::kIo,
               "FEXISTS T: " + Native(dir.year() + "/t.dbf") +
                   ": cannot examine the file (Permission denied)",
               [&] { backend->FileExists(dir.year() + "/T.dbf"); });
  ArmFault({});
  EXPECT_TRUE(backend->FileExists(dir.year() + "/T.dbf"));
}

// Reads and writes that move fewer bytes than asked are asked again for the rest: the table
// reads and is written as if they had not been cut short.
TEST(DbfDurability, ShortReadsAndWritesAreCompleted) {
  for (OsCall call : {OsCall::kPread, OsCall::kPwrite}) {
    for (int nth = 1; nth <= 12; ++nth) {
      SCOPED_TRACE((call == OsCall::kPread ? "ReadAt #" : "WriteAt #") + std::to_string(nth));
      DataSetDir dir;
      dir.Put("2024/t.dbf", Records());
      auto backend = host::dbf::NewDbfBackend(dir.Options(&FaultyCalls()));
      ArmFault({call, nth, false, kShortTransfer});
      {
        auto c = OpenOk(*backend, "T");
        c->Append();
        c->Put(0, Str("C"));
        c->Put(2, Str("trzeci"));
        c->Unlock();
        EXPECT_EQ(Dump(*c).size(), 1u);  // the cursor stands on the record appended
      }
      ArmFault({});
      auto check = host::dbf::NewDbfBackend(dir.Options());
      EXPECT_THAT(Dump(*OpenOk(*check, "T")),
                  ::testing::ElementsAre(::testing::ElementsAre("\"A   \"", "1", "\"      \""),
                                         ::testing::ElementsAre("\"B   \"", "2", "\"      \""),
                                         ::testing::ElementsAre("\"C   \"", "0", "\"trzeci\"")));
    }
  }
}

// Every call of an open, a change and an append failing in turn, with each errno, or cut
// short: the store raises an error of its own or goes on, never crashes, and leaves a table
// that reads whole and holds each change its unlock reported stored.
TEST(DbfDurability, EveryCallFailingInTurnLeavesTheTableWholeWithWhatWasReportedStored) {
  const int errors[] = {EIO, ENOSPC, EACCES, EINTR, kShortTransfer};
  int points = 0;
  for (int error : errors) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE("errno " + std::to_string(error) + ", call #" + std::to_string(nth));
      DataSetDir dir;
      dir.Put("2024/t.dbf", Records());
      host::dbf::DbfOptions options = dir.Options(&FaultyCalls());
      options.lock_wait = std::chrono::milliseconds(0);
      auto backend = host::dbf::NewDbfBackend(options);
      ArmFault({OsCall::kAny, nth, false, error});
      bool changed = false;
      bool appended = false;
      std::optional<Error> raised = RaisedIfAny([&] {
        auto c = OpenOk(*backend, "T");
        if (c == nullptr) return;
        if (c->Lock()) {
          c->Put(1, Int(5));
          c->Unlock();
          changed = true;
        }
        c->Append();
        c->Put(0, Str("N"));
        c->Unlock();
        appended = true;
      });
      bool fired = FaultFired();
      std::string call = FaultedCall();
      ArmFault({});
      if (!fired) break;
      ++points;
      if (raised) {
        EXPECT_NE(raised->kind, ErrorKind::kInternal) << call << ": " << raised->Message();
      }
      auto check = host::dbf::NewDbfBackend(dir.Options());
      std::vector<std::vector<std::string>> rows;
      std::optional<Error> unreadable = RaisedIfAny([&] { rows = Dump(*OpenOk(*check, "T")); });
      ASSERT_FALSE(unreadable) << call << ": " << unreadable->Message();
      ASSERT_GE(rows.size(), 2u) << call;
      if (changed) {
        EXPECT_EQ(rows[0][1], "5") << call;
      }
      if (appended) {
        ASSERT_EQ(rows.size(), 3u) << call;
        EXPECT_EQ(rows[2][0], "\"N   \"") << call;
      }
    }
  }
  EXPECT_GT(points, 100);
}

}  // namespace
}  // namespace fl::testing
