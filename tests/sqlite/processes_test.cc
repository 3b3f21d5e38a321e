// The company row between processes (record locks between processes are in the suite every
// SQL store passes).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firma/tests/sqlite/sqlite_fixture.h"

namespace fl::testing {
namespace {

#if FIRMA_HAVE_FORK
using namespace std::chrono_literals;

TEST_F(SqliteTest, ProcessesAppendingTheRowOfOneYearAtOnceLeaveOneRow) {
  Create("CREATE TABLE FIRMA (ROK NUMERIC(4) DEFAULT 0, NAZWASKR CHAR(10) DEFAULT '');");
  constexpr int kProcesses = 6;
  constexpr int kYears = 10;
  Signal go;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(Fork([&] {
      go.KeepReceiving();
      if (go.Receive()) return 2;  // the start is the parent closing the pipe
      // Every process missed the row (its existence test came first): each appends.
      for (int year = 2024; year < 2024 + kYears; ++year) {
        auto store = Store(year);
        auto q = store->Query("#SELECT * FROM FIRMA");
        q->Append();
        if (!Equal(q->Get(0), Int(year))) return 3;
        q->Unlock();
      }
      return 0;
    }));
  }
  go.Close();
  for (pid_t child : children) EXPECT_EQ(Wait(child), 0);
  RawDb raw(db_path());
  for (int year = 2024; year < 2024 + kYears; ++year) {
    SCOPED_TRACE(year);
    EXPECT_EQ(raw.Int("SELECT count(*) FROM FIRMA WHERE ROK = " + std::to_string(year)), 1);
  }
  EXPECT_EQ(raw.Int("SELECT count(*) FROM FIRMA"), kYears);
}
#endif

}  // namespace
}  // namespace fl::testing
