/*
 * Runs whole selections and checks, mostly through the log of host calls, how the company table is
 * prepared before it is opened. A SQL table first gets a row for the accounting year if it has
 * none; then the structure is updated and the table opened. The fault tests put a wrapper around
 * the in-memory host, writing to the same log, and make one chosen call fail. They separate
 * failures that stay silent, those around the structure update, from those that end the selection
 * with an error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firma/host/host_objects.h"
#include "firma/tests/support/selection_fixture.h"

namespace fl::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Most patterns stop before the arguments so that the tests see the full text of each call. The
// opening quote and # in the XQL pattern keep it from matching XQLEXISTS or XQLCLOSE.
const std::initializer_list<std::string_view> kRowCalls = {"XDLISSQLTABLE(\"FIRMA\")",
                                                           "XQLEXISTS",
                                                           "XQL(\"#",
                                                           "RECAPPEND",
                                                           "RECUNLOCK",
                                                           "XQLCLOSE",
                                                           "Evaluate(\"Diagnostyka()\")",
                                                           "Diagnostyka:trace(\"Xdl",
                                                           "XDLSTRUCTUREUPDATE",
                                                           "OTWORZZBIOR(\"FIRMA\")"};

// The calls from the SQL test to the company table's opening.
std::vector<std::string> UntilOpen(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const std::string& c : calls) {
    // An empty result means that the SQL test has not been seen yet. If it never comes, the result
    // stays empty; if the opening never comes, the result runs to the end of the log.
    if (out.empty() && c != "XDLISSQLTABLE(\"FIRMA\")") continue;
    out.push_back(c);
    if (c == "OTWORZZBIOR(\"FIRMA\")") break;
  }
  return out;
}

TEST_F(SelectionTest, SqlCompanyTableGetsTheRowOfTheYear) {
  company().sql = true;
  // Moves the only record to another year, so the query for 2024 finds nothing and a row has to be
  // appended.
  company().Put(0, "ROK", Int(2023));
  ASSERT_EQ(Select(), std::nullopt);
  EXPECT_THAT(
      UntilOpen(Calls(kRowCalls)),
      ElementsAre(
          "XDLISSQLTABLE(\"FIRMA\")", "XQLEXISTS(\"#SELECT * FROM FIRMA WHERE ROK=2024\")",
          "XQL(\"#SELECT * FROM FIRMA\")", "RECAPPEND(.T.)", "RECUNLOCK()", "XQLCLOSE()",
          "Evaluate(\"Diagnostyka()\")", "Diagnostyka:trace(\"XdlStructureUpdate -> FIRMA\")",
          "XDLSTRUCTUREUPDATE(\"C:\\Firmy\\Test\\2024\\FIRMA\")", "OTWORZZBIOR(\"FIRMA\")"));
  ASSERT_EQ(company().size(), 2u);
  EXPECT_TRUE(Equal(company().Get(1, "ROK"), Int(2024)));
  // The appended row was the company record the selection read.
  EXPECT_TRUE(Equal(Global("Firma"), company().Get(1, "NAZWASKR")));

  // The second run finds the row that the first one added, so it must not append another. The log
  // is cleared because it still holds the first run's calls.
  log.Clear();
  ASSERT_EQ(Select(), std::nullopt);
  EXPECT_THAT(Calls({"XQL(\"#", "RECAPPEND"}), IsEmpty());
  EXPECT_EQ(company().size(), 2u);
}

TEST_F(SelectionTest, OtherCompanyQueriesNothingAndUpdatesNoStructure) {
  company().sql = true;
  // The table is still a SQL one, so the absent queries and update follow from this application
  // object and not from the kind of table.
  SetGlobal("oApp", host::MakeApp(2));
  ASSERT_EQ(Select(), std::nullopt);
  EXPECT_THAT(UntilOpen(Calls(kRowCalls)),
              ElementsAre("XDLISSQLTABLE(\"FIRMA\")", "OTWORZZBIOR(\"FIRMA\")"));
}

TEST_F(SelectionTest, FileCompanyTableIsUpdatedWithoutQueries) {
  ASSERT_EQ(Select(), std::nullopt);
  EXPECT_THAT(UntilOpen(Calls(kRowCalls)),
              ElementsAre("XDLISSQLTABLE(\"FIRMA\")", "Evaluate(\"Diagnostyka()\")",
                          "Diagnostyka:trace(\"XdlStructureUpdate -> FIRMA\")",
                          "XDLSTRUCTUREUPDATE(\"C:\\Firmy\\Test\\2024\\FIRMA\")",
                          "OTWORZZBIOR(\"FIRMA\")"));
}

TEST_F(SelectionTest, FailingStructureUpdateIsSilent) {
  struct Case {
    const char* what;
    host::Fault fault;
    bool update_attempted;
  };
  const Case cases[] = {
      {"the update fails", {.operation = "XDLSTRUCTUREUPDATE"}, true},
      {"the diagnostics cannot be obtained",
       {.operation = "Evaluate", .first_argument = "\"Diagnostyka()\"", .nth = 2},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so a fault injected earlier does not carry over. It is declared
    // before the scope and therefore outlives it.
    host::HostWrapper faulty(*mem, &log);
    faulty.Inject(c.fault);
    host::HostScope use(faulty);
    log.Clear();
    size_t traces = mem->traces().size();
    ASSERT_EQ(Select(), std::nullopt);
    EXPECT_THAT(mem->reports(), IsEmpty());
    EXPECT_EQ(Calls({"XDLSTRUCTUREUPDATE(\"C:\\Firmy\\Test\\2024\\FIRMA\")"}).size(),
              c.update_attempted ? 1u : 0u);
    EXPECT_EQ(Calls({"OTWORZZBIOR(\"FIRMA\")"}).size(), 1u);
    // Without the diagnostics object the update's own trace cannot be written, hence one trace
    // fewer.
    EXPECT_EQ(mem->traces().size() - traces, c.update_attempted ? 3u : 2u);
    EXPECT_TRUE(DefaultHandlerCurrent());
  }
}

TEST_F(SelectionTest, RowAndOpenErrorsReachTheCaller) {
  struct Case {
    const char* what;
    host::Fault fault;
    const char* operation;
  };
  // The open case comes last because its append succeeds: with a 2024 row in the table, a later
  // append case would never reach RECAPPEND.
  const Case cases[] = {
      {"existence query", {.operation = "XQLEXISTS"}, "XQLEXISTS"},
      {"append", {.operation = "RECAPPEND"}, "RECAPPEND"},
      {"open", {.operation = "OTWORZZBIOR", .first_argument = "\"FIRMA\""}, "OTWORZZBIOR"},
  };
  company().sql = true;
  company().Put(0, "ROK", Int(2023));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::HostWrapper faulty(*mem, &log);
    faulty.Inject(c.fault);
    host::HostScope use(faulty);
    std::optional<Error> error = Select();
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->operation, c.operation);
    // The error is handed to the caller and must not be reported as well.
    EXPECT_THAT(mem->reports(), IsEmpty());
    EXPECT_TRUE(DefaultHandlerCurrent());
  }
}

}  // namespace
}  // namespace fl::testing
