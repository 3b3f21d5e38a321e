// Values given as text to `firma settings set`, converted to the kind of their column.
#include <gtest/gtest.h>

#include "firma/cli/command_error.h"
#include "firma/cli/settings_commands.h"
#include "firma/common/cp852.h"

namespace fl::cli {
namespace {

// Name, kind letter, width and decimals of each column. The cases below hold these by reference,
// so they live at namespace scope and outlast every table of cases.
const host::ColumnDef kText{"FORMA_PL", 'C', 8, 0};
const host::ColumnDef kWhole{"TERMIN_PL", 'N', 3, 0};
// The width of 6 counts the point and both decimals: 100 takes all six places as 100.00, while
// 12345.5 would need eight as 12345.50 and is refused.
const host::ColumnDef kDecimal{"WSP", 'N', 6, 2};
const host::ColumnDef kLogical{"ZAOKR_VAT", 'L', 1, 0};
const host::ColumnDef kDate{"DATA", 'D', 8, 0};
// The 4 is a size in bytes, not digits: the range is that of a signed 32-bit integer, so
// -2147483648 is taken and 2147483648 is not.
const host::ColumnDef kInteger{"ILE", 'I', 4, 0};
// A currency is a 64-bit integer counting ten-thousandths, which ends a little above 922 trillion;
// 1000000000000000 is therefore too large although it has no decimals.
const host::ColumnDef kCurrency{"CENA", 'Y', 8, 4};
const host::ColumnDef kDouble{"KURS", 'B', 8, 2};
// Takes a date alone, in the same form as a D column; a text that goes on with a time is refused.
const host::ColumnDef kDateTime{"KIEDY", 'T', 8, 0};

TEST(ColumnValue, TextThatFits) {
  struct Case {
    const host::ColumnDef& column;
    std::string text;
    Value expected;
  };
  // Empty text is a value for the text and date columns (an empty string, a blank date), but the
  // numeric column N(3) refuses it in the next test.
  const Case cases[] = {
      {kText, "gotówka", Str(CP852("gotówka"))},
      {kText, "", Str("")},
      {kText, "12345678", Str("12345678")},
      {kWhole, "14", Int(14)},
      {kWhole, "-5", Int(-5)},
      {kWhole, "+7", Int(7)},
      {kWhole, "999", Int(999)},
      {kDecimal, "12.5", Dec(12.5)},
      {kDecimal, "-0.25", Dec(-0.25)},
      {kDecimal, "100", Dec(100.0)},
      {kLogical, "T", Bool(true)},
      {kLogical, "true", Bool(true)},
      {kLogical, "TRUE", Bool(true)},
      {kLogical, "1", Bool(true)},
      {kLogical, "f", Bool(false)},
      {kLogical, "False", Bool(false)},
      {kLogical, "0", Bool(false)},
      {kDate, "2024-02-29", Value::OfDate(Date::FromYmd(2024, 2, 29))},
      {kDate, "", Value::OfDate(Date())},
      {kInteger, "250", Int(250)},
      {kInteger, "-2147483648", Int(-2147483648)},
      {kCurrency, "12.3456", Dec(12.3456)},
      {kCurrency, "-3", Dec(-3.0)},
      {kDouble, "0.125", Dec(0.125)},
      {kDouble, "3.14159265", Dec(3.14159265)},  // the decimals of B are only shown
      {kDateTime, "2024-02-29", Value::OfDate(Date::FromYmd(2024, 2, 29))},
      {kDateTime, "", Value::OfDate(Date())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column.name + " <- \"" + c.text + "\"");
    Value v = ColumnValue(c.column, c.text);
    // Besides comparing equal, the value must have the kind its column calls for: "100" for N(6,2)
    // is expected as Dec, "14" for N(3) as Int.
    EXPECT_EQ(v.kind(), c.expected.kind());
    EXPECT_TRUE(Equal(v, c.expected)) << Repr(v);
  }
}

TEST(ColumnValue, TextThatDoesNotFitIsAUsageError) {
  struct Case {
    const host::ColumnDef& column;
    std::string text;
    std::string message;
  };
  // Byte positions in the messages count from 1 in the UTF-8 text given, so the euro sign after "5
  // " is at byte 3. Invalid UTF-8 is reported for number columns too, ahead of the complaint about
  // the number. Twenty nines exceed 64 bits and are reported as no whole number, whereas 1000 is
  // read and then found too wide for N(3).
  const Case cases[] = {
      {kText, "123456789", "USTAW.FORMA_PL: a string of 9 characters does not fit C(8)"},
      {kText, "5 €", "USTAW.FORMA_PL: \"€\" (U+20AC, byte 3) is not in code page 852"},
      {kText, "\xC1\x81", "USTAW.FORMA_PL: not valid UTF-8 (byte 1 is 0xC1)"},
      {kWhole, "1\xFF", "USTAW.TERMIN_PL: not valid UTF-8 (byte 2 is 0xFF)"},
      {kWhole, "1000", "USTAW.TERMIN_PL: 1000 does not fit N(3)"},
      {kWhole, "1.5", "USTAW.TERMIN_PL: expected a whole number, got \"1.5\""},
      {kWhole, "abc", "USTAW.TERMIN_PL: expected a whole number, got \"abc\""},
      {kWhole, "", "USTAW.TERMIN_PL: expected a whole number, got \"\""},
      {kWhole, "-", "USTAW.TERMIN_PL: expected a whole number, got \"-\""},
      {kWhole, "99999999999999999999",
       "USTAW.TERMIN_PL: expected a whole number, got \"99999999999999999999\""},
      {kDecimal, "1.234", "USTAW.WSP: \"1.234\" has 3 decimals; the column holds 2"},
      {kDecimal, "1e3", "USTAW.WSP: expected a number, got \"1e3\""},
      {kDecimal, "1.", "USTAW.WSP: expected a number, got \"1.\""},
      {kDecimal, "nan", "USTAW.WSP: expected a number, got \"nan\""},
      {kDecimal, "12345.5", "USTAW.WSP: 12345.5 does not fit N(6,2)"},
      {kLogical, "yes",
       "USTAW.ZAOKR_VAT: expected a logical (T, F, true, false, 1 or 0), got \"yes\""},
      {kDate, "2023-02-29", "USTAW.DATA: expected a date YYYY-MM-DD, got \"2023-02-29\""},
      {kDate, "2024-2-3", "USTAW.DATA: expected a date YYYY-MM-DD, got \"2024-2-3\""},
      {kDate, "20240203", "USTAW.DATA: expected a date YYYY-MM-DD, got \"20240203\""},
      {kInteger, "2.5", "USTAW.ILE: expected a whole number, got \"2.5\""},
      {kInteger, "2147483648", "USTAW.ILE: 2147483648 does not fit I"},
      {kCurrency, "1.23456", "USTAW.CENA: \"1.23456\" has 5 decimals; the column holds 4"},
      {kCurrency, "1000000000000000", "USTAW.CENA: 1e+15 does not fit Y"},
      {kDouble, "x", "USTAW.KURS: expected a number, got \"x\""},
      {kDateTime, "2024-01-01 12:00",
       "USTAW.KIEDY: expected a date YYYY-MM-DD, got \"2024-01-01 12:00\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column.name + " <- \"" + c.text + "\"");
    try {
      ColumnValue(c.column, c.text);
      // Reached only when nothing was thrown; without it a wrongly accepted text would pass
      // unnoticed. It does not stop the loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const CommandError& e) {
      // The status a command ends with when its arguments cannot be used, 2 at the program's exit.
      EXPECT_EQ(e.status(), ExitStatus::kUnusable);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace fl::cli
