/*
 * Pins down the rules for values: what counts as empty, when two values are equal, that arrays are
 * shared, and how dates and blanks are treated. The second part covers Globals, a table of named
 * values that ignores letter case when looking up a name.
 */
#include "firma/common/value.h"

#include <gtest/gtest.h>

#include "firma/common/error.h"
#include "firma/common/globals.h"
#include "firma/tests/support/test_helpers.h"

namespace fl {
namespace {

TEST(Value, EmptyTest) {
  struct Case {
    const char* what;
    Value v;
    bool empty;
  };
  // Emptiness of an array goes by its length, so one holding a single nil is not empty. A Value
  // holding an empty date is not empty either, even though the Date inside it is.
  const Case cases[] = {
      {"nil", Value(), true},
      {"false", Bool(false), true},
      {"true", Bool(true), false},
      {"whole 0", Int(0), true},
      {"whole 7", Int(7), false},
      {"decimal 0.0", Dec(0.0), true},
      {"decimal 0.5", Dec(0.5), false},
      {"zero-length string", Str(""), true},
      {"blanks only", Str("   "), true},
      {"text with blanks", Str("  a "), false},
      {"empty array", Value::NewArray(), true},
      {"array of nil", Value::NewArray({Value()}), false},
      {"empty date", Value::OfDate(Date()), false},
      {"date", Value::OfDate(Date::FromYmd(2024, 1, 31)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsEmpty(c.v), c.empty);
  }
}

TEST(Value, Equality) {
  Value array = Value::NewArray();
  struct Case {
    const char* what;
    Value a, b;
    bool equal;
  };
  // Whole and decimal numbers compare by value, but otherwise kinds do not mix: 0 differs from "0"
  // and nil from false. Arrays compare by identity, which is why the same variable appears on both
  // sides of one case.
  const Case cases[] = {
      {"whole and decimal by value", Int(100), Dec(100.0), true},
      {"whole and decimal differ", Int(100), Dec(100.5), false},
      {"strings exact", Str("N"), Str("N"), true},
      {"strings untrimmed", Str("N"), Str("N "), false},
      {"strings letter case", Str("n"), Str("N"), false},
      {"number and string", Int(0), Str("0"), false},
      {"nil and nil", Value(), Value(), true},
      {"nil and false", Value(), Bool(false), false},
      {"logicals", Bool(true), Bool(true), true},
      {"dates", Value::OfDate(Date::FromYmd(2024, 2, 29)),
       Value::OfDate(Date::FromYmd(2024, 2, 29)), true},
      {"same array", array, array, true},
      {"equal arrays are distinct", Value::NewArray(), Value::NewArray(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Equal(c.a, c.b), c.equal);
    // Swapping the sides must not change the answer, which matters where the two kinds differ.
    EXPECT_EQ(Equal(c.b, c.a), c.equal);
  }
}

TEST(Value, ArraysAreSharedByReference) {
  Value host_array = Value::NewArray({Value(), Value()});
  // Copying the Value copies a reference to the array, not its elements, so a change made through
  // either one shows in both.
  Value copy = host_array;
  (*copy.AsArray())[1] = Int(5);
  EXPECT_TRUE(Equal((*host_array.AsArray())[1], Int(5)));
}

TEST(Value, Dates) {
  Date d = Date::FromYmd(2024, 2, 29);
  EXPECT_EQ(d.year(), 2024);
  EXPECT_EQ(d.month(), 2);
  EXPECT_EQ(d.day(), 29);
  EXPECT_EQ(d.ToCompact(), "20240229");
  EXPECT_EQ(d.ToIso(), "2024-02-29");
  // Impossible dates give an empty Date instead of rolling over: 2023 is no leap year, and there
  // is no month 13.
  EXPECT_TRUE(Date::FromYmd(2023, 2, 29).empty());
  EXPECT_TRUE(Date::FromYmd(2023, 13, 1).empty());
  // An empty date still fills the eight characters of the compact form, with blanks, while its ISO
  // form has no characters at all.
  EXPECT_EQ(Date().ToCompact(), "        ");
  EXPECT_EQ(Date().ToIso(), "");
  EXPECT_LT(Date::FromYmd(2023, 12, 31), d);
}

TEST(Value, Trim) {
  EXPECT_EQ(TrimBlanks("  a  b  "), "a  b");
  EXPECT_EQ(TrimTrailingBlanks("  a  "), "  a");
  EXPECT_EQ(TrimBlanks("   "), "");
}

TEST(Globals, NamesMatchWithoutRegardToCase) {
  Globals g;
  g.Set("RokKsiegowy", Int(2024));
  EXPECT_TRUE(Equal(g.Get("rokksiegowy"), Int(2024)));
  // Updates the existing entry instead of adding a second one, and the entry keeps the spelling it
  // was first set with.
  g.Set("ROKKSIEGOWY", Int(2025));
  ASSERT_EQ(g.entries().size(), 1u);
  EXPECT_EQ(g.entries()[0].name, "RokKsiegowy");
  EXPECT_TRUE(Equal(g.Get("RokKsiegowy"), Int(2025)));
}

TEST(Globals, MissingVariableRaisesNamingIt) {
  Globals g;
  testing::ExpectRaises(ErrorKind::kNotFound, "global oApp: global variable oApp does not exist",
                        [&] { g.Get("oApp"); });
  // Find is the lookup for callers that expect a name may be absent: it answers null where Get
  // raises.
  EXPECT_EQ(g.Find("oApp"), nullptr);
}

}  // namespace
}  // namespace fl
