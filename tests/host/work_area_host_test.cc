// The work-area layer's own rules, on the in-memory store: the company table of the year, tables
// that cannot be read, appends to a single-record table shared by two hosts, and the journal of
// an append withdrawn because its key was listed already.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "firma/host/memory/memory_host.h"
#include "firma/tests/support/test_helpers.h"

namespace fl::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> Messages(const std::vector<Error>& errors) {
  std::vector<std::string> out;
  for (const Error& e : errors)
    out.push_back(std::string(ErrorKindName(e.kind)) + ": " + e.Message());
  return out;
}

const std::vector<host::ColumnDef> kCompany = {{"ROK", 'N', 4, 0}, {"NAZWASKR", 'C', 10, 0}};

// DBSTRUCT gives a column the table's definition has under the definition's spelling, and
// every other column as it is stored: one the definition lacks, every column of a table
// without a definition, and columns the table holds twice in other letter case, which must
// stay two names.
TEST(WorkAreas, StructureNamesColumnsAsTheDefinitionSpellsThem) {
  struct Case {
    const char* name;
    std::string table;
    std::vector<std::string> stored;
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      {"defined columns", "USTAW", {"termin_pl", "Forma_Pl"}, {"TERMIN_PL", "FORMA_PL"}},
      {"by path", "C:\\Dane\\2024\\Tabele\\Ustaw", {"termin_pl"}, {"TERMIN_PL"}},
      {"a column the definition lacks",
       "USTAW",
       {"notatki", "TERMIN_PL"},
       {"notatki", "TERMIN_PL"}},
      {"a table without a definition", "TOWARY", {"termin_pl"}, {"termin_pl"}},
      {"two spellings of one column",
       "USTAW",
       {"termin_pl", "TERMIN_PL", "forma_pl"},
       {"termin_pl", "TERMIN_PL", "FORMA_PL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mem = host::MemoryHost::New();
    std::vector<host::ColumnDef> columns;
    for (const std::string& name : c.stored) columns.push_back({name, 'N', 3, 0});
    mem->AddTable(c.table, columns).Append();
    mem->OTWORZZBIOR(c.table);
    Value structure = mem->DBSTRUCT();
    std::vector<std::string> listed;
    for (const Value& entry : *structure.AsArray())
      listed.push_back(entry.AsArray()->at(0).AsString());
    EXPECT_EQ(listed, c.listed);
    mem->ZAMKNIJZBIOR();
  }
}

// OTWORZZBIOR of the bare name FIRMA stands for the company record of the accounting year: a
// table that has none is an error naming table and year, and no area stays open.
struct NoRecordCase {
  const char* name;
  bool sql;
  std::vector<int64_t> years;  // ROK of the records
  const char* opened;          // the name given to OTWORZZBIOR
  bool three_arguments;
  const char* error;  // empty: the table opens
};

TEST(WorkAreas, CompanyTableWithoutTheRecordOfTheYearIsAnError) {
  const char* kNoRecord = "OTWORZZBIOR FIRMA: no company record of the year 2024";
  const std::vector<NoRecordCase> cases = {
      {"EmptyFile", false, {}, "FIRMA", false, kNoRecord},
      {"EmptyFileLowerCase", false, {}, "firma", false, kNoRecord},
      {"EmptyFileThreeArguments", false, {}, "FIRMA", true, kNoRecord},
      {"SqlWithOtherYearsOnly", true, {2022, 2023}, "FIRMA", false, kNoRecord},
      {"SqlWithTheYear", true, {2023, 2024}, "FIRMA", false, ""},
      {"FileWithARecord", false, {2024}, "FIRMA", false, ""},
      // A previous year's company table is opened by path; its emptiness is the caller's.
      {"EmptyByPath", false, {}, "C:\\Dane\\2023\\FIRMA", false, ""},
  };
  for (const NoRecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto mem = host::MemoryHost::New();
    mem->globals().Set("RokKsiegowy", Int(2024));
    host::MemoryTable& t = mem->AddTable(
        std::string(std::string_view(c.opened).size() > 5 ? c.opened : "FIRMA"), kCompany);
    t.sql = c.sql;
    for (int64_t year : c.years) t.Append({{"ROK", Int(year)}, {"NAZWASKR", Str("firma")}});
    auto open = [&] {
      if (c.three_arguments) {
        (void)mem->OTWORZZBIOR(c.opened, Value(), Bool(false));
      } else {
        mem->OTWORZZBIOR(c.opened);
      }
    };
    if (*c.error == '\0') {
      open();
      EXPECT_EQ(mem->OpenAreaCount(), 1);
      continue;
    }
    ExpectRaises(ErrorKind::kNotFound, c.error, open);
    EXPECT_EQ(mem->OpenAreaCount(), 0);
    EXPECT_EQ(mem->SELECT(), 1) << "the area it took is free again";
    EXPECT_THAT(mem->reports(), IsEmpty());
  }
}

// A company record whose ROK holds another year (a year's directory copied from another) is
// reported once per open of FIRMA through the diagnostics, and nothing is changed. A blank ROK
// holds no year: nothing is reported.
struct YearCase {
  const char* name;
  const char* key;
  Value rok;
  int opens;
  std::vector<std::string> reports;
};

TEST(WorkAreas, CompanyRecordOfAnotherYearIsReportedOncePerOpen) {
  const std::string kOther =
      "corrupt: OTWORZZBIOR FIRMA.ROK: the company record is of the year 2023, the accounting "
      "year is 2024";
  const std::vector<YearCase> cases = {
      {"OtherYear", "FIRMA", Int(2023), 1, {kOther}},
      {"OtherYearOpenedTwice", "FIRMA", Int(2023), 2, {kOther, kOther}},
      {"TheYear", "FIRMA", Int(2024), 1, {}},
      {"BlankYearRecordsNoYear", "FIRMA", Int(0), 1, {}},
      {"PreviousYearByPath", "C:\\Dane\\2023\\FIRMA", Int(2023), 1, {}},
  };
  for (const YearCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto mem = host::MemoryHost::New();
    mem->globals().Set("RokKsiegowy", Int(2024));
    host::MemoryTable& t = mem->AddTable(c.key, kCompany);
    t.Append({{"ROK", c.rok}, {"NAZWASKR", Str("firma")}});
    for (int i = 0; i < c.opens; ++i) {
      mem->OTWORZZBIOR(c.key);
      EXPECT_TRUE(Equal(mem->ReadColumn("NAZWASKR"), Str("firma")));
      mem->ZAMKNIJZBIOR();
    }
    EXPECT_EQ(Messages(mem->reports()), c.reports);
    EXPECT_TRUE(Equal(t.Get(0, "ROK"), c.rok));
  }
}

// The three-argument OTWORZZBIOR answers -1 only for a table that does not exist; one that
// cannot be read raises and leaves no area open.
struct UnreadableCase {
  const char* name;
  bool exists;
  bool unreadable;
  bool open_fails;
  ErrorKind kind;
  const char* error;  // empty: -1
};

TEST(WorkAreas, SideTableThatCannotBeReadIsNoMissingOne) {
  const std::vector<UnreadableCase> cases = {
      {"Missing", false, false, false, ErrorKind::kNotFound, ""},
      {"Damaged", true, true, false, ErrorKind::kCorrupt,
       "OTWORZZBIOR KONTAB: table KONTAB cannot be read: its stored form is damaged"},
      {"HeldByAnotherProgram", true, false, true, ErrorKind::kLocked,
       "OTWORZZBIOR KONTAB: table cannot be opened"},
  };
  for (const UnreadableCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto mem = host::MemoryHost::New();
    if (c.exists) {
      host::MemoryTable& t = mem->AddTable("KONTAB", {{"KONTO", 'C', 32, 0}});
      t.Append({{"KONTO", Str("12 3456")}});
      t.unreadable = c.unreadable;
      t.open_fails = c.open_fails;
    }
    if (*c.error == '\0') {
      EXPECT_EQ(mem->OTWORZZBIOR("KONTAB", Value(), Bool(false)), -1);
    } else {
      ExpectRaises(c.kind, c.error,
                   [&] { (void)mem->OTWORZZBIOR("KONTAB", Value(), Bool(false)); });
      if (c.unreadable) {
        ExpectRaises(ErrorKind::kCorrupt,
                     "XQL KONTAB: table KONTAB cannot be read: its stored form is damaged",
                     [&] { (void)mem->XQL("FROM KONTAB WHERE KONTO={1}", Str("1")); });
      }
    }
    EXPECT_EQ(mem->OpenAreaCount(), 0);
  }
}

// Two hosts over one table: the second's RECAPPEND on the settings table takes the record the
// first appended meanwhile, and its journal notes no appended record.
TEST(WorkAreas, SingleRecordAppendTakesTheRecordOfAnotherHost) {
  auto first = host::MemoryHost::New();
  host::MemoryTable& t = first->AddTable("USTAW", {{"TERMIN_PL", 'N', 3, 0}});
  auto second = host::MemoryHost::New(nullptr, &first->tables());
  std::vector<host::Change> journal;
  second->set_journal(&journal);
  second->OTWORZZBIOR("USTAW");
  ASSERT_TRUE(second->Eof());
  first->OTWORZZBIOR("USTAW");
  first->RECAPPEND(Bool(true));
  first->WriteColumn("TERMIN_PL", Int(14));
  first->RECUNLOCK();
  second->RECAPPEND(Bool(true));
  EXPECT_EQ(t.size(), 1u);
  EXPECT_TRUE(Equal(second->ReadColumn("TERMIN_PL"), Int(14)));
  EXPECT_FALSE(first->RECLOCK()) << "the second host holds the record";
  second->WriteColumn("TERMIN_PL", Int(30));
  second->RECUNLOCK();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_FALSE(journal[0].appended);
  EXPECT_EQ(journal[0].column, "TERMIN_PL");
  EXPECT_TRUE(Equal(t.Get(0, "TERMIN_PL"), Int(30)));
}

// A record appended to a table whose rows are told apart by a key (KONTAB by KONTO) is
// withdrawn when its store finds the key listed: the journal then keeps neither the append
// nor its writes, at whichever call the record was to be stored. What is stored is journaled.
struct ListedCase {
  const char* name;
  bool query;                              // appended to "#SELECT * FROM KONTAB"
  std::function<void(host::Host&)> store;  // the call that stores the appended record
  std::vector<std::string> journaled;      // what the journal keeps afterwards
};

TEST(WorkAreas, AppendWithdrawnAsListedLeavesTheJournal) {
  const std::vector<ListedCase> cases = {
      {"RECUNLOCK", false, [](host::Host& h) { h.RECUNLOCK(); }, {}},
      {"ZAMKNIJZBIOR", false, [](host::Host& h) { h.ZAMKNIJZBIOR(); }, {}},
      {"XQLCLOSE", true, [](host::Host& h) { h.XQLCLOSE(); }, {}},
      {"the next RECAPPEND",
       false,
       [](host::Host& h) {
         h.RECAPPEND(Bool(true));
         h.WriteColumn("KONTO", Str("33 3333"));
         h.RECUNLOCK();
       },
       {"KONTAB 2 appended", "KONTAB 2 KONTO"}},
  };
  for (const ListedCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = host::MemoryHost::New();
    host::MemoryTable& t = first->AddTable("KONTAB", {{"KONTO", 'C', 32, 0}});
    auto second = host::MemoryHost::New(nullptr, &first->tables());
    std::vector<host::Change> journal;
    second->set_journal(&journal);
    if (c.query) {
      second->XQL("#SELECT * FROM KONTAB");
    } else {
      second->OTWORZZBIOR("KONTAB");
    }
    first->OTWORZZBIOR("KONTAB");
    first->RECAPPEND(Bool(true));
    first->WriteColumn("KONTO", Str("11 1111"));
    first->ZAMKNIJZBIOR();
    second->RECAPPEND(Bool(true));
    second->WriteColumn("KONTO", Str("11 1111"));
    c.store(*second);
    std::vector<std::string> journaled;
    for (const host::Change& change : journal) {
      journaled.push_back(change.table + " " + std::to_string(change.record) +
                          (change.appended ? " appended" : " " + change.column));
    }
    EXPECT_EQ(journaled, c.journaled);
    std::vector<std::string> accounts;
    for (size_t r = 0; r < t.size(); ++r) {
      if (!t.deleted(r)) accounts.emplace_back(TrimTrailingBlanks(t.Get(r, "KONTO").AsString()));
    }
    std::vector<std::string> expected = {"11 1111"};
    if (!c.journaled.empty()) expected.push_back("33 3333");
    EXPECT_EQ(accounts, expected);
  }
}

}  // namespace
}  // namespace fl::testing
