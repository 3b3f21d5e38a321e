/*
 * Checks how a value is made to fit a table column, how a number is written out rounded, and how a
 * column's kind is classed, named and left blank. The tests run over tables of cases, each traced
 * by its name or text so that a failure tells which row broke. For a fit, the message in misfit
 * decides the path: it is compared first and in full, and the resulting value is looked at only
 * when it is empty. The rounding expected of stored values and that of the text follow one rule,
 * so a change to it has to be carried through both tables.
 */
#include "firma/host/columns.h"

#include <gtest/gtest.h>

#include <limits>

namespace fl::host {
namespace {

// A width counts every character of the written number, the sign and the decimal point included:
// -1000 takes five and is refused by N(4), and 1000.5, written with two decimals as 1000.50, takes
// seven and is refused by N(6,2).
TEST(Columns, ValuesFitToTheirColumns) {
  // The fields are name, kind, width and decimals. With the point and two decimals inside its six
  // characters, N(6,2) reaches from -99.99 to 999.99.
  const ColumnDef c4{"KOD", 'C', 4, 0}, n4{"ILOSC", 'N', 4, 0}, n62{"CENA", 'N', 6, 2},
      l{"AKTYWNY", 'L', 1, 0}, d{"DATA", 'D', 8, 0};
  struct Case {
    const char* what;
    ColumnDef column;
    Value given;
    Value held;          // when it fits
    // Compared as a whole, so the wording, the number as given and the column's text are all part
    // of what is held fixed here.
    const char* misfit;  // when it does not
  };
  // The double nearest 1.255 lies slightly below it, so rounding the binary value would give 1.25;
  // 1.26 comes only from rounding the decimal digits. The six characters of "AB    " fit C(4)
  // because trailing spaces are left out of the count.
  const Case cases[] = {
      {"nil is the blank string", c4, Value(), Str(""), ""},
      {"padding does not count", c4, Str("AB    "), Str("AB"), ""},
      {"too long", c4, Str("ABCDE"), Value(), "a string of 5 characters does not fit C(4)"},
      {"wrong kind", c4, Int(1), Value(), "expected string, got number"},
      {"whole number", n4, Int(2024), Int(2024), ""},
      {"decimal rounded in a whole column", n4, Dec(12.6), Int(13), ""},
      {"too wide", n4, Int(12345), Value(), "12345 does not fit N(4)"},
      {"negative counts its sign", n4, Int(-1000), Value(), "-1000 does not fit N(4)"},
      {"decimals rounded as written, not as the binary value", n62, Dec(1.255), Dec(1.26), ""},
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
    // For a misfit, held is only a nil filler and is not compared. The kind is checked apart from
    // the value, so a whole number where a decimal is due fails however Equal treats the two.
    if (fit.misfit.empty()) {
      EXPECT_EQ(fit.value.kind(), c.held.kind());
      EXPECT_TRUE(Equal(fit.value, c.held)) << Repr(fit.value);
    }
  }
}

// Numbers with more decimals than the column has are rounded half away from zero, on the
// decimal they were written as (the double of 2.675 lies below it, that of 1.235 above): a
// whole number in a column without decimals, a decimal in the others.
TEST(Columns, NumbersAreRoundedHalfAwayFromZero) {
  // N(3) and F(5) both have no decimals, yet the first gives a whole number and the second stays
  // decimal. N(20) is wider than any 64-bit integer, so there the width alone cannot keep a number
  // in range.
  const ColumnDef n3{"ILOSC", 'N', 3, 0}, n82{"KWOTA", 'N', 8, 2}, f103{"WSP", 'F', 10, 3},
      f50{"WAGA", 'F', 5, 0}, n20{"ID", 'N', 20, 0}, n62{"CENA", 'N', 6, 2};
  struct Case {
    const char* what;
    ColumnDef column;
    Value given;
    Value held;          // when it fits
    const char* misfit;  // when it does not
  };
  // 999.5 fits N(3) only until it is rounded: 1000 has four digits, so the width is measured after
  // rounding and the message names both numbers. 1e19 has just the 20 digits N(20) allows but lies
  // past the largest 64-bit integer, about 9.22e18. 0.49999999999999994 is the double just below a
  // half; adding 0.5 and cutting off the fraction would wrongly make it 1.
  const Case cases[] = {
      {"up to a whole number", n3, Dec(2.7), Int(3), ""},
      {"down to a whole number", n3, Dec(2.4), Int(2), ""},
      {"half up", n3, Dec(2.5), Int(3), ""},
      {"negative half away from zero", n3, Dec(-2.5), Int(-3), ""},
      {"a half becomes one", n3, Dec(0.5), Int(1), ""},
      {"just below a half", n3, Dec(0.49999999999999994), Int(0), ""},
      {"a rounded negative zero has no sign", n3, Dec(-0.4), Int(0), ""},
      {"the largest that fits", n3, Dec(999.4), Int(999), ""},
      {"rounded past the width", n3, Dec(999.5), Value(),
       "999.5 rounded to 1000 does not fit N(3)"},
      {"negative rounded past the width", n3, Dec(-99.5), Value(),
       "-99.5 rounded to -100 does not fit N(3)"},
      {"a decimal past the whole numbers", n20, Dec(1e19), Value(), "1e+19 does not fit N(20)"},
      {"a half past 10^15", ColumnDef{"ID", 'N', 16, 0}, Dec(1e15 + 0.5), Int(1000000000000001),
       ""},
      {"two decimals, the double above", n82, Dec(1.235), Dec(1.24), ""},
      {"negative, two decimals", n82, Dec(-1.235), Dec(-1.24), ""},
      {"two decimals, the double below", n82, Dec(2.675), Dec(2.68), ""},
      {"a cent up from one", n82, Dec(1.005), Dec(1.01), ""},
      {"an exact binary half", n82, Dec(0.125), Dec(0.13), ""},
      {"the sum of two tenths", n82, Dec(0.1 + 0.2), Dec(0.3), ""},
      {"carried into a new digit", n82, Dec(99.995), Dec(100.0), ""},
      {"rounded past the width with decimals", n62, Dec(999.995), Value(),
       "999.995 rounded to 1000.00 does not fit N(6,2)"},
      {"a decimal with its half kept", ColumnDef{"ID", 'N', 18, 1}, Dec(1e15 + 0.5),
       Dec(1e15 + 0.5), ""},
      {"float with decimals", f103, Dec(2.0005), Dec(2.001), ""},
      {"negative float", f103, Dec(-2.0005), Dec(-2.001), ""},
      {"whole number into a float", f103, Int(2), Dec(2.0), ""},
      {"float without decimals stays decimal", f50, Dec(2.5), Dec(3.0), ""},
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

// The rule's text, as a file stores it: every digit a decimal of the column, no sign on zero.
TEST(Columns, RoundedNumberTextIsTheDecimalRoundedAwayFromZero) {
  struct Case {
    Value number;
    int decimals;
    const char* text;
  };
  // No width is given, so a carry may lengthen the text, as 9.995 becomes 10.00. 1e22 is past
  // 64-bit integers and still needs all its digits. -0.004 loses its sign because no digit other
  // than zero is left, and infinity and NaN, having no decimal digits, give the empty text.
  const Case cases[] = {
      {Dec(2.7), 0, "3"},
      {Dec(-2.5), 0, "-3"},
      {Dec(0.5), 0, "1"},
      {Dec(-0.5), 0, "-1"},
      {Dec(1.235), 2, "1.24"},
      {Dec(-1.235), 2, "-1.24"},
      {Dec(2.675), 2, "2.68"},
      {Dec(1.005), 2, "1.01"},
      {Dec(1.2345), 3, "1.235"},
      {Dec(1e15 + 0.5), 0, "1000000000000001"},
      {Dec(1e15 + 0.5), 1, "1000000000000000.5"},
      {Dec(0.005), 2, "0.01"},
      {Dec(0.004), 2, "0.00"},
      {Dec(-0.004), 2, "0.00"},
      {Dec(-0.0), 2, "0.00"},
      {Dec(0.0004), 2, "0.00"},
      {Dec(1e-300), 2, "0.00"},
      {Dec(9.995), 2, "10.00"},
      {Dec(2000.0), 2, "2000.00"},
      {Dec(123.456), 5, "123.45600"},
      {Dec(1e22), 0, "10000000000000000000000"},
      {Int(7), 2, "7.00"},
      {Int(-12), 0, "-12"},
      {Dec(std::numeric_limits<double>::infinity()), 2, ""},
      {Dec(std::numeric_limits<double>::quiet_NaN()), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Repr(c.number) + " to " + std::to_string(c.decimals));
    EXPECT_EQ(RoundedNumberText(c.number, c.decimals), c.text);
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
  // Range is judged after rounding: -2147483648.6 becomes -2147483649, one below the least 32-bit
  // integer. For Y, 1e15 in ten-thousandths is 1e19, more than 64 bits with a sign can hold. B
  // keeps 0.123456789 whole although its column states two decimals.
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

// The words and texts are those the misfit messages are built with, as in "expected number, got
// string" and "does not fit N(6,2)", so they must stay in step with the tables above.
TEST(Columns, EveryKindHasItsClassWordAndText) {
  struct Case {
    ColumnDef column;
    char kind_class;
    const char* word;
    const char* text;
    Value blank;
  };
  // The binary kinds show no width in their text, though their columns carry one.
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
    // The whole column is passed, not just its kind: C(3) expects three spaces, as many as its
    // width, while V(10) and Q(10) expect an empty string.
    Value blank = BlankValue(c.column);
    EXPECT_EQ(blank.kind(), c.blank.kind());
    EXPECT_TRUE(Equal(blank, c.blank)) << Repr(blank);
  }
  EXPECT_TRUE(HoldsWholeNumbers({"A", 'I', 4, 0}));
  EXPECT_FALSE(HoldsWholeNumbers({"A", 'Y', 8, 4}));
}

}  // namespace
}  // namespace fl::host
