// A company on PostgreSQL whose server refuses a write (a full disk) or drops the connection in
// the middle of one: the selection's journal names exactly what the database holds afterwards,
// whichever write it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firma/common/object.h"
#include "firma/host/definitions.h"
#include "firma/tests/postgres/pg_fixture.h"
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

class PgFullDiskTest : public PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    if (IsSkipped()) return;
    CreateDefinedTables();
    // Every row written to a table counts; the armed one, and with `full` every later one,
    // fails as a full disk does, or ends the writing session.
    raw().Exec(
        "CREATE TABLE fault_at (nth integer, for_good boolean, kill boolean);"
        "CREATE SEQUENCE fault_seen;"
        "CREATE FUNCTION fault() RETURNS trigger LANGUAGE plpgsql AS $$"
        " DECLARE f record; n bigint;"
        " BEGIN"
        "  SELECT * INTO f FROM fault_at LIMIT 1;"
        "  IF NOT FOUND THEN RETURN NEW; END IF;"
        "  n := nextval('fault_seen');"
        "  IF n = f.nth OR (f.for_good AND n > f.nth) THEN"
        "   IF f.kill THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF;"
        "   RAISE EXCEPTION 'could not extend file' USING ERRCODE = '53100';"
        "  END IF;"
        "  RETURN NEW;"
        " END $$;");
    for (const host::TableDef& def : host::Definitions()) {
      raw().Exec("CREATE TRIGGER fault BEFORE INSERT OR UPDATE ON \"" + std::string(def.name) +
                 "\" FOR EACH ROW EXECUTE FUNCTION fault()");
    }
  }

  // The tables as `rows` makes them, with the row keys from 1 again.
  void Reset(const std::string& rows) {
    std::string tables;
    for (const host::TableDef& def : host::Definitions()) {
      tables += (tables.empty() ? "\"" : ", \"") + std::string(def.name) + "\"";
    }
    raw().Exec("DELETE FROM fault_at; TRUNCATE " + tables + " RESTART IDENTITY; " + rows);
  }

  // Every row write of a selection of 2024 fails in turn: once, from then on, and by the
  // connection ending. Returns how many row writes the selection made.
  int FailEachWrite(const std::string& rows) {
    int writes = 0;
    struct Mode {
      const char* name;
      bool full;
      bool kill;
    };
    for (Mode mode : {Mode{"write", false, false}, Mode{"full from write", true, false},
                      Mode{"connection ended at write", false, true}}) {
      for (int nth = 1;; ++nth) {
        SCOPED_TRACE(std::string(mode.name) + " #" + std::to_string(nth));
        Reset(rows);
        StoredTables before = Stored({Store().get()});
        raw().Exec("ALTER SEQUENCE fault_seen RESTART; INSERT INTO fault_at VALUES (" +
                   std::to_string(nth) + ", " + (mode.full ? "true" : "false") + ", " +
                   (mode.kill ? "true" : "false") + ")");
        std::vector<host::Change> journal;
        {
          auto store = Store(2024);
          StoreSession session(*store);
          (void)session.Select();
          // What the run left open goes with the application's table pool.
          (void)RunSilently([&] { Send(session.host->PULAZBIOROW(), "zamknijWszystkie"); });
          journal = session.journal;
        }
        const bool fired = raw().Int("SELECT last_value FROM fault_seen") >= nth &&
                           raw().Text("SELECT is_called::text FROM fault_seen") == "true";
        raw().Exec("DELETE FROM fault_at");
        EXPECT_TRUE(HoldsTheJournal(before, journal, Stored({Store().get()}))) << Lines(journal);
        if (!fired) break;
        writes = std::max(writes, nth);
      }
    }
    return writes;
  }
};

TEST_F(PgFullDiskTest, RepairsOfTheYearsRowAndTheSettingsRecord) {
  EXPECT_GE(FailEachWrite("INSERT INTO \"FIRMA\" (\"ROK\", \"NAZWASKR\", \"GOSP_MAG\", "
                          "\"EDEKPODK\") VALUES (2023, 'Test', 1, 'K');"
                          "INSERT INTO \"FIRMA\" (\"ROK\", \"NAZWASKR\", \"GOSP_MAG\", "
                          "\"FORMAT_FSZ\", \"PODPIS_F\", \"SP_ZWOL\", \"WSP_SPVAT\", "
                          "\"WSP_SPVATA\", \"KONTO\") VALUES (2024, 'Test', 1, 250, 0, '', 0, "
                          "35, '12 1020');"
                          "INSERT INTO \"MAGAZYN\" (\"MAGAZYN\", \"OPIS\", \"TYP\") "
                          "VALUES ('GL', 'Magazyn', 1);"),
            3);
}

TEST_F(PgFullDiskTest, TheRowOfANewYearAppended) {
  EXPECT_GE(FailEachWrite("INSERT INTO \"FIRMA\" (\"ROK\", \"NAZWASKR\", \"GOSP_MAG\", "
                          "\"EDEKPODK\") VALUES (2023, 'Test', 1, 'K');"
                          "INSERT INTO \"MAGAZYN\" (\"MAGAZYN\", \"OPIS\", \"TYP\") "
                          "VALUES ('GL', 'Magazyn', 1);"),
            3);
}

// A structure update the store refuses (a column of another kind than defined) is dropped by
// its silent step, as it must be; the host keeps the error.
TEST_F(PgFullDiskTest, ARefusedStructureUpdateIsSuppressedNotForgotten) {
  raw().Exec(
      "ALTER TABLE \"FIRMA\" DROP COLUMN \"EDEKPODK\";"
      "ALTER TABLE \"FIRMA\" ADD COLUMN \"EDEKPODK\" integer;"
      "INSERT INTO \"FIRMA\" (\"ROK\", \"NAZWASKR\", \"GOSP_MAG\") VALUES (2024, 'Test', 1);"
      "INSERT INTO \"MAGAZYN\" (\"MAGAZYN\", \"OPIS\", \"TYP\") VALUES ('GL', 'Magazyn', 1);");
  auto store = Store(2024);
  StoreSession session(*store);
  (void)session.Select();
  std::vector<std::string> suppressed;
  for (const Error& e : session.host->suppressed()) {
    suppressed.push_back(std::string(ErrorKindName(e.kind)) + ": " + e.Message());
  }
  EXPECT_THAT(suppressed, ::testing::ElementsAre(
                              "corrupt: XDLSTRUCTUREUPDATE FIRMA.EDEKPODK: database " + server() +
                              ": the column is declared integer, the definition makes it C(20); "
                              "nothing was changed"));
  EXPECT_THAT(session.Reports(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace fl::testing
