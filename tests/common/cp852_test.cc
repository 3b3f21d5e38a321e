#include "firma/common/cp852.h"

#include <gtest/gtest.h>

namespace fl {
namespace {

TEST(Cp852, EveryUpperByteRoundTrips) {
  std::string all;
  // All 256 values are used, the lower half and NUL included. The counter is an int because an
  // unsigned char would wrap to 0 and never reach 256. The round trip can succeed only if no two
  // bytes decode to the same character.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string utf8 = Cp852ToUtf8(all);
  Cp852Conversion back = ConvertUtf8ToCp852(utf8);
  EXPECT_FALSE(back.misfit.has_value());
  EXPECT_EQ(back.text, all);
  // One byte at a time too: each byte is one character of its own.
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    // Built with a length, so that byte 0 gives a string of one character; from a C string it
    // would be empty.
    std::string one(1, static_cast<char>(b));
    // An empty optional never equals a string, so a refused byte fails here as well.
    EXPECT_EQ(Utf8ToCp852Exact(Cp852ToUtf8(one)), one);
  }
}

// Texts are converted eight bytes at a time where they are ASCII: an upper byte at any place
// of a word, or in the bytes after the last whole word, is converted all the same.
TEST(Cp852, UpperBytesAtEveryPlaceOfALongText) {
  for (size_t length = 1; length <= 25; ++length) {
    for (size_t at = 0; at < length; ++at) {
      SCOPED_TRACE(std::to_string(length) + " bytes, the upper one at " + std::to_string(at));
      std::string text(length, 'a');
      text[at] = '\xBE';  // ż
      std::string expected(at, 'a');
      expected += "ż";
      expected += std::string(length - at - 1, 'a');
      EXPECT_EQ(Cp852ToUtf8(text), expected);
    }
  }
  const std::string ascii = "Biuro Rachunkowe, ul. Dluga 7, 00-950 Warszawa";
  EXPECT_EQ(Cp852ToUtf8(ascii), ascii);
}

// Fixed pairs are needed beside the round trip, which would still pass if two letters were swapped
// in both directions.
TEST(Cp852, PolishLetters) {
  struct Case {
    const char* utf8;
    const char* cp852;
  };
  const Case cases[] = {
      {"ą", "\xA5"}, {"ć", "\x86"}, {"ę", "\xA9"}, {"ł", "\x88"}, {"ń", "\xE4"}, {"ó", "\xA2"},
      {"ś", "\x98"}, {"ź", "\xAB"}, {"ż", "\xBE"}, {"Ą", "\xA4"}, {"Ć", "\x8F"}, {"Ę", "\xA8"},
      {"Ł", "\x9D"}, {"Ń", "\xE3"}, {"Ó", "\xE0"}, {"Ś", "\x97"}, {"Ź", "\x8D"}, {"Ż", "\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(CP852(c.utf8), c.cp852);
    EXPECT_EQ(Cp852ToUtf8(c.cp852), c.utf8);
  }
}

// Texts code page 852 holds, from every range of its upper half.
TEST(Cp852, RepresentableTexts) {
  struct Case {
    const char* utf8;
    std::string cp852;
  };
  // The Polish phrase has 17 characters, 9 of them two bytes long in UTF-8, so 26 bytes become 17.
  // Control characters such as U+0001 and U+007F keep their number.
  const Case cases[] = {
      {"", ""},
      {"Firma \"ABC\" sp. z o.o.", "Firma \"ABC\" sp. z o.o."},
      {"\x01\t\x7F", "\x01\t\x7F"},
      {"Zażółć gęślą jaźń", "Za\xBE\xA2\x88\x86 g\xA9\x98l\xA5 ja\xAB\xE4"},
      {"\u00A0\u00A4\u00DF\u017E", "\xFF\xCF\xE1\xA7"},  // the latin range's ends
      {"\u02C7\u02DD", "\xF3\xF1"},                      // accents
      {"\u2500\u256C\u25A0", "\xC4\xCE\xFE"},            // box drawing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    Cp852Conversion converted = ConvertUtf8ToCp852(c.utf8);
    EXPECT_FALSE(converted.misfit.has_value());
    EXPECT_EQ(converted.text, c.cp852);
    EXPECT_EQ(Utf8ToCp852Exact(c.utf8), c.cp852);
  }
}

// Valid UTF-8 with a character code page 852 lacks, and bytes that are not UTF-8: each is
// told apart, placed, and every fault becomes one '?' in the text.
TEST(Cp852, Misfits) {
  using Kind = Cp852Misfit::Kind;
  struct Case {
    const char* name;
    std::string utf8;
    Kind kind;
    // Counted in UTF-8 bytes from 0, while the description counts from 1: in "a€b" the offset is 1
    // and the text says byte 2.
    size_t offset;
    std::string text;
    std::string described;
  };
  // A sequence that starts well but breaks off is one fault: 0xE2 0x82 at the end gives one "?"
  // and is described as bytes 3-4. Where the second byte can never follow the lead, or the lead
  // itself is impossible, each byte is a fault, so 0xF4 0x90 0x80 0x80 gives four. Invalid UTF-8
  // is reported ahead of a lacking character even when it comes later: "€" then 0xFF gives offset
  // 3. Otherwise the first fault counts. The control and the direction mark are described by
  // number alone, without the quoted character.
  const Case cases[] = {
      {"euro sign", "a€b", Kind::kNotInCodePage, 1, "a?b",
       "\"€\" (U+20AC, byte 2) is not in code page 852"},
      {"four bytes", "x😀", Kind::kNotInCodePage, 1, "x?",
       "\"😀\" (U+1F600, byte 2) is not in code page 852"},
      {"latin letter", "ÿ", Kind::kNotInCodePage, 0, "?",
       "\"ÿ\" (U+00FF, byte 1) is not in code page 852"},
      {"C1 control", "\xC2\x80", Kind::kNotInCodePage, 0, "?",
       "U+0080 (byte 1) is not in code page 852"},
      {"direction mark", "ab\u202E", Kind::kNotInCodePage, 2, "ab?",
       "U+202E (byte 3) is not in code page 852"},
      {"lone FF", "\xFF", Kind::kInvalidUtf8, 0, "?", "not valid UTF-8 (byte 1 is 0xFF)"},
      {"lone FE", "ok\xFE", Kind::kInvalidUtf8, 2, "ok?", "not valid UTF-8 (byte 3 is 0xFE)"},
      {"lone continuation", "\x80z", Kind::kInvalidUtf8, 0, "?z",
       "not valid UTF-8 (byte 1 is 0x80)"},
      {"overlong A", "\xC1\x81", Kind::kInvalidUtf8, 0, "??", "not valid UTF-8 (byte 1 is 0xC1)"},
      {"overlong NUL", "\xC0\x80", Kind::kInvalidUtf8, 0, "??", "not valid UTF-8 (byte 1 is 0xC0)"},
      {"overlong three bytes", "\xE0\x80\x81", Kind::kInvalidUtf8, 0, "???",
       "not valid UTF-8 (byte 1 is 0xE0)"},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", Kind::kInvalidUtf8, 0, "????",
       "not valid UTF-8 (byte 1 is 0xF0)"},
      {"surrogate", "\xED\xA0\x80", Kind::kInvalidUtf8, 0, "???",
       "not valid UTF-8 (byte 1 is 0xED)"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", Kind::kInvalidUtf8, 0, "????",
       "not valid UTF-8 (byte 1 is 0xF4)"},
      {"lead byte beyond U+10FFFF", "\xF5\x80\x80\x80", Kind::kInvalidUtf8, 0, "????",
       "not valid UTF-8 (byte 1 is 0xF5)"},
      {"cut short at the end", "ab\xE2\x82", Kind::kInvalidUtf8, 2, "ab?",
       "not valid UTF-8 (bytes 3-4 are 0xE2 0x82)"},
      {"lead byte alone at the end", "\xC5", Kind::kInvalidUtf8, 0, "?",
       "not valid UTF-8 (byte 1 is 0xC5)"},
      {"cut short by a letter", "\xC5z", Kind::kInvalidUtf8, 0, "?z",
       "not valid UTF-8 (byte 1 is 0xC5)"},
      {"four bytes cut short", "\xF0\x9F\x98", Kind::kInvalidUtf8, 0, "?",
       "not valid UTF-8 (bytes 1-3 are 0xF0 0x9F 0x98)"},
      {"invalid after lacking", "€\xFF", Kind::kInvalidUtf8, 3, "??",
       "not valid UTF-8 (byte 4 is 0xFF)"},
      {"the first lacking counts", "€ł£", Kind::kNotInCodePage, 0, "?\x88?",
       "\"€\" (U+20AC, byte 1) is not in code page 852"},
      {"invalid before lacking", "ł\xFF€", Kind::kInvalidUtf8, 2, "\x88??",
       "not valid UTF-8 (byte 3 is 0xFF)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cp852Conversion converted = ConvertUtf8ToCp852(c.utf8);
    // This has to be an ASSERT, since the lines below dereference the misfit.
    ASSERT_TRUE(converted.misfit.has_value());
    EXPECT_EQ(converted.misfit->kind, c.kind);
    EXPECT_EQ(converted.misfit->offset, c.offset);
    EXPECT_EQ(converted.misfit->Describe(), c.described);
    EXPECT_EQ(converted.text, c.text);
    // The same input goes through both short forms: one returns the text with its question marks,
    // the other returns nothing.
    EXPECT_EQ(Utf8ToCp852(c.utf8), c.text);
    EXPECT_FALSE(Utf8ToCp852Exact(c.utf8).has_value());
  }
}

}  // namespace
}  // namespace fl
