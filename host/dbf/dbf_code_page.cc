// The code pages of DBF tables.
//
//   charts               the upper halves (0x80-0xFF) of the single-byte code pages
//   SingleByte           each chart's two 256-entry tables to and from code page 852
//   CodePageOfDriver     the header's language-driver byte
//   CodePageOfName       the text of a .cpg file
//   TableText            the conversion: Read, Write, StoredForm, Name
//   DecideTableText      the header's byte, the .cpg and the data set's choice together
//   ReadCodePageFile     the .cpg beside a table
//   TableCodePage        the decision of one open table, made once
#include "firma/host/dbf/dbf_code_page.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "firma/common/cp852.h"
#include "firma/common/error.h"
#include "firma/host/dbf/dbf_file.h"
#include "firma/host/dbf/dbf_paths.h"
#include "firma/host/store_errors.h"

namespace fl::host::dbf {

namespace {

// Marks a byte a code page leaves undefined.
constexpr char32_t kUndefined = 0xFFFFFFFF;
constexpr char32_t X = kUndefined;

// The Unicode characters of the bytes 0x80 to 0xFF, as the code pages' charts give them; the
// bytes below 0x80 are ASCII in each of them.
using Chart = std::array<char32_t, 128>;

constexpr Chart k437 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Code page 437 with the Polish letters in place of some of its Western ones.
constexpr Chart kMazovia = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x0105, 0x00E7,  // 80: 86 ą
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x0107, 0x00C4, 0x0104,  // 88: 8D ć, 8F Ą
    0x0118, 0x0119, 0x0142, 0x00F4, 0x00F6, 0x0106, 0x00FB, 0x00F9,  // 90: Ę ę ł, 95 Ć
    0x015A, 0x00D6, 0x00DC, 0x00A2, 0x0141, 0x00A5, 0x015B, 0x0192,  // 98: Ś, 9C Ł, 9E ś
    0x0179, 0x017B, 0x00F3, 0x00D3, 0x0144, 0x0143, 0x017A, 0x017C,  // A0: Ź Ż ó Ó ń Ń ź ż
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

constexpr Chart k850 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // B0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // C8
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // D0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // D8
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // E0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // E8
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // F0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // F8
};

constexpr Chart k866 = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // 80
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // 88
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // 90
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // 98
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // A0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // E0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // E8
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,  // F8
};

constexpr Chart k1250 = {
    0x20AC, X,      0x201A, X,      0x201E, 0x2026, 0x2020, 0x2021,  // 80
    X,      0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,  // 88
    X,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    X,      0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,  // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,  // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,  // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  // F8
};

constexpr Chart k1252 = {
    0x20AC, X,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, X,      0x017D, X,       // 88
    X,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, X,      0x017E, 0x0178,  // 98
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,  // A8
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,  // B8
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,  // C0
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,  // C8
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,  // D0
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,  // D8
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,  // E0
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,  // E8
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,  // F0
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,  // F8
};

// An entry of a conversion table: the byte in its low 8 bits, or one of these flags.
constexpr uint16_t kLacking = 0x100;        // the other code page lacks the character
constexpr uint16_t kUndefinedByte = 0x200;  // the code page leaves the byte undefined

}  // namespace

// The two tables of a single-byte code page. A conversion looks each byte up and ORs the
// entries together, so one test after the loop tells whether any byte failed.
struct SingleByte {
  const std::array<char32_t, 128>* chart;  // the upper half's characters
  std::array<uint16_t, 256> to_library;    // table byte -> code page 852 byte
  std::array<uint16_t, 256> to_table;      // code page 852 byte -> table byte

  char32_t Character(uint8_t byte) const {
    return byte < 0x80 ? char32_t(byte) : (*chart)[byte - 0x80];
  }
};

namespace {

SingleByte Build(const Chart& chart) {
  SingleByte t{&chart, {}, {}};
  t.to_table.fill(kLacking);
  for (int b = 0; b < 256; ++b) {
    char32_t c = t.Character(uint8_t(b));
    if (c == kUndefined) {
      t.to_library[b] = kUndefinedByte;
      continue;
    }
    std::optional<unsigned char> in852 = Cp852Byte(c);
    t.to_library[b] = in852 ? uint16_t(*in852) : kLacking;
    if (in852) t.to_table[*in852] = uint16_t(b);
  }
  return t;
}

// The tables of a single-byte code page other than 852; nullptr for 852 and UTF-8.
const SingleByte* TablesOf(CodePage page) {
  // Built once, at the first use; the statics are safe to initialise from many threads.
  static const SingleByte t437 = Build(k437);
  static const SingleByte t850 = Build(k850);
  static const SingleByte t866 = Build(k866);
  static const SingleByte t1250 = Build(k1250);
  static const SingleByte t1252 = Build(k1252);
  static const SingleByte tMazovia = Build(kMazovia);
  switch (page) {
    case CodePage::k437:
      return &t437;
    case CodePage::k850:
      return &t850;
    case CodePage::k866:
      return &t866;
    case CodePage::k1250:
      return &t1250;
    case CodePage::k1252:
      return &t1252;
    case CodePage::kMazovia:
      return &tMazovia;
    case CodePage::k852:
    case CodePage::kUtf8:
      return nullptr;
  }
  return nullptr;
}

std::string Hex(unsigned value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
  return buffer;
}

std::string Byte(uint8_t b) { return "0x" + Hex(b, 2); }

// Why the byte at `at` of `stored` (a table's bytes) has no code page 852 form:
//   U+20AC (byte 7, 0x80 in code page 1250) is not in code page 852
//   byte 2 (0x81) is not a character of code page 1250
std::string ReadFault(const SingleByte& t, CodePage page, std::string_view stored, size_t at) {
  const uint8_t b = uint8_t(stored[at]);
  const std::string position = std::to_string(at + 1);
  if (t.to_library[b] & kUndefinedByte) {
    return "byte " + position + " (" + Byte(b) + ") is not a character of code page " +
           std::string(CodePageName(page));
  }
  return "U+" + Hex(unsigned(t.Character(b)), 4) + " (byte " + position + ", " + Byte(b) +
         " in code page " + std::string(CodePageName(page)) + ") is not in code page 852";
}

// The first byte whose entry carries a flag.
size_t FirstFault(const std::array<uint16_t, 256>& table, std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size() && (table[uint8_t(bytes[i])] & 0xFF00) == 0) ++i;
  return i;
}

// The bytes through the table; false when one of them has a flag. ASCII is itself in every
// one of these code pages, and most of a text: eight bytes without a high bit are copied at
// once, the others looked up.
bool Convert(const std::array<uint16_t, 256>& table, std::string_view in, std::string* out) {
  const size_t n = in.size();
  out->resize(n);
  const char* from = in.data();
  char* to = out->data();
  uint16_t flags = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, from + i, 8);
    if ((word & 0x8080808080808080u) == 0) {
      std::memcpy(to + i, &word, 8);
      continue;
    }
    for (size_t k = i; k < i + 8; ++k) {
      const uint16_t entry = table[uint8_t(from[k])];
      to[k] = char(entry);
      flags |= entry;
    }
  }
  for (; i < n; ++i) {
    const uint16_t entry = table[uint8_t(from[i])];
    to[i] = char(entry);
    flags |= entry;
  }
  return (flags & 0xFF00) == 0;
}

// A .cpg text for messages: ASCII as it is, other bytes by number, cut at 40 bytes.
std::string Shown(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size() && i < 40; ++i) {
    const uint8_t b = uint8_t(text[i]);
    out += b >= 0x20 && b < 0x7F ? std::string(1, char(b)) : "\\x" + Hex(b, 2);
  }
  if (text.size() > 40) out += "...";
  return out;
}

std::string_view TrimName(std::string_view s) {
  if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  }
  return out;
}

constexpr std::string_view kNeitherReadNorWritten =
    ", so the table's texts are neither read nor written";

// The header's byte in messages: "852 (0x64)", or "0x57".
std::string DriverShown(uint8_t driver) {
  std::optional<CodePage> page = CodePageOfDriver(driver);
  return page ? std::string(CodePageName(*page)) + " (" + Byte(driver) + ")" : Byte(driver);
}

}  // namespace

std::string_view CodePageName(CodePage page) {
  switch (page) {
    case CodePage::k852:
      return "852";
    case CodePage::k1250:
      return "1250";
    case CodePage::kMazovia:
      return "Mazovia";
    case CodePage::k437:
      return "437";
    case CodePage::k850:
      return "850";
    case CodePage::k866:
      return "866";
    case CodePage::k1252:
      return "1252";
    case CodePage::kUtf8:
      return "UTF-8";
  }
  return "?";
}

std::optional<CodePage> CodePageOfDriver(uint8_t driver) {
  // Besides the code pages' own bytes, the language drivers of one country each that keep
  // their texts in one of these code pages.
  switch (driver) {
    case 0x64:  // Eastern European MS-DOS
    case 0x1F:  // Czech
    case 0x22:  // Hungarian
    case 0x23:  // Polish
    case 0x40:  // Romanian
      return CodePage::k852;
    case 0xC8:  // Eastern European Windows
      return CodePage::k1250;
    case 0x69:  // Mazovia (Polish MS-DOS)
      return CodePage::kMazovia;
    case 0x01:  // US MS-DOS
    case 0x09:  // Dutch
    case 0x0B:  // Finnish
    case 0x0D:  // French
    case 0x0F:  // German
    case 0x11:  // Italian
    case 0x15:  // Swedish
    case 0x18:  // Spanish
    case 0x19:  // English (Britain)
    case 0x1B:  // English (US)
      return CodePage::k437;
    case 0x02:  // International MS-DOS
    case 0x0A:  // Dutch
    case 0x0E:  // French
    case 0x10:  // German
    case 0x12:  // Italian
    case 0x14:  // Spanish
    case 0x16:  // Swedish
    case 0x1A:  // English (Britain)
    case 0x1D:  // French
    case 0x25:  // Portuguese
    case 0x37:  // English (US)
      return CodePage::k850;
    case 0x65:  // Russian MS-DOS
    case 0x26:  // Russian
      return CodePage::k866;
    case 0x03:  // Windows ANSI
    case 0x58:  // Western European Windows
    case 0x59:  // Spanish Windows
      return CodePage::k1252;
    default:
      return std::nullopt;
  }
}

std::optional<CodePage> CodePageOfName(std::string_view text) {
  std::string name = Lower(TrimName(text));
  if (name == "utf-8" || name == "utf8") return CodePage::kUtf8;
  if (name == "mazovia") return CodePage::kMazovia;
  // A number, after one of the prefixes that programs put before it.
  std::string_view number(name);
  for (std::string_view prefix : {"windows", "ansi", "oem", "cp", "ibm"}) {
    if (number.substr(0, prefix.size()) == prefix) {
      number.remove_prefix(prefix.size());
      if (!number.empty() && (number[0] == ' ' || number[0] == '-' || number[0] == '_')) {
        number.remove_prefix(1);
      }
      break;
    }
  }
  if (number == "852") return CodePage::k852;
  if (number == "1250") return CodePage::k1250;
  if (number == "437") return CodePage::k437;
  if (number == "850") return CodePage::k850;
  if (number == "866") return CodePage::k866;
  if (number == "1252") return CodePage::k1252;
  if (number == "65001") return CodePage::kUtf8;
  return std::nullopt;
}

TableText::TableText(CodePage page) : page_(page), single_(TablesOf(page)) {}

TableText TableText::Refused(std::string why) {
  TableText t;
  t.refused_ = std::move(why);
  return t;
}

void TableText::RaiseRefused(const Place& where, std::string_view column) const {
  RaiseFor(ErrorKind::kCorrupt, where.operation, where.table, column, refused_);
}

std::string TableText::Read(std::string_view stored, const Place& where,
                            std::string_view column) const {
  if (refused()) RaiseRefused(where, column);
  const auto corrupt = [&](const std::string& fault) {
    RaiseFor(ErrorKind::kCorrupt, where.operation, where.table, column,
             std::string(where.file) + ": record " + std::to_string(where.record) + ": " + fault);
  };
  if (page_ == CodePage::k852) return std::string(stored);
  if (page_ == CodePage::kUtf8) {
    Cp852Conversion c = ConvertUtf8ToCp852(stored);
    if (c.misfit) corrupt(c.misfit->DescribeInCp852());
    return std::move(c.text);
  }
  const SingleByte& t = *single_;
  std::string out;
  if (!Convert(t.to_library, stored, &out)) {
    corrupt(ReadFault(t, page_, stored, FirstFault(t.to_library, stored)));
  }
  return out;
}

std::string TableText::Write(std::string_view text, const Place& where,
                             std::string_view column) const {
  if (refused()) RaiseRefused(where, column);
  if (page_ == CodePage::k852) return std::string(text);
  if (page_ == CodePage::kUtf8) return Cp852ToUtf8(text);
  const SingleByte& t = *single_;
  std::string out;
  if (!Convert(t.to_table, text, &out)) {
    const size_t at = FirstFault(t.to_table, text);
    RaiseFor(ErrorKind::kArgument, where.operation, where.table, column,
             "record " + std::to_string(where.record) + ": U+" +
                 Hex(unsigned(Cp852Character(uint8_t(text[at]))), 4) + " (byte " +
                 std::to_string(at + 1) + ") is not in code page " +
                 std::string(CodePageName(page_)));
  }
  return out;
}

std::optional<std::string> TableText::StoredForm(std::string_view text, const Place& where,
                                                 std::string_view column) const {
  if (refused()) RaiseRefused(where, column);
  if (page_ == CodePage::k852) return std::string(text);
  if (page_ == CodePage::kUtf8) return Cp852ToUtf8(text);
  std::string out;
  if (!Convert(single_->to_table, text, &out)) return std::nullopt;
  return out;
}

std::string TableText::Name(std::string_view stored, size_t number, const Place& where) const {
  const std::string descriptor = "field descriptor " + std::to_string(number);
  const auto corrupt = [&](const std::string& fault) {
    RaiseFor(
        ErrorKind::kCorrupt, where.operation, where.table, "",
        std::string(where.file) + ": " + descriptor + " has a name that cannot be read: " + fault);
  };
  if (refused()) corrupt(refused_);
  if (page_ == CodePage::k852) return std::string(stored);
  if (page_ == CodePage::kUtf8) {
    Cp852Conversion c = ConvertUtf8ToCp852(stored);
    if (c.misfit) corrupt(c.misfit->DescribeInCp852());
    return std::move(c.text);
  }
  const SingleByte& t = *single_;
  std::string out;
  if (!Convert(t.to_library, stored, &out)) {
    corrupt(ReadFault(t, page_, stored, FirstFault(t.to_library, stored)));
  }
  return out;
}

TableText DecideTableText(uint8_t driver, const std::optional<CodePageFile>& cpg, CodePage unmarked,
                          std::string_view file) {
  constexpr uint8_t kUnmarked = 0x00;
  // Marks a table in the Windows code page of the computer that wrote it: only a .cpg names
  // which that was.
  constexpr uint8_t kSystemCodePage = 0x57;
  const std::optional<CodePage> by_driver = CodePageOfDriver(driver);
  const std::string header = std::string(file) + ": the header";
  if (!cpg) {
    if (by_driver) return TableText(*by_driver);
    if (driver == kUnmarked) return TableText(unmarked);
    if (driver == kSystemCodePage) {
      return TableText::Refused(header + " names no code page (" + Byte(driver) +
                                ", the writer's own) and no .cpg file beside it names one" +
                                std::string(kNeitherReadNorWritten));
    }
    return TableText::Refused(header + " names the code page " + Byte(driver) +
                              ", which this program does not know" +
                              std::string(kNeitherReadNorWritten));
  }
  const std::optional<CodePage> by_file = CodePageOfName(cpg->text);
  const std::string named = "\"" + Shown(TrimName(cpg->text)) + "\"";
  if (!by_file) {
    return TableText::Refused(cpg->path + " names the code page " + named +
                              ", which this program does not know" +
                              std::string(kNeitherReadNorWritten));
  }
  if (driver == kUnmarked || driver == kSystemCodePage || by_driver == by_file) {
    return TableText(*by_file);
  }
  // Either could be the one the writer meant; taking one would be a guess.
  return TableText::Refused(header + " names the code page " + DriverShown(driver) + " and " +
                            cpg->path + " names " + std::string(CodePageName(*by_file)) + " (" +
                            named + ")" + std::string(kNeitherReadNorWritten));
}

std::optional<CodePageFile> ReadCodePageFile(const DataSet& data, const std::string& table_path,
                                             std::string_view operation, std::string_view table) {
  Env& os = data.os();
  std::string stem = table_path;
  const size_t dot = stem.find_last_of("./");
  if (dot != std::string::npos && stem[dot] == '.') stem.resize(dot);
  Resolved r = data.Beside(stem + ".cpg", operation);
  if (!r.exists) return std::nullopt;
  auto not_a_file = [&] {
    RaiseFor(ErrorKind::kArgument, operation, table, "", r.path + ": not a code page file");
  };
  Handle fd = Handle::kNone;
  if (int err = data.Open(r, OpenOptions::Access::kRead, &fd); err != 0) {
    // Removed between the look and the open: there is none.
    if (err == ENOENT) return std::nullopt;
    if (err == ENXIO) not_a_file();
    RaiseBeneath(operation, table, r.path, "cannot open the code page file", err);
  }
  Fd guard(os, fd);
  FileInfo st;
  if (int err = os.Stat(fd, &st); err != 0) {
    Raise(PosixError(operation, table, r.path, "cannot examine the code page file", err));
  }
  if (st.type != FileType::kFile) not_a_file();
  ClearNonBlocking(os, fd, operation, table, r.path);
  // A name is a few bytes; what is longer names no code page, and shows so.
  std::string text(256, '\0');
  text.resize(ReadAt(os, fd, text.data(), text.size(), 0, operation, table, r.path));
  return CodePageFile{r.path, std::move(text)};
}

const TableText& TableCodePage::For(uint8_t driver, const Place& where) {
  if (!decided_) {
    std::optional<CodePageFile> cpg = find_ ? find_(where) : std::nullopt;
    decided_ = DecideTableText(driver, cpg, unmarked_, where.file);
  }
  return *decided_;
}

}  // namespace fl::host::dbf
