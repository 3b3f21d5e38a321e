// Code page 852, the DOS code page for Central European languages, in which the library holds
// its texts. Conversion to and from UTF-8 happens only at the edges (terminal, JSON, command
// arguments, the system's paths). Every function here is safe to call from many threads at
// once: the tables are constants and nothing else is shared.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fl {

// Why a UTF-8 text has no exact code page 852 form, and where.
struct Cp852Misfit {
  enum class Kind {
    kInvalidUtf8,    // the bytes are not UTF-8 (overlong, surrogate, beyond U+10FFFF, cut short)
    kNotInCodePage,  // valid UTF-8 holding a character code page 852 lacks
  };
  Kind kind = Kind::kInvalidUtf8;
  size_t offset = 0;  // of the fault's first byte in the UTF-8 text, counted from 0
  // The bytes at fault: for invalid UTF-8 the longest start of a sequence that is still valid
  // (at least one byte, as Unicode counts ill-formed sequences); else the character's bytes.
  std::string bytes;
  char32_t character = 0;  // kNotInCodePage: the character

  // The fault in words, for a message after "WHAT: ":
  //   not valid UTF-8 (byte 1 is 0xFF)
  //   not valid UTF-8 (bytes 4-5 are 0xE2 0x82)
  //   "€" (U+20AC, byte 7) is not in code page 852
  // Byte positions count from 1. An invisible character (a control, a direction mark) is
  // named by its number only.
  std::string Describe() const;
  // The same in code page 852, for a library error's text: the character by number only.
  std::string DescribeInCp852() const;
};

struct Cp852Conversion {
  // The code page 852 text. With a misfit, every fault became one '?' and the conversion
  // went on.
  std::string text;
  // Nothing when the text is exact; else the first bytes that are not UTF-8 or, in valid
  // UTF-8, the first character code page 852 lacks.
  std::optional<Cp852Misfit> misfit;
};

// Converts UTF-8 to code page 852, telling representable text, characters code page 852
// lacks, and bytes that are not UTF-8 apart.
Cp852Conversion ConvertUtf8ToCp852(std::string_view utf8);

// Every byte has a character, so this never fails.
std::string Cp852ToUtf8(std::string_view cp852);
// The text with every fault as '?': for messages and shown names only, never for input.
std::string Utf8ToCp852(std::string_view utf8);
// The exact text; nothing when the text has a fault (ConvertUtf8ToCp852 says which).
std::optional<std::string> Utf8ToCp852Exact(std::string_view utf8);

// The character of a code page 852 byte (every byte has one).
char32_t Cp852Character(unsigned char byte);
// The code page 852 byte of a character; nothing when code page 852 lacks it.
std::optional<unsigned char> Cp852Byte(char32_t character);

// Code page 852 text of UTF-8 text known to be representable (tests and tools).
std::string CP852(std::string_view utf8);

}  // namespace fl
