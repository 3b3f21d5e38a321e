// Closing a work area stores the changes made under its record lock. When the database
// refuses them, the close says so instead of passing for a success, and the tables are closed
// and their locks released all the same.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "firma/common/object.h"
#include "firma/host/memory/memory_host.h"
#include "firma/tests/sqlite/sqlite_fixture.h"
#include "firma/tests/support/test_helpers.h"

namespace fl::testing {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

TEST_F(SqliteTest, AClosingWhoseChangesCannotBeStoredSaysSoAndStillCloses) {
  struct Case {
    const char* operation;  // as the error names it
    std::function<void(host::Host&)> close;
    int left_open;  // of the two areas, the one kept open by the operation, 0 for none
  };
  const Case cases[] = {
      {"ZAMKNIJZBIOR", [](host::Host& h) { h.ZAMKNIJZBIOR(); }, 1},
      {"PulaZbiorow:zamknijWszystkie",
       [](host::Host& h) { Send(h.PULAZBIOROW(), "zamknijWszystkie"); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    Create(
        "DROP TABLE IF EXISTS MAGAZYN; CREATE TABLE MAGAZYN (MAGAZYN CHAR(10));"
        "INSERT INTO MAGAZYN VALUES ('GL');");
    auto store = Store(2024, 20ms);
    auto host = host::MemoryHost::New(nullptr, store.get());
    host->OTWORZZBIOR("MAGAZYN");  // area 1, nothing changed
    host->OTWORZZBIOR("MAGAZYN");  // area 2, selected
    ASSERT_TRUE(host->RECLOCK());
    host->WriteColumn("MAGAZYN", Str("HURT"));
    {
      RawDb other(db_path());
      other.Exec("BEGIN EXCLUSIVE");
      ExpectRaises(ErrorKind::kLocked,
                   std::string(c.operation) + " MAGAZYN: database " + db_path() +
                       " is locked by another user (database is locked, code 5)",
                   [&] { c.close(*host); });
      other.Exec("ROLLBACK");
    }
    EXPECT_EQ(host->OpenAreaCount(), c.left_open ? 1 : 0);
    EXPECT_THAT(RawDb(db_path()).Rows("SELECT MAGAZYN FROM MAGAZYN"),
                ElementsAre(ElementsAre("GL")));
    // The record lock went with the table: another user can take it.
    auto again = Open(*store, "MAGAZYN");
    EXPECT_TRUE(again->Lock());
    again->Unlock();
  }
}

TEST_F(SqliteTest, AClosedQueryResultGivesBackTheSelectionEvenWhenItsChangesFail) {
  Create("CREATE TABLE MAGAZYN (MAGAZYN CHAR(10)); INSERT INTO MAGAZYN VALUES ('GL');");
  auto store = Store(2024, 20ms);
  auto host = host::MemoryHost::New(nullptr, store.get());
  host->OTWORZZBIOR("MAGAZYN");
  ASSERT_EQ(host->SELECT(), 1);
  ASSERT_TRUE(host->XQL(host::QueryTemplate("FROM MAGAZYN WHERE MAGAZYN={1}"), Str("GL")));
  ASSERT_NE(host->SELECT(), 1);
  ASSERT_TRUE(host->RECLOCK());
  host->WriteColumn("MAGAZYN", Str("HURT"));
  RawDb other(db_path());
  other.Exec("BEGIN EXCLUSIVE");
  ExpectRaises(ErrorKind::kLocked,
               "XQLCLOSE MAGAZYN: database " + db_path() +
                   " is locked by another user (database is locked, code 5)",
               [&] { host->XQLCLOSE(); });
  EXPECT_EQ(host->SELECT(), 1);
  EXPECT_EQ(host->OpenAreaCount(), 1);
}

}  // namespace
}  // namespace fl::testing
