/*
 * Runs a table of cases through FitToColumn, which turns a value into what a column can hold or
 * into a text saying why it does not fit. An empty misfit means that the value fits, and the
 * result is then compared with held; otherwise the message alone is checked.
 */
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
  // Width counts every character written: -1000 needs five, and 1000.5 in N(6,2) becomes 1000.50,
  // which needs seven. 1.255 gives 1.25 because the nearest double lies just below 1.255.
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
      // The kind is compared as well, so nil in a logical column must come back as a real false.
      EXPECT_EQ(fit.value.kind(), c.held.kind());
      EXPECT_TRUE(Equal(fit.value, c.held)) << Repr(fit.value);
    }
  }
}

}  // namespace
}  // namespace fl::host
