#include "firma/common/cp852.h"

#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

// Why own tables rather than glibc's iconv ("CP852" <-> "UTF-8", one converter pair per
// thread; its byte table is the same for all 256 bytes): measured in the same run,
// interleaved, medians of 30 rounds (cp852_bench --benchmark_repetitions=30
// --benchmark_enable_random_interleaving=true), these tables take 85 ns against 311 ns for a
// company name of 100 bytes to UTF-8 and 100 ns against 339 ns back; 263 ns against 929 ns
// and 290 ns against 1037 ns for the five texts of the demo's USTAW record. Whole processes
// (bench/common/cp852_process.sh, hyperfine, medians of 200 runs) gain less, 3 to 17 per
// cent: `firma settings list --json` 2.50 ms against 2.58 ms and `firma select --json`
// 3.36 ms against 3.52 ms in one run, 3.05 against 3.68 and 4.64 against 5.10 ms in another
// on a busier machine (opening the two converters alone takes 0.15 ms). And iconv's one EILSEQ does
// not tell a character code page 852 lacks from bytes that are not UTF-8: the input would be
// decoded here anyway.

namespace fl {

namespace {

// Unicode code points of the bytes 0x80 to 0xFF.
constexpr std::array<char32_t, 128> kUpper = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x016F, 0x0107, 0x00E7, 0x0142, 0x00EB, 0x0150, 0x0151,
    0x00EE, 0x0179, 0x00C4, 0x0106, 0x00C9, 0x0139, 0x013A, 0x00F4, 0x00F6, 0x013D, 0x013E, 0x015A,
    0x015B, 0x00D6, 0x00DC, 0x0164, 0x0165, 0x0141, 0x00D7, 0x010D, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x0104, 0x0105, 0x017D, 0x017E, 0x0118, 0x0119, 0x00AC, 0x017A, 0x010C, 0x015F, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x011A, 0x015E, 0x2563, 0x2551, 0x2557,
    0x255D, 0x017B, 0x017C, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x0102, 0x0103,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x0111, 0x0110, 0x010E, 0x00CB,
    0x010F, 0x0147, 0x00CD, 0x00CE, 0x011B, 0x2518, 0x250C, 0x2588, 0x2584, 0x0162, 0x016E, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x0143, 0x0144, 0x0148, 0x0160, 0x0161, 0x0154, 0x00DA, 0x0155, 0x0170,
    0x00FD, 0x00DD, 0x0163, 0x00B4, 0x00AD, 0x02DD, 0x02DB, 0x02C7, 0x02D8, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x02D9, 0x0171, 0x0158, 0x0159, 0x25A0, 0x00A0,
};

// Each byte's UTF-8 form: its length and up to three bytes.
struct Utf8Form {
  uint8_t size;
  std::array<char, 3> bytes;
};

constexpr Utf8Form FormOf(char32_t c) {
  if (c < 0x80) return {1, {char(c), 0, 0}};
  if (c < 0x800) return {2, {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F)), 0}};
  return {3, {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))}};
}

constexpr std::array<Utf8Form, 256> kForms = [] {
  std::array<Utf8Form, 256> forms{};
  for (int b = 0; b < 256; ++b) forms[b] = FormOf(b < 0x80 ? char32_t(b) : kUpper[b - 0x80]);
  return forms;
}();

// The top bit of each of eight bytes: a word of text without them is ASCII.
constexpr uint64_t kUpperBits = 0x8080808080808080ULL;

// The bytes of the text above 0x7F, eight at a time.
size_t CountUpperBytes(std::string_view text) {
  size_t count = 0;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    count += size_t(std::popcount(word & kUpperBits));
  }
  for (; i < text.size(); ++i) count += static_cast<unsigned char>(text[i]) >> 7;
  return count;
}

// The upper half's characters lie in three ranges of code points; a byte table for each finds
// a character's byte at once (0: not in code page 852, as no upper character is byte 0).
template <char32_t kFirst, char32_t kLast>
struct Range {
  static constexpr char32_t first = kFirst;
  static constexpr char32_t last = kLast;
  std::array<uint8_t, kLast - kFirst + 1> bytes{};
  constexpr Range() {
    for (size_t k = 0; k < kUpper.size(); ++k) {
      if (kUpper[k] >= kFirst && kUpper[k] <= kLast) bytes[kUpper[k] - kFirst] = uint8_t(0x80 + k);
    }
  }
  constexpr uint8_t Find(char32_t c) const {
    return c >= kFirst && c <= kLast ? bytes[c - kFirst] : 0;
  }
};

constexpr Range<0x00A0, 0x017E> kLatin;
constexpr Range<0x02C7, 0x02DD> kAccents;
constexpr Range<0x2500, 0x25A0> kBoxes;

constexpr bool EveryUpperCharacterFound() {
  for (size_t k = 0; k < kUpper.size(); ++k) {
    char32_t c = kUpper[k];
    uint8_t b = c <= kLatin.last     ? kLatin.Find(c)
                : c <= kAccents.last ? kAccents.Find(c)
                                     : kBoxes.Find(c);
    if (b != 0x80 + k) return false;
  }
  return true;
}
static_assert(EveryUpperCharacterFound(), "the ranges must hold every character of the table");

// The byte of a character above U+007F; 0 when code page 852 lacks it.
uint8_t UpperByte(char32_t c) {
  if (c <= kLatin.last) return kLatin.Find(c);
  if (c <= kAccents.last) return kAccents.Find(c);
  return kBoxes.Find(c);
}

// One step of decoding at s[i] (a byte above 0x7F): the character and its length, or an
// ill-formed sequence (no character) and the length of its longest valid start, at least 1.
// The bounds of the second byte are Unicode's table of well-formed sequences: they refuse
// overlong forms (C0, C1, E0 80-9F, F0 80-8F), surrogates (ED A0-BF) and code points beyond
// U+10FFFF (F4 90-BF, F5-FF).
struct Decoded {
  std::optional<char32_t> character;
  size_t size;
};

Decoded DecodeUpper(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  int extra;
  char32_t c;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    extra = 1;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    extra = 2;
    c = b & 0x0F;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    extra = 3;
    c = b & 0x07;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return {std::nullopt, 1};
  }
  size_t n = 1;
  for (int k = 0; k < extra; ++k, ++n) {
    if (i + n >= s.size()) return {std::nullopt, n};
    auto cont = static_cast<unsigned char>(s[i + n]);
    if (cont < (k == 0 ? low : 0x80) || cont > (k == 0 ? high : 0xBF)) return {std::nullopt, n};
    c = (c << 6) | (cont & 0x3F);
  }
  return {c, n};
}

// Characters a message shows by number only: controls, and marks that are invisible or turn
// the direction of what follows.
bool Invisible(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F);
}

std::string Hex(unsigned value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
  return buffer;
}

}  // namespace

std::string Cp852Misfit::Describe() const {
  if (kind == Kind::kNotInCodePage && !Invisible(character)) {
    return "\"" + bytes + "\" (U+" + Hex(unsigned(character), 4) + ", byte " +
           std::to_string(offset + 1) + ") is not in code page 852";
  }
  return DescribeInCp852();
}

std::string Cp852Misfit::DescribeInCp852() const {
  std::string at = std::to_string(offset + 1);
  if (kind == Kind::kNotInCodePage) {
    return "U+" + Hex(unsigned(character), 4) + " (byte " + at + ") is not in code page 852";
  }
  std::string shown;
  for (char b : bytes) {
    shown += (shown.empty() ? "0x" : " 0x") + Hex(static_cast<unsigned char>(b), 2);
  }
  if (bytes.size() <= 1) return "not valid UTF-8 (byte " + at + " is " + shown + ")";
  return "not valid UTF-8 (bytes " + at + "-" + std::to_string(offset + bytes.size()) + " are " +
         shown + ")";
}

std::string Cp852ToUtf8(std::string_view cp852) {
  // Most texts are ASCII, which is its own UTF-8: they are copied once, after a look at eight
  // bytes at a time. Room for the longest form of every upper byte is counted the same way.
  const size_t upper = CountUpperBytes(cp852);
  if (upper == 0) return std::string(cp852);
  // Every form is written whole, three bytes, and the next one starts over its unused bytes:
  // two bytes of room past the longest end.
  std::string out(cp852.size() + 2 * upper + 2, '\0');
  char* at = out.data();
  const char* in = cp852.data();
  const char* const end = in + cp852.size();
  while (in != end) {
    // A run of eight ASCII bytes goes over in one copy.
    if (end - in >= 8) {
      uint64_t word;
      std::memcpy(&word, in, 8);
      if ((word & kUpperBits) == 0) {
        std::memcpy(at, in, 8);
        in += 8;
        at += 8;
        continue;
      }
    }
    auto b = static_cast<unsigned char>(*in++);
    // ASCII without the table: the next byte's place does not wait for a load from it.
    if (b < 0x80) {
      *at++ = char(b);
      continue;
    }
    const Utf8Form& form = kForms[b];
    std::memcpy(at, form.bytes.data(), form.bytes.size());
    at += form.size;
  }
  out.resize(size_t(at - out.data()));
  return out;
}

Cp852Conversion ConvertUtf8ToCp852(std::string_view utf8) {
  Cp852Conversion result;
  // Code page 852 takes one byte a character, never more than UTF-8.
  std::string& out = result.text;
  out.resize(utf8.size());
  char* at = out.data();
  // Text that is not UTF-8 is told so even after a character code page 852 lacks: that it
  // lacks a character is no answer for bytes that are not text.
  std::optional<Cp852Misfit> lacking;
  for (size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      *at++ = char(b);
      ++i;
      continue;
    }
    Decoded d = DecodeUpper(utf8, i);
    uint8_t byte = d.character ? UpperByte(*d.character) : 0;
    if (byte != 0) {
      *at++ = char(byte);
    } else {
      *at++ = '?';
      std::optional<Cp852Misfit>& first = d.character ? lacking : result.misfit;
      if (!first) {
        first = Cp852Misfit{
            .kind =
                d.character ? Cp852Misfit::Kind::kNotInCodePage : Cp852Misfit::Kind::kInvalidUtf8,
            .offset = i,
            .bytes = std::string(utf8.substr(i, d.size)),
            .character = d.character.value_or(0),
        };
      }
    }
    i += d.size;
  }
  out.resize(size_t(at - out.data()));
  if (!result.misfit) result.misfit = std::move(lacking);
  return result;
}

std::optional<std::string> Utf8ToCp852Exact(std::string_view utf8) {
  Cp852Conversion c = ConvertUtf8ToCp852(utf8);
  if (c.misfit) return std::nullopt;
  return std::move(c.text);
}

std::string Utf8ToCp852(std::string_view utf8) { return ConvertUtf8ToCp852(utf8).text; }

char32_t Cp852Character(unsigned char byte) {
  return byte < 0x80 ? char32_t(byte) : kUpper[byte - 0x80];
}

std::optional<unsigned char> Cp852Byte(char32_t character) {
  if (character < 0x80) return static_cast<unsigned char>(character);
  uint8_t byte = UpperByte(character);
  if (byte == 0) return std::nullopt;
  return byte;
}

std::string CP852(std::string_view utf8) {
  auto out = Utf8ToCp852Exact(utf8);
  assert(out && "library texts are representable in code page 852");
  return out ? *out : std::string(utf8);
}

}  // namespace fl
