// A company in SQLite whose disk refuses a write: the selection's journal names exactly what
// the database holds afterwards, whichever write failed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "firma/common/object.h"
#include "firma/tests/sqlite/fault_vfs.h"
#include "firma/tests/sqlite/sqlite_fixture.h"
#include "firma/tests/support/journal_replay.h"
#include "firma/tests/support/store_session.h"

namespace fl::testing {
namespace {

std::string Lines(const std::vector<host::Change>& journal) {
  std::string out;
  for (const host::Change& c : journal) {
    out += c.table + " " + std::to_string(c.record) + " " + (c.appended ? "appended" : c.column) +
           "\n";
  }
  return out;
}

class SqliteFullDiskTest : public SqliteTest {
 protected:
  SqliteFullDiskTest() { CreateDefinedTables(); }

  // The database as it is now, to start each run from.
  void Keep() { kept_ = FileContents(db_path()); }
  void Restore() {
    std::remove((db_path() + "-journal").c_str());
    std::ofstream(db_path(), std::ios::binary | std::ios::trunc) << kept_;
  }

  // Every write of a selection of 2024 fails in turn, once and from then on; returns how many
  // writes the selection made.
  int FailEachWrite() {
    Keep();
    int writes = 0;
    for (bool full : {false, true}) {
      for (int nth = 1;; ++nth) {
        SCOPED_TRACE(std::string(full ? "full from write #" : "write #") + std::to_string(nth));
        Restore();
        StoredTables before = Stored({Store().get()});
        std::vector<host::Change> journal;
        bool fired = false;
        {
          FaultVfs vfs;
          auto store = Store(2024);
          StoreSession session(*store);
          vfs.Arm(nth, full);
          (void)session.Select();
          // What the run left open goes with the application's table pool.
          (void)RunSilently([&] { Send(session.host->PULAZBIOROW(), "zamknijWszystkie"); });
          fired = vfs.fired();
          vfs.Disarm();
          journal = session.journal;
        }
        EXPECT_TRUE(HoldsTheJournal(before, journal, Stored({Store().get()}))) << Lines(journal);
        if (!fired) return writes;
        writes = std::max(writes, nth);
      }
    }
    return writes;
  }

  std::string kept_;
};

TEST_F(SqliteFullDiskTest, RepairsOfTheYearsRowAndTheSettingsRecord) {
  RawDb(db_path()).Exec(
      "INSERT INTO FIRMA (ROK, NAZWASKR, GOSP_MAG, EDEKPODK) VALUES (2023, 'Test', 1, 'K');"
      "INSERT INTO FIRMA (ROK, NAZWASKR, GOSP_MAG, FORMAT_FSZ, PODPIS_F, SP_ZWOL, WSP_SPVAT,"
      " WSP_SPVATA, KONTO) VALUES (2024, 'Test', 1, 250, 0, '', 0, 35, '12 1020');"
      "INSERT INTO MAGAZYN (MAGAZYN, OPIS, TYP) VALUES ('GL', 'Magazyn', 1);");
  EXPECT_GE(FailEachWrite(), 3);
}

TEST_F(SqliteFullDiskTest, TheRowOfANewYearAppended) {
  RawDb(db_path()).Exec(
      "INSERT INTO FIRMA (ROK, NAZWASKR, GOSP_MAG, EDEKPODK) VALUES (2023, 'Test', 1, 'K');"
      "INSERT INTO MAGAZYN (MAGAZYN, OPIS, TYP) VALUES ('GL', 'Magazyn', 1);");
  EXPECT_GE(FailEachWrite(), 3);
}

// The structure update of a company table that lacks a column cannot grow the database on a
// full disk. Its silent step goes on without a word to the library, as it must; the host keeps
// the error, and the selection fails later over the column that is still missing.
TEST_F(SqliteFullDiskTest, AStructureUpdateWithoutRoomIsSuppressedNotForgotten) {
  RawDb raw(db_path());
  raw.Exec(
      "INSERT INTO FIRMA (ROK, NAZWASKR, GOSP_MAG, EDEKPODK) VALUES (2023, 'Test', 1, 'K');"
      "INSERT INTO FIRMA (ROK, NAZWASKR, GOSP_MAG) VALUES (2024, 'Test', 1);"
      "INSERT INTO MAGAZYN (MAGAZYN, OPIS, TYP) VALUES ('GL', 'Magazyn', 1);"
      "INSERT INTO USTAW (EDEKPODR) VALUES (0);"
      "ALTER TABLE FIRMA DROP COLUMN EDEKPODK;");
  FaultVfs vfs;
  auto store = Store(2024);
  StoreSession session(*store);
  vfs.Arm(1, /*full=*/true);
  std::optional<Error> error = session.Select();
  vfs.Disarm();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->Message(), "FIELD FIRMA.EDEKPODK: table FIRMA has no column EDEKPODK");
  std::vector<std::string> suppressed;
  for (const Error& e : session.host->suppressed()) {
    suppressed.push_back(std::string(ErrorKindName(e.kind)) + ": " + e.Message());
  }
  EXPECT_THAT(suppressed, ::testing::Contains(
                              ::testing::StartsWith("io: XDLSTRUCTUREUPDATE FIRMA: database " +
                                                    db_path() + " cannot grow: the disk is full")));
}

}  // namespace
}  // namespace fl::testing
