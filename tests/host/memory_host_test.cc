/*
 * Runs the in-memory host through the shared backend contract, then tests the call-recording
 * wrapper and the rules for a company table kept by year. Several host objects can work on one set
 * of tables: the first supplies them and later ones are built on a reference to them, while each
 * keeps its own globals. The wrapper tests send calls through a HostWrapper and check its log or
 * the errors injected into it. In the company tests the year goes into the globals before a table
 * is opened or appended to, because the row depends on it.
 */
#include "firma/host/memory/memory_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firma/host/host_wrapper.h"
#include "firma/tests/support/backend_contract.h"
#include "firma/tests/support/test_helpers.h"

namespace fl::testing {
namespace {

using ::testing::ElementsAre;

class MemoryUser : public ContractUser {
 public:
  explicit MemoryUser(host::Backend& tables) : host_(host::MemoryHost::New(nullptr, &tables)) {}
  host::Host& host() override { return *host_; }

 private:
  std::unique_ptr<host::MemoryHost> host_;
};

class MemoryStore : public ContractStore {
 public:
  MemoryStore() : host_(host::MemoryHost::New()) { host_->FollowDefinitions(true); }
  host::Host& host() override { return *host_; }
  bool Damage(std::string_view name) override {
    host_->FindTable(name)->unreadable = true;
    return true;
  }
  std::unique_ptr<ContractUser> OtherUser() override {
    // The new user works on this store's own tables, not on a copy, so what one writes the other
    // can meet; the store has to outlive the user.
    return std::make_unique<MemoryUser>(host_->tables());
  }
  void CreateTable(std::string_view name, const std::vector<host::ColumnDef>& columns,
                   const std::vector<std::vector<Value>>& rows) override {
    host::MemoryTable& t = host_->AddTable(std::string(name), columns);
    for (const auto& values : rows) {
      size_t r = t.Append();
      // Values go to columns by position. A row shorter than the column list leaves its last
      // fields as Append made them; a longer one would index past the columns.
      for (size_t c = 0; c < values.size(); ++c) t.Put(r, columns[c].name, values[c]);
    }
  }

 private:
  std::unique_ptr<host::MemoryHost> host_;
};

std::unique_ptr<ContractStore> MakeMemoryStore() { return std::make_unique<MemoryStore>(); }

INSTANTIATE_TEST_SUITE_P(Memory, BackendContract,
                         ::testing::Values(ContractParam{"Memory", &MakeMemoryStore}),
                         ContractName);

class WrapperTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, so log must stay above mem and wrapper, and
  // mem above wrapper: each takes the address or reference of an earlier one.
  WrapperTest() : mem(host::MemoryHost::New(&log)), wrapper(*mem, &log) {
    mem->AddTable("T", {{"A", 'N', 3, 0}}).Append({{"A", Int(1)}});
  }
  host::CallLog log;
  std::unique_ptr<host::MemoryHost> mem;
  host::HostWrapper wrapper;
};

// An entry is the operation with its arguments spelled as literals: an empty Value is NIL, false
// is .F., and ReadColumn is listed as FIELD. Calls that fail, such as opening "X" with -1, are
// listed too.
TEST_F(WrapperTest, LogsEveryCallWithItsArguments) {
  wrapper.OTWORZZBIOR("T");
  wrapper.ReadColumn("A");
  EXPECT_EQ(wrapper.OTWORZZBIOR("X", Value(), Bool(false)), -1);
  EXPECT_FALSE(wrapper.XQL("FROM T WHERE A={1}", Str("q'")));
  EXPECT_THAT(log.entries(),
              ElementsAre("OTWORZZBIOR(\"T\")", "FIELD(\"A\")", "OTWORZZBIOR(\"X\", NIL, .F.)",
                          "XQL(\"FROM T WHERE A={1}\", \"q'\")"));
}

TEST_F(WrapperTest, FaultsFailTheNthCallOnceOrFromThenOn) {
  // With nth = 2 the first SELECT passes, the second raises and the third passes again. The
  // persistent EOF fault names no nth and raises from the first call on.
  wrapper.Inject({.operation = "SELECT", .nth = 2});
  wrapper.Inject({.operation = "EOF", .persistent = true});
  // The argument is matched in its logged spelling, so the quotes belong to the text.
  wrapper.Inject({.operation = "OTWORZZBIOR", .first_argument = "\"U\""});
  wrapper.SELECT();
  ExpectRaises(ErrorKind::kRuntime, "SELECT: injected fault", [&] { wrapper.SELECT(); });
  wrapper.SELECT();  // a one-time fault is spent
  ExpectRaises(ErrorKind::kRuntime, "EOF: injected fault", [&] { (void)wrapper.Eof(); });
  ExpectRaises(ErrorKind::kRuntime, "EOF: injected fault", [&] { (void)wrapper.Eof(); });
  wrapper.OTWORZZBIOR("T");  // other arguments pass
  ExpectRaises(ErrorKind::kRuntime, "OTWORZZBIOR: injected fault",
               [&] { wrapper.OTWORZZBIOR("U"); });
}

TEST(MemoryHost, SqlCompanyTableOpensOnTheRowOfTheYear) {
  auto mem = host::MemoryHost::New();
  mem->globals().Set("RokKsiegowy", Int(2024));
  host::MemoryTable& t = mem->AddTable("FIRMA", {{"ROK", 'N', 4, 0}, {"NAZWASKR", 'C', 10, 0}});
  t.sql = true;
  t.Append({{"ROK", Int(2023)}, {"NAZWASKR", Str("stara")}});
  t.Append({{"ROK", Int(2024)}, {"NAZWASKR", Str("nowa")}});
  mem->OTWORZZBIOR("FIRMA");
  EXPECT_TRUE(Equal(mem->ReadColumn("NAZWASKR"), Str("nowa")));
  // The test never writes ROK after this append; 2024 comes from the global, and the table already
  // holds that year's row.
  mem->XQL("#SELECT * FROM FIRMA");
  mem->RECAPPEND(Bool(true));
  EXPECT_TRUE(Equal(mem->ReadColumn("ROK"), Int(2024)));
}

// A company row appended to a query result belongs to the accounting year, and a year gets one
// row: appending when another user appended it first makes that row current and locked (and
// the journal lists no append), and while the other user holds it the append is refused as
// locked.
TEST(MemoryHost, SqlCompanyRowIsAppendedOnceAYear) {
  auto mem = host::MemoryHost::New();
  mem->globals().Set("RokKsiegowy", Int(2024));
  host::MemoryTable& t = mem->AddTable("FIRMA", {{"ROK", 'N', 4, 0}, {"NAZWASKR", 'C', 10, 0}});
  t.sql = true;
  t.Append({{"ROK", Int(2023)}, {"NAZWASKR", Str("stara")}});
  auto other = host::MemoryHost::New(nullptr, &mem->tables());
  other->globals().Set("RokKsiegowy", Int(2024));
  // Only mem writes to this journal, so the row appended by the other user must not show up in it.
  std::vector<host::Change> journal;
  mem->set_journal(&journal);
  ASSERT_FALSE(mem->XQLEXISTS("#SELECT * FROM FIRMA WHERE ROK=2024"));
  other->XQL("#SELECT * FROM FIRMA");
  other->RECAPPEND(Bool(true));
  EXPECT_TRUE(Equal(other->ReadColumn("ROK"), Int(2024)));
  other->WriteColumn("NAZWASKR", Str("nowa"));
  mem->XQL("#SELECT * FROM FIRMA");
  // Records count from 1 in messages: the 2023 row is record 1, and the row the other user has
  // just appended is record 2.
  ExpectRaises(ErrorKind::kLocked,
               "RECAPPEND FIRMA: record 2 of table FIRMA is locked by another user",
               [&] { mem->RECAPPEND(Bool(true)); });
  other->RECUNLOCK();
  other->XQLCLOSE();
  mem->RECAPPEND(Bool(true));
  // The value comes back padded with blanks to the column's width of 10, which also shows that
  // this is the other user's row.
  EXPECT_TRUE(Equal(mem->ReadColumn("NAZWASKR"), Str("nowa      ")));
  mem->RECUNLOCK();
  mem->XQLCLOSE();
  EXPECT_EQ(t.size(), 2u);
  EXPECT_THAT(journal, ::testing::IsEmpty()) << "nothing was appended here";
}

// Two users of the same tables, each in the year its own RokKsiegowy names: an SQL company
// table opens on that user's row, and a row appended to a query result is that user's year's.
TEST(MemoryHost, EachUserOfTheTablesWorksInItsOwnYear) {
  auto first = host::MemoryHost::New();
  first->globals().Set("RokKsiegowy", Int(2023));
  host::MemoryTable& t = first->AddTable("FIRMA", {{"ROK", 'N', 4, 0}, {"NAZWASKR", 'C', 10, 0}});
  t.sql = true;
  t.Append({{"ROK", Int(2023)}, {"NAZWASKR", Str("rok 2023")}});
  t.Append({{"ROK", Int(2024)}, {"NAZWASKR", Str("rok 2024")}});
  auto second = host::MemoryHost::New(nullptr, &first->tables());
  second->globals().Set("RokKsiegowy", Int(2025));
  // Closing the table matters: the next call opens it again and so picks the row by the year set
  // at that moment.
  auto name = [](host::Host& h) {
    h.OTWORZZBIOR("FIRMA");
    std::string out(TrimTrailingBlanks(h.ReadColumn("NAZWASKR").AsString()));
    h.ZAMKNIJZBIOR();
    return out;
  };
  EXPECT_EQ(name(*first), "rok 2023");
  second->globals().Set("RokKsiegowy", Int(2024));
  EXPECT_EQ(name(*second), "rok 2024");
  EXPECT_EQ(name(*first), "rok 2023");
  second->globals().Set("RokKsiegowy", Int(2025));
  second->XQL("#SELECT * FROM FIRMA");
  second->RECAPPEND(Bool(true));
  EXPECT_TRUE(Equal(second->ReadColumn("ROK"), Int(2025)));
  second->RECUNLOCK();
  second->XQLCLOSE();
  // Get counts rows from 0, so 2 is the third row, added after those of 2023 and 2024.
  EXPECT_TRUE(Equal(t.Get(2, "ROK"), Int(2025)));
}

}  // namespace
}  // namespace fl::testing
