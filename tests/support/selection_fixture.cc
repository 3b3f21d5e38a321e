/*
 * Builds an in-memory company for selection tests and gives them small probes for reading the
 * outcome. The constructor makes the memory host, wraps it so that calls reach the log, sets the
 * globals and then adds the tables. A test alters those tables, calls Select, and looks at the
 * returned error, the log, the reports or the globals. The members are initialised in the order
 * log, mem, host, scope, and each of the last three uses one made before it, so their order in the
 * class must stay.
 */
#include "firma/tests/support/selection_fixture.h"

#include "firma/host/definitions.h"
#include "firma/selection/application.h"
#include "firma/selection/wybierz_ta_firme.h"

namespace fl::testing {

namespace {

const std::vector<host::ColumnDef>& Columns(std::string_view table) {
  // The lookup is dereferenced at once, so the table must have a definition.
  return host::FindDefinition(table)->columns;
}

}  // namespace

::testing::AssertionResult Same(const Value& actual, const Value& expected) {
  if (Equal(actual, expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << Repr(actual) << " is not " << Repr(expected);
}

std::vector<host::ColumnDef> ColumnsWithout(std::string_view table, std::string_view dropped) {
  std::vector<host::ColumnDef> kept;
  for (const host::ColumnDef& c : host::FindDefinition(table)->columns) {
    // Case is ignored, so "rok" drops ROK. A name that matches no column leaves the full list.
    if (!EqualsIgnoreCase(c.name, dropped)) kept.push_back(c);
  }
  return kept;
}

std::vector<std::string> Slice(const host::CallLog& log, std::string_view from, std::string_view to,
                               std::initializer_list<std::string_view> keep) {
  std::vector<std::string> out;
  bool inside = false;
  for (const std::string& entry : log.entries()) {
    // The opening entry is not tested against `to`, so both may share a prefix. With from and to
    // both "A" and a log of A1, B, A2, C, the slice covers A1, B and A2.
    bool starts = !inside && entry.starts_with(from);
    if (starts) inside = true;
    if (!inside) continue;
    for (std::string_view prefix : keep) {
      if (entry.starts_with(prefix)) {
        out.push_back(entry);
        break;
      }
    }
    // Tested after the keep list, so the closing entry can be part of the result. Without a
    // closing entry the slice runs to the end of the log.
    if (!starts && entry.starts_with(to)) break;
  }
  return out;
}

bool CallerHandler::Current() {
  size_t before = received_.size();
  try {
    RaiseRuntime("probe", "", "", "probe");
  } catch (const ErrorException&) {
  } catch (const Abandoned&) {
    return false;
  }
  // Exactly one new error must have arrived. The probe is then removed, so that received() keeps
  // showing just what the test itself caused.
  if (received_.size() != before + 1) return false;
  received_.pop_back();
  return true;
}

SelectionTest::SelectionTest() : mem(host::MemoryHost::New(&log)), host(*mem, &log), scope(host) {
  // The date agrees with the accounting year 2024 and with month 6 given to the application
  // globals below.
  mem->SetToday(Date::FromYmd(2024, 6, 14));
  Globals& g = mem->globals();
  g.Set("RokKsiegowy", Int(2024));
  g.Set("KatalogKorzenia", Str(kRoot));
  g.Set("KatalogDanych", Str(kData));
  ProvideApplicationGlobals(host, {.month = 6});

  // A record that needs no repair: decided warehouse management and exempt sales, valid
  // coefficients, filled month strings and print settings in range.
  host::MemoryTable& firma = mem->AddTable("FIRMA", Columns("FIRMA"));
  firma.Append({
      {"ROK", Int(2024)},
      {"NAZWASKR", Str("Test")},
      {"NAZWAPELNA", Str("Test Sp. z o.o.")},
      {"GOSP_MAG", Int(1)},
      {"ILDRUKFAKT", Int(1)},
      {"ILDRUKWZ", Int(1)},
      {"FORMAT_FX", Int(10)},
      {"FORMAT_FY", Int(10)},
      {"FORMAT_FSZ", Int(100)},
      {"FORMAT_FWY", Int(10)},
      {"PODPIS_F", Int(15)},
      {"M_KAS", Str("NNNNNNNNNNNN")},
      {"M_KASR", Str("NNNNNNNNNNNN")},
      {"SP_ZWOL", Str("N")},
      {"WSP_SPVAT", Dec(100.0)},
      {"WSP_SPVATA", Dec(100.0)},
      {"WYP_DZN_M", Int(10)},
  });
  host::MemoryTable& ustaw = mem->AddTable("USTAW", Columns("USTAW"));
  ustaw.Append({{"EDEKPODR", Int(2022)}});
  mem->AddTable("FAKTURAO", Columns("FAKTURAO"));
  mem->AddTable("EWID", Columns("EWID"));
  mem->AddTable("KONTAB", Columns("KONTAB"));
  mem->AddTable("KONTA", Columns("KONTA"));
  mem->AddTable("WPISY", Columns("WPISY"));
  mem->AddTable("DZIENNIK", Columns("DZIENNIK"));
  mem->AddTable("WSPOLNIK", Columns("WSPOLNIK"));
  mem->AddTable("MAGAZYN", Columns("MAGAZYN"))
      .Append({{"MAGAZYN", Str("GL")}, {"OPIS", Str("Magazyn")}, {"TYP", Int(1)}});
  mem->AddTable("OBROTYD", Columns("OBROTYD"));
}

void SelectionTest::DropCompanyColumns(std::initializer_list<std::string_view> columns) {
  // A copy, because adding FIRMA again below replaces the table whose rows are still to be read.
  host::MemoryTable old = company();
  std::vector<host::ColumnDef> kept;
  for (const host::ColumnDef& c : old.columns()) {
    bool drop = false;
    for (std::string_view name : columns) drop = drop || EqualsIgnoreCase(c.name, name);
    if (!drop) kept.push_back(c);
  }
  host::MemoryTable& fresh = mem->AddTable("FIRMA", kept);
  // State that a test scripted before dropping columns carries over to the new table.
  fresh.sql = old.sql;
  fresh.open_fails = old.open_fails;
  fresh.locked_by_other = old.locked_by_other;
  for (size_t r = 0; r < old.size(); ++r) {
    size_t row = fresh.Append();
    for (const host::ColumnDef& c : kept) fresh.Put(row, c.name, old.Get(r, c.name));
  }
}

host::MemoryTable& SelectionTest::ReplaceTable(std::string_view name,
                                               std::vector<host::ColumnDef> columns) {
  return mem->AddTable(std::string(name), std::move(columns));
}

std::optional<Error> SelectionTest::Select(std::vector<Value> args) {
  try {
    // Args points into the parameter vector, which lives until the call is over. An exception of
    // another type than ErrorException passes through to the test.
    WYBIERZTAFIRME(Args(args.data(), args.size()));
  } catch (const ErrorException& e) {
    return e.error();
  }
  return std::nullopt;
}

std::vector<std::string> SelectionTest::ReportedColumns() const {
  std::vector<std::string> out;
  for (const Error& e : mem->reports()) out.push_back(e.column);
  return out;
}

}  // namespace fl::testing
