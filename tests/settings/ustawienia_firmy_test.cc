#include "firma/settings/ustawienia_firmy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firma/common/object.h"
#include "firma/host/host_objects.h"
#include "firma/host/host_wrapper.h"
#include "firma/host/memory/memory_host.h"
#include "firma/tests/support/test_helpers.h"

namespace fl {
namespace {

using ::testing::ElementsAre;

class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() : mem(host::MemoryHost::New(&log)), host(*mem, &log), scope(host) {
    mem->SetToday(Date::FromYmd(2024, 9, 1));
    g().Set("oApp", host::MakeApp(0));
    g().Set("KatalogDanych", Str("C:\\F\\2024"));
    mem->SetAvailableYears(Value::NewArray({Int(2023), Int(2024)}));
    host::MemoryTable& firma =
        mem->AddTable("FIRMA", {{"ROK", 'N', 4, 0}, {"EDEKPODK", 'C', 20, 0}});
    firma.Append({{"ROK", Int(2023)}, {"EDEKPODK", Str("STARY")}});
    firma.Append({{"ROK", Int(2024)}, {"EDEKPODK", Str("PODPIS")}});
    settings = Send(USTAWIENIAFIRMY(), "new");
  }
  Globals& g() { return mem->globals(); }
  host::MemoryTable& Ustaw(std::vector<host::ColumnDef> extra = {}) {
    std::vector<host::ColumnDef> columns = {{"EDEKPODR", 'N', 4, 0}, {"EDEKPODK", 'C', 20, 0}};
    columns.insert(columns.end(), extra.begin(), extra.end());
    return mem->AddTable("USTAW", columns);
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    // The settings in order, read through the loaded columns.
    for (const char* name : {"EDEKPODR", "EDEKPODK", "A", "B", "C"}) {
      if (!GetAttr(settings, name).IsNil()) out.push_back(name);
    }
    return out;
  }
  host::CallLog log;
  std::unique_ptr<host::MemoryHost> mem;
  host::HostWrapper host;
  host::HostScope scope;
  Value settings;
};

TEST_F(SettingsTest, SettingsAreNamedExactly) {
  EXPECT_TRUE(GetAttr(settings, "Cokolwiek").IsNil());
  SetAttr(settings, "Opcja", Int(1));
  SetAttr(settings, "Druga", Int(2));
  SetAttr(settings, "Opcja", Int(3));
  SetAttr(settings, "opcja", Int(4));
  SetAttr(settings, "Opcja ", Int(5));
  SetAttr(settings, "Pusta", Value());
  EXPECT_TRUE(Equal(GetAttr(settings, "Opcja"), Int(3)));
  EXPECT_TRUE(Equal(GetAttr(settings, "opcja"), Int(4)));
  EXPECT_TRUE(Equal(GetAttr(settings, "Opcja "), Int(5)));
  EXPECT_TRUE(GetAttr(settings, "Pusta").IsNil());
  // The pairs keep the order of first assignment.
  Value pairs = settings.AsObject()->Slot(0);
  std::vector<std::string> order;
  for (const Value& p : *pairs.AsArray()) order.push_back(p.AsArray()->at(0).AsString());
  EXPECT_THAT(order, ElementsAre("Opcja", "Druga", "opcja", "Opcja ", "Pusta"));
  EXPECT_EQ(USTAWIENIAFIRMY().AsObject(), USTAWIENIAFIRMY().AsObject());
}

TEST_F(SettingsTest, LoadGivesOneSettingPerColumnInOrder) {
  Ustaw({{"A", 'C', 5, 0}, {"B", 'N', 3, 0}, {"C", 'L', 1, 0}})
      .Append({{"EDEKPODR", Int(2022)}, {"A", Str("x")}, {"B", Int(7)}, {"C", Bool(true)}});
  SetAttr(settings, "Stare", Int(1));
  mem->OTWORZZBIOR("FIRMA");
  int selected = mem->SELECT();
  Send(settings, "wczytaj");
  Send(settings, "wczytaj");
  Value pairs = settings.AsObject()->Slot(0);
  ASSERT_EQ(pairs.AsArray()->size(), 5u);
  EXPECT_THAT(Names(), ElementsAre("EDEKPODR", "EDEKPODK", "A", "B", "C"));
  EXPECT_TRUE(GetAttr(settings, "Stare").IsNil());
  EXPECT_TRUE(Equal(GetAttr(settings, "B"), Int(7)));
  EXPECT_EQ(mem->SELECT(), selected);
  EXPECT_EQ(mem->OpenAreaCount(), 1);
  // EDEKPODR held a year: the list of years is not asked for and nothing is queried.
  EXPECT_TRUE(log.Filter({"DaneRoczne", "XQL"}).empty());
}

TEST_F(SettingsTest, EmptyTableGetsARecordAndTheSignatureOfTheLastYear) {
  Ustaw();
  Send(settings, "wczytaj");
  host::MemoryTable& t = *mem->FindTable("USTAW");
  ASSERT_EQ(t.size(), 1u);
  // The store holds the signature padded to the column's width and the load reads it back so.
  const Value signature = Str("PODPIS              ");
  EXPECT_TRUE(Equal(t.Get(0, "EDEKPODK"), signature));
  EXPECT_TRUE(Equal(t.Get(0, "EDEKPODR"), Int(2022)));
  EXPECT_TRUE(Equal(GetAttr(settings, "EDEKPODK"), signature));
  EXPECT_TRUE(Equal(GetAttr(settings, "EDEKPODR"), Int(2022)));
  EXPECT_THAT(
      log.Filter({"XQL", "RECLOCK", "RECAPPEND", "REPLACE", "RECUNLOCK"}),
      ElementsAre("RECAPPEND(.T.)", "RECUNLOCK()", "XQL(\"FROM FIRMA WHERE ROK={1}\", 2024)",
                  "XQLCLOSE()", "RECLOCK()", "REPLACE(\"EDEKPODK\", \"PODPIS\")",
                  "REPLACE(\"EDEKPODR\", 2022)", "RECUNLOCK()"));
}

TEST_F(SettingsTest, FillingIsSkippedWithoutYearsRowOrLock) {
  struct Case {
    const char* what;
    Value years;
    bool locked_by_other;
  };
  const Case cases[] = {
      {"no years", Value::NewArray(), false},
      {"years answered nil", Value(), false},
      {"no row of the last year", Value::NewArray({Int(2030)}), false},
      {"record held by another user", Value::NewArray({Int(2024)}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::MemoryTable& t = Ustaw();
    t.Append();
    t.locked_by_other = c.locked_by_other;
    mem->SetAvailableYears(c.years);
    Send(settings, "wczytaj");
    EXPECT_TRUE(Equal(t.Get(0, "EDEKPODR"), Int(0)));
    EXPECT_TRUE(Equal(GetAttr(settings, "EDEKPODR"), Int(0)));
  }
}

TEST_F(SettingsTest, SqlTableWithoutRowGetsOneThroughAQuery) {
  Ustaw().sql = true;
  Send(settings, "wczytaj");
  EXPECT_THAT(
      log.Filter({"XDLISSQLTABLE", "XQLEXISTS", "XQL(\"#", "RECAPPEND", "XQLCLOSE",
                  "XDLSTRUCTUREUPDATE", "OTWORZZBIOR"}),
      ElementsAre("XDLISSQLTABLE(\"USTAW\")", "XQLEXISTS(\"#SELECT * FROM USTAW WHERE 1=1\")",
                  "XQL(\"#SELECT * FROM USTAW\")", "RECAPPEND(.T.)", "XQLCLOSE()",
                  "XDLSTRUCTUREUPDATE(\"C:\\F\\2024\\Tabele\\Ustaw\")", "OTWORZZBIOR(\"USTAW\")",
                  "XQLCLOSE()"));
  EXPECT_EQ(mem->FindTable("USTAW")->size(), 1u);
}

TEST_F(SettingsTest, OtherCompanyCreatesNoRowAndUpdatesNoStructure) {
  Ustaw().sql = true;
  g().Set("oApp", host::MakeApp(7));
  Send(settings, "wczytaj");
  EXPECT_TRUE(log.Filter({"XQLEXISTS", "XDLSTRUCTUREUPDATE"}).empty());
  // The empty table still gets its record when opened.
  EXPECT_EQ(mem->FindTable("USTAW")->size(), 1u);
}

TEST_F(SettingsTest, FailedStructureUpdateIsDroppedSilently) {
  Ustaw().Append({{"EDEKPODR", Int(2022)}});
  host.Inject({.operation = "XDLSTRUCTUREUPDATE"});
  Send(settings, "wczytaj");
  EXPECT_TRUE(Equal(GetAttr(settings, "EDEKPODR"), Int(2022)));
  EXPECT_TRUE(DefaultHandlerCurrent());
}

TEST_F(SettingsTest, LoadErrorsReachTheCaller) {
  SetAttr(settings, "Stare", Int(1));
  // No USTAW table.
  testing::ExpectRaises(ErrorKind::kNotFound, "OTWORZZBIOR USTAW: table does not exist",
                        [&] { Send(settings, "wczytaj"); });
  EXPECT_TRUE(GetAttr(settings, "Stare").IsNil());
}

TEST_F(SettingsTest, SaveWritesTableAndObjectUnderTheLock) {
  host::MemoryTable& t = Ustaw({{"A", 'C', 5, 0}});
  t.Append({{"EDEKPODR", Int(2022)}, {"A", Str("stare")}});
  Send(settings, "wczytaj");
  Send(settings, "zapisz", {Str("A"), Str("nowe")});
  // The column holds the text padded to its width; the object holds what was given.
  EXPECT_TRUE(Equal(t.Get(0, "A"), Str("nowe ")));
  EXPECT_TRUE(Equal(GetAttr(settings, "A"), Str("nowe")));

  // A name that is no column lives only in the object.
  Send(settings, "zapisz", {Str("TYLKO_W_OBIEKCIE"), Int(1)});
  EXPECT_TRUE(Equal(GetAttr(settings, "TYLKO_W_OBIEKCIE"), Int(1)));
  EXPECT_EQ(t.columns().size(), 3u);

  // Another user holds the record: neither the table nor the object changes.
  t.locked_by_other = true;
  Send(settings, "zapisz", {Str("A"), Str("inne")});
  EXPECT_TRUE(Equal(t.Get(0, "A"), Str("nowe ")));
  EXPECT_TRUE(Equal(GetAttr(settings, "A"), Str("nowe")));
  EXPECT_EQ(mem->OpenAreaCount(), 0);
}

// The hidden store of the settings is the class's own: reached from outside it is an
// attribute that does not exist, never a setting of that name.
TEST_F(SettingsTest, HiddenStoreIsNoSetting) {
  struct Case {
    const char* what;
    const char* name;
    bool assign;
  };
  const Case cases[] = {
      {"read", "aFields", false},
      {"assignment", "aFields", true},
      {"assignment in another letter case", "AFIELDS", true},
      {"read in another letter case", "afields", false},
  };
  SetAttr(settings, "Opcja", Int(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ExpectRaises(ErrorKind::kNotFound,
                          std::string("attribute UstawieniaFirmy.") + c.name +
                              ": UstawieniaFirmy has no attribute " + c.name,
                          [&] {
                            if (c.assign) {
                              SetAttr(settings, c.name, Int(1));
                            } else {
                              GetAttr(settings, c.name);
                            }
                          });
    // The settings are untouched.
    Value pairs = settings.AsObject()->Slot(0);
    ASSERT_TRUE(pairs.IsArray());
    ASSERT_EQ(pairs.AsArray()->size(), 1u);
    EXPECT_TRUE(Equal(pairs.AsArray()->at(0).AsArray()->at(0), Str("Opcja")));
  }
}

// A load or a save that fails on the way leaves no lock and no open table behind: the error
// reaches the caller, the caller's table is selected again, and the next save or load, here
// or at another workstation, is not refused.
TEST_F(SettingsTest, FailedLoadOrSaveReleasesTheRecordAndClosesTheTable) {
  struct Case {
    const char* what;
    bool with_record;
    std::optional<host::Fault> fault;
    bool load;  // the failing call is wczytaj, else zapisz("A", value)
    Value value;
    ErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {"save whose write fails", true, host::Fault{.operation = "FIELDPUT"}, false, Str("nowe"),
       ErrorKind::kRuntime, "FIELDPUT: injected fault"},
      {"save of a value the column cannot hold", true, std::nullopt, false, Int(5),
       ErrorKind::kArgument, "REPLACE USTAW.A: record 1: expected string, got number"},
      {"save that finds no record", false, std::nullopt, false, Str("nowe"), ErrorKind::kRuntime,
       "RECLOCK USTAW: no current record to lock"},
      {"load whose filling write fails", true,
       host::Fault{.operation = "REPLACE", .first_argument = "\"EDEKPODK\""}, true, Value(),
       ErrorKind::kRuntime, "REPLACE: injected fault"},
      {"load whose query result cannot be read", true,
       host::Fault{.operation = "FIELD", .first_argument = "\"EDEKPODK\""}, true, Value(),
       ErrorKind::kRuntime, "FIELD: injected fault"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::MemoryTable& t = Ustaw({{"A", 'C', 5, 0}});
    if (c.with_record) t.Append({{"A", Str("stare")}});
    if (c.fault) host.Inject(*c.fault);
    mem->OTWORZZBIOR("FIRMA");
    int selected = mem->SELECT();
    testing::ExpectRaises(c.kind, c.message, [&] {
      if (c.load) {
        Send(settings, "wczytaj");
      } else {
        Send(settings, "zapisz", {Str("A"), c.value});
      }
    });
    EXPECT_EQ(mem->SELECT(), selected);
    EXPECT_EQ(mem->OpenAreaCount(), 1);  // the caller's FIRMA only
    EXPECT_TRUE(DefaultHandlerCurrent());

    // The record is free again: the next load fills it and the next save writes.
    if (!c.with_record) t.Append();
    Send(settings, "wczytaj");
    EXPECT_TRUE(Equal(t.Get(0, "EDEKPODR"), Int(2022)));
    Send(settings, "zapisz", {Str("A"), Str("nowe")});
    EXPECT_TRUE(Equal(t.Get(0, "A"), Str("nowe ")));  // padded to the width, as stored
    EXPECT_EQ(mem->SELECT(), selected);
    EXPECT_EQ(mem->OpenAreaCount(), 1);
    mem->ZAMKNIJZBIOR();
  }
}

// The data directory only serves the structure update, whose failures the load drops: a
// directory that is no text skips the update and the settings still load.
TEST_F(SettingsTest, DataDirectoryThatIsNoTextSkipsOnlyTheStructureUpdate) {
  const std::pair<const char*, Value> cases[] = {
      {"nil", Value()},
      {"a number", Int(2024)},
      {"an array", Value::NewArray({Str("C:\\F")})},
  };
  for (const auto& [what, directory] : cases) {
    SCOPED_TRACE(what);
    Ustaw({{"A", 'C', 5, 0}}).Append({{"EDEKPODR", Int(2022)}, {"A", Str("x")}});
    g().Set("KatalogDanych", directory);
    log.Clear();
    Send(settings, "wczytaj");
    EXPECT_TRUE(Equal(GetAttr(settings, "A"), Str("x")));
    EXPECT_TRUE(log.Filter({"XDLSTRUCTUREUPDATE"}).empty());
    EXPECT_EQ(mem->OpenAreaCount(), 0);
    EXPECT_TRUE(DefaultHandlerCurrent());
  }
}

}  // namespace
}  // namespace fl
