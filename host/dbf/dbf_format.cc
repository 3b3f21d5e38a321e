// The DBF file format.
//
//   DialectOf            the dialect of a version byte
//   byte orders          little-endian fields, dBase 7's big-endian whole numbers
//   field decoders       numbers, dates and logicals kept as text; date-times
//   ParseLayout          the header of each dialect and its field descriptors
//                        (ParseDescriptors: each one's name and column), checked; the
//                        _NullFlags bits (AssignFlagBits)
//   ParseHeader          ParseLayout, with what a dBase II header is said to be
//   Build, Relayout      the header of a new table, and of a table given other columns
//   Decode, Read         a field's bytes, and a field of a record, as a value; kinds not read
//                        refused by name
//   BlankBytes, Encode   a blank field, and a value written in its field's form
#include "firma/host/dbf/dbf_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "firma/common/error.h"
#include "firma/common/names.h"
#include "firma/host/dbf/dbf_code_page.h"
#include "firma/host/store_errors.h"

namespace fl::host::dbf {

namespace {

// The dialect of the version byte, nothing for a file of no dialect we understand. dBase II
// shares FoxBASE's version byte with a header of another layout, which ParseHeader tells apart.
std::optional<Dialect> DialectOf(uint8_t v) {
  switch (v) {
    case 0x02:  // FoxBASE
    case 0x03:  // dBase III, no memo
    case 0x83:  // dBase III with memo
    case 0x8B:  // dBase IV with memo
    case 0xCB:  // dBase IV with SQL table and memo
    case 0x43:
    case 0x63:
    case 0xF5:  // FoxPro with memo
    case 0xFB:
      return Dialect::kDbase;
    case 0x30:  // Visual FoxPro
    case 0x31:
    case 0x32:
      return Dialect::kVisualFoxPro;
    case 0x04:  // dBase 7
    case 0x8C:  // dBase 7 with memo
      return Dialect::kDbase7;
    default:
      return std::nullopt;
  }
}

// The casts through uint8_t matter where char is signed: a byte of 0x80 or more would otherwise
// spread its sign into the high bits. The bytes 0x41 0x01 give 0x0141, which is 321.
uint16_t Le16(const char* p) { return uint16_t(uint8_t(p[0]) | (uint16_t(uint8_t(p[1])) << 8)); }

uint32_t Le32(const char* p) {
  return uint32_t(uint8_t(p[0])) | (uint32_t(uint8_t(p[1])) << 8) |
         (uint32_t(uint8_t(p[2])) << 16) | (uint32_t(uint8_t(p[3])) << 24);
}

void PutLe16(char* p, uint16_t v) {
  p[0] = char(v & 0xFF);
  p[1] = char(v >> 8);
}

void PutLe32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = char((v >> (8 * i)) & 0xFF);
}

uint64_t Le64(const char* p) { return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32); }

void PutLe64(char* p, uint64_t v) {
  PutLe32(p, uint32_t(v));
  PutLe32(p + 4, uint32_t(v >> 32));
}

uint32_t Be32(const char* p) {
  return (uint32_t(uint8_t(p[0])) << 24) | (uint32_t(uint8_t(p[1])) << 16) |
         (uint32_t(uint8_t(p[2])) << 8) | uint32_t(uint8_t(p[3]));
}

void PutBe32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = char((v >> (24 - 8 * i)) & 0xFF);
}

// dBase 7 keeps a whole number big-endian with its sign bit inverted, so that the bytes sort
// as the numbers do: 1 is 80 00 00 01, -1 is 7F FF FF FF.
int32_t Dbase7Long(const char* p) { return int32_t(Be32(p) ^ 0x80000000u); }
void PutDbase7Long(char* p, int32_t v) { PutBe32(p, uint32_t(v) ^ 0x80000000u); }

// The Julian day number of 1970-01-01, the first day of Date's count, and the range of days
// a Date holds (the years 1 to 9999).
constexpr int64_t kJulianDayOf1970 = 2440588;
constexpr int64_t kFirstJulianDay = 1721426;  // 0001-01-01
constexpr int64_t kLastJulianDay = 5373484;   // 9999-12-31
constexpr int64_t kMsPerDay = 86400000;

[[noreturn]] void Corrupt(const Place& where, std::string column, std::string description) {
  RaiseFor(ErrorKind::kCorrupt, where.operation, where.table, column,
           std::string(where.file) + ": " + std::move(description));
}

[[noreturn]] void BadValue(const Place& where, const Field& field, const char* bytes,
                           std::string_view what) {
  // A field in a record has no terminating NUL, so the text is taken by the column's width.
  std::string text(bytes, field.def.width);
  Corrupt(
      where, field.def.name,
      "record " + std::to_string(where.record) + ": \"" + text + "\" is not " + std::string(what));
}

[[noreturn]] void DoesNotFit(const Place& where, const Field& field, std::string description) {
  RaiseFor(ErrorKind::kArgument, where.operation, where.table, field.def.name,
           "record " + std::to_string(where.record) + ": " + std::move(description));
}

std::string Printable(uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

// A column whose bytes this program does not read: refused by name where it is read, so that
// the rest of the table stays readable and no bytes are taken for a value.
[[noreturn]] void RefuseKind(const Place& where, const Field& field, std::string_view why = "") {
  // The header's check let only printable kinds through.
  const std::string shown = "'" + std::string(1, field.def.kind) + "'";
  RaiseFor(ErrorKind::kRuntime, where.operation, where.table, field.def.name,
           std::string(where.file) + ": column " + field.def.name + " is of kind " + shown +
               (why.empty() ? "" : " (" + std::string(why) + ")") +
               ", which this program does not read");
}

// Compares ranges instead of calling isalnum, so the result does not depend on the locale and
// bytes above 0x7F are refused.
bool NameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Returns a view into `bytes`, valid as long as the record buffer is; a field of blanks gives an
// empty view.
std::string_view Trim(const char* bytes, size_t width) {
  size_t begin = 0;
  size_t end = width;
  while (begin < end && bytes[begin] == ' ') ++begin;
  while (end > begin && bytes[end - 1] == ' ') --end;
  return std::string_view(bytes + begin, end - begin);
}

// A decimal text with an optional sign, as numeric columns store it.
bool ParseDouble(std::string_view text, double* out) {
  // from_chars does not accept a leading plus sign, which other writers may store.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  // Keeps out what from_chars would otherwise take as a number, such as "inf", "nan" or "1e5".
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  // The whole text must be used up: "1-2" passes the character test but parsing stops after the 1,
  // so it is refused.
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(*out);
}

bool ParseWhole(std::string_view text, int64_t* out) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  // A number beyond the range of int64_t sets ec and is refused rather than wrapped.
  return ec == std::errc() && end == text.data() + text.size();
}

Value DecodeNumber(const Field& field, const char* bytes, const Place& where) {
  const int width = field.def.width;
  // The common case, blanks then digits of a whole column, parsed in one pass.
  if (field.def.kind == 'N' && field.def.decimals == 0) {
    int i = 0;
    while (i < width && bytes[i] == ' ') ++i;
    if (i == width) return Int(0);
    bool negative = false;
    if (bytes[i] == '-') {
      negative = true;
      ++i;
    }
    int digits_begin = i;
    uint64_t n = 0;
    while (i < width && bytes[i] >= '0' && bytes[i] <= '9' && i - digits_begin < 18) {
      n = n * 10 + uint64_t(bytes[i] - '0');
      ++i;
    }
    int digits_end = i;
    while (i < width && bytes[i] == ' ') ++i;
    if (i == width && digits_end > digits_begin) {
      return Int(negative ? -int64_t(n) : int64_t(n));
    }
  }
  std::string_view text = Trim(bytes, size_t(width));
  if (text.empty()) return BlankValue(field.def);
  if (field.def.kind == 'N' && field.def.decimals == 0 &&
      text.find('.') == std::string_view::npos) {
    int64_t n = 0;
    if (!ParseWhole(text, &n)) BadValue(where, field, bytes, "a whole number");
    return Int(n);
  }
  double d = 0;
  // Texts of more than 19 digits are read by the full parse, rounded once.
  if (!ParseDigits(bytes, width, &d) && !ParseDouble(text, &d)) {
    BadValue(where, field, bytes, "a number");
  }
  // Another program may have stored a fraction in a column without decimals: it is read as
  // the column holds numbers, rounded to a whole one as every store rounds.
  if (field.def.kind == 'N' && field.def.decimals == 0 && std::fabs(d) < 9.0e15) {
    ColumnFit fit = FitToColumn(field.def, Dec(d));
    if (fit.misfit.empty()) return fit.value;
  }
  return Dec(d);
}

Value DecodeDate(const Field& field, const char* bytes, const Place& where) {
  bool blank = true;
  bool zeros = true;
  // Reads exactly eight bytes; ParseHeader has refused date columns of any other width.
  for (int i = 0; i < 8; ++i) {
    blank = blank && (bytes[i] == ' ' || bytes[i] == '\0');
    zeros = zeros && bytes[i] == '0';
  }
  // Some writers store the empty date as zeros.
  if (blank || zeros) return Value::OfDate(Date());
  // The digits are consumed as year, month and day: "20240229" gives 2024, 2 and 29. A blank or
  // other character among them is an error, as a partly filled date has no meaning here.
  int parts[3] = {0, 0, 0};
  const int lengths[3] = {4, 2, 2};
  const char* p = bytes;
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < lengths[k]; ++i, ++p) {
      if (*p < '0' || *p > '9') BadValue(where, field, bytes, "a date (YYYYMMDD)");
      parts[k] = parts[k] * 10 + (*p - '0');
    }
  }
  Date d = Date::FromYmd(parts[0], parts[1], parts[2]);
  // The blank forms have returned above, so an empty Date at this point means that the digits name
  // no valid day.
  if (d.empty()) BadValue(where, field, bytes, "a date (YYYYMMDD)");
  return Value::OfDate(d);
}

Value DecodeLogical(const Field& field, const char* bytes, const Place& where) {
  switch (bytes[0]) {
    case 'T':
    case 't':
    case 'Y':
    case 'y':
      return Bool(true);
    case 'F':
    case 'f':
    case 'N':
    case 'n':
    // An unset logical, stored as a blank, a question mark or a NUL, reads as false and cannot be
    // told from a stored F afterwards.
    case ' ':
    case '?':
    case '\0':
      return Bool(false);
    default:
      BadValue(where, field, bytes, "a logical");
  }
}

double LeDouble(const char* p) {
  uint64_t bits = Le64(p);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Shown in hexadecimal: the bytes of a binary field are no text.
[[noreturn]] void BadBinary(const Place& where, const Field& field, const char* bytes,
                            std::string_view what) {
  std::string shown;
  for (int i = 0; i < field.def.width; ++i) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%s%02X", i ? " " : "", unsigned(uint8_t(bytes[i])));
    shown += buf;
  }
  Corrupt(where, field.def.name,
          "record " + std::to_string(where.record) + ": bytes " + shown + " are not " +
              std::string(what));
}

// A date-time: the Julian day number and the milliseconds since midnight, each 32 bits
// little-endian. A date-time is its date here: the library's values hold no time of day. Day 0
// (or blanks, as some writers leave it) is the empty date.
Value DecodeDateTime(const Field& field, const char* bytes, const Place& where) {
  const int64_t day = int32_t(Le32(bytes));
  const int64_t ms = int32_t(Le32(bytes + 4));
  if (day == 0 || std::memcmp(bytes, "        ", 8) == 0) return Value::OfDate(Date());
  // The last millisecond of a day may be rounded up to the next midnight.
  const int64_t date = ms == kMsPerDay ? day + 1 : day;
  if (date < kFirstJulianDay || date > kLastJulianDay || ms < 0 || ms > kMsPerDay) {
    BadBinary(where, field, bytes, "a date-time");
  }
  return Value::OfDate(Date::FromDays(int32_t(date - kJulianDayOf1970)));
}

std::string FormatNumber(const Field& field, const Value& value, const Place& where) {
  const ColumnDef& def = field.def;
  int decimals = def.kind == 'F' || def.decimals > 0 ? def.decimals : 0;
  // Rounded as every store rounds, so that the file holds what the others read back.
  std::string text = RoundedNumberText(value, decimals);
  if (text.empty()) DoesNotFit(where, field, "number " + Repr(value) + " is not finite");
  if (text.size() > size_t(def.width)) {
    DoesNotFit(where, field,
               "number " + text + " does not fit " + std::string(1, def.kind) + "(" +
                   std::to_string(def.width) + "," + std::to_string(def.decimals) + ")");
  }
  return std::string(size_t(def.width) - text.size(), ' ') + text;
}

}  // namespace

// Tests no length: the caller must pass at least 10 bytes.
uint16_t HeaderLength(std::string_view first_bytes) { return Le16(first_bytes.data() + 8); }

uint32_t RecordCount(std::string_view count_bytes) { return Le32(count_bytes.data()); }

uint64_t CountedSize(std::string_view first_bytes) {
  const char* p = first_bytes.data();
  // Header length plus records times record length, so 10 records of 20 bytes after a header of 97
  // give 297. It is computed in 64 bits because a 32-bit count times a 16-bit length can exceed 32
  // bits. At least 12 bytes are needed.
  return uint64_t(Le16(p + 8)) + uint64_t(Le32(p + kCountAt)) * Le16(p + 10);
}

namespace {

// Where a field descriptor keeps its name, kind, width and decimals in the dialect.
struct DescriptorShape {
  size_t name_room;
  size_t kind_at;
  size_t width_at;  // the decimals follow
};

// Sets the layout's dialect and where its descriptors lie, and gives their shape.
DescriptorShape ShapeFor(Layout& layout, Dialect dialect) {
  layout.dialect = dialect;
  if (dialect == Dialect::kDbase7) {
    layout.descriptors_at = kDbase7DescriptorsAt;
    layout.descriptor_size = kDbase7DescriptorSize;
    return {32, 32, 33};
  }
  return {11, 11, 16};
}

// Whether the field's value is kept with a _NullFlags bit of its own: a V or Q value shorter
// than its field.
bool VariableLength(const Field& f) { return f.def.kind == 'V' || f.def.kind == 'Q'; }

// The bits of the _NullFlags field of a Visual FoxPro table, given out in field order: one to
// each variable-length field and one to each nullable one. The field of kind '0' holds them; it
// and the other system fields are no columns of the library's.
void AssignFlagBits(Layout& layout, const Place& where) {
  const Field* flags = nullptr;
  for (Field& f : layout.fields) {
    f.system = f.def.kind == '0' || (f.flags & kSystemField) != 0;
    if (f.def.kind == '0' && flags == nullptr) flags = &f;
  }
  size_t bits = 0;
  for (const Field& f : layout.fields) {
    if (f.system) continue;
    if (VariableLength(f)) ++bits;
    if ((f.flags & kNullableField) != 0) ++bits;
  }
  if (bits == 0) return;
  if (flags == nullptr) {
    Corrupt(where, "",
            "the columns need " + std::to_string(bits) +
                " null or length flags, but the table has no _NullFlags field");
  }
  if (bits > size_t(flags->def.width) * 8) {
    Corrupt(where, flags->def.name,
            "a field of " + std::to_string(flags->def.width) + " bytes holds fewer than the " +
                std::to_string(bits) + " null or length flags of the columns");
  }
  size_t bit = 0;
  auto next = [&](size_t* at, uint8_t* mask) {
    *at = flags->offset + bit / 8;
    *mask = uint8_t(1u << (bit % 8));
    ++bit;
  };
  for (Field& f : layout.fields) {
    if (f.system) continue;
    if (VariableLength(f)) next(&f.length_at, &f.length_mask);
    if ((f.flags & kNullableField) != 0) next(&f.null_at, &f.null_mask);
  }
}

// The width a kind of fixed width takes in the dialect; 0 for any other kind.
int FixedWidthOf(char kind, Dialect dialect) {
  switch (kind) {
    case 'I':
      return 4;
    case 'Y':
    case 'T':
      return 8;
    case 'B':
      return dialect == Dialect::kVisualFoxPro ? 8 : 0;
    case '+':
      return dialect == Dialect::kDbase7 ? 4 : 0;
    default:
      return 0;
  }
}

void SetPlain(Field& f) {
  const char kind = f.def.kind;
  const bool text = kind == 'C' || kind == 'N' || kind == 'F';
  f.plain = text && f.null_mask == 0 && f.length_mask == 0 ? kind : 0;
}

// The name of the field descriptor numbered `number`, at `d`: ASCII letters, digits and "_", or
// letters of the table's code page.
std::string DescriptorName(const char* d, size_t name_room, size_t number, uint8_t language_driver,
                           const Place& where, TableCodePage& code_page) {
  size_t name_length = 0;
  while (name_length < name_room && d[name_length] != '\0') ++name_length;
  std::string name(d, name_length);
  bool name_ok = !name.empty();
  bool ascii = true;
  for (char c : name) {
    // Bytes outside ASCII are letters of the table's code page.
    if (uint8_t(c) >= 0x80) {
      ascii = false;
    } else {
      name_ok = name_ok && NameChar(c);
    }
  }
  if (!name_ok) {
    std::string shown;
    for (char c : name) shown += NameChar(c) ? std::string(1, c) : Printable(uint8_t(c));
    Corrupt(
        where, "",
        "field descriptor " + std::to_string(number) + " has no valid name (\"" + shown + "\")");
  }
  if (!ascii) name = code_page.For(language_driver, where).Name(name, number, where);
  return name;
}

// The column of the field descriptor at `d`, its kind and width checked against each other.
ColumnDef DescriptorColumn(const char* d, std::string name, const DescriptorShape& shape,
                           Dialect dialect, const Place& where) {
  uint8_t kind = uint8_t(d[shape.kind_at]);
  if (kind < 0x21 || kind > 0x7E) {
    Corrupt(where, name, "field descriptor has an invalid kind " + Printable(kind));
  }
  int width = uint8_t(d[shape.width_at]);
  int decimals = uint8_t(d[shape.width_at + 1]);
  if (kind == 'C') {
    // Character columns wider than 255 keep the high byte of the width in place of the
    // decimals.
    width |= decimals << 8;
    decimals = 0;
  }
  if (width == 0) Corrupt(where, name, "field descriptor has width 0");
  if ((kind == 'N' || kind == 'F') && decimals > 0 && decimals + 2 > width) {
    Corrupt(where, name,
            "field descriptor N(" + std::to_string(width) + "," + std::to_string(decimals) +
                ") has more decimals than its width holds");
  }
  if (kind == 'D' && width != 8) {
    Corrupt(where, name, "date field of width " + std::to_string(width));
  }
  if (kind == 'L' && width != 1) {
    Corrupt(where, name, "logical field of width " + std::to_string(width));
  }
  if (int fixed = FixedWidthOf(char(kind), dialect); fixed != 0 && width != fixed) {
    Corrupt(where, name,
            "field of kind " + std::string(1, char(kind)) + " of width " + std::to_string(width) +
                " (it takes " + std::to_string(fixed) + ")");
  }
  return ColumnDef{std::move(name), char(kind), width, decimals};
}

// The fields of the descriptors from layout.descriptors_at to the terminator, each at its
// offset in the record; returns the record length they take.
size_t ParseDescriptors(const std::string& header, const DescriptorShape& shape, Layout& layout,
                        const Place& where, TableCodePage& code_page) {
  const bool dbase7 = layout.dialect == Dialect::kDbase7;
  size_t at = layout.descriptors_at;
  size_t offset = 1;
  while (true) {
    if (at >= header.size()) {
      Corrupt(where, "", "the field descriptors have no terminator");
    }
    if (header[at] == kTerminator) break;
    if (at + layout.descriptor_size > header.size()) {
      Corrupt(where, "", "the field descriptors run past the header length");
    }
    const char* d = header.data() + at;
    size_t number = (at - layout.descriptors_at) / layout.descriptor_size + 1;
    std::string name =
        DescriptorName(d, shape.name_room, number, layout.language_driver, where, code_page);
    Field f;
    f.def = DescriptorColumn(d, std::move(name), shape, layout.dialect, where);
    f.offset = offset;
    f.dialect = layout.dialect;
    if (layout.dialect == Dialect::kVisualFoxPro) f.flags = uint8_t(d[18]);
    f.numbered = (f.flags & kAutoincrementField) != 0 || (dbase7 && f.def.kind == '+');
    offset += size_t(f.def.width);
    layout.fields.push_back(std::move(f));
    at += layout.descriptor_size;
  }
  layout.terminator_at = at;
  return offset;
}

Layout ParseLayout(std::string header, uint64_t file_size, const Place& where,
                   TableCodePage& code_page) {
  if (file_size < kHeaderSize + 1 || header.size() < kHeaderSize + 1) {
    Corrupt(where, "", "truncated: " + std::to_string(file_size) + " bytes is no DBF header");
  }
  Layout layout;
  layout.version = uint8_t(header[0]);
  std::optional<Dialect> dialect = DialectOf(layout.version);
  if (!dialect) {
    Corrupt(where, "", "not a DBF table (version byte " + Printable(layout.version) + ")");
  }
  layout.language_driver = uint8_t(header[kCodePageAt]);
  const DescriptorShape shape = ShapeFor(layout, *dialect);
  layout.record_count = Le32(header.data() + kCountAt);
  layout.header_length = Le16(header.data() + 8);
  layout.record_length = Le16(header.data() + 10);
  // A table of no columns is its header and the terminator.
  if (layout.header_length < layout.descriptors_at + 1) {
    Corrupt(where, "", "header length " + std::to_string(layout.header_length) + " is too short");
  }
  if (layout.header_length > file_size || header.size() < layout.header_length) {
    Corrupt(where, "",
            "header length " + std::to_string(layout.header_length) + " exceeds the file size " +
                std::to_string(file_size));
  }
  header.resize(layout.header_length);
  const size_t offset = ParseDescriptors(header, shape, layout, where, code_page);
  if (offset != layout.record_length) {
    Corrupt(where, "",
            "record length " + std::to_string(layout.record_length) +
                " disagrees with the columns, which take " + std::to_string(offset) + " bytes");
  }
  if (CountedSize(header) > file_size) {
    Corrupt(where, "",
            "the header counts " + std::to_string(layout.record_count) + " records of " +
                std::to_string(layout.record_length) + " bytes, but the file has only " +
                std::to_string(file_size) + " bytes");
  }
  if (layout.dialect == Dialect::kVisualFoxPro) AssignFlagBits(layout, where);
  for (Field& f : layout.fields) SetPlain(f);
  layout.header = std::move(header);
  return layout;
}

}  // namespace

Layout ParseHeader(std::string header, uint64_t file_size, const Place& where,
                   TableCodePage& code_page) {
  if (header.empty() || uint8_t(header[0]) != 0x02) {
    return ParseLayout(std::move(header), file_size, where, code_page);
  }
  // dBase II marks its tables 0x02 as FoxBASE does, with a header of its own: one that does not
  // read as FoxBASE's is most likely that.
  Layout layout;
  std::optional<Error> failed =
      RunSilently([&] { layout = ParseLayout(std::move(header), file_size, where, code_page); });
  if (failed) {
    failed->description +=
        " (the version byte 0x02 also marks dBase II tables, which this program does not read: "
        "save the table as a dBase III table)";
    Raise(std::move(*failed));
  }
  return layout;
}

std::string DateBytes(time_t now) {
  struct tm t {};
  // The thread-safe call, its arguments the other way round in Windows' C runtime.
#if defined(_WIN32)
  localtime_s(&t, &now);
#else
  localtime_r(&now, &t);
#endif
  std::string out(3, '\0');
  out[0] = char(t.tm_year % 256);  // years since 1900, as dBase keeps them
  out[1] = char(t.tm_mon + 1);
  out[2] = char(t.tm_mday);
  return out;
}

std::string CountBytes(uint32_t count) {
  std::string out(4, '\0');
  PutLe32(out.data(), count);
  return out;
}

namespace {

Layout Build(uint8_t version, std::string first, const std::vector<ColumnDef>& columns,
             const std::vector<std::string>* old_descriptors, std::string_view tail, uint32_t count,
             time_t now) {
  Layout layout;
  layout.version = version;
  const DescriptorShape shape = ShapeFor(layout, DialectOf(version).value_or(Dialect::kDbase));
  const size_t name_room = shape.name_room;
  const size_t kind_at = shape.kind_at;
  const size_t width_at = shape.width_at;
  layout.record_count = count;
  std::string header = std::move(first);
  header.resize(layout.descriptors_at, '\0');
  header[0] = char(version);
  header.replace(kDateAt, 3, DateBytes(now));
  header.replace(kCountAt, 4, CountBytes(count));
  size_t offset = 1;
  for (size_t i = 0; i < columns.size(); ++i) {
    const ColumnDef& c = columns[i];
    std::string d = old_descriptors && i < old_descriptors->size() && !(*old_descriptors)[i].empty()
                        ? (*old_descriptors)[i]
                        : std::string(layout.descriptor_size, '\0');
    // A name outside ASCII is a kept column's, read from the table's code page: its
    // descriptor keeps the name as stored.
    const bool ascii =
        std::all_of(c.name.begin(), c.name.end(), [](char ch) { return uint8_t(ch) < 0x80; });
    if (ascii) {
      std::memset(d.data(), 0, name_room);
      std::memcpy(d.data(), c.name.data(), std::min<size_t>(c.name.size(), name_room - 1));
    }
    d[kind_at] = c.kind;
    if (c.kind == 'C') {
      d[width_at] = char(c.width & 0xFF);
      d[width_at + 1] = char(c.width >> 8);
    } else {
      d[width_at] = char(c.width);
      d[width_at + 1] = char(c.decimals);
    }
    Field f{c, offset};
    f.dialect = layout.dialect;
    if (layout.dialect == Dialect::kVisualFoxPro) {
      // Visual FoxPro keeps each field's displacement in the record.
      PutLe32(d.data() + 12, uint32_t(offset));
      f.flags = uint8_t(d[18]);
    }
    header += d;
    layout.fields.push_back(std::move(f));
    offset += size_t(c.width);
  }
  layout.terminator_at = header.size();
  header += kTerminator;
  header += tail;
  layout.header_length = uint16_t(header.size());
  layout.record_length = uint16_t(offset);
  PutLe16(header.data() + 8, layout.header_length);
  PutLe16(header.data() + 10, layout.record_length);
  layout.header = std::move(header);
  return layout;
}

}  // namespace

Layout NewLayout(const std::vector<ColumnDef>& columns, time_t now) {
  std::string first(kHeaderSize, '\0');
  // Records the code page in which the text is stored; the other bytes of the fixed part stay zero
  // until Build fills in its own.
  first[kCodePageAt] = char(kCodePage852);
  return Build(kVersionDbase3, std::move(first), columns, nullptr, "", 0, now);
}

Layout Relayout(const Layout& old, const std::vector<ColumnDef>& columns, uint32_t count,
                time_t now) {
  // Descriptors of kept columns keep their reserved bytes (work-area ids, flags); of two
  // columns of one name, each keeps its own.
  std::vector<std::string> descriptors;
  std::vector<bool> taken(old.fields.size(), false);
  for (const ColumnDef& c : columns) {
    std::string d;
    for (size_t i = 0; i < old.fields.size(); ++i) {
      if (!taken[i] && EqualsIgnoreCase(old.fields[i].def.name, c.name)) {
        d = old.header.substr(old.descriptors_at + i * old.descriptor_size, old.descriptor_size);
        taken[i] = true;
        break;
      }
    }
    descriptors.push_back(std::move(d));
  }
  std::string_view tail(old.header);
  tail.remove_prefix(old.terminator_at + 1);
  return Build(old.version, old.header.substr(0, old.descriptors_at), columns, &descriptors, tail,
               count, now);
}

Value Decode(const Field& field, const char* bytes, const Place& where) {
  const Dialect dialect = field.dialect;
  switch (field.def.kind) {
    case 'C':
      return Str(std::string(bytes, size_t(field.def.width)));
    case 'N':
    case 'F':
      return DecodeNumber(field, bytes, where);
    case 'L':
      return DecodeLogical(field, bytes, where);
    case 'D':
      return DecodeDate(field, bytes, where);
    case 'I':
      if (dialect != Dialect::kDbase7) return Int(int32_t(Le32(bytes)));
      [[fallthrough]];
    case '+':
      // dBase 7 keeps an empty field as zeros, the bytes of the least number: read as 0.
      if (dialect == Dialect::kDbase7) return Int(Be32(bytes) == 0 ? 0 : Dbase7Long(bytes));
      break;
    case 'Y':
      // Ten-thousandths: the division rounds once, to the double nearest the amount.
      return Dec(double(int64_t(Le64(bytes))) / 10000.0);
    case 'T':
      return DecodeDateTime(field, bytes, where);
    case 'V':
    case 'Q':
      // The whole field; Read cuts a value shorter than it.
      return Str(std::string(bytes, size_t(field.def.width)));
    case 'B':
      if (dialect == Dialect::kVisualFoxPro) {
        // No program stores an infinity or a NaN as a number; such bytes are damage.
        const double d = LeDouble(bytes);
        if (!std::isfinite(d)) BadBinary(where, field, bytes, "a finite number");
        return Dec(d);
      }
      [[fallthrough]];
    case 'M':
    case 'G':
    case 'P':
    case 'W':
      // Memo-backed kinds: the value lies in the memo file beside the table.
      RefuseKind(where, field, "memo");
    default:
      break;
  }
  RefuseKind(where, field);
}

Value Read(const Field& field, const char* record, const Place& where) {
  const char* bytes = record + field.offset;
  if (field.null_mask == 0 && field.length_mask == 0) return Decode(field, bytes, where);
  // Which of a field's two bits comes first is not known here: a wrong guess would swap a
  // null and a cut value without a sign.
  if (field.null_mask != 0 && field.length_mask != 0) {
    RefuseKind(where, field, "variable length, and nullable");
  }
  if (field.null_mask != 0 && (uint8_t(record[field.null_at]) & field.null_mask) != 0) {
    return Value();
  }
  if (field.length_mask != 0 && (uint8_t(record[field.length_at]) & field.length_mask) != 0) {
    const size_t length = uint8_t(bytes[field.def.width - 1]);
    if (length >= size_t(field.def.width)) {
      BadBinary(where, field, bytes, "a value of variable length");
    }
    return Str(std::string(bytes, length));
  }
  return Decode(field, bytes, where);
}

namespace {

// The kinds written here, and in which dialects.
bool Writable(const Field& field) {
  if (field.numbered) return false;
  switch (field.def.kind) {
    case 'C':
    case 'N':
    case 'F':
    case 'L':
    case 'D':
    case 'I':
    case 'Y':
    case 'T':
      return true;
    case 'B':
      return field.dialect == Dialect::kVisualFoxPro;
    default:
      return false;
  }
}

}  // namespace

void BlankBytes(const Field& field, char* out) {
  bool binary = false;
  switch (field.def.kind) {
    case 'I':
    case 'Y':
    case 'T':
    case '+':
    case 'O':
    case '@':
    case '0':
    case 'Q':
      // dBase 7 too keeps an empty binary field as zeros.
      binary = true;
      break;
    case 'B':
    case 'M':
    case 'G':
    case 'P':
    case 'W':
      // A double or a block number in binary in Visual FoxPro; a block number in digits,
      // blank for none, elsewhere.
      binary = field.dialect == Dialect::kVisualFoxPro;
      break;
    case 'V':
      // Cut to nothing where the record can say so, else blank to its width.
      binary = field.length_mask != 0;
      break;
    default:
      break;
  }
  std::memset(out, binary ? 0 : ' ', size_t(field.def.width));
}

std::string BlankRecord(const Layout& layout) {
  std::string record(layout.record_length, ' ');
  for (const Field& f : layout.fields) BlankBytes(f, record.data() + f.offset);
  // The bits go into the blank _NullFlags field.
  for (const Field& f : layout.fields) {
    if (f.length_mask != 0) {
      record[f.length_at] = char(uint8_t(record[f.length_at]) | f.length_mask);
    }
  }
  return record;
}

void Encode(const Field& field, const Value& given, char* out, const Place& where) {
  const ColumnDef& def = field.def;
  const size_t width = size_t(def.width);
  // Every store refuses the same values, in the same words.
  ColumnFit fit = FitToColumn(def, given);
  if (!fit.misfit.empty()) DoesNotFit(where, field, fit.misfit);
  const Value& value = given.IsNil() ? given : fit.value;
  if (field.numbered) {
    DoesNotFit(where, field, "the table numbers column " + def.name + " itself; it is not written");
  }
  if (!Writable(field)) {
    // Memo pointers and other kinds are not ours to change.
    DoesNotFit(where, field, "columns of kind " + std::string(1, def.kind) + " are read-only here");
  }
  if (value.IsNil()) {
    BlankBytes(field, out);
    return;
  }
  switch (def.kind) {
    case 'C': {
      const std::string& s = value.AsString();  // without trailing blanks, within the width
      std::memcpy(out, s.data(), s.size());
      std::memset(out + s.size(), ' ', width - s.size());
      return;
    }
    case 'N':
    case 'F': {
      std::string text = FormatNumber(field, value, where);
      std::memcpy(out, text.data(), width);
      return;
    }
    case 'L':
      out[0] = value.AsLogical() ? 'T' : 'F';
      return;
    case 'D': {
      Date d = value.AsDate();
      std::string text = d.ToCompact();
      if (text.size() != 8 || (!d.empty() && (d.year() < 1 || d.year() > 9999))) {
        DoesNotFit(where, field, "date " + Repr(value) + " does not fit YYYYMMDD");
      }
      std::memcpy(out, text.data(), 8);
      return;
    }
    // The fit held each number to the range of its kind.
    case 'I':
      if (field.dialect == Dialect::kDbase7) {
        PutDbase7Long(out, int32_t(value.AsWhole()));
      } else {
        PutLe32(out, uint32_t(int32_t(value.AsWhole())));
      }
      return;
    case 'Y':
      PutLe64(out, uint64_t(std::llround(value.AsNumber() * 10000.0)));
      return;
    case 'B': {
      const double d = value.AsNumber();
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      PutLe64(out, bits);
      return;
    }
    case 'T': {
      // A date is the date-time of its midnight.
      const Date d = value.AsDate();
      const int64_t day = d.empty() ? 0 : int64_t(d.days()) + kJulianDayOf1970;
      if (!d.empty() && (day < kFirstJulianDay || day > kLastJulianDay)) {
        DoesNotFit(where, field, "date " + Repr(value) + " does not fit T");
      }
      PutLe32(out, uint32_t(day));
      PutLe32(out + 4, 0);
      return;
    }
  }
}

}  // namespace fl::host::dbf
