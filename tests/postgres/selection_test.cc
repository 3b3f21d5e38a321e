// Selections of a company whose tables live in PostgreSQL, through the in-memory host's
// services with the PostgreSQL store underneath.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firma/common/object.h"
#include "firma/host/memory/memory_host.h"
#include "firma/selection/application.h"
#include "firma/selection/wybierz_ta_firme.h"
#include "firma/tests/postgres/pg_fixture.h"
#include "firma/tests/support/store_session.h"

namespace fl::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Session = StoreSession;

class PgSelectionTest : public PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    if (IsSkipped()) return;
    CreateDefinedTables();
    raw().Exec(
        "INSERT INTO \"FIRMA\" (\"ROK\", \"NAZWASKR\", \"NAZWAPELNA\", \"GOSP_MAG\", \"EDEKPODK\")"
        " VALUES (2023, 'Test', 'Test Sp. z o.o.', 1, 'KOD-2023');"
        "INSERT INTO \"MAGAZYN\" (\"MAGAZYN\", \"OPIS\", \"TYP\") VALUES ('GL', 'Magazyn', 1);");
  }
  int64_t Count(const std::string& sql) { return raw().Int(sql); }
};

TEST_F(PgSelectionTest, ANewYearGetsItsRowOnceAndASecondSelectionWritesNothing) {
  auto store = Store(2024);
  Session session(*store);
  ASSERT_EQ(session.Select(), std::nullopt);
  EXPECT_THAT(session.Reports(), IsEmpty());
  EXPECT_EQ(Count("SELECT count(*) FROM \"FIRMA\" WHERE \"ROK\" = 2024"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM \"FIRMA\""), 2);
  // The new row was appended, then repaired under its lock like any company record.
  ASSERT_FALSE(session.journal.empty());
  EXPECT_TRUE(session.journal[0].appended);
  EXPECT_EQ(session.journal[0].table, "FIRMA");
  EXPECT_EQ(raw().Text("SELECT \"FORMAT_FSZ\" FROM \"FIRMA\" WHERE \"ROK\" = 2024"), "200");
  // The default warehouse came through the two-argument lookup's fallback, the first row.
  EXPECT_EQ(Repr(session.host->globals().Get("cDomyslnyMagazyn")), "\"GL        \"");

  session.journal.clear();
  const std::string before = raw().Snapshot();
  const int64_t trips = store->round_trips();
  ASSERT_EQ(session.Select(), std::nullopt);
  const int64_t per_selection = store->round_trips() - trips;
  EXPECT_THAT(session.Reports(), IsEmpty());
  EXPECT_THAT(session.journal, IsEmpty());
  EXPECT_EQ(raw().Snapshot(), before);
  EXPECT_EQ(session.host->OpenAreaCount(), 0);
  EXPECT_EQ(HeldLocks(), 0);
  RecordProperty("round_trips_per_selection", std::to_string(per_selection));

  // A later start of the application, on a store of its own, finds everything in place.
  auto restarted_store = Store(2024);
  Session restarted(*restarted_store);
  ASSERT_EQ(restarted.Select(), std::nullopt);
  EXPECT_THAT(restarted.journal, IsEmpty());
  EXPECT_EQ(raw().Snapshot(), before);
  // A steady selection asks the server no more than a fresh one.
  EXPECT_LE(per_selection, restarted_store->round_trips());
}

#if FIRMA_HAVE_FORK
TEST_F(PgSelectionTest, EightSelectionsOfANewYearAtOnceLeaveOneRow) {
  constexpr int kProcesses = 8;
  Signal go;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(Fork([&] {
      go.KeepReceiving();
      auto store = Store(2024);  // connected before the start, as workstations are
      if (go.Receive()) return 2;
      Session session(*store);
      if (session.Select()) return 3;
      return session.Reports().empty() ? 0 : 4;
    }));
  }
  go.Close();
  for (pid_t child : children) EXPECT_EQ(Wait(child), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM \"FIRMA\" WHERE \"ROK\" = 2024"), 1);
}
#endif

}  // namespace
}  // namespace fl::testing
