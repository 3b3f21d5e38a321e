/*
 * Tests the company class against an in-memory host: its declared attributes and defaults, the
 * twelve-month calendar kept in the global aWVAT, and the choice of ledger variant. UaktualnijWVAT
 * reads the selected company record and writes the calendar, while CzyWVAT and CzyWVATWogole
 * answer from that global. The calendar therefore has to be built, or set by hand, before those
 * two can answer true. The accounting year and month also come from globals, which the fixture
 * sets to 2024 and 5.
 */
#include "firma/company/firma.h"

#include <gtest/gtest.h>

#include "firma/common/object.h"
#include "firma/host/memory/memory_host.h"
#include "firma/tests/support/test_helpers.h"

namespace fl {
namespace {

// Gives every test a fresh host with a fixed date and accounting period, so that results depend
// neither on the real clock nor on what another test stored.
class FirmaTest : public ::testing::Test {
 protected:
  FirmaTest() : mem(host::MemoryHost::New()), scope(*mem) {
    // Has to precede the creation of any company object, because one attribute takes the host's
    // current date as its default.
    mem->SetToday(Date::FromYmd(2024, 3, 5));
    globals().Set("RokKsiegowy", Int(2024));
    globals().Set("MiesiacKsiegowy", Int(5));
  }
  Globals& globals() { return mem->globals(); }
  Value NewFirma() { return Send(FIRMA(), "new"); }
  // A company table with one record holding WVAT and WVAT12 (no such column for nil),
  // selected.
  void CompanyRecord(Value wvat12, Value wvat) {
    std::vector<host::ColumnDef> columns = {{"WVAT", 'L', 1, 0}};
    // The column's type follows the test value: a string makes a character column, anything else a
    // numeric one. That is how the calendar test gets a WVAT12 of the wrong type.
    if (!wvat12.IsNil()) columns.push_back({"WVAT12", wvat12.IsString() ? 'C' : 'N', 12, 0});
    host::MemoryTable& t = mem->AddTable("FIRMA", columns);
    size_t row = t.Append({{"WVAT", wvat}});
    if (!wvat12.IsNil()) t.Put(row, "WVAT12", wvat12);
    mem->OTWORZZBIOR("FIRMA");
  }
  std::vector<bool> Calendar() {
    std::vector<bool> out;
    // Expects aWVAT to exist and hold logicals. Get raises when the global is missing, so this is
    // called after an update has at least begun.
    for (const Value& v : *globals().Get("aWVAT").AsArray()) out.push_back(v.AsLogical());
    return out;
  }
  // Members are destroyed in reverse order, so scope, which was given *mem, goes first. Declaring
  // them the other way round would also use mem before it was built.
  std::unique_ptr<host::MemoryHost> mem;
  host::HostScope scope;
};

TEST_F(FirmaTest, DeclaresEightyFiveAttributesInOrderWithDefaults) {
  Value firma = NewFirma();
  const Class& cls = firma.AsObject()->klass();
  // The positions are checked as well as the total, so inserting or moving an attribute fails here
  // even when every name is still present. Index 54 is the 55th attribute.
  ASSERT_EQ(cls.attributes().size(), 85u);
  EXPECT_EQ(cls.attributes().front().name, "drukujRabat");
  EXPECT_EQ(cls.attributes()[54].name, "aWspolnik");
  EXPECT_EQ(cls.attributes().back().name, "WSP_SPVATA");
  struct Case {
    const char* attribute;
    Value expected;
  };
  const Case cases[] = {
      {"KPiRwedlugDatyDokumentuWczesniej", Value()},
      {"gospodarkaMagazynowa", Value()},
      {"vatPodlegaRozrachunkowiDoDnia", Value::OfDate(Date::FromYmd(2024, 3, 5))},
      {"sposobRozrachunkowWMagazynie", Int(1)},
      {"eppIMPP", Int(4)},
      {"NettoNiePodlegaVAT", Bool(true)},
      {"MetodaKasowa", Str("NNNNNNNNNNNN")},
      {"IloscWspolnikow", Int(1)},
      {"dataSprzedazy", Int(0)},
      {"BezOdliczenNajpierwVATMiesiac", Int(1)},
      {"WSP_SPVAT", Dec(100.0)},
      {"samozatrudnienie", Bool(true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    Value v = GetAttr(firma, c.attribute);
    // Equal alone is too lenient, as it treats 100 and 100.0 as the same. Comparing kinds makes
    // sure that WSP_SPVAT is really a decimal.
    EXPECT_EQ(v.kind(), c.expected.kind());
    EXPECT_TRUE(Equal(v, c.expected)) << Repr(v);
  }
}

TEST_F(FirmaTest, EveryInstanceHasItsOwnPartnerArray) {
  Value a = NewFirma();
  Value b = NewFirma();
  // Changes the array in place through the reference GetAttr returns. If the default array
  // belonged to the class, the new element would appear in b too.
  GetAttr(a, "aWspolnik").AsArray()->push_back(Int(1));
  EXPECT_TRUE(GetAttr(b, "aWspolnik").AsArray()->empty());
}

TEST_F(FirmaTest, AttributeNamesIgnoreCase) {
  Value firma = NewFirma();
  SetAttr(firma, "NIP", Str("1"));
  EXPECT_TRUE(Equal(GetAttr(firma, "nip"), Str("1")));
  SetAttr(firma, "Nip", Str("2"));
  EXPECT_TRUE(Equal(GetAttr(firma, "NIP"), Str("2")));
  // Asking for the class twice gives the same class object, not an equal copy.
  EXPECT_EQ(FIRMA().AsObject(), FIRMA().AsObject());
}

TEST_F(FirmaTest, CalendarFromMonthStringAndYearStatus) {
  struct Case {
    const char* what;
    Value wvat12;
    bool wvat;
    std::vector<bool> months;
  };
  // T and N in either case decide their month; any other character, or a month past the end of the
  // text, takes the year's WVAT. "TtNn" with WVAT true thus gives two true, two false and eight
  // true, and "xT?" with WVAT false gives true for February alone.
  const Case cases[] = {
      {"letters in both cases",
       Str("TtNn        "),
       true,
       {true, true, false, false, true, true, true, true, true, true, true, true}},
      {"shorter than a year",
       Str("NN"),
       true,
       {false, false, true, true, true, true, true, true, true, true, true, true}},
      {"other letters follow the year",
       Str("xT?NNNNNNNNN"),
       false,
       {false, true, false, false, false, false, false, false, false, false, false, false}},
      {"a number is tolerated like a missing column", Int(5), true, std::vector<bool>(12, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CompanyRecord(c.wvat12, Bool(c.wvat));
    Send(FIRMA(), "UaktualnijWVAT");
    EXPECT_EQ(Calendar(), c.months);
  }
}

TEST_F(FirmaTest, CalendarWithoutMonthColumnFollowsYearSilently) {
  CompanyRecord(Value(), Bool(true));
  Send(NewFirma(), "UaktualnijWVAT");  // through an instance
  EXPECT_EQ(Calendar(), std::vector<bool>(12, true));
  // The missing column must leave no trace: no error reaches the caller, and no temporary handler
  // stays installed.
  EXPECT_TRUE(DefaultHandlerCurrent());
}

TEST_F(FirmaTest, CalendarWithoutYearStatusKeepsWhatWasAppended) {
  // This table has no WVAT. The letters T and N settle January and February without it, and March
  // is the first month that needs the year's status, which is where the update raises.
  mem->AddTable("FIRMA", {{"WVAT12", 'C', 12, 0}}).Append({{"WVAT12", Str("TN")}});
  mem->OTWORZZBIOR("FIRMA");
  testing::ExpectRaises(ErrorKind::kNotFound, "FIELD FIRMA.WVAT: table FIRMA has no column WVAT",
                        [&] { Send(FIRMA(), "UaktualnijWVAT"); });
  // The global is filled month by month, so after the failure it holds the two finished entries,
  // not twelve and not the previous calendar.
  EXPECT_EQ(Calendar(), (std::vector<bool>{true, false}));
}

TEST_F(FirmaTest, CzyWVATAnswersForMonthsAndDates) {
  Array months;
  // Only months 1, 5 and 12 are true, so the answers show which month was consulted: 5 for the
  // accounting month, 1 for a date in an earlier year and 12 for one in a later year.
  for (int m = 1; m <= 12; ++m) months.push_back(Bool(m == 1 || m == 5 || m == 12));
  globals().Set("aWVAT", Value::NewArray(months));
  struct Case {
    const char* what;
    Value arg;
    bool expected;
  };
  // Numbers outside 1 to 12 answer false, while strings and logicals fall back to the accounting
  // month. A month of 5.5 counts as 5, since June is false here. The 2019 date lies in February,
  // which is false, so its true answer must come from January.
  const Case cases[] = {
      {"no argument: accounting month 5", Value(), true},
      {"month 1", Int(1), true},
      {"month 2", Int(2), false},
      {"month 0", Int(0), false},
      {"month 13", Int(13), false},
      {"month with a fraction", Dec(5.5), true},
      {"string: accounting month", Str("x"), true},
      {"logical: accounting month", Bool(false), true},
      {"date of the year", Value::OfDate(Date::FromYmd(2024, 2, 10)), false},
      {"date of an earlier year: January", Value::OfDate(Date::FromYmd(2019, 2, 10)), true},
      {"date of a later year: December", Value::OfDate(Date::FromYmd(2025, 2, 10)), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Value> args;
    // Nil stands for a call without arguments, so nothing is passed instead of an explicit nil.
    if (!c.arg.IsNil()) args.push_back(c.arg);
    EXPECT_TRUE(Equal(Send(FIRMA(), "CzyWVAT", Args(args.data(), args.size())), Bool(c.expected)));
  }
}

TEST_F(FirmaTest, CzyWVATWogole) {
  // Before any calendar exists both questions answer false, where reading a missing global with
  // Get would raise.
  EXPECT_TRUE(Equal(Send(FIRMA(), "CzyWVATWogole"), Bool(false)));  // no calendar yet
  EXPECT_TRUE(Equal(Send(FIRMA(), "CzyWVAT"), Bool(false)));
  Array months(12, Bool(false));
  globals().Set("aWVAT", Value::NewArray(months));
  EXPECT_TRUE(Equal(Send(FIRMA(), "CzyWVATWogole"), Bool(false)));
  // A single true month, even the last one, is enough for a true answer about the year as a whole.
  months[11] = Bool(true);
  globals().Set("aWVAT", Value::NewArray(months));
  EXPECT_TRUE(Equal(Send(NewFirma(), "CzyWVATWogole"), Bool(true)));
}

TEST_F(FirmaTest, LedgerVariant) {
  struct Case {
    int year;
    Value month;  // nil: no argument
    bool old_layout_2016;
    int64_t expected;
  };
  // Years before 2008 give 1 and 2008 to 2015 give 2. In 2016 the change to 3 falls between March
  // and April, unless the old-layout attribute is set, which keeps 2 even in November; 2017
  // ignores that attribute. A month of 0 answers like a missing one, while -5 counts as early and
  // gives 2. An argument that is no number gives 3 whatever the year, even for 2007.
  const Case cases[] = {
      {2007, Int(6), false, 1},
      {2008, Int(6), false, 2},
      {2015, Value(), false, 2},
      {2016, Int(3), false, 2},
      {2016, Int(4), false, 3},
      {2016, Int(0), false, 3},
      {2016, Value(), false, 3},
      {2016, Int(-5), false, 2},
      {2016, Int(40), false, 3},
      {2016, Int(11), true, 2},
      {2017, Int(1), true, 3},
      {2007, Str("1"), false, 3},
      {2016, Value::OfDate(Date::FromYmd(2016, 1, 1)), true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + " " + Repr(c.month));
    // Only the year changes between cases. The accounting month stays at the fixture's 5, so a
    // call without a month in 2016 falls after March and gives 3.
    globals().Set("RokKsiegowy", Int(c.year));
    Value firma = NewFirma();
    SetAttr(firma, "KPiRstaraWersjaNaRok2016", Bool(c.old_layout_2016));
    std::vector<Value> args;
    if (!c.month.IsNil()) args.push_back(c.month);
    EXPECT_TRUE(
        Equal(Send(firma, "PobierzRodzajPKPiR", Args(args.data(), args.size())), Int(c.expected)));
  }
}

}  // namespace
}  // namespace fl
