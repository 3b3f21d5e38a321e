// The side tables read during the selection: the default invoice remark (FAKTURAO), the
// registers (EWID), the label-printer flag, the company account in KONTAB and the exempt-sales
// decision over KONTA, WPISY and DZIENNIK.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "firma/common/names.h"
#include "firma/host/definitions.h"
#include "firma/host/host_objects.h"
#include "firma/tests/support/selection_fixture.h"

namespace fl::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The company table is the first table the selection opens.
constexpr const char* kSelectCompany = "DBSELECTAREA(1)";

// Builds the expected log line of a three-argument open, with nil and .F. after the table name.
// FormatCall keeps the text in step with the log's own formatting. The FAKTURAO and EWID steps
// open with one argument and are logged as OTWORZZBIOR("EWID"), so the two forms cannot stand in
// for each other in an expected list.
std::string Open3(std::string_view table) {
  return host::FormatCall("OTWORZZBIOR", {Str(std::string(table)), Nil(), Bool(false)});
}

// The message stands in the log line without quotes, unlike the string arguments of the table
// calls. The tests pass the same text they expect from Error::Message(), so one wording checks
// both the call and the report.
std::string Report(std::string_view message) {
  return "Diagnostyka:raportujBlad(" + std::string(message) + ")";
}

// ---- Default invoice remark ----

TEST_F(SelectionTest, FirstDefaultRemarkIsTakenWithoutOuterBlanks) {
  // Three rows exercise the scan: the first is not marked, the second is the one to take, and the
  // third is marked too but must not be reached.
  host::MemoryTable& remarks = Table("FAKTURAO");
  remarks.Append({{"DOMYSLNY", Bool(false)}, {"OPIS", Str("Zwykla")}});
  remarks.Append({{"DOMYSLNY", Bool(true)}, {"OPIS", Str("  Zaplata  w terminie  ")}});
  remarks.Append({{"DOMYSLNY", Bool(true)}, {"OPIS", Str("Druga domyslna")}});

  ASSERT_EQ(Select(), std::nullopt);

  // Trimming touches the outer blanks alone; the two blanks between "Zaplata" and "w" survive.
  EXPECT_TRUE(Same(Attr("uwagiDoFaktur"), Str("Zaplata  w terminie")));
  // The whole call sequence is compared. Row 0 costs a read of DOMYSLNY and a skip; row 1 is found
  // marked, so OPIS is read and the table closed with no further DBSKIP. A second DBSKIP here
  // would mean that the scan runs on past the first match.
  EXPECT_THAT(Slice(log, "OTWORZZBIOR(\"FAKTURAO\")", "DBSELECTAREA", {""}),
              ElementsAre("OTWORZZBIOR(\"FAKTURAO\")", "FIELDPOS(\"DOMYSLNY\")", "EOF()",
                          "FIELD(\"DOMYSLNY\")", "DBSKIP()", "EOF()", "FIELD(\"DOMYSLNY\")",
                          "FIELD(\"OPIS\")", "ZAMKNIJZBIOR()", kSelectCompany));
  EXPECT_THAT(mem->reports(), IsEmpty());
}

// A table in which the scan finds no default remark, either because the DOMYSLNY column is absent,
// because no row is marked, or because there are no rows. The three cases share one expected
// outcome, so the struct carries no expectation.
struct RemarkKeptCase {
  const char* name;
  bool default_column;
  std::vector<std::pair<bool, const char*>> remarks;  // DOMYSLNY, OPIS
  friend void PrintTo(const RemarkKeptCase& c, std::ostream* os) { *os << c.name; }
};

class RemarkKeptTest : public SelectionTest,
                       public ::testing::WithParamInterface<RemarkKeptCase> {};

// Finding no default remark is not an error: the attribute is left alone rather than cleared,
// nothing is reported, and the side table is still closed before the company table is selected.
TEST_P(RemarkKeptTest, RemarkKeepsItsValueAndTheTableIsClosed) {
  const RemarkKeptCase& c = GetParam();
  host::MemoryTable& remarks =
      ReplaceTable("FAKTURAO", ColumnsWithout("FAKTURAO", c.default_column ? "" : "DOMYSLNY"));
  for (const auto& [is_default, text] : c.remarks) {
    size_t row = remarks.Append({{"OPIS", Str(text)}});
    // The mark can be stored only where the column exists. In NoDefaultColumn the true given with
    // "Jedyna" is therefore dropped, and the row holds its OPIS alone.
    if (c.default_column) remarks.Put(row, "DOMYSLNY", Bool(is_default));
  }
  // A value known beforehand tells "left as it was" apart from "overwritten with a blank".
  SetAttr(Global("oFirma"), "uwagiDoFaktur", Str("Poprzednia"));

  ASSERT_EQ(Select(), std::nullopt);

  EXPECT_TRUE(Same(Attr("uwagiDoFaktur"), Str("Poprzednia")));
  EXPECT_THAT(Slice(log, "OTWORZZBIOR(\"FAKTURAO\")", "DBSELECTAREA",
                    {"OTWORZZBIOR", "ZAMKNIJZBIOR", "DBSELECTAREA"}),
              ElementsAre("OTWORZZBIOR(\"FAKTURAO\")", "ZAMKNIJZBIOR()", kSelectCompany));
  EXPECT_THAT(mem->reports(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Remarks, RemarkKeptTest,
    ::testing::Values(RemarkKeptCase{"NoDefaultColumn", false, {{true, "Jedyna"}}},
                      RemarkKeptCase{"NoRemarkMarked", true, {{false, "A"}, {false, "B"}}},
                      RemarkKeptCase{"EmptyTable", true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A marked remark whose OPIS cannot be used, with the kind and exact message the selection must
// report. The opis value counts only when the table still has the column.
struct RemarkErrorCase {
  const char* name;
  const char* dropped_column;
  Value opis;
  ErrorKind kind;
  const char* message;
  friend void PrintTo(const RemarkErrorCase& c, std::ostream* os) { *os << c.name; }
};

class RemarkErrorTest : public SelectionTest,
                        public ::testing::WithParamInterface<RemarkErrorCase> {};

// The scan is a phase of its own: its error is reported, and the step still closes the side
// table and selects the company table again.
TEST_P(RemarkErrorTest, ErrorInTheScanIsReportedAndTheTableStillClosed) {
  const RemarkErrorCase& c = GetParam();
  host::MemoryTable& remarks =
      ReplaceTable("FAKTURAO", ColumnsWithout("FAKTURAO", c.dropped_column));
  // The row is marked as default so that the scan gets as far as reading OPIS; an unmarked row
  // would be skipped and no error would arise.
  size_t row = remarks.Append({{"DOMYSLNY", Bool(true)}});
  // The memory table accepts a number in this text column. The type error comes up when the
  // selection reads the value, not here.
  if (remarks.ColumnIndex("OPIS") >= 0) remarks.Put(row, "OPIS", c.opis);

  ASSERT_EQ(Select(), std::nullopt);

  // The selection itself returns no error although one was reported: a failure in this phase is
  // passed to the diagnostics and the later steps still run.
  ASSERT_EQ(mem->reports().size(), 1u);
  EXPECT_EQ(mem->reports()[0].kind, c.kind);
  EXPECT_EQ(mem->reports()[0].Message(), c.message);
  EXPECT_THAT(Slice(log, "OTWORZZBIOR(\"FAKTURAO\")", "DBSELECTAREA",
                    {"OTWORZZBIOR", "FIELD(\"OPIS\")", "Diagnostyka:raportujBlad", "ZAMKNIJZBIOR",
                     "DBSELECTAREA"}),
              ElementsAre("OTWORZZBIOR(\"FAKTURAO\")", "FIELD(\"OPIS\")", Report(c.message),
                          "ZAMKNIJZBIOR()", kSelectCompany));
  // The registers step after it reads the company record.
  EXPECT_TRUE(Same(GetAttr(mem->EWIDENCJE(), "ewidencjeAktywne"), Bool(false)));
}

INSTANTIATE_TEST_SUITE_P(
    Remarks, RemarkErrorTest,
    ::testing::Values(RemarkErrorCase{"MissingOpis", "OPIS", Value(), ErrorKind::kNotFound,
                                      "FIELD FAKTURAO.OPIS: table FAKTURAO has no column OPIS"},
                      RemarkErrorCase{"OpisNotAString", "", Int(5), ErrorKind::kRuntime,
                                      "FAKTURAO.OPIS: expected string, got number"}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed open differs from a failed scan: no table was opened, so there is nothing to close and
// the company table is not selected again. The log goes from the open through the report straight
// to the registers step.
TEST_F(SelectionTest, UnopenableRemarkTableIsReportedWithoutClosingOrSelecting) {
  Table("FAKTURAO").open_fails = true;

  ASSERT_EQ(Select(), std::nullopt);

  ASSERT_EQ(mem->reports().size(), 1u);
  EXPECT_EQ(mem->reports()[0].kind, ErrorKind::kLocked);
  EXPECT_EQ(mem->reports()[0].Message(), "OTWORZZBIOR FAKTURAO: table cannot be opened");
  EXPECT_THAT(Slice(log, "OTWORZZBIOR(\"FAKTURAO\")", "EWIDENCJE()", {""}),
              ElementsAre("OTWORZZBIOR(\"FAKTURAO\")", "DIAGNOSTYKA()",
                          Report("OTWORZZBIOR FAKTURAO: table cannot be opened"), "EWIDENCJE()"));
}

// ---- Registers ----

struct RegisterRow {
  // Stored as DOMYSLNA, the registers' own spelling of the column; the remarks table has DOMYSLNY.
  bool is_default;
  int number;
  const char* description;
};

// The number and description are the values expected after the selection. Where no register is
// taken they equal the values the test seeds, 99 and "Poprzednia".
struct RegistersCase {
  const char* name;
  bool registers_in_use;
  std::vector<RegisterRow> registers;
  Value number;
  Value description;
  std::vector<std::string> log;
  friend void PrintTo(const RegistersCase& c, std::ostream* os) { *os << c.name; }
};

class RegistersTest : public SelectionTest, public ::testing::WithParamInterface<RegistersCase> {};

// The flag is written whether or not registers are in use, while the number and description change
// only when a default register is found. With rows 1, 2 and 3, of which 2 and 3 are marked, the
// result is 2, the first marked one.
TEST_P(RegistersTest, RegistersClassGetsTheFlagAndTheDefaultRegister) {
  const RegistersCase& c = GetParam();
  SetColumn("EWIDENCJE", Bool(c.registers_in_use));
  for (const RegisterRow& r : c.registers) {
    Table("EWID").Append({{"DOMYSLNA", Bool(r.is_default)},
                          {"NR_EWID", Int(r.number)},
                          {"OPIS", Str(r.description)}});
  }
  Value registers = mem->EWIDENCJE();
  // The flag starts as nil, which equals neither true nor false, so the check below fails unless
  // the selection assigns it. The other two get values that no row of the cases holds.
  SetAttr(registers, "ewidencjeAktywne", Value());
  SetAttr(registers, "numerEwidencji", Int(99));
  SetAttr(registers, "opisEwidencji", Str("Poprzednia"));

  ASSERT_EQ(Select(), std::nullopt);

  EXPECT_TRUE(Same(GetAttr(registers, "ewidencjeAktywne"), Bool(c.registers_in_use)));
  EXPECT_TRUE(Same(GetAttr(registers, "numerEwidencji"), c.number));
  EXPECT_TRUE(Same(GetAttr(registers, "opisEwidencji"), c.description));
  // The label-printer step comes next and its first call ends the slice. For NotInUse the expected
  // list is empty even though EWID holds a marked row: the table is not opened and not even the
  // current work area is asked for.
  EXPECT_THAT(Slice(log, "EWIDENCJE()", "ZPLPRINTER()",
                    {"SELECT()", "OTWORZZBIOR", "ZAMKNIJZBIOR", "DBSELECTAREA"}),
              ElementsAreArray(c.log));
  EXPECT_THAT(mem->reports(), IsEmpty());
}

// The opens and closes are the same whether or not a default register turns up, so both scanning
// cases share this list. The current area is asked for before EWID is opened, and the company
// table is selected after it is closed.
const std::vector<std::string> kEwidScanned = {"SELECT()", "OTWORZZBIOR(\"EWID\")",
                                               "ZAMKNIJZBIOR()", kSelectCompany};

INSTANTIATE_TEST_SUITE_P(
    Registers, RegistersTest,
    ::testing::Values(
        RegistersCase{"NotInUse", false, {{true, 2, "Sprzedaz"}}, Int(99), Str("Poprzednia"), {}},
        // The number and the description are taken as stored, blanks included.
        RegistersCase{"FirstDefaultRegister",
                      true,
                      {{false, 1, "Zakupy"}, {true, 2, " Sprzedaz "}, {true, 3, "Inna"}},
                      Int(2),
                      Str(" Sprzedaz "),
                      kEwidScanned},
        RegistersCase{"NoDefaultRegister",
                      true,
                      {{false, 1, "Zakupy"}},
                      Int(99),
                      Str("Poprzednia"),
                      kEwidScanned}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Label printer ----

TEST_F(SelectionTest, LabelPrinterFlagIsRefreshedAtEverySelection) {
  // The order matters: the second round starts with the flag left true by the first and must turn
  // it back to false. Code that only ever set the flag would pass the first round and fail the
  // second.
  for (bool configured : {true, false}) {
    SCOPED_TRACE(configured ? "configured" : "not configured");
    mem->SetLabelPrinterConfigured(configured);
    ASSERT_EQ(Select(), std::nullopt);
    EXPECT_TRUE(Same(GetAttr(mem->ZPLPRINTER(), "skonfigurowana"), Bool(configured)));
  }
}

// ---- Company account in KONTAB ----

struct AccountCase {
  // The account step runs for company id 0 and a nonblank account. The log names its table calls,
  // and listed_after gives the resulting KONTO values with their trailing blanks cut off.
  const char* name;
  const char* account;  // KONTO of the company record
  int64_t firma_id;
  bool table_exists;
  std::vector<const char*> listed;  // KONTO of the KONTAB records
  std::vector<const char*> listed_after;
  std::vector<std::string> log;
  friend void PrintTo(const AccountCase& c, std::ostream* os) { *os << c.name; }
};

class AccountTest : public SelectionTest, public ::testing::WithParamInterface<AccountCase> {};

// The step compares accounts without their outer blanks but keeps inner ones significant. "  12
// 3456 " is found in a row holding "12 3456", so nothing is appended; " 12 3456" is not found in
// "12  3456" and is appended with its leading blank intact.
TEST_P(AccountTest, CompanyAccountIsListedOnce) {
  const AccountCase& c = GetParam();
  SetColumn("KONTO", Str(c.account));
  // The company id comes from the application object, not from the company record. With id 7 the
  // step leaves KONTAB unopened even though an account is given.
  SetGlobal("oApp", host::MakeApp(c.firma_id));
  for (const char* konto : c.listed) Table("KONTAB").Append({{"KONTO", Str(konto)}});
  if (!c.table_exists) mem->RemoveTable("KONTAB");

  ASSERT_EQ(Select(), std::nullopt);

  // The slice starts at the last call of the label-printer step, so the account step's own
  // SELECT() falls inside it. It ends where the company table is selected again, which happens
  // even when KONTAB is not opened at all.
  EXPECT_THAT(
      Slice(log, "ZplPrinter:czySkonfigurowana()", "DBSELECTAREA",
            {"SELECT()", "OTWORZZBIOR", "RECAPPEND", "REPLACE", "ZAMKNIJZBIOR", "DBSELECTAREA"}),
      ElementsAreArray(c.log));
  if (c.table_exists) {
    // The store pads an appended account to the column's width; its leading and inner
    // blanks are the account's own.
    std::vector<std::string> after;
    for (size_t r = 0; r < Table("KONTAB").size(); ++r) {
      std::string konto = Table("KONTAB").Get(r, "KONTO").AsString();
      // Cuts trailing blanks only: in " 12 3456   " the last nonblank is at index 7, so everything
      // from index 8 goes and the leading blank stays. For a value of blanks alone the search
      // gives npos, which wraps to 0 when 1 is added, and the whole string is erased.
      konto.erase(konto.find_last_not_of(' ') + 1);
      after.push_back(konto);
    }
    EXPECT_THAT(after, ElementsAreArray(c.listed_after));
  }
  // This holds for TableMissing too: a KONTAB that does not exist is passed over quietly, with no
  // report and no close, since nothing was opened.
  EXPECT_THAT(mem->reports(), IsEmpty());
}

const std::string kOpenKontab = Open3("KONTAB");

INSTANTIATE_TEST_SUITE_P(
    Accounts, AccountTest,
    ::testing::Values(
        AccountCase{"EmptyAccount", "   ", 0, true, {}, {}, {"SELECT()", kSelectCompany}},
        AccountCase{"OtherCompanyId", "12 3456", 7, true, {}, {}, {"SELECT()", kSelectCompany}},
        AccountCase{"ListedWithOtherOuterBlanks",
                    "  12 3456 ",
                    0,
                    true,
                    {"99 0000", "12 3456"},
                    {"99 0000", "12 3456"},
                    {"SELECT()", kOpenKontab, "ZAMKNIJZBIOR()", kSelectCompany}},
        AccountCase{"ListedWithOtherInnerBlank",
                    " 12 3456",
                    0,
                    true,
                    {"12  3456"},
                    {"12  3456", " 12 3456"},
                    {"SELECT()", kOpenKontab, "RECAPPEND(.T.)", "REPLACE(\"KONTO\", \" 12 3456\")",
                     "ZAMKNIJZBIOR()", kSelectCompany}},
        AccountCase{"TableMissing",
                    "12 3456",
                    0,
                    false,
                    {},
                    {},
                    {"SELECT()", kOpenKontab, kSelectCompany}}),
    [](const auto& info) { return std::string(info.param.name); });

// Another workstation lists the account between the scan and the append, as two first
// selections at once do. The step makes the same calls as for an account not listed, and the
// store, told by the table's definition that accounts tell its rows apart, withdraws the
// second record without a word: the account is listed once, and nothing is reported.
class ListsAtTheAppend : public host::HostWrapper {
 public:
  // The other user is a second memory host over the same tables, so what it writes is visible to
  // the selection at once. Its calls do not enter the log that the test compares. The tables are
  // held by pointer and must outlive this object.
  ListsAtTheAppend(host::Host& target, host::CallLog* log, host::Backend& tables)
      : HostWrapper(target, log), other_(host::MemoryHost::New(nullptr, &tables)) {}

  int OTWORZZBIOR(std::string_view table, const Value& second, const Value& third) override {
    // Remembers whether the latest open through this overload was of KONTAB, in any letter case.
    // Opening another table this way clears the mark, so an append to that table is forwarded
    // without interference.
    kontab_ = EqualsIgnoreCase(table, "KONTAB");
    return HostWrapper::OTWORZZBIOR(table, second, third);
  }
  using HostWrapper::OTWORZZBIOR;
  void RECAPPEND(const Value& lock) override {
    // The mark is cleared as it is read, so the other user steps in at most once for each opening
    // of KONTAB. Its calls go to other_ directly and do not come back through this override.
    if (std::exchange(kontab_, false)) {
      other_->OTWORZZBIOR("KONTAB");
      other_->RECAPPEND(Bool(true));
      other_->WriteColumn("KONTO", Str("12 3456"));
      other_->ZAMKNIJZBIOR();
    }
    // Forwarded only after the other user has written its account and closed the table. The
    // selection's scan is over by then and found nothing, so its own append is the one that makes
    // the duplicate.
    HostWrapper::RECAPPEND(lock);
  }

 private:
  std::unique_ptr<host::MemoryHost> other_;
  bool kontab_ = false;
};

TEST_F(SelectionTest, AccountListedByAnotherUserAfterTheScanIsListedOnceWithTheSameCalls) {
  SetColumn("KONTO", Str("12 3456"));
  // One unrelated account gives the scan a row to read and skip before it reaches the end, which
  // accounts for the single FIELD and DBSKIP in the expected calls.
  Table("KONTAB").Append({{"KONTO", Str("99 0000")}});
  ListsAtTheAppend racing(*mem, &log, mem->tables());
  // Makes the wrapper the host in use for the rest of the test. It is declared after the wrapper
  // and so is destroyed first, which means the scope never refers to a wrapper that is gone.
  host::HostScope racing_scope(racing);

  ASSERT_EQ(Select(), std::nullopt);

  // The selection appends, writes KONTO and closes as it would with no rival; the refusal of the
  // duplicate shows neither in its calls nor in a report.
  EXPECT_THAT(
      Slice(log, kOpenKontab, "DBSELECTAREA", {""}),
      ElementsAre(kOpenKontab, "EOF()", "FIELD(\"KONTO\")", "DBSKIP()", "EOF()", "RECAPPEND(.T.)",
                  "REPLACE(\"KONTO\", \"12 3456\")", "ZAMKNIJZBIOR()", kSelectCompany));
  std::vector<std::string> listed;
  for (size_t r = 0; r < Table("KONTAB").size(); ++r) {
    // Rows marked deleted are passed over, so the check concerns the accounts that are listed and
    // not the slots of the table. Counting by size() would not make that distinction.
    if (Table("KONTAB").deleted(r)) continue;
    std::string konto = Table("KONTAB").Get(r, "KONTO").AsString();
    listed.push_back(konto.erase(konto.find_last_not_of(' ') + 1));
  }
  EXPECT_THAT(listed, ElementsAre("99 0000", "12 3456"));
  EXPECT_THAT(mem->reports(), IsEmpty());
}

// An account table whose single row cannot be compared with the company's account, either for want
// of KONTO or because KONTO holds a number. The konto value is used only if the column is there.
struct AccountErrorCase {
  const char* name;
  const char* dropped_column;
  Value konto;
  ErrorKind kind;
  const char* message;
  friend void PrintTo(const AccountErrorCase& c, std::ostream* os) { *os << c.name; }
};

class AccountErrorTest : public SelectionTest,
                         public ::testing::WithParamInterface<AccountErrorCase> {};

// KONTAB stays open after an error, but the company table is selected again for the steps
// that follow.
TEST_P(AccountErrorTest, ErrorInTheAccountTableIsReportedAndTheCompanyTableSelectedAgain) {
  const AccountErrorCase& c = GetParam();
  SetColumn("KONTO", Str("12 3456"));
  host::MemoryTable& accounts = ReplaceTable("KONTAB", ColumnsWithout("KONTAB", c.dropped_column));
  // The scan needs a row to fail on: in an empty table it would reach the end without reading
  // KONTO and go on to append. BANK gives the row some content in both cases.
  size_t row = accounts.Append({{"BANK", Str("Bank")}});
  if (accounts.ColumnIndex("KONTO") >= 0) accounts.Put(row, "KONTO", c.konto);

  ASSERT_EQ(Select(), std::nullopt);

  ASSERT_EQ(mem->reports().size(), 1u);
  EXPECT_EQ(mem->reports()[0].kind, c.kind);
  EXPECT_EQ(mem->reports()[0].Message(), c.message);
  // The log has no RECAPPEND: an account that could not be looked up is not added on the
  // assumption that it is absent. ZAMKNIJZBIOR is in the filter as well, so its absence between
  // the report and the selection of the company table is checked.
  EXPECT_THAT(Slice(log, "ZplPrinter:czySkonfigurowana()", "DBSELECTAREA",
                    {"SELECT()", "OTWORZZBIOR", "RECAPPEND", "Diagnostyka:raportujBlad",
                     "ZAMKNIJZBIOR", "DBSELECTAREA"}),
              ElementsAre("SELECT()", kOpenKontab, Report(c.message), kSelectCompany));
  EXPECT_EQ(accounts.size(), 1u);
  // The exempt-sales step reads the company record again: SP_ZWOL "N".
  EXPECT_TRUE(Same(Attr("sprzedazZwolniona"), Bool(false)));
}

INSTANTIATE_TEST_SUITE_P(
    Accounts, AccountErrorTest,
    ::testing::Values(AccountErrorCase{"MissingKonto", "KONTO", Value(), ErrorKind::kNotFound,
                                       "FIELD KONTAB.KONTO: table KONTAB has no column KONTO"},
                      AccountErrorCase{"KontoNotAString", "", Int(5), ErrorKind::kRuntime,
                                       "KONTAB.KONTO: expected string, got number"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both writes depend on stored state: the account is appended only while KONTAB lacks it, and the
// exempt decision is made only while SP_ZWOL is blank. The first selection settles both, and the
// second finds "12 3456" and "N" in place.
TEST_F(SelectionTest, SecondSelectionWritesNoAccountAndNoExemptDecision) {
  SetColumn("KONTO", Str("12 3456"));
  SetColumn("SP_ZWOL", Str(" "));

  ASSERT_EQ(Select(), std::nullopt);
  EXPECT_THAT(Calls({"RECAPPEND", "REPLACE(\"KONTO\"", "REPLACE(\"SP_ZWOL\""}),
              ElementsAre("RECAPPEND(.T.)", "REPLACE(\"KONTO\", \"12 3456\")",
                          "REPLACE(\"SP_ZWOL\", \"N\")"));
  // Without this the second check would find the first selection's writes again and fail.
  log.Clear();
  ASSERT_EQ(Select(), std::nullopt);

  EXPECT_THAT(Calls({"RECAPPEND", "REPLACE(\"KONTO\"", "REPLACE(\"SP_ZWOL\""}), IsEmpty());
  EXPECT_EQ(Table("KONTAB").size(), 1u);
}

// ---- Exempt sales ----

// How KONTA answers the opening.
enum class Konta { kOpens, kCannotBeOpened, kMissing };

// One starting state for the exempt-sales phase and its outcome. The three lists give a REJESTR
// code for each row to add, and stored_after is what SP_ZWOL holds once the selection ends.
struct ExemptCase {
  const char* name;
  const char* stored;  // SP_ZWOL before the selection
  double spvat;
  double spvata;
  int64_t firma_id;
  std::vector<int> konta, wpisy, dziennik;  // REJESTR of each table's records
  Konta konta_opens;
  bool record_locked;
  const char* stored_after;
  bool exempt;  // sprzedazZwolniona
  // Table, lock and report calls between the first two reads of SP_ZWOL: the first read tests
  // whether a decision is needed, the next sets the flag from the result. An empty list means that
  // the phase touched no table and wrote nothing.
  std::vector<std::string> log;
  // The error the phase reports; it then leaves sprzedazZwolniona as it was (the test sets
  // it to `exempt` beforehand instead of the opposite).
  std::optional<ErrorKind> report_kind = std::nullopt;
  const char* report = "";
  friend void PrintTo(const ExemptCase& c, std::ostream* os) { *os << c.name; }
};

class ExemptTest : public SelectionTest, public ::testing::WithParamInterface<ExemptCase> {};

// The phase tests the stored decision first, then the coefficients, and scans the tables only if
// those leave the matter open. With 50 and 50 the answer is "T" at once; 0 and 100, or 100 and
// 100, need the scan.
TEST_P(ExemptTest, ExemptSalesAreDecidedOnce) {
  const ExemptCase& c = GetParam();
  SetColumn("SP_ZWOL", Str(c.stored));
  SetColumn("WSP_SPVAT", Dec(c.spvat));
  SetColumn("WSP_SPVATA", Dec(c.spvata));
  SetGlobal("oApp", host::MakeApp(c.firma_id));
  for (const auto& [table, codes] : {std::pair{"KONTA", c.konta}, std::pair{"WPISY", c.wpisy},
                                     std::pair{"DZIENNIK", c.dziennik}}) {
    for (int code : codes) Table(table).Append({{"REJESTR", Int(code)}});
  }
  Table("KONTA").open_fails = c.konta_opens == Konta::kCannotBeOpened;
  if (c.konta_opens == Konta::kMissing) mem->RemoveTable("KONTA");
  company().locked_by_other = c.record_locked;
  // Starting from the opposite value proves that the phase assigns the flag: DecidedNo begins with
  // true and must end with false. KontaCannotBeOpened begins with false and must keep it, because
  // its phase ends at the report before the flag is set.
  const Value before = Bool(c.report_kind ? c.exempt : !c.exempt);
  SetAttr(Global("oFirma"), "sprzedazZwolniona", before);

  ASSERT_EQ(Select(), std::nullopt);

  EXPECT_TRUE(Same(company().Get(0, "SP_ZWOL"), Str(c.stored_after)));
  // A blank SP_ZWOL counts as exempt here. OtherCompanyId and LockRefused both leave " " in the
  // record and yet expect true, so the flag alone does not tell whether a decision has been
  // stored.
  EXPECT_TRUE(Same(Attr("sprzedazZwolniona"), Bool(c.exempt)));
  // A reported phase ends at its report; the company table is then selected again.
  EXPECT_THAT(
      Slice(log, "FIELD(\"SP_ZWOL\")", c.report_kind ? "DBSELECTAREA" : "FIELD(\"SP_ZWOL\")",
            {"OTWORZZBIOR", "ZAMKNIJZBIOR", "DBSELECTAREA", "RECLOCK", "RECUNLOCK", "REPLACE",
             "Diagnostyka:raportujBlad"}),
      ElementsAreArray(c.log));
  if (c.report_kind) {
    ASSERT_EQ(mem->reports().size(), 1u);
    EXPECT_EQ(mem->reports()[0].kind, *c.report_kind);
    EXPECT_EQ(mem->reports()[0].Message(), c.report);
  } else {
    // A refused record lock belongs here as well: it leaves the decision unwritten without being
    // reported as an error.
    EXPECT_THAT(mem->reports(), IsEmpty());
  }
}

// The full scan, one table open at a time and in this order. It is cut short by the first table
// holding an exempt code: 13 in WPISY means DZIENNIK is not opened. A code found in DZIENNIK gives
// the same calls as no code at all.
const std::vector<std::string> kScanAll = {Open3("KONTA"),   "ZAMKNIJZBIOR()",  Open3("WPISY"),
                                           "ZAMKNIJZBIOR()", Open3("DZIENNIK"), "ZAMKNIJZBIOR()"};

// The first list is taken by value and extended, so shared constants such as kScanAll are not
// changed by the cases built from them.
std::vector<std::string> Join(std::vector<std::string> first,
                              const std::vector<std::string>& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

// The company table selected again and the decision written under the record lock.
std::vector<std::string> Written(const char* decision) {
  // The company table must be current before RECLOCK, since the lock and the write apply to the
  // selected area. When the lock is refused the sequence stops after RECLOCK(), with neither a
  // write nor an unlock.
  return {kSelectCompany, "RECLOCK()", "REPLACE(\"SP_ZWOL\", \"" + std::string(decision) + "\")",
          "RECUNLOCK()"};
}

// The cases follow the phase from its earliest exit to its latest. A missing KONTA and an
// unopenable one part ways: the first counts as empty and the scan goes on to WPISY, while the
// second ends the phase with SP_ZWOL still blank, even though code 7 in WPISY would have given
// "T".
INSTANTIATE_TEST_SUITE_P(
    ExemptSales, ExemptTest,
    ::testing::Values(
        ExemptCase{"DecidedNo", "N", 100, 100, 0, {}, {}, {}, Konta::kOpens, false, "N", false, {}},
        ExemptCase{"DecidedYes", "T", 100, 100, 0, {}, {}, {}, Konta::kOpens, false, "T", true, {}},
        // Coefficients between the bounds mean some sales are exempt: no table is opened.
        ExemptCase{"MixedCoefficients",
                   " ",
                   50,
                   50,
                   0,
                   {},
                   {},
                   {},
                   Konta::kOpens,
                   false,
                   "T",
                   true,
                   Written("T")},
        ExemptCase{"ZeroAndHundredScanned",
                   " ",
                   0,
                   100,
                   0,
                   {},
                   {},
                   {},
                   Konta::kOpens,
                   false,
                   "N",
                   false,
                   Join(kScanAll, Written("N"))},
        ExemptCase{"HundredAndHundredScanned",
                   " ",
                   100,
                   100,
                   0,
                   {},
                   {},
                   {4},
                   Konta::kOpens,
                   false,
                   "T",
                   true,
                   Join(kScanAll, Written("T"))},
        ExemptCase{"NoExemptRegister",
                   " ",
                   100,
                   100,
                   0,
                   {1, 2},
                   {5, 8},
                   {11},
                   Konta::kOpens,
                   false,
                   "N",
                   false,
                   Join(kScanAll, Written("N"))},
        ExemptCase{"ExemptEntryInWpisy",
                   " ",
                   100,
                   100,
                   0,
                   {1},
                   {2, 13},
                   {3},
                   Konta::kOpens,
                   false,
                   "T",
                   true,
                   Join({Open3("KONTA"), "ZAMKNIJZBIOR()", Open3("WPISY"), "ZAMKNIJZBIOR()"},
                        Written("T"))},
        // A KONTA that does not exist holds no exempt register.
        ExemptCase{"KontaMissing",
                   " ",
                   100,
                   100,
                   0,
                   {},
                   {7},
                   {},
                   Konta::kMissing,
                   false,
                   "T",
                   true,
                   Join({Open3("KONTA"), Open3("WPISY"), "ZAMKNIJZBIOR()"}, Written("T"))},
        // One that exists but cannot be read stops the phase: nothing is decided from the
        // other tables alone.
        ExemptCase{
            "KontaCannotBeOpened",
            " ",
            100,
            100,
            0,
            {3},
            {7},
            {},
            Konta::kCannotBeOpened,
            false,
            " ",
            false,
            {Open3("KONTA"), Report("OTWORZZBIOR KONTA: table cannot be opened"), kSelectCompany},
            ErrorKind::kLocked,
            "OTWORZZBIOR KONTA: table cannot be opened"},
        ExemptCase{
            "OtherCompanyId", " ", 100, 100, 7, {3}, {}, {}, Konta::kOpens, false, " ", true, {}},
        // Another user holds the record: the decision waits for a later selection.
        ExemptCase{"LockRefused",
                   " ",
                   100,
                   100,
                   0,
                   {},
                   {},
                   {},
                   Konta::kOpens,
                   true,
                   " ",
                   true,
                   Join(kScanAll, {kSelectCompany, "RECLOCK()"})}),
    [](const auto& info) { return std::string(info.param.name); });

class ExemptRegisterTest : public SelectionTest, public ::testing::WithParamInterface<int> {};

TEST_P(ExemptRegisterTest, OnlyExemptSalesRegistersCount) {
  const int code = GetParam();
  // The codes that count as exempt sales. Of the values tested, 0, 1, 2, 5, 8, 11 and 14 are not
  // among them and must give "N", so a change to the set used by the selection has to be made here
  // too.
  const std::vector<int> exempt_codes = {3, 4, 6, 7, 9, 10, 12, 13};
  const bool exempt =
      std::find(exempt_codes.begin(), exempt_codes.end(), code) != exempt_codes.end();
  SetColumn("SP_ZWOL", Str(" "));
  // The test puts the code in KONTA alone and adds no rows to WPISY or DZIENNIK, so this single
  // row settles the decision.
  Table("KONTA").Append({{"REJESTR", Int(code)}});

  ASSERT_EQ(Select(), std::nullopt);

  EXPECT_TRUE(Same(company().Get(0, "SP_ZWOL"), Str(exempt ? "T" : "N")));
}

// Range leaves out its upper bound: the codes run from 0 to 14, which takes in the nearest values
// below 3 and above 13, the ends of the exempt set.
INSTANTIATE_TEST_SUITE_P(ExemptSales, ExemptRegisterTest, ::testing::Range(0, 15));

// Here KONTA opens and the failure comes while its row is read, unlike the case where the open
// itself fails. The outcome for the decision is the same: it is neither written nor guessed.
TEST_F(SelectionTest, ErrorInTheRegisterScanKeepsTheFlagAndTheCompanyTableIsSelectedAgain) {
  SetColumn("SP_ZWOL", Str(" "));
  // With 0 here the scan is still needed, and the value differs from the other coefficient, so the
  // last two checks would notice if the two were swapped.
  SetColumn("WSP_SPVAT", Dec(0.0));
  // The row is essential: with no record to read, the scan would end without asking for REJESTR
  // and the missing column would go unnoticed.
  ReplaceTable("KONTA", ColumnsWithout("KONTA", "REJESTR")).Append({{"KONTO", Str("201")}});
  SetAttr(Global("oFirma"), "sprzedazZwolniona", Bool(false));

  ASSERT_EQ(Select(), std::nullopt);

  const char* message = "FIELD KONTA.REJESTR: table KONTA has no column REJESTR";
  ASSERT_EQ(mem->reports().size(), 1u);
  EXPECT_EQ(mem->reports()[0].kind, ErrorKind::kNotFound);
  EXPECT_EQ(mem->reports()[0].Message(), message);
  // The field stays blank rather than becoming "N", so the question is still open for a later
  // selection.
  EXPECT_TRUE(Same(company().Get(0, "SP_ZWOL"), Str(" ")));
  EXPECT_TRUE(Same(Attr("sprzedazZwolniona"), Bool(false)));
  // KONTA stays open; the coefficient steps select the company table and read its record.
  EXPECT_THAT(
      Slice(log, Open3("KONTA"), "FIELD(\"WSP_SPVATA\")",
            {"OTWORZZBIOR", "ZAMKNIJZBIOR", "DBSELECTAREA", "Diagnostyka:raportujBlad",
             "FIELD(\"WSP_SPVATA\")"}),
      ElementsAre(Open3("KONTA"), Report(message), kSelectCompany, "FIELD(\"WSP_SPVATA\")"));
  // The coefficients are copied in a later step, which must run in spite of the reported error and
  // read them from the company record, not from KONTA, which is still open.
  EXPECT_TRUE(Same(Attr("WSP_SPVAT"), Dec(0.0)));
  EXPECT_TRUE(Same(Attr("WSP_SPVATA"), Dec(100.0)));
}

}  // namespace
}  // namespace fl::testing
