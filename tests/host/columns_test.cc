#include "firma/host/columns.h"

#include <gtest/gtest.h>

#include <limits>

namespace fl::host {
namespace {

TEST(Columns, ValuesFitToTheirColumns) {
  const ColumnDef c4{"KOD", 'C', 4, 0}, n4{"ILOSC", 'N', 4, 0}, n62{"CENA", 'N', 6, 2},
      l{"AKTYWNY", 'L', 1, 0}, d{"DATA", 'D', 8, 0};
  struct Case {
    const char* what;
    ColumnDef column;
    Value given;
    Value held;          // when it fits
    const char* misfit;  // when it does not
  };
  const Case cases[] = {
      {"nil is the blank string", c4, Value(), Str(""), ""},
      {"padding does not count", c4, Str("AB    "), Str("AB"), ""},
      {"too long", c4, Str("ABCDE"), Value(), "a string of 5 characters does not fit C(4)"},
      {"wrong kind", c4, Int(1), Value(), "expected string, got number"},
      {"whole number", n4, Int(2024), Int(2024), ""},
      {"decimal rounded in a whole column", n4, Dec(12.6), Int(13), ""},
      {"too wide", n4, Int(12345), Value(), "12345 does not fit N(4)"},
      {"negative counts its sign", n4, Int(-1000), Value(), "-1000 does not fit N(4)"},
      {"decimals rounded", n62, Dec(1.255), Dec(1.25), ""},
      {"a rounded zero has no sign", n62, Dec(-0.001), Dec(0.0), ""},
      {"too wide with its decimals", n62, Dec(1000.5), Value(), "1000.5 does not fit N(6,2)"},
      {"not finite", n62, Dec(std::numeric_limits<double>::infinity()), Value(),
       "inf does not fit N(6,2)"},
      {"logical", l, Bool(true), Bool(true), ""},
      {"nil logical is false", l, Value(), Bool(false), ""},
      {"date", d, Value::OfDate(Date::FromYmd(2024, 2, 29)),
       Value::OfDate(Date::FromYmd(2024, 2, 29)), ""},
      {"string in a date", d, Str("2024-02-29"), Value(), "expected date, got string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ColumnFit fit = FitToColumn(c.column, c.given);
    EXPECT_EQ(fit.misfit, c.misfit);
    if (fit.misfit.empty()) {
      EXPECT_EQ(fit.value.kind(), c.held.kind());
      EXPECT_TRUE(Equal(fit.value, c.held)) << Repr(fit.value);
    }
  }
}

// The binary kinds of other programs' tables: I and + hold 32-bit whole numbers, Y amounts in
// ten-thousandths, B and O doubles, T and @ dates; each has the width its bytes take.
TEST(Columns, BinaryKindsFitToTheirColumns) {
  const ColumnDef i{"ILE", 'I', 4, 0}, y{"CENA", 'Y', 8, 4}, b{"KURS", 'B', 8, 2},
      t{"KIEDY", 'T', 8, 0};
  struct Case {
    const char* what;
    ColumnDef column;
    Value given;
    Value held;
    const char* misfit;
  };
  const Case cases[] = {
      {"whole number", i, Int(250), Int(250), ""},
      {"decimal rounded half away from zero", i, Dec(-2.5), Int(-3), ""},
      {"largest", i, Int(2147483647), Int(2147483647), ""},
      {"past the largest", i, Int(2147483648), Value(), "2147483648 does not fit I"},
      {"past the least", i, Dec(-2147483648.6), Value(), "-2147483648.6 does not fit I"},
      {"nil integer is 0", i, Value(), Int(0), ""},
      {"text in an integer", i, Str("1"), Value(), "expected number, got string"},
      {"currency rounded to four decimals", y, Dec(1.23456), Dec(1.2346), ""},
      {"whole currency", y, Int(7), Dec(7.0), ""},
      {"a rounded zero has no sign", y, Dec(-0.00001), Dec(0.0), ""},
      {"currency past what 64 bits hold", y, Dec(1e15), Value(), "1e+15 does not fit Y"},
      {"nil currency", y, Value(), Dec(0.0), ""},
      {"double kept as it is", b, Dec(0.123456789), Dec(0.123456789), ""},
      {"whole double", b, Int(-3), Dec(-3.0), ""},
      {"double not finite", b, Dec(std::numeric_limits<double>::infinity()), Value(),
       "inf does not fit B"},
      {"date-time given a date", t, Value::OfDate(Date::FromYmd(2024, 1, 1)),
       Value::OfDate(Date::FromYmd(2024, 1, 1)), ""},
      {"nil date-time", t, Value(), Value::OfDate(Date()), ""},
      {"number in a date-time", t, Int(1), Value(), "expected date, got number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ColumnFit fit = FitToColumn(c.column, c.given);
    EXPECT_EQ(fit.misfit, c.misfit);
    if (fit.misfit.empty()) {
      EXPECT_EQ(fit.value.kind(), c.held.kind());
      EXPECT_TRUE(Equal(fit.value, c.held)) << Repr(fit.value);
    }
  }
}

TEST(Columns, EveryKindHasItsClassWordAndText) {
  struct Case {
    ColumnDef column;
    char kind_class;
    const char* word;
    const char* text;
    Value blank;
  };
  const Case cases[] = {
      {{"A", 'C', 3, 0}, 's', "string", "C(3)", Str("   ")},
      {{"A", 'N', 6, 2}, 'n', "number", "N(6,2)", Dec(0.0)},
      {{"A", 'I', 4, 0}, 'n', "number", "I", Int(0)},
      {{"A", '+', 4, 0}, 'n', "number", "+", Int(0)},
      {{"A", 'Y', 8, 4}, 'n', "number", "Y", Dec(0.0)},
      {{"A", 'B', 8, 2}, 'n', "number", "B", Dec(0.0)},
      {{"A", 'O', 8, 0}, 'n', "number", "O", Dec(0.0)},
      {{"A", 'T', 8, 0}, 'd', "date", "T", Value::OfDate(Date())},
      {{"A", '@', 8, 0}, 'd', "date", "@", Value::OfDate(Date())},
      {{"A", 'V', 10, 0}, 's', "string", "V(10)", Str("")},
      {{"A", 'Q', 10, 0}, 's', "string", "Q(10)", Str("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(KindClass(c.column.kind), c.kind_class);
    EXPECT_EQ(KindWord(c.column.kind), c.word);
    EXPECT_EQ(KindText(c.column), c.text);
    Value blank = BlankValue(c.column);
    EXPECT_EQ(blank.kind(), c.blank.kind());
    EXPECT_TRUE(Equal(blank, c.blank)) << Repr(blank);
  }
  EXPECT_TRUE(HoldsWholeNumbers({"A", 'I', 4, 0}));
  EXPECT_FALSE(HoldsWholeNumbers({"A", 'Y', 8, 4}));
}

}  // namespace
}  // namespace fl::host
