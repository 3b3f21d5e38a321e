// The journal of a selection's changes names what the store accepted: with each call that
// writes failed in turn, and with values the tables refuse, every change listed is stored and
// every change stored is listed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firma/tests/support/journal_replay.h"
#include "firma/tests/support/selection_fixture.h"

namespace fl::testing {
namespace {

// A company whose selection writes on every path: repairs under FORCERECLOCK, the exempt-sales
// decision under RECLOCK, an account appended to KONTAB and closed unlocked, the settings
// record filled.
struct Company : SelectionTest {
  Company() {
    mem->set_journal(&journal);
    mem->SetAvailableYears(Value::NewArray({Int(2023), Int(2024)}));
    SetColumn("FORMAT_FSZ", Int(250));
    SetColumn("PODPIS_F", Int(0));
    SetColumn("M_KAS", Str(""));
    SetColumn("SP_ZWOL", Str(""));
    SetColumn("WSP_SPVAT", Dec(0.0));
    SetColumn("WSP_SPVATA", Dec(35.0));
    SetColumn("KONTO", Str("12 1020 2892"));
    SetColumn("EDEKPODK", Str("PODPIS"));
    Table("USTAW").Put(0, "EDEKPODR", Int(0));
  }
  void TestBody() override {}

  std::vector<host::Change> journal;
};

std::string Lines(const std::vector<host::Change>& journal) {
  std::string out;
  for (const host::Change& c : journal) {
    out += c.table + " " + std::to_string(c.record) + " " + (c.appended ? "appended" : c.column) +
           (c.appended ? "" : " " + Repr(c.new_value)) + "\n";
  }
  return out;
}

TEST(SelectionJournal, AFailedCallOfEachKindLeavesAJournalOfWhatIsStored) {
  const std::vector<std::string> operations = {
      "REPLACE",      "RECUNLOCK", "RECAPPEND", "RECLOCK",     "FORCERECLOCK",
      "ZAMKNIJZBIOR", "XQLCLOSE",  "FIELDPUT",  "OTWORZZBIOR", "PULAZBIOROW"};
  size_t faults = 0;
  for (const std::string& operation : operations) {
    int calls = 0;
    {
      Company clean;
      ASSERT_EQ(clean.Select(), std::nullopt);
      calls = int(clean.Calls({operation + "("}).size());
      if (operation == "REPLACE") {
        ASSERT_GE(calls, 5) << Lines(clean.journal);
      }
    }
    for (int nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE(operation + " #" + std::to_string(nth));
      Company run;
      Error fault;
      fault.kind = ErrorKind::kIo;
      run.host.Inject({.operation = operation, .nth = nth, .error = fault});
      StoredTables before = Stored({&run.mem->tables()});
      (void)run.Select();
      EXPECT_TRUE(HoldsTheJournal(before, run.journal, Stored({&run.mem->tables()})))
          << Lines(run.journal);
      ++faults;
    }
  }
  EXPECT_GE(faults, 20u);
}

// A value the table refuses withdraws the append it was written to: the account that does not
// fit KONTAB's narrower KONTO leaves neither a record nor a line, beside the report.
TEST(SelectionJournal, AnAppendWithdrawnByARefusedValueIsNotListed) {
  Company run;
  run.ReplaceTable("KONTAB", {{"KONTO", 'C', 10, 0}});
  StoredTables before = Stored({&run.mem->tables()});
  ASSERT_EQ(run.Select(), std::nullopt);
  EXPECT_THAT(run.ReportedColumns(), ::testing::ElementsAre("KONTO"));
  EXPECT_EQ(run.Table("KONTAB").size(), 0u);
  for (const host::Change& c : run.journal) EXPECT_NE(c.table, "KONTAB") << Lines(run.journal);
  EXPECT_TRUE(HoldsTheJournal(before, run.journal, Stored({&run.mem->tables()})));
}

}  // namespace
}  // namespace fl::testing
