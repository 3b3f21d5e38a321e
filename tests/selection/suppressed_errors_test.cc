// The errors of the host's operations that the selection's silent steps drop, as the library
// must, are kept by the host: each one that no report showed, and no error the steps pass over
// by design.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firma/tests/support/selection_fixture.h"

namespace fl::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> Messages(const std::vector<Error>& errors) {
  std::vector<std::string> out;
  for (const Error& e : errors) {
    out.push_back(std::string(ErrorKindName(e.kind)) + ": " + e.Message());
  }
  return out;
}

struct Case {
  const char* name;
  std::function<void(SelectionTest&)> setup;
  std::vector<std::string> suppressed;
  size_t reports;
};

struct Company : SelectionTest {
  void TestBody() override {}
};

TEST(SuppressedErrors, TheHostKeepsWhatASilentStepDropped) {
  const std::vector<Case> cases = {
      {"the company table's structure update is refused",
       [](SelectionTest& t) {
         t.mem->FollowDefinitions(true);
         std::vector<host::ColumnDef> columns = ColumnsWithout("FIRMA", "EDEKPODK");
         columns.push_back({"EDEKPODK", 'N', 20, 0});
         host::MemoryTable old = t.company();
         host::MemoryTable& firma = t.ReplaceTable("FIRMA", columns);
         firma.Append();
         for (const host::ColumnDef& c : columns) {
           if (c.name != "EDEKPODK") firma.Put(0, c.name, old.Get(0, c.name));
         }
       },
       {"corrupt: XDLSTRUCTUREUPDATE FIRMA.EDEKPODK: the column is N(20), the definition makes "
        "it C(20); nothing was changed"},
       0},
      {"the settings table's structure update is refused",
       [](SelectionTest& t) {
         t.mem->FollowDefinitions(true);
         std::vector<host::ColumnDef> columns = ColumnsWithout("USTAW", "EDEKPODK");
         columns.push_back({"EDEKPODK", 'N', 20, 0});
         t.ReplaceTable("USTAW", columns).Append({{"EDEKPODR", Int(2022)}});
       },
       {"corrupt: XDLSTRUCTUREUPDATE USTAW.EDEKPODK: the column is N(20), the definition makes "
        "it C(20); nothing was changed"},
       0},
      // Reported, so not suppressed.
      {"a value the account table refuses",
       [](SelectionTest& t) {
         t.SetColumn("KONTO", Str("12 1020 2892 0000"));
         t.ReplaceTable("KONTAB", {{"KONTO", 'C', 10, 0}});
       },
       {},
       1},
      // A column an older company table lacks is passed over by design, not swallowed.
      {"no VAT month column", [](SelectionTest& t) { t.DropCompanyColumns({"WVAT12"}); }, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Company run;
    c.setup(run);
    std::optional<Error> error = run.Select();
    EXPECT_EQ(error, std::nullopt) << error->Message();
    EXPECT_EQ(Messages(run.mem->suppressed()), c.suppressed);
    EXPECT_EQ(run.mem->reports().size(), c.reports)
        << ::testing::PrintToString(Messages(run.mem->reports()));
  }
}

}  // namespace
}  // namespace fl::testing
