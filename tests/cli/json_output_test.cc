// The JSON form of values, errors and changes, and the readable form beside it.
#include "firma/cli/json_output.h"

#include <gtest/gtest.h>

#include "firma/cli/readable.h"
#include "firma/common/cp852.h"
#include "firma/common/object.h"
#include "firma/tests/support/test_helpers.h"

namespace fl::cli {
namespace {

// Builds values, errors and changes in memory and compares the exact text they turn into, without
// running the program or touching a data set. ToJson turns one of them into a document and Dump
// turns that into text, so an expected string pins key order, spacing and nulls together.
// Readable, Quoted and ChangeLine are checked on the same kinds of input, because a person and a
// script must be told the same thing. Strings enter in code page 852 and are expected back as
// UTF-8.
TEST(JsonOutput, ValuesMapByKind) {
  ClassPtr cls = ClassBuilder("Para")
                     .Attribute("drugi")
                     .Attribute("ukryty", Visibility::kHidden)
                     .Attribute("pierwszy")
                     .Build();
  // The hidden attribute ukryty is left unset; the expected JSON lacks its key altogether, where a
  // visible attribute holding nil would show as null.
  Value object = cls->New();
  object.AsObject()->Set("drugi", Dec(2.5));
  object.AsObject()->Set("pierwszy", Str(CP852("łódź")));

  struct Case {
    const char* name;
    Value value;
    std::string json;      // the document text
    std::string readable;  // what a person is shown
  };
  // Only trailing blanks go: the two leading ones of "  Zażółć  " stay in both forms. A decimal
  // keeps its fraction even when it is zero, so 100.0 can be told from the whole number 100.
  const Case cases[] = {
      {"nil", Value(), "null", "nil"},
      {"true", Bool(true), "true", "true"},
      {"false", Bool(false), "false", "false"},
      {"whole", Int(-42), "-42", "-42"},
      {"decimal without fraction", Dec(100.0), "100.0", "100.0"},
      {"decimal", Dec(0.25), "0.25", "0.25"},
      {"string: code page 852 to UTF-8, without the blanks that pad it", Str(CP852("  Zażółć  ")),
       "\"  Zażółć\"", "  Zażółć"},
      {"string of blanks", Str("    "), "\"\"", ""},
      {"date", Value::OfDate(Date::FromYmd(2024, 2, 29)), "\"2024-02-29\"", "2024-02-29"},
      {"empty date", Value::OfDate(Date()), "\"\"", ""},
      {"array", Value::NewArray({Int(1), Value::NewArray({Str("a ")}), Value()}),
       "[1,[\"a\"],null]", "{1, {a}, nil}"},
      {"object: exported attributes in declaration order", object,
       "{\"drugi\":2.5,\"pierwszy\":\"łódź\"}", "<Para>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Dump(ToJson(c.value)), c.json);
    EXPECT_EQ(Readable(c.value), c.readable);
  }
  // Quoted cuts the padding before it adds the quotes, and leaves a number bare.
  EXPECT_EQ(Quoted(Str("ab  ")), "\"ab\"");
  EXPECT_EQ(Quoted(Int(3)), "3");
}

// An array is held by reference, so pushing it into itself makes a real cycle; ToJson has to raise
// an error instead of recursing without end.
TEST(JsonOutput, ValueContainingItselfIsAnInternalError) {
  Value array = Value::NewArray({Int(1)});
  array.AsArray()->push_back(array);
  testing::ExpectRaises(ErrorKind::kInternal, "JSON: a value contains itself and has no JSON form",
                        [&] { ToJson(array); });
  array.AsArray()->pop_back();  // no cycle left for the shared pointers to leak
  // The same array twice side by side is no cycle.
  Value twice = Value::NewArray({array, array});
  // After the pop the array is [1] again. A check that remembered every array it had met, not just
  // those it is still inside, would wrongly reject this value.
  EXPECT_EQ(Dump(ToJson(twice)), "[[1],[1]]");
}

TEST(JsonOutput, ErrorsAndChanges) {
  // Column and detail stay unset and must appear as null, so the set of keys is the same for every
  // error. The message is joined from the parts: operation, table, then the description after a
  // colon.
  Error e;
  e.kind = ErrorKind::kLocked;
  e.operation = "FORCERECLOCK";
  e.table = "FIRMA";
  e.description = CP852("rekord zajęty");
  EXPECT_EQ(Dump(ToJson(e)),
            "{\"kind\":\"locked\",\"operation\":\"FORCERECLOCK\",\"table\":\"FIRMA\","
            "\"column\":null,\"description\":\"rekord zajęty\",\"detail\":null,"
            "\"message\":\"FORCERECLOCK FIRMA: rekord zajęty\"}");

  // Kinds are single words a script can match.
  const std::pair<ErrorKind, const char*> kinds[] = {{ErrorKind::kRuntime, "runtime"},
                                                     {ErrorKind::kArgument, "argument"},
                                                     {ErrorKind::kNotFound, "not_found"},
                                                     {ErrorKind::kLocked, "locked"},
                                                     {ErrorKind::kIo, "io"},
                                                     {ErrorKind::kCorrupt, "corrupt"},
                                                     {ErrorKind::kDatabase, "database"},
                                                     {ErrorKind::kInternal, "internal"}};
  for (const auto& [kind, word] : kinds) {
    e.kind = kind;
    EXPECT_EQ(ToJson(e)["kind"], word);
  }

  // The change is filled by position: table, record, column, old value, new value, appended,
  // structure.
  struct Case {
    host::Change change;
    std::string json;
    std::string line;
  };
  // A non-empty structure word marks a change of the table itself, with record 0: without a column
  // the line reads "GOSP_MAG created", with one "FIRMA column WVAT12 added".
  const Case cases[] = {
      {{"USTAW", 1, "FORMA_PL", Str("przelew "), Str(CP852("gotówka ")), false, ""},
       "{\"table\":\"USTAW\",\"record\":1,\"appended\":false,\"structure\":null,"
       "\"column\":\"FORMA_PL\",\"old\":\"przelew\",\"new\":\"gotówka\"}",
       "USTAW record 1 FORMA_PL: \"przelew\" -> \"gotówka\""},
      {{"KONTRSPEC", 3, "", Value(), Value(), true, ""},
       "{\"table\":\"KONTRSPEC\",\"record\":3,\"appended\":true,\"structure\":null,"
       "\"column\":null,\"old\":null,\"new\":null}",
       "KONTRSPEC record 3 appended"},
      {{"GOSP_MAG", 0, "", Value(), Value(), false, "created"},
       "{\"table\":\"GOSP_MAG\",\"record\":0,\"appended\":false,\"structure\":\"created\","
       "\"column\":null,\"old\":null,\"new\":null}",
       "GOSP_MAG created"},
      {{"FIRMA", 0, "WVAT12", Value(), Value(), false, "added"},
       "{\"table\":\"FIRMA\",\"record\":0,\"appended\":false,\"structure\":\"added\","
       "\"column\":\"WVAT12\",\"old\":null,\"new\":null}",
       "FIRMA column WVAT12 added"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Dump(ToJson(c.change)), c.json);
    EXPECT_EQ(ChangeLine(c.change), c.line);
  }
}

// TERMIN_PL comes before FORMA_PL, so an object that sorted its keys would fail here. A nil
// setting keeps its key, with null.
TEST(JsonOutput, SettingsAreOneObjectInColumnOrder) {
  Value pairs = Value::NewArray({Value::NewArray({Str("TERMIN_PL"), Int(14)}),
                                 Value::NewArray({Str("FORMA_PL"), Str("przelew   ")}),
                                 Value::NewArray({Str("EDEKPODR"), Value()})});
  EXPECT_EQ(Dump(SettingsJson(*pairs.AsArray())),
            "{\"TERMIN_PL\":14,\"FORMA_PL\":\"przelew\",\"EDEKPODR\":null}");
}

// The lone byte FF can't occur in UTF-8; Dump writes U+FFFD (EF BF BD) in its place and keeps the
// rest of the path.
TEST(JsonOutput, TextThatIsNotUtf8IsReplacedNotFatal) {
  Json doc = Json::object();
  doc["path"] = std::string("/dane/\xff");
  EXPECT_EQ(Dump(doc), "{\"path\":\"/dane/\xef\xbf\xbd\"}");
}

}  // namespace
}  // namespace fl::cli
